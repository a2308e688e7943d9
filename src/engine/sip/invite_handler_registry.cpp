// The INVITE-handler registry of the SIP call manager (invite_handler_registry.h).
#include "engine/sip/invite_handler_registry.h"

#include <algorithm>

#include "engine/sip/sip_log.h"

namespace qtx {

int InviteHandlerRegistry::Register(const std::string& test, const std::string& owner, Test matches,
                                    sip::InviteSessionHandler* handler) {
  if (test.empty() || !matches || handler == nullptr) {
    SCM_LOG(kError, "InviteHandlerRegistry: refused an incomplete registration of " << owner << " for test \""
                                                                                    << test << "\"");
    return -1;
  }
  const auto taken = std::find_if(m_Entries.begin(), m_Entries.end(), [&](const Entry& e) { return e.test == test; });
  if (taken != m_Entries.end()) {
    SCM_LOG(kError, "InviteHandlerRegistry: refused " << owner << " for test \"" << test
                                                      << "\": already registered by " << taken->owner);
    return -1;
  }
  m_Entries.push_back(Entry{test, owner, std::move(matches), handler, std::make_shared<const int>(0)});
  SCM_LOG(kDebug, "InviteHandlerRegistry: " << owner << " takes INVITEs for test \"" << test << "\"");
  return 0;
}

void InviteHandlerRegistry::Unregister(const std::string& test) {
  std::erase_if(m_Entries, [&](const Entry& e) { return e.test == test; });
}

InviteHandlerRegistry::Match InviteHandlerRegistry::Find(const sip::SipMessage& request) const {
  for (const Entry& e : m_Entries) {
    if (e.matches(request)) return Match{&e.test, e.handler, e.token};
  }
  return {};
}

InviteHandlerRegistry::Token InviteHandlerRegistry::TokenOf(const std::string& test) const {
  for (const Entry& e : m_Entries) {
    if (e.test == test) return e.token;
  }
  return {};
}

}  // namespace qtx
