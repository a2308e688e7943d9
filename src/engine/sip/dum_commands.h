// The engine's commands on DUM usages (common_command.h): end, accept and update a server
// subscription, send a page through a pager usage, and send a SIP message. Each carries
// the handle of its usage and does nothing when the usage has ended by the time the SIP
// thread runs it. Built on any thread, posted with the DUM's post, run on the SIP thread.
#pragma once

#include <cstdint>
#include <memory>

#include "engine/sip/common_command.h"
#include "sip/dum/DialogUsageManager.h"
#include "sip/dum/Handle.h"
#include "sip/dum/NonDialogUsage.h"
#include "sip/dum/Subscription.h"
#include "sip/message/Contents.h"
#include "sip/message/SipMessage.h"

namespace qtx {

// Ends the subscription with a terminating NOTIFY carrying the reason and the body (none:
// a NOTIFY without a body).
class ServerSubscriptionEndCommand : public CommonCommand {
 public:
  // reason: the stack's SubscriptionEndReason numbering; a value outside it sends none.
  ServerSubscriptionEndCommand(sip::ServerSubscriptionHandle handle, int32_t reason,
                               std::unique_ptr<sip::Contents> body = nullptr)
      : m_Handle(std::move(handle)), m_Reason(reason), m_Body(std::move(body)) {}
  void executeCommand() override;

 private:
  sip::ServerSubscriptionHandle m_Handle;
  int32_t m_Reason;
  std::unique_ptr<sip::Contents> m_Body;  // owned; may be null
};

// Answers the SUBSCRIBE with the status code (a 2xx).
class ServerSubscriptionAcceptCommand : public CommonCommand {
 public:
  ServerSubscriptionAcceptCommand(sip::ServerSubscriptionHandle handle, int32_t statusCode)
      : m_Handle(std::move(handle)), m_StatusCode(statusCode) {}
  void executeCommand() override;

 private:
  sip::ServerSubscriptionHandle m_Handle;
  int32_t m_StatusCode;
};

// Sends a NOTIFY with the body on the subscription.
class ServerSubscriptionUpdateCommand : public CommonCommand {
 public:
  ServerSubscriptionUpdateCommand(sip::ServerSubscriptionHandle handle, std::shared_ptr<const sip::Contents> body)
      : m_Handle(std::move(handle)), m_Body(std::move(body)) {}
  void executeCommand() override;

 private:
  sip::ServerSubscriptionHandle m_Handle;
  std::shared_ptr<const sip::Contents> m_Body;  // immutable once posted
};

// Sends a copy of the body as a MESSAGE through the pager usage.
class ClientPagerPageCommand : public CommonCommand {
 public:
  ClientPagerPageCommand(sip::ClientPagerMessageHandle handle, std::shared_ptr<const sip::Contents> body)
      : m_Handle(std::move(handle)), m_Body(std::move(body)) {}
  void executeCommand() override;

 private:
  sip::ClientPagerMessageHandle m_Handle;
  std::shared_ptr<const sip::Contents> m_Body;  // immutable once posted
};

// Hands a copy of the message to the DUM's send; it names no usage, so there is nothing to
// check.
class DumSendCommand : public CommonCommand {
 public:
  DumSendCommand(sip::DialogUsageManager* dum, std::shared_ptr<const sip::SipMessage> message)
      : m_Dum(dum), m_Message(std::move(message)) {}
  void executeCommand() override;

 private:
  sip::DialogUsageManager* m_Dum;  // not owned; it runs this command
  std::shared_ptr<const sip::SipMessage> m_Message;  // immutable once posted
};

}  // namespace qtx
