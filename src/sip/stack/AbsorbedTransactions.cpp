// Records of finished transactions in blocks of their own; see AbsorbedTransactions.h.
#include "sip/stack/AbsorbedTransactions.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace sip {

namespace {
constexpr size_t kAlign = alignof(AbsorbedTransactions::Record);
size_t roundUp(size_t n) { return (n + kAlign - 1) / kAlign * kAlign; }
}  // namespace

size_t AbsorbedTransactions::Record::footprint() const {
  return roundUp(sizeof(Record) + keyLength + branchLength + responseLength);
}

AbsorbedTransactions::~AbsorbedTransactions() {
  while (front() != nullptr) pop();
}

void AbsorbedTransactions::add(uint64_t dueMs, const Data& key, const Data& branch, MethodTypes method,
                               const Data& response, Transport* transport, const Tuple& dest) {
  const size_t need = roundUp(sizeof(Record) + key.size() + branch.size() + response.size());
  if (blocks_.empty() || blocks_.back().size - blocks_.back().used < need) {
    Block block;
    block.size = std::max(kBlockSize, need);
    block.bytes = std::make_unique<std::byte[]>(block.size);
    blocks_.push_back(std::move(block));
  }
  Block& block = blocks_.back();
  auto* record = new (block.bytes.get() + block.used) Record();
  record->dueMs = dueMs;
  record->transport = transport;
  record->dest = dest;
  record->method = method;
  record->keyLength = static_cast<uint32_t>(key.size());
  record->branchLength = static_cast<uint32_t>(branch.size());
  record->responseLength = static_cast<uint32_t>(response.size());
  char* text = reinterpret_cast<char*>(record + 1);
  std::memcpy(text, key.data(), key.size());
  std::memcpy(text + key.size(), branch.data(), branch.size());
  std::memcpy(text + key.size() + branch.size(), response.data(), response.size());
  block.used += need;
  // A key seen again (a peer that reuses its branch) reaches the newest record.
  index_[record->key()] = record;
  bytes_ += need;
}

AbsorbedTransactions::Record* AbsorbedTransactions::find(std::string_view key) {
  auto it = index_.find(key);
  return it == index_.end() ? nullptr : it->second;
}

void AbsorbedTransactions::forget(Record& record) {
  auto it = index_.find(record.key());
  if (it != index_.end() && it->second == &record) index_.erase(it);
  record.live = false;
  bytes_ -= std::min(bytes_, record.footprint());
}

void AbsorbedTransactions::remove(Record& record) {
  if (record.live) forget(record);
}

AbsorbedTransactions::Record* AbsorbedTransactions::front() {
  while (!blocks_.empty()) {
    Block& block = blocks_.front();
    if (block.read < block.used) return reinterpret_cast<Record*>(block.bytes.get() + block.read);
    // Read to its end: freed whole (add makes a new block when none is left).
    blocks_.pop_front();
  }
  return nullptr;
}

void AbsorbedTransactions::pop() {
  Record* record = front();
  if (record == nullptr) return;
  const size_t size = record->footprint();
  if (record->live) forget(*record);
  record->~Record();
  blocks_.front().read += size;
}

uint64_t AbsorbedTransactions::nextDueMs() {
  // Records ended early are passed over here, so the stack never wakes for them.
  while (Record* record = front()) {
    if (record->live) return record->dueMs;
    pop();
  }
  return UINT64_MAX;
}

}  // namespace sip
