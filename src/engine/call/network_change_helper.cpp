// Postponement, coalescing and the handling step of network changes
// (network_change_helper.h).
#include "engine/call/network_change_helper.h"

#include <algorithm>

#include "engine/call/call_manager.h"
#include "engine/core/appl_event_queue.h"
#include "engine/core/engine_events.h"
#include "utils/base/logger.h"

#define NCH_LOG(level, stream_expr) QTX_LOG("WRAPPER", ::qtx::utils::logger::level, stream_expr)

namespace qtx {

NetworkChangeHelper::NetworkChangeHelper(CallManager* owner) : m_Owner(owner), m_Timer([this] { Step(); }) {}

void NetworkChangeHelper::Start(bool force, bool external, bool platform) {
  std::lock_guard<std::mutex> lock(m_Mutex);
  if (m_Stopped) return;
  // The host's notice starts over, a loss it reports included. So does the platform's while
  // the network is lost: an address came or went, and a network back is looked at at once,
  // not after the back-off the outage's own retries grew (up to minutes).
  if (external) m_Lost = false;
  if (external || (platform && m_Lost)) m_Attempt = 0;
  m_ForcePending = m_ForcePending || force;
  // An address or a link that came or went is looked at at once, not after the back-off that
  // earlier notices grew (up to minutes): the laptop may have moved. The back-off stays for
  // the accounts' own notices.
  const bool prompt = force || external || platform;
  uint64_t delay = kPostponeMs[prompt ? 0 : m_Attempt];
  const auto now = std::chrono::steady_clock::now();
  if (prompt && !m_Deadline) m_Deadline = now + std::chrono::milliseconds(kMaxDeferMs);
  if (m_Deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*m_Deadline - now).count();
    delay = std::min<uint64_t>(delay, static_cast<uint64_t>(std::max<int64_t>(left, 0)));
  }
  NCH_LOG(kInfo, "NetworkChangeHelper::Start: Postponing force= " << (force ? 1 : 0) << " attempt= " << m_Attempt
                                                                   << ", with " << delay << "ms");
  // Re-armed under the lock, so that of two notifications at once the later one times the step.
  m_Timer.StartIn(delay);
}

void NetworkChangeHelper::Step() {
  const bool connected = m_Owner->HaveConnectivity();
  bool failure = false;
  bool change = false;
  {
    std::lock_guard<std::mutex> lock(m_Mutex);
    m_Deadline.reset();
    if (!connected) {
      // A forced request cannot re-register without a network: it is dropped. The failure
      // handling runs once per loss, at its first step however many steps came before it
      // (an address added beside the one in use): the accounts read registered otherwise
      // until a refresh failed, a minute later.
      m_ForcePending = false;
      failure = !m_Lost;
      m_Lost = true;
    } else {
      m_Lost = false;
      if (m_ForcePending) {
        m_Attempt = 0;
        m_ForcePending = false;
        change = true;
      }
    }
    if (!change) m_Attempt = std::min(m_Attempt + 1, kMaxAttempt);
  }
  if (failure) {
    m_Owner->HandleNetworkChangeFailure();
    ApplEventQueue::GetInstance().Notify(new CNetworkChangeDetected());
  }
  if (change) {
    m_Owner->HandleNetworkChange();
    ApplEventQueue::GetInstance().Notify(new CNetworkChangeDetected());
    return;
  }
  m_Owner->ResetDns();
}

void NetworkChangeHelper::Stop() {
  {
    std::lock_guard<std::mutex> lock(m_Mutex);
    m_Stopped = true;
  }
  m_Timer.Stop();
}

}  // namespace qtx
