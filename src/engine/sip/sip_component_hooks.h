// What the SIP call manager tells the engine components that run over it (the MSRP side
// today): each registers, at engine start, the stack the SIP thread is to serve in every pass
// (its sockets join the pass's select set before the wait, and it serves what became ready
// after it, so that no component needs a thread of its own) and what it does when a SIP
// account goes. Added and removed on the host thread at engine start and stop, run on the
// SIP thread or in the account entries; always under the SIP call manager's lock.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "sip/base/FdSet.h"

namespace qtx {

class SipComponentHooks {
 public:
  struct Hooks {
    std::function<void(sip::FdSet& fds)> build;    // before select: add the stack's sockets
    std::function<void(sip::FdSet& fds)> process;  // after select: serve them
    std::function<void(uint64_t userId)> accountRemoved;  // the account is being removed
    // How long the SIP thread may sleep before the component has work (ms; 0: at once,
    // kNothingDue: none). Work the component queues from other threads wakes the thread
    // through SipCallManager::ThreadWakeUp, so this counts only what is due on the SIP thread.
    std::function<unsigned()> nextDueMs;
  };
  static constexpr unsigned kNothingDue = ~0u;

  // A second registration of the same name replaces the first.
  void Add(const std::string& name, Hooks hooks);
  void Remove(const std::string& name);
  void Build(sip::FdSet& fds) const;
  void Process(sip::FdSet& fds) const;
  void AccountRemoved(uint64_t userId) const;
  // The least of the components' nextDueMs, at most `limit`.
  unsigned NextDueMs(unsigned limit) const;

 private:
  std::vector<std::pair<std::string, Hooks>> m_Hooks;
};

}  // namespace qtx
