// The SIP manager's services for the unit tests of an account's subscriptions: one account
// of its own, made as the manager makes one, and no other. There is no DUM: nothing is sent
// for the account. Test thread.
#pragma once

#include <cstdint>
#include <memory>

#include "engine/sip/sip_inversion_interfaces.h"
#include "engine/sip/sip_manager_mutex.h"
#include "engine/sip/sip_user.h"
#include "sip/dum/MasterProfile.h"
#include "sip/message/SipMessage.h"

namespace sipenginetest {

class OneAccount : public qtx::SipInversionInterfaces {
 public:
  OneAccount()
      : user(std::make_shared<qtx::SipUser>("alice", "secret", "", "example.test", "Alice", "100", this, nullptr, true,
                                            nullptr, std::make_shared<sip::MasterProfile>(), false)) {}
  std::shared_ptr<qtx::SipUser> GetSipUser(uint64_t id) override { return id == user->GetId() ? user : nullptr; }
  int SetNAT64MappedForceTarget(sip::SipMessage&) override { return 0; }
  void NetworkChanged(bool) override {}
  bool HaveIPv6Interface() override { return false; }
  int TerminateUserConnection(const std::shared_ptr<qtx::User>&) override { return -1; }
  qtx::SipManagerMutex& Mutex() override { return m_Mutex; }
  std::shared_ptr<qtx::SipUser> user;

 private:
  qtx::SipManagerMutex m_Mutex;
};

}  // namespace sipenginetest
