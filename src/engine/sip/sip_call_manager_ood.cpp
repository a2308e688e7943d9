// Out-of-dialog requests of the SIP call manager (sip_call_manager.h): OPTIONS, NOTIFY
// ("message-summary", "talk") and REFER with a remote call control body (forwarding update,
// forced busy) received outside a dialog, the answers to the out-of-dialog requests the
// engine sends (passed to their OodAppDialogSet), the push and provider token operations and
// the reg-event subscription choice of an account. SIP thread or C entries, m_Mutex held.
//
// A request that changes what the phone does (answer a call, end it, forwarding) is acted on
// only when it comes from the account's own server: the flow its registration came back on,
// its resolved server, or one of its selected outbound proxies. A request nothing acted on is
// answered with the reason instead of 200.
#include <cstdlib>
#include <cstring>
#include <exception>
#include <string>
#include <vector>

#include "engine/core/appl_event_queue.h"
#include "engine/core/error_msg.h"
#include "engine/core/sip_events.h"
#include "engine/net/network_helper.h"
#include "engine/sip/ood_request_helper.h"
#include "engine/sip/sip_call.h"
#include "engine/sip/sip_call_manager.h"
#include "engine/sip/sip_log.h"
#include "engine/sip/sip_push_handler.h"
#include "engine/sip/sip_user.h"
#include "sip/base/BaseException.h"
#include "sip/dum/InviteSession.h"
#include "sip/dum/NonDialogUsage.h"
#include "sip/message/MessageWaitingContents.h"
#include "sip/message/RemoteccRequestContents.h"
#include "sip/message/SipMessage.h"

namespace qtx {
namespace {

constexpr int kErrorBusyForced = 4;  // "Busy forced by remote control"
constexpr int kOk = 200;
constexpr int kBadRequest = 400;
constexpr int kForbidden = 403;
constexpr int kNotFound = 404;
constexpr int kMethodNotAllowed = 405;
constexpr int kUnsupportedMedia = 415;
constexpr int kNoSuchCall = 481;
constexpr int kBadEvent = 489;

void Post(IEvent* event) { ApplEventQueue::GetInstance().Notify(event); }

}  // namespace

void SipCallManager::ConfigureOutOfDialog() {
  for (sip::MethodTypes method : {sip::OPTIONS, sip::NOTIFY, sip::MESSAGE, sip::REFER}) {
    m_Dum.addOutOfDialogHandler(method, this);
  }
  if (!m_PushHandler) m_PushHandler = std::make_unique<SipPushHandler>(m_Dum, *this);
}

static OodAppDialogSet* OodSetOf(sip::DialogUsageManager& dum, const sip::ClientOutOfDialogReqHandle& h) {
  if (!h.isValid()) return nullptr;
  const sip::AppDialogSetHandle set = dum.findAppDialogSet(sip::DialogSetId::fromMessage(h->request(), true));
  return set.isValid() ? dynamic_cast<OodAppDialogSet*>(set.get()) : nullptr;
}

void SipCallManager::onSuccess(sip::ClientOutOfDialogReqHandle h, const sip::SipMessage& response) {
  SCM_LOG(kDebug, "OOD Success: " << response.brief());
  if (OodAppDialogSet* set = OodSetOf(m_Dum, h)) set->onSuccess(h, response);
}

void SipCallManager::onFailure(sip::ClientOutOfDialogReqHandle h, const sip::SipMessage& response) {
  SCM_LOG(kDebug, "OOD Failed: " << response.brief());
  if (OodAppDialogSet* set = OodSetOf(m_Dum, h)) set->onFailure(h, response);
}

void SipCallManager::onReceivedRequest(sip::ServerOutOfDialogReqHandle h, const sip::SipMessage& request) {
  SCM_LOG(kDebug, "onReceivedRequest: " << request.brief());
  if (!h.isValid()) return;
  int status = kMethodNotAllowed;
  std::vector<std::shared_ptr<SipCall>> busy;
  switch (request.header(sip::h_CSeq).method()) {
    case sip::OPTIONS:
      h->answerOptions(*m_MasterProfile);
      return;
    case sip::NOTIFY:
      status = OutOfDialogNotify(request);
      break;
    case sip::REFER:
      status = OutOfDialogRefer(request, busy);
      break;
    default:
      break;
  }
  if (status == kOk) h->accept(kOk);
  else h->reject(status);
  // The server hears its REFER was taken before it sees the call end.
  for (const auto& call : busy) call->Hangup(486, 1);
}

std::shared_ptr<SipUser> SipCallManager::CheckedSender(const sip::SipMessage& request, const char* what, int& status) {
  std::shared_ptr<SipUser> user = MatchSipUser(request);
  if (!user) {
    SCM_LOG(kDebug, "onReceivedRequest(" << what << "): can't match user for " << request.brief());
    status = kNotFound;
    return nullptr;
  }
  if (!user->IsServerSource(request.getSource())) {
    SCM_LOG(kWarning, "onReceivedRequest(" << what << "): refused, not from the server of user " << user->GetId()
                                           << ": " << request.getSource());
    status = kForbidden;
    return nullptr;
  }
  return user;
}

int SipCallManager::OutOfDialogNotify(const sip::SipMessage& request) {
  if (!request.exists(sip::h_Event)) {
    SCM_LOG(kDebug, "onReceivedRequest: NOTIFY without Event");
    return kBadEvent;
  }
  const sip::Data event = request.header(sip::h_Event).value();
  SCM_LOG(kDebug, "onReceivedRequest: NOTIFY for " << event);
  const bool summary = event.isEqualNoCase("message-summary");
  const bool talk = event.isEqualNoCase("talk");
  if (!summary && !talk) return kBadEvent;
  int status = kOk;
  std::shared_ptr<SipUser> user = CheckedSender(request, "NOTIFY", status);
  if (!user) return status;
  if (summary) {
    const sip::Contents* body = nullptr;
    try {
      body = request.getContents();
    } catch (const sip::BaseException&) {
      return kBadRequest;
    }
    const auto* summary = dynamic_cast<const sip::MessageWaitingContents*>(body);
    if (summary == nullptr) {
      SCM_LOG(kDebug, "onReceivedRequest(NOTIFY): MWI event with unknown content type");
      return kUnsupportedMedia;
    }
    // Unsolicited: reported only while the account watches its mailbox.
    m_MwiHandler.ParseMwiSendEvent(user->GetId(), *summary);
    return kOk;
  }
  const sip::Data& callId = request.header(sip::h_CallId).value();
  for (const auto& [id, call] : m_Calls) {
    if (call->GetSipCallId() == callId && call->GetUserId() == user->GetId()) {
      SCM_LOG(kDebug, "Talk event request for call " << id);
      call->PostEvent(new CCallAutoAnswer(id, 0));
      return kOk;
    }
  }
  SCM_LOG(kDebug, "Could not match call to talk event request");
  return kNoSuchCall;
}

int SipCallManager::OutOfDialogRefer(const sip::SipMessage& request, std::vector<std::shared_ptr<SipCall>>& busy) {
  SCM_LOG(kDebug, "onReceivedRequest: REFER");
  // A REFER outside a dialog that asks for a transfer is not carried out.
  if (!request.hasBody()) return kForbidden;
  if (request.exists(sip::h_ContentType)) {
    SCM_LOG(kDebug, "onReceivedRequest(REFER): got body: " << request.header(sip::h_ContentType));
  }
  const sip::RemoteccRequestContents* body = nullptr;
  try {
    body = dynamic_cast<const sip::RemoteccRequestContents*>(request.getContents());
    if (body == nullptr) return kUnsupportedMedia;
    body->commands();  // parses it
  } catch (const std::exception&) {
    SCM_LOG(kError, "onReceivedRequest(REFER): can't parse remotecc-request");
    return kBadRequest;
  }
  int status = kOk;
  std::shared_ptr<SipUser> user = CheckedSender(request, "REFER", status);
  if (!user) return status;
  bool acted = false;
  bool missing = false;
  for (const auto& command : body->commands()) {
    if (auto* fwd = dynamic_cast<const sip::RemoteccRequestContents::CFwdAllUpdateCommand*>(command.get())) {
      SCM_LOG(kDebug, "onReceivedRequest(REFER): CFwdAllUpdate");
      Post(new CCiscoServerFwd(user->GetId(), static_cast<int32_t>(fwd->lineNumber()), fwd->forwardAddress().c_str(),
                               fwd->toVoicemail() ? 1 : 0));
      acted = true;
      continue;
    }
    auto* line = dynamic_cast<const sip::RemoteccRequestContents::StatusLineUpdateReqCommand*>(command.get());
    if (line == nullptr) continue;
    SCM_LOG(kDebug, "onReceivedRequest(REFER): StatusLineUpdateReq");
    if (line->actionKind() != sip::RemoteccRequestContents::StatusLineUpdateReqCommand::kNotifyDisplay ||
        !line->statusText().isEqualNoCase("busy") || !line->hasDialogId()) {
      continue;
    }
    // The server names the dialog as it sees it: its local tag is our remote one.
    const sip::DialogId dialogId(line->callId(), line->remoteTag(), line->localTag());
    SCM_LOG(kDebug, "searching for invite session with dialogId= " << dialogId.toString());
    sip::InviteSessionHandle session = m_Dum.findInviteSession(dialogId);
    std::shared_ptr<SipCall> call = session.isValid() ? CallOfSession(*session) : nullptr;
    if (!call || call->GetUserId() != user->GetId()) {
      SCM_LOG(kError, "session not found");
      missing = true;
      continue;
    }
    const uint64_t callId = call->GetCallId();
    const int code = ErrorMsg::Report(kErrorBusyForced, kOwnerCall, static_cast<std::intptr_t>(callId), __FILE__,
                                      __LINE__, "onReceivedRequest", nullptr);
    call->PostEvent(new CCallRejected(callId, code));
    busy.push_back(call);
    acted = true;
  }
  if (acted) return kOk;
  return missing ? kNoSuchCall : kForbidden;
}

// ---- push and provider tokens ----

int SipCallManager::PublishPushId(uint64_t userId, const char* deviceId, int32_t format, const uint8_t* token,
                                  int32_t length, int64_t expiry) {
  SCM_REQUIRE_INITIALIZED("PublishPushId", -7);
  SCM_LOG(kDebug, "PublishPushId: service user= " << userId << ", deviceId= " << (deviceId ? deviceId : "")
                                                  << ", fmt= " << format << ", len= " << length
                                                  << ", expires= " << expiry << " sec");
  std::lock_guard lock(m_Mutex);
  std::shared_ptr<SipUser> user = m_Users.Find(userId);
  if (!user || !m_PushHandler) {
    SCM_LOG(kError, "PublishPushId: Invalid userId= " << userId);
    return -1;
  }
  return m_PushHandler->PublishPushToken(user, deviceId, format, token, length, expiry);
}

int SipCallManager::CheckProviderUsers(const char* name, uint64_t serviceUserId, uint64_t providerUserId) {
  if (!m_Users.Find(providerUserId)) {
    SCM_LOG(kError, name << ": Invalid Provider userId= " << providerUserId);
    return -1;
  }
  if (serviceUserId != kNoId && !m_Users.Find(serviceUserId)) {
    SCM_LOG(kError, name << ": Invalid Service userId= " << serviceUserId);
    return -1;
  }
  return m_PushHandler ? 0 : -1;
}

int SipCallManager::RequestProviderToken(uint64_t serviceUserId, uint64_t providerUserId, const char* providerId,
                                         const char* cachedToken, int64_t expiry) {
  SCM_LOG(kDebug, "RequestProviderToken: service user= " << serviceUserId << ", provider user= " << providerUserId
                                                          << ", provider id= " << (providerId ? providerId : "")
                                                          << ", expiry= " << expiry << " sec");
  SCM_REQUIRE_INITIALIZED("RequestProviderToken", -7);
  std::lock_guard lock(m_Mutex);
  if (const int checked = CheckProviderUsers("RequestProviderToken", serviceUserId, providerUserId); checked != 0) {
    return checked;
  }
  return m_PushHandler->RequestProviderToken(serviceUserId, providerUserId, providerId, cachedToken, expiry);
}

int SipCallManager::RemoveProviderToken(uint64_t serviceUserId, uint64_t providerUserId, const char* providerId,
                                        const char* token) {
  SCM_LOG(kDebug, "RemoveProviderToken: service user= " << serviceUserId << ", provider user= " << providerUserId
                                                         << ", provider Id= " << (providerId ? providerId : ""));
  SCM_REQUIRE_INITIALIZED("RemoveProviderToken", -7);
  std::lock_guard lock(m_Mutex);
  if (const int checked = CheckProviderUsers("RemoveProviderToken", serviceUserId, providerUserId); checked != 0) {
    return checked;
  }
  return m_PushHandler->RemoveProviderToken(serviceUserId, providerUserId, providerId, token);
}

// ---- reg event ----

int SipCallManager::SetUserRegEvent(uint64_t userId, bool enable) {
  std::lock_guard lock(m_Mutex);
  std::shared_ptr<SipUser> user = m_Users.Find(userId);
  if (!user) {
    SCM_LOG(kError, "SetUserRegEvent: Invalid userId= " << userId);
    return -1;
  }
  SCM_LOG(kDebug, "SetUserRegEvent userId= " << userId << " enable= " << (enable ? 1 : 0));
  return ApplyRegEventSubscription(user, enable);
}

int SipCallManager::ApplyRegEventSubscription(const std::shared_ptr<SipUser>& user, bool enable) {
  user->m_RegEventSubscription = enable;
  const auto ownId = static_cast<int64_t>(user->GetId());
  if (!enable) {
    if (m_RegInfoHandler.Has(ownId)) m_RegInfoHandler.Remove(ownId);
    return 0;
  }
  const UserState_tag state = user->GetState();
  if (state != USER_REGISTERED && state != USER_REREGISTERING) {
    SCM_LOG(kDebug, "Postponing reg event until we have a completed registration");
    return 0;
  }
  // Every registration refresh comes here: the running subscription goes on.
  if (m_RegInfoHandler.Has(ownId)) return 0;
  const int64_t expiry = user->GetRegistrationExpiry() * 110 / 100;
  SCM_LOG(kDebug, "Adding reg event subscription for state " << static_cast<int>(state) << ", aor= "
                                                             << user->GetAor() << ", expiry= " << expiry << " sec");
  return m_RegInfoHandler.Add(user, SipRegInfoHandler::kOwnRegistration, user->GetAor(), expiry);
}

}  // namespace qtx
