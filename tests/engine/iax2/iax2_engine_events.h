// Test helper: installs a callback table that records the registration and failure events
// the IAX2 side posts, as short texts ("starting <user> <registering> <reason>", "success
// <user> <uri> <n1> <n2>", "failure <user> <registering> <code>", "retrying <user> 1 <s>",
// "unregistered <user>", "general <text> <code>"), and pumps the queue until one arrives.
#pragma once

#include <chrono>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine/core/appl_event_queue.h"
#include "engine/core/callback_slots.h"

namespace iax2enginetest {

// Turns engine callbacks into text lines that a test can wait for, count or clear. The constructor
// hands the event queue a table of static functions; these format their arguments and pass the
// line to Add, which finds the recorder through the static pointer behind Get(). Events, and
// through it WaitFor and Count, polls the queue before reading, so a test needs no pump of its
// own. One recorder may exist at a time, since a second would take over both the pointer and the
// table.
class EventRecorder {
 public:
  EventRecorder() {
    // Every slot gets a do-nothing function first, so events that are not recorded still have
    // something to call. Slot 0 then takes the version number, which must be written after this
    // fill.
    table_.assign(qtx::kCallbackTableSlots, reinterpret_cast<qtx_slot>(&Ignore));
    int32_t version = qtx::kCallbackTableVersion;
    std::memcpy(&table_[0], &version, sizeof(version));
    table_[qtx::kSlotRegistrationStarting] = reinterpret_cast<qtx_slot>(&OnStarting);
    table_[qtx::kSlotUserRegistrationSuccess] = reinterpret_cast<qtx_slot>(&OnSuccess);
    table_[qtx::kSlotUserRegistrationFailure] = reinterpret_cast<qtx_slot>(&OnFailure);
    table_[qtx::kSlotRegistrationRetrying] = reinterpret_cast<qtx_slot>(&OnRetrying);
    table_[qtx::kSlotUserUnregistrationSuccess] = reinterpret_cast<qtx_slot>(&OnUnregistered);
    table_[qtx::kSlotGeneralFailure] = reinterpret_cast<qtx_slot>(&OnGeneral);
    // Set before the table goes live, so that no event finds Get() null and is dropped; the
    // destructor undoes the two in reverse.
    Get() = this;
    qtx::ApplEventQueue::GetInstance().SetCallbackTable(table_.data());
  }
  ~EventRecorder() {
    qtx::ApplEventQueue::GetInstance().SetCallbackTable(nullptr);
    Get() = nullptr;
  }
  EventRecorder(const EventRecorder&) = delete;
  EventRecorder& operator=(const EventRecorder&) = delete;

  // Polls before locking, because a callback run by Poll takes mutex_ in Add and would deadlock on
  // it. The result is a copy, so callers can walk it unlocked.
  std::vector<std::string> Events() {
    qtx::ApplEventQueue::GetInstance().Poll();
    std::lock_guard<std::mutex> lock(mutex_);
    return events_;
  }
  void Clear() {
    // Delivers what is already queued so that it is discarded too, instead of turning up after the
    // clear.
    qtx::ApplEventQueue::GetInstance().Poll();
    std::lock_guard<std::mutex> lock(mutex_);
    events_.clear();
  }
  // The first recorded event starting with `prefix` (polling until it comes), or "".
  std::string WaitFor(const std::string& prefix, int ms = 30000) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (true) {
      // Scans from the oldest event each time and consumes nothing, so an earlier match returns at
      // once unless Clear ran in between. End a prefix with a space after an id: "success 1" also
      // matches "success 12 ...".
      for (const auto& e : Events()) {
        if (e.compare(0, prefix.size(), prefix) == 0) return e;
      }
      if (std::chrono::steady_clock::now() > end) return "";
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
  int Count(const std::string& prefix) {
    int n = 0;
    for (const auto& e : Events()) n += e.compare(0, prefix.size(), prefix) == 0 ? 1 : 0;
    return n;
  }

 private:
  static EventRecorder*& Get() {
    static EventRecorder* current = nullptr;
    return current;
  }
  static void Add(const std::string& e) {
    if (Get() == nullptr) return;
    std::lock_guard<std::mutex> lock(Get()->mutex_);
    Get()->events_.push_back(e);
  }
  static std::string S(qtx_id v) { return std::to_string(v); }
  static void Ignore() {}
  static void OnStarting(qtx_id u, int32_t r, int32_t reason) {
    Add("starting " + S(u) + " " + std::to_string(r) + " " + std::to_string(reason));
  }
  static void OnSuccess(qtx_id u, const char* uri, int32_t a, int32_t b) {
    Add("success " + S(u) + " " + uri + " " + std::to_string(a) + " " + std::to_string(b));
  }
  static void OnFailure(qtx_id u, int32_t r, int32_t code) {
    Add("failure " + S(u) + " " + std::to_string(r) + " " + std::to_string(code));
  }
  static void OnRetrying(qtx_id u, int32_t r, int32_t s) {
    Add("retrying " + S(u) + " " + std::to_string(r) + " " + std::to_string(s));
  }
  static void OnUnregistered(qtx_id u) { Add("unregistered " + S(u)); }
  static void OnGeneral(int32_t, const char* text, int32_t code) {
    Add(std::string("general ") + text + " " + std::to_string(code));
  }

  std::vector<qtx_slot> table_;
  std::mutex mutex_;
  std::vector<std::string> events_;
};

}  // namespace iax2enginetest
