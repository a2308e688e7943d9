// Concatenated SMS parts to whole texts.
#include "engine/sip/sms/sms_reassembly.h"

#include <iterator>

#include "utils/base/logger.h"

namespace qtx {

SmsReassembly::Result SmsReassembly::Add(const Key& key, uint32_t number, const std::string& text, int64_t now_ms) {
  Result result;
  if (key.parts == 0 || key.parts > kMaxParts || number == 0 || number > key.parts) return result;
  Message& m = messages_[key];
  if (m.texts.empty()) {
    m.texts.resize(key.parts);
    m.present.resize(key.parts, false);
  }
  m.lastPartMs = now_ms;
  if (m.delivered) {
    result.outcome = Outcome::kAlreadyDelivered;
    return result;
  }
  if (m.present[number - 1]) {
    result.outcome = Outcome::kDuplicate;
    return result;
  }
  m.present[number - 1] = true;
  m.texts[number - 1] = text;
  if (++m.received < key.parts) {
    result.outcome = Outcome::kStored;
    return result;
  }
  for (const auto& t : m.texts) result.text += t;
  // Only the mark stays: the texts are delivered and need not be held for the hour.
  m.texts.clear();
  m.texts.shrink_to_fit();
  m.delivered = true;
  result.outcome = Outcome::kCompleted;
  return result;
}

size_t SmsReassembly::Expire(int64_t now_ms) {
  size_t dropped = 0;
  for (auto it = messages_.begin(); it != messages_.end();) {
    if (now_ms - it->second.lastPartMs < kLifetimeMs) {
      ++it;
      continue;
    }
    if (!it->second.delivered) {
      // The sender's text is not logged: SMS carry one-time codes.
      QTX_LOG("WRAPPER", utils::logger::kInfo,
              "Dropping incomplete concatenated SMS: account= "
                  << it->first.account << " reference= " << it->first.reference << " parts= " << it->second.received
                  << "/" << it->first.parts);
      ++dropped;
    }
    it = messages_.erase(it);
  }
  return dropped;
}

void SmsReassembly::ForgetAccount(uint64_t account) {
  for (auto it = messages_.begin(); it != messages_.end();) {
    it = it->first.account == account ? messages_.erase(it) : std::next(it);
  }
}

int64_t SmsReassembly::NextExpiryMs() const {
  int64_t next = -1;
  for (const auto& [key, m] : messages_) {
    const int64_t at = m.lastPartMs + kLifetimeMs;
    if (next < 0 || at < next) next = at;
  }
  return next;
}

size_t SmsReassembly::Pending() const {
  size_t n = 0;
  for (const auto& [key, m] : messages_) n += m.delivered ? 0 : 1;
  return n;
}

const char* SmsReassembly::OutcomeName(Outcome outcome) {
  switch (outcome) {
    case Outcome::kStored: return "Stored";
    case Outcome::kCompleted: return "Completed";
    case Outcome::kDuplicate: return "Duplicate";
    case Outcome::kAlreadyDelivered: return "AlreadyDelivered";
    case Outcome::kInvalid: return "Invalid";
  }
  return "Unknown";
}

}  // namespace qtx
