// The components' hooks of the SIP call manager (sip_component_hooks.h).
#include "engine/sip/sip_component_hooks.h"

#include <algorithm>
#include <utility>

namespace qtx {

// Keeps the components' hooks in a vector and runs them in the order of registration, skipping
// empty functions; Add drops an entry of the same name first, so a component registered again
// moves to the end.
void SipComponentHooks::Add(const std::string& name, Hooks hooks) {
  Remove(name);
  m_Hooks.emplace_back(name, std::move(hooks));
}

void SipComponentHooks::Remove(const std::string& name) {
  std::erase_if(m_Hooks, [&](const auto& entry) { return entry.first == name; });
}

void SipComponentHooks::Build(sip::FdSet& fds) const {
  for (const auto& [name, hooks] : m_Hooks) {
    if (hooks.build) hooks.build(fds);
  }
}

void SipComponentHooks::Process(sip::FdSet& fds) const {
  for (const auto& [name, hooks] : m_Hooks) {
    if (hooks.process) hooks.process(fds);
  }
}

unsigned SipComponentHooks::NextDueMs(unsigned limit) const {
  for (const auto& [name, hooks] : m_Hooks) {
    // A component can only lower the limit: 500 with answers of 200 and kNothingDue, the largest
    // unsigned value, gives 200.
    if (hooks.nextDueMs) limit = std::min(limit, hooks.nextDueMs());
  }
  return limit;
}

void SipComponentHooks::AccountRemoved(uint64_t userId) const {
  for (const auto& [name, hooks] : m_Hooks) {
    if (hooks.accountRemoved) hooks.accountRemoved(userId);
  }
}

}  // namespace qtx
