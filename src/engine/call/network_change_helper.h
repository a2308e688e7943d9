// The call manager's network-change handling: collects notifications (platform detector,
// the host's entry, users), postpones and coalesces them with a growing back-off, and on
// its timer decides between a full re-registration, a DNS reset with re-resolution and
// failure handling (call_manager.h carries the operations it runs). Start comes from any
// thread; the handling step runs on the timer queue's worker.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>

#include "utils/base/timer_helper.h"

namespace qtx {

class CallManager;

class NetworkChangeHelper {
 public:
  static constexpr uint32_t kMaxAttempt = 12;
  // Wait before a step, in ms, by attempt (forced requests use index 0).
  static constexpr std::array<uint64_t, kMaxAttempt + 1> kPostponeMs = {
      500, 500, 500, 500, 500, 1000, 5000, 15000, 30000, 60000, 60000, 60000, 300000};
  // The longest a notice of the host's addresses or links, a forced or an external one waits
  // for its step, however many notices follow it.
  static constexpr uint64_t kMaxDeferMs = 1000;

  explicit NetworkChangeHelper(CallManager* owner);
  NetworkChangeHelper(const NetworkChangeHelper&) = delete;
  NetworkChangeHelper& operator=(const NetworkChangeHelper&) = delete;

  // Re-arms the one-shot timer: notifications within the delay are handled by one step,
  // timed from the last of them. Ignored once stopped. platform: the host's addresses or links
  // changed (the detector's notice).
  void Start(bool force, bool external, bool platform = false);
  // The handling step (what the timer runs).
  void Step();
  // Cancels a pending step for good (the call manager's Shutdown); waits for a running one.
  void Stop();

 private:
  CallManager* m_Owner;  // not owned
  // Guards the fields below and the re-arming of m_Timer; never held while the step runs the
  // handling operations.
  std::mutex m_Mutex;
  bool m_ForcePending = false;  // a forced handling was asked for since the last step
  // When the pending step must run at the latest: set by the first address, link, forced or
  // external notice since the last step, so that a stream of notices cannot defer it.
  std::optional<std::chrono::steady_clock::time_point> m_Deadline;
  uint32_t m_Attempt = 0;       // index into kPostponeMs, 0 to kMaxAttempt
  // The last step found no connectivity and ran the failure handling, which the next steps of
  // the same loss do not run again.
  bool m_Lost = false;
  // After the call manager's Shutdown nothing may run a step: the SIP call manager and the
  // users are being taken down.
  bool m_Stopped = false;
  // Last, so that it is destroyed first: its destructor waits for a running step, which
  // still uses the fields above.
  utils::TimerHelper m_Timer;
};

}  // namespace qtx
