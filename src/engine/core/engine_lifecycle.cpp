// Lifecycle flags and the entry guard (see engine_lifecycle.h).
#include "engine/core/engine_lifecycle.h"

#include <chrono>
#include <thread>

namespace qtx {
namespace {

thread_local int t_entry_depth = 0;

}  // namespace

EngineLifecycle& EngineLifecycle::Get() {
  static EngineLifecycle instance;
  return instance;
}

bool EngineLifecycle::EnterEntry() {
  // Count first, then look at the flag: shutdown clears the flag first, then looks at the
  // count, so (sequentially consistent) one of the two always sees the other.
  entries_.fetch_add(1, std::memory_order_seq_cst);
  if (!initialized_.load(std::memory_order_seq_cst)) {
    entries_.fetch_sub(1, std::memory_order_seq_cst);
    return false;
  }
  ++t_entry_depth;
  return true;
}

void EngineLifecycle::LeaveEntry() {
  --t_entry_depth;
  entries_.fetch_sub(1, std::memory_order_seq_cst);
}

bool EngineLifecycle::WaitForEntriesToDrain() {
  if (t_entry_depth > 0) return false;
  // Entries are short (they forward to a manager); a plain poll keeps the entry path free of
  // any lock or notification.
  while (entries_.load(std::memory_order_seq_cst) != 0) {
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  return true;
}

int EngineLifecycle::ThreadEntryDepth() { return t_entry_depth; }

}  // namespace qtx
