// Deferred-call records. The context runs a plain function with one pointer and cannot
// free what it drops on cancel, so the records live here, keyed by a number that is never
// reused: a call cancelled (or never scheduled) is freed by us, and a stale number finds
// nothing.
#include "xservice/common/Deferred.h"

#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "xservice/common/ContextAccess.h"

namespace XCommonImp {

namespace {

struct Record {
  uint64_t group;
  std::function<void()> call;
};

struct Records {
  std::mutex mutex;
  uint64_t next = 1;
  std::map<uint64_t, Record> pending;
};

Records& All() {
  static Records* records = new Records;  // outlives calls made while the process exits
  return *records;
}

void RunRecord(void* data) {
  uint64_t key = reinterpret_cast<uintptr_t>(data);
  std::function<void()> call;
  {
    Records& all = All();
    std::lock_guard<std::mutex> lock(all.mutex);
    auto it = all.pending.find(key);
    if (it == all.pending.end()) return;
    call = std::move(it->second.call);
    all.pending.erase(it);
  }
  call();
}

void DropGroup(uint64_t group) {
  std::vector<std::function<void()>> dropped;
  {
    Records& all = All();
    std::lock_guard<std::mutex> lock(all.mutex);
    for (auto it = all.pending.begin(); it != all.pending.end();) {
      if (it->second.group != group) {
        ++it;
        continue;
      }
      dropped.push_back(std::move(it->second.call));
      it = all.pending.erase(it);
    }
  }
  // Freed outside the lock: a call may hold what releases further objects, which cancel
  // their own groups.
}

}  // namespace

void NewDeferredGroup(uint64_t* handle) {
  if (!handle) return;
  *handle = 0;
  WithContext([&](XCommon::Context* context) { *handle = context->NewDeferredGroup(); });
}

void CancelDeferred(uint64_t* handle) {
  if (!handle || *handle == 0) return;
  uint64_t group = *handle;
  WithContext([&](XCommon::Context* context) { context->CancelDeferred(group); });
  DropGroup(group);
  *handle = 0;
}

void PostCall(uint64_t handle, std::function<void()> call, uint32_t delayMs) {
  uint64_t key;
  {
    Records& all = All();
    std::lock_guard<std::mutex> lock(all.mutex);
    key = all.next++;
    all.pending.emplace(key, Record{handle, std::move(call)});
  }
  bool posted = WithContext([&](XCommon::Context* context) {
    context->DeferCall(handle, RunRecord, reinterpret_cast<void*>(static_cast<uintptr_t>(key)), delayMs);
  });
  if (!posted) {
    std::function<void()> dropped;  // freed after the lock, as in DropGroup
    Records& all = All();
    std::lock_guard<std::mutex> lock(all.mutex);
    auto it = all.pending.find(key);
    if (it != all.pending.end()) {
      dropped.swap(it->second.call);
      all.pending.erase(it);
    }
  }
}

}  // namespace XCommonImp
