// The SIP call manager's services as SIP account code sees them: account lookup, the NAT64
// target fix-up of outgoing requests, network-change reports, the IPv6 test, closing the
// connection an account registered over, and the manager's recursive mutex. The manager
// implements it; accounts hold a pointer to it instead of knowing the manager's class.
// None of the operations takes the mutex: callers hold it already (SIP thread or C entry).
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>

#include "engine/sip/sip_manager_mutex.h"

namespace sip {
class SipMessage;
}

namespace qtx {

class SipUser;
class User;

class SipInversionInterfaces {
 public:
  virtual ~SipInversionInterfaces() = default;

  // Empty (the manager logs the miss) when no account has this id.
  virtual std::shared_ptr<SipUser> GetSipUser(uint64_t userId) = 0;
  // Forces an IPv4-literal target through the NAT64 prefix on an IPv6-only host. 0 nothing
  // to do or target set; -2 not applicable; other values from the translation.
  virtual int SetNAT64MappedForceTarget(sip::SipMessage& message) = 0;
  // The call manager's network-change handling, as an account's own report (not external).
  virtual void NetworkChanged(bool force) = 0;
  // IPv6 is enabled for the manager and the host has a usable IPv6 interface.
  virtual bool HaveIPv6Interface() = 0;
  // 0 asked the stack to close the account's registration flow; -1 connectionless transport.
  virtual int TerminateUserConnection(const std::shared_ptr<User>& user) = 0;
  // The recursive mutex that serialises the SIP thread with the C entries. Work that fires on
  // the timer thread (an account's registration retry) takes it before touching the account.
  virtual SipManagerMutex& Mutex() = 0;
};

}  // namespace qtx
