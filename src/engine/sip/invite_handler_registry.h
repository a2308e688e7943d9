// Which engine component takes a new INVITE: each protocol component that runs its sessions
// over SIP INVITE (MSRP chats and file transfers today) registers at engine start a named
// test on the request and the handler the request's dialog set is given, the way protocol
// modules register with a SIP endpoint. The SIP call manager asks the registry for the
// dialog set of every new request; a request no test takes stays with the SIP call manager.
// Host thread (engine start and stop) and SIP thread, always under the SIP call manager's
// lock.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "sip/dum/InviteSessionHandler.h"

namespace sip {
class SipMessage;
}

namespace qtx {

class InviteHandlerRegistry {
 public:
  using Test = std::function<bool(const sip::SipMessage& request)>;
  // Held by dialog sets made for a registration: expired once the registration is removed,
  // so that a dialog set that outlives its component no longer reaches the handler.
  using Token = std::weak_ptr<const void>;

  struct Match {
    const std::string* test = nullptr;              // the test's name; null: no test took the request
    sip::InviteSessionHandler* handler = nullptr;   // not owned
    Token token;
  };

  // 0; -1 (logged) when the name is empty, the test or handler missing, or another
  // registration already has a test of this name: two components must not both claim it.
  int Register(const std::string& test, const std::string& owner, Test matches, sip::InviteSessionHandler* handler);
  // Removes the registration of this test (an unknown name changes nothing).
  void Unregister(const std::string& test);
  // The first registration, in registration order, whose test takes the request.
  Match Find(const sip::SipMessage& request) const;
  // The token of the registration of this test; an expired one for an unknown name.
  Token TokenOf(const std::string& test) const;
  size_t Size() const { return m_Entries.size(); }

 private:
  struct Entry {
    std::string test;
    std::string owner;  // the registering component, for the log
    Test matches;
    sip::InviteSessionHandler* handler;
    std::shared_ptr<const int> token;
  };
  std::vector<Entry> m_Entries;
};

}  // namespace qtx
