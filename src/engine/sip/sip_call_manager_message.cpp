// SIP MESSAGE in the SIP call manager (sip_call_manager.h): text received inside a call
// (CCallReceiveText), MESSAGE requests outside any dialog, which go to the SMS manager when
// they carry an SMS body and to the contact handler otherwise, and the answers to the ones
// the engine sent: an SMS handler's through the dialog set it sent in, the others to the
// contact handler. SIP thread, m_Mutex held by the pass.
#include <cstring>
#include <string>

#include "engine/core/sip_events.h"
#include "engine/sip/handled_dialog_set.h"
#include "engine/sip/sip_call.h"
#include "engine/sip/sip_call_manager.h"
#include "engine/sip/sip_log.h"
#include "engine/sip/sip_pager_handler.h"
#include "engine/sip/sip_text_charset.h"
#include "engine/sip/sip_user.h"
#include "sip/dum/DialogId.h"
#include "sip/dum/InviteSession.h"
#include "sip/dum/NonDialogUsage.h"
#include "sip/message/PlainContents.h"
#include "sip/message/SipMessage.h"

namespace qtx {

namespace {

constexpr int kBadRequest = 400;
constexpr int kNotFound = 404;

// A text holding a NUL character: the host reads a text up to its first NUL, so it would keep
// less than the peer sent while the peer heard 200. Refused as malformed for the text it
// claims to be (RFC 3261 §21.4.1), and nothing of it reaches the host. The text is judged as
// the host gets it, converted: a UTF-16 or UTF-32 body holds zero bytes in nearly every
// character and none of them is a NUL of its text.
bool TextWithNul(const sip::SipMessage& msg) {
  const sip::Contents* contents = msg.getContents();
  if (contents == nullptr || !contents->getType().type().isEqualNoCase("text")) return false;
  const sip::Data body = msg.getBodyData();
  std::string utf8;
  if (TextBodyAsUtf8(contents->getType(), body, utf8)) return utf8.find('\0') != std::string::npos;
  return std::memchr(body.data(), '\0', body.size()) != nullptr;
}

using PagerDialogSet = HandledDialogSet<sip::ClientPagerMessageHandler>;

}  // namespace

void SipCallManager::CallMessage(sip::InviteSessionHandle h, const sip::SipMessage& msg) {
  SCM_LOG(kInfo, "onMessage for " << h.getId() << " msg= " << msg.brief());
  if (TextWithNul(msg)) {
    SCM_LOG(kWarning, "onMessage: a text with a NUL byte refused");
    h->rejectNIT(kBadRequest);
    return;
  }
  std::shared_ptr<SipCall> call = CallOfSession(*h);
  if (call) {
    if (const auto* plain = dynamic_cast<const sip::PlainContents*>(msg.getContents())) {
      const sip::Data& body = plain->text();
      std::string text;
      if (!TextBodyAsUtf8(plain->getType(), body, text)) text.assign(body.data(), body.size());
      call->PostEvent(new CCallReceiveText(call->GetCallId(), std::move(text)));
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
  if (TextWithNul(msg)) {
    SCM_LOG(kWarning, "onMessageArrived: a text with a NUL byte refused");
    h->reject(kBadRequest);
    return;
  }
  if (SmsManager::IsSmsMessage(msg)) {
    m_SmsManager.onMessageArrived(user, h, msg);
    return;
  }
  m_ContactHandler.OnMessageArrived(user->GetId(), msg);
  h->accept(200);
}

void SipCallManager::PagerResult(sip::ClientPagerMessageHandle h, const sip::SipMessage& status, bool success) {
  SCM_LOG(kInfo, (success ? "onSuccess " : "onFailure ") << h.getId() << " " << status.brief());
  // Our MESSAGEs of SMS go out in dialog sets that name their handler (or none, once it has
  // finished).
  const sip::AppDialogSetHandle set = m_Dum.findAppDialogSet(sip::DialogSetId::fromMessage(status, true));
  if (auto* sms = set.isValid() ? dynamic_cast<PagerDialogSet*>(set.get()) : nullptr) {
    sip::ClientPagerMessageHandler* handler = sms->GetHandler();
    if (handler == nullptr) return;
    if (success) {
      handler->onSuccess(h, status);
    } else {
      handler->onFailure(h, status, nullptr);
    }
    return;
  }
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
