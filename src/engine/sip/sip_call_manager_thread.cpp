// The SIP thread of the SIP call manager and one pass of its poll loop (sip_call_manager.h):
// select over the sockets of the SIP stack and of the components' stacks (sip_component_hooks.h)
// without m_Mutex, then serve the SIP stack, DUM, those stacks and the STUN servers with it
// held, so that API operations wait at most for one locked phase.
#include <sys/select.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <exception>

#include "engine/core/appl_event_queue.h"
#include "engine/core/error_msg.h"
#include "engine/core/sip_events.h"
#include "engine/net/network_helper.h"
#include "engine/sip/sip_call_manager.h"
#include "engine/sip/sip_log.h"
#include "sip/base/FdSet.h"

namespace qtx {
namespace {

constexpr int kErrorUnrecoverable = 27;
// Rounds of DUM and the stack's queued sends within one pass; whatever a longer chain
// leaves waits for the next pass (its select does not wait then).
constexpr int kQueuedRounds = 4;

int64_t SteadyMs() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

int64_t SteadyNs() {
  using namespace std::chrono;
  return duration_cast<nanoseconds>(steady_clock::now().time_since_epoch()).count();
}

}  // namespace

void SipCallManager::thread() {
  if (!m_Running.load()) return;
  // Every SIP timer and socket waits behind this thread: it must never block in a TCP probe.
  NetworkHelper::MarkNonBlockingThread();
  while (m_Running.load()) Poll();
  // DUM may report it can go in the very pass that queued the last BYEs.
  FlushUnsentRequests();
}

void SipCallManager::FlushUnsentRequests() {
  if (m_Initialized.load() == 0) return;
  const int64_t until = SteadyMs() + kFlushMs;
  sip::FdSet& fds = m_PollSet;
  for (;;) {
    fds.reset();
    {
      std::lock_guard lock(m_Mutex);
      if (!m_Stack.hasUnsentRequests() || SteadyMs() >= until) return;
      m_Stack.buildFdSet(fds);
    }
    m_Waker->AddTo(fds);
    // A location answer or a command wakes the select; the bound is only a backstop.
    fds.selectMilliSeconds(10);
    m_Waker->Drain(fds);
    std::lock_guard lock(m_Mutex);
    try {
      m_Stack.process(fds);
    } catch (const std::exception& e) {
      SCM_LOG(kError, "FlushUnsentRequests: " << e.what());
      return;
    }
  }
}

// The thread sleeps until the earliest due work of the stack, DUM, the STUN servers and the
// components, or a descriptor: work queued from other threads (stack sends, DNS answers,
// DUM posts and timers, STUN starts and port entries, MSRP sends, the user's KPML keys, the
// shutdown) ends the select through a wake-up.
unsigned SipCallManager::PollWaitMs() {
  std::lock_guard lock(m_Mutex);
  unsigned wait = std::min(m_Stack.getTimeTillNextProcessMS(), m_Dum.getTimeTillNextProcessMS(kIdlePollWaitMs));
  const int64_t nowNs = SteadyNs();
  const int64_t stunDue = m_StunServers.NextDueNs(nowNs);
  if (stunDue != StunServer::kNothingDue) {
    // Rounded up: a pass woken a little early would find nothing due and sleep again.
    const int64_t ms = stunDue <= nowNs ? 0 : (stunDue - nowNs + 999999) / 1000000;
    wait = static_cast<unsigned>(std::min<int64_t>(wait, ms));
  }
  const int64_t kpmlDue = m_KpmlHandler.NextDueMs();
  if (kpmlDue != KpmlProcess::kNothingDue) {
    // The digit timers run on SteadyMs, as the pass's KPML step reads it.
    const int64_t nowMs = SteadyMs();
    wait = static_cast<unsigned>(std::min<int64_t>(wait, std::max<int64_t>(kpmlDue - nowMs, 0)));
  }
  // Paced requests that may start now go out in the next pass.
  if (m_RequestQueue.HasStartableWork()) wait = 0;
  return m_ComponentHooks.NextDueMs(wait);
}

void SipCallManager::Poll() {
  if (m_Initialized.load() == 0) {
    SCM_LOG(kError, "");
    return;
  }
  m_Passes.fetch_add(1);
  const int64_t start = SteadyMs();
  int64_t locked = start;
  int64_t woke = 0;
  int64_t due = 0;
  try {
    sip::FdSet& fds = m_PollSet;
    fds.reset();
    unsigned wait;
    {
      std::lock_guard lock(m_Mutex);
      locked = SteadyMs();
      m_Stack.buildFdSet(fds);
      m_ComponentHooks.Build(fds);
      wait = PollWaitMs();
    }
    m_Waker->AddTo(fds);
    due = SteadyMs() + wait;
    const int ready = fds.selectMilliSeconds(wait);
    const int error = errno;  // before the drain, whose read sets it
    woke = SteadyMs();
    m_Waker->Drain(fds);
    if (ready == -1) {
      SCM_LOG(kError, "Select returned error");
      sip::SipStack::transportError(error);
    } else {
      std::lock_guard lock(m_Mutex);
      m_Stack.process(fds);
      // Before DUM's rounds, so the requests started here leave in this pass.
      m_RequestQueue.Poll();
      // The answers DUM queued leave in this pass, not after another select.
      for (int round = 0; round < kQueuedRounds; ++round) {
        while (m_Dum.process()) {
        }
        if (!m_Stack.processQueued()) break;
      }
      m_ComponentHooks.Process(fds);
    }
  } catch (const std::exception& e) {
    SCM_LOG(kError, "Poll: " << e.what());
    const int code = ErrorMsg::Report(kErrorUnrecoverable, kOwnerNone, kNoOwner, __FILE__, __LINE__, "Poll",
                                      nullptr);
    ApplEventQueue::GetInstance().Notify(new CGeneralFailure(e.what(), code, 0));
  }
  {
    std::lock_guard lock(m_Mutex);
    ProcessStunList();
    m_KpmlHandler.Poll(SteadyMs());
  }
  // A pass is late when a locked phase waits or works long (before its select, or between
  // waking and its end) or it wakes long after its wait was due; a long sleep is not late.
  if (woke != 0) {
    const int64_t now = SteadyMs();
    const int64_t late = std::max({locked - start, now - woke, woke - due});
    if (late > kLatePassMs) {
      SCM_LOG(kWarning, "SipCallManager::thread at " << now << " executed " << late << "ms after the last run");
    }
  }
}

}  // namespace qtx
