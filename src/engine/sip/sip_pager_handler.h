// The DUM's pager handlers of the SIP call manager: MESSAGE requests outside any dialog
// and the final answers to the MESSAGE requests the engine sends outside one. Both go on to
// the manager's dispatch (sip_call_manager_message.cpp). SIP thread, the manager's mutex
// held by the pass.
#pragma once

#include <memory>

#include "sip/dum/Handle.h"
#include "sip/dum/OtherHandlers.h"

namespace qtx {

class SipCallManager;

class SipPagerHandler : public sip::ServerPagerMessageHandler, public sip::ClientPagerMessageHandler {
 public:
  explicit SipPagerHandler(SipCallManager& manager) : m_Manager(manager) {}

  void onMessageArrived(sip::ServerPagerMessageHandle h, const sip::SipMessage& message) override;
  void onSuccess(sip::ClientPagerMessageHandle h, const sip::SipMessage& status) override;
  void onFailure(sip::ClientPagerMessageHandle h, const sip::SipMessage& status,
                 std::unique_ptr<sip::Contents> contents) override;

 private:
  SipCallManager& m_Manager;
};

}  // namespace qtx
