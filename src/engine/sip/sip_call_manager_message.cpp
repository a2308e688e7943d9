// SIP MESSAGE in the SIP call manager (sip_call_manager.h): text received inside a call
// (CCallReceiveText), MESSAGE requests outside any dialog, which go to the contact handler,
// and the answers to the ones the engine sent. SMS over IP is not part of this build: such
// a MESSAGE is refused instead of being answered 200 and dropped, so its sender knows it did
// not arrive. SIP thread, m_Mutex held by the pass.
#include <cstring>

#include "engine/core/sip_events.h"
#include "engine/sip/sip_call.h"
#include "engine/sip/sip_call_manager.h"
#include "engine/sip/sip_log.h"
#include "engine/sip/sip_pager_handler.h"
#include "engine/sip/sip_user.h"
#include "sip/dum/InviteSession.h"
#include "sip/dum/NonDialogUsage.h"
#include "sip/message/PlainContents.h"
#include "sip/message/SipMessage.h"

namespace qtx {

namespace {

constexpr int kNotFound = 404;
constexpr int kTemporarilyUnavailable = 480;

bool IsSms(const sip::SipMessage& message) {
  if (!message.isRequest() || !message.exists(sip::h_ContentType)) return false;
  const sip::Mime& type = message.header(sip::h_ContentType);
  return type.type().isEqualNoCase("application") && type.subType().isEqualNoCase("vnd.3gpp.sms");
}

}  // namespace

void SipCallManager::CallMessage(sip::InviteSessionHandle h, const sip::SipMessage& msg) {
  SCM_LOG(kInfo, "onMessage for " << h.getId() << " msg= " << msg.brief());
  std::shared_ptr<SipCall> call = CallOfSession(*h);
  if (call) {
    if (const auto* plain = dynamic_cast<const sip::PlainContents*>(msg.getContents())) {
      const sip::Data& body = plain->text();
      // The text ends at the first NUL, as a C string would.
      const size_t length = strnlen(body.data(), body.size());
      call->PostEvent(new CCallReceiveText(call->GetCallId(), std::string(body.data(), length)));
    }
  }
  h->acceptNIT(200);
}

void SipCallManager::CallMessageResult(sip::InviteSessionHandle h, const sip::SipMessage& msg, bool success) {
  SCM_LOG(kInfo, (success ? "onMessageSuccess for " : "onMessageFailure for ") << h.getId() << " msg= " << msg.brief());
}

void SipCallManager::MessageArrived(sip::ServerPagerMessageHandle h, const sip::SipMessage& msg) {
  SCM_LOG(kInfo, "onMessageArrived " << h.getId() << " " << msg.brief());
  std::shared_ptr<SipUser> user = MatchSipUser(msg);
  if (!user) {
    SCM_LOG(kError, "onMessageArrived: no account for " << msg.header(sip::h_RequestLine).uri());
    h->reject(kNotFound);
    return;
  }
  if (IsSms(msg)) {
    SCM_LOG(kError, "onMessageArrived: SMS over IP is not available in this build");
    h->reject(kTemporarilyUnavailable);
    return;
  }
  m_ContactHandler.OnMessageArrived(user->GetId(), msg);
  h->accept(200);
}

void SipCallManager::PagerResult(sip::ClientPagerMessageHandle h, const sip::SipMessage& status, bool success) {
  SCM_LOG(kInfo, (success ? "onSuccess " : "onFailure ") << h.getId() << " " << status.brief());
  if (!m_ContactHandler.OnPagerResult(h, status, success)) SCM_LOG(kDebug, "PagerResult: no contact's pager");
}

void SipPagerHandler::onMessageArrived(sip::ServerPagerMessageHandle h, const sip::SipMessage& message) {
  m_Manager.MessageArrived(h, message);
}

void SipPagerHandler::onSuccess(sip::ClientPagerMessageHandle h, const sip::SipMessage& status) {
  m_Manager.PagerResult(h, status, true);
}

void SipPagerHandler::onFailure(sip::ClientPagerMessageHandle h, const sip::SipMessage& status,
                                std::unique_ptr<sip::Contents>) {
  m_Manager.PagerResult(h, status, false);
}

}  // namespace qtx
