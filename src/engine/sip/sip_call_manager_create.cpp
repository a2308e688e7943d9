// Outgoing SIP calls (sip_call_manager.h): the dialled text as a SIP target, the call with
// its media and offer, and the INVITE that leaves for it. Host threads; m_Mutex taken.
#include <exception>

#include "engine/core/appl_event_queue.h"
#include "engine/core/error_msg.h"
#include "utils/base/object_id_counter.h"
#include "engine/core/sip_events.h"
#include "engine/sip/app_dialog_set.h"
#include "engine/sip/sip_call.h"
#include "engine/sip/sip_call_manager.h"
#include "engine/sip/sip_local_errors.h"
#include "engine/sip/sip_log.h"
#include "engine/sip/sip_user.h"
#include "engine/sip/sip_user_part.h"
#include "sip/base/BaseException.h"
#include "sip/base/ParseException.h"
#include "sip/message/SipMessage.h"

namespace qtx {
namespace {

// A URI the INVITE can go to: a tel, sip or sips URI with a host or a user part.
bool IsDialable(const sip::Uri& uri) {
  if (uri.host().empty() && uri.user().empty()) return false;
  const sip::Data& scheme = uri.scheme();
  return scheme == "tel" || scheme == "sip" || scheme == "sips";
}

}  // namespace

sip::NameAddr SipCallManager::DialledTarget(uint64_t userId, const char* callee) {
  const sip::Data text(callee);
  SCM_LOG(kInfo, "CallCreate: parsing " << text);
  sip::NameAddr target;
  bool found = false;
  try {
    sip::NameAddr parsed(text);
    if (IsDialable(parsed.uri())) {
      SCM_LOG(kDebug, "CallCreate: parsed as AoR " << parsed.uri());
      target = parsed;
      found = true;
    }
  } catch (const sip::ParseException&) {
    SCM_LOG(kError, "CallCreate: AOR parse failed");
  }
  if (!found) {
    try {
      sip::Uri parsed(text);
      if (IsDialable(parsed)) {
        SCM_LOG(kDebug, "CallCreate: parsed as URI " << parsed);
        target = sip::NameAddr(parsed);
        found = true;
      }
    } catch (const sip::ParseException&) {
      SCM_LOG(kError, "CallCreate: Uri parse failed");
    }
  }
  std::lock_guard lock(m_Mutex);
  std::shared_ptr<SipUser> user = m_Users.Find(userId);
  if (!found && user) {
    try {
      sip::Uri uri(user->m_Scheme + ":" + user->GetRealm());
      // The whole text, escaped where a user part needs it (RFC 3261 §19.1.2).
      uri.user() = EscapeUserPart(text);
      target = sip::NameAddr(uri);
    } catch (const sip::ParseException&) {
      SCM_LOG(kError, "CallCreate: realm parse failed");
    }
  }
  if (user && target.uri().scheme() == "tel") {
    try {
      const sip::Uri realm("sip:" + user->GetRealm());
      sip::Uri sipUri = sip::Uri::fromTel(target.uri(), realm.host());
      sipUri.port() = realm.port();
      target = sip::NameAddr(sipUri);
    } catch (const sip::ParseException&) {
      SCM_LOG(kError, "CallCreate: realm parse failed");
    }
  }
  return target;
}

int SipCallManager::CallCreate(uint64_t userId, const char* callee, uint64_t& callId, bool video) {
  SCM_REQUIRE_INITIALIZED("CallCreate", -7);
  if (callee == nullptr || *callee == '\0') {
    // An empty text would otherwise become the account's realm itself as the target.
    SCM_LOG(kError, "CallCreate: Invalid pCallee!");
    return -1;
  }
  return CallCreate(userId, DialledTarget(userId, callee), callId, video, nullptr);
}

void SipCallManager::ReportCreateFailure(uint64_t userId, const sip::NameAddr& target, uint64_t& callId, int error) {
  callId = utils::GetObjectIdCounter().NextId();
  ApplEventQueue::GetInstance().Notify(new CCallCreate(userId, callId, target.uri().user().c_str()));
  const int code =
      ErrorMsg::Report(error, kOwnerCall, static_cast<std::intptr_t>(callId), __FILE__, __LINE__, "CallCreate", nullptr);
  ApplEventQueue::GetInstance().Notify(new CCallFailure(callId, code));
}

int SipCallManager::CallCreate(uint64_t userId, const sip::NameAddr& target, uint64_t& callId, bool video,
                               std::shared_ptr<void> takeOverDialog) {
  SCM_REQUIRE_INITIALIZED("CallCreate", -7);
  std::lock_guard lock(m_Mutex);
  std::shared_ptr<SipUser> user = GetSipUser(userId);
  if (!user || target.uri().scheme().empty()) {
    SCM_LOG(kError, "CallCreate: user " << userId << " not found");
    // Nothing was created and the caller has no id to wait on.
    return -1;
  }
  try {
    auto call = std::make_shared<SipCall>(user, 1);
    call->SetRemoteName(target.uri().user());
    call->m_TakeOverDialog = std::move(takeOverDialog);
    sip::NameAddr to = target;
    to.uri().setParam(sip::p_transport, SipUser::TransportName(user->GetTransport()));
    call->SetTargetAddress(to);
    if (video) call->AddVideo(m_VideoResolution, m_VideoBitrate, m_VideoCallback, true);
    std::unique_ptr<IEvent> none;
    const int stun = call->ResolveCallRTPAddrPorts(OutgoingCall, none);
    if (stun == -2) {
      SCM_LOG(kError, "CallCreate: Starting STUN port resolution for an audio port failed");
      ReportCreateFailure(userId, target, callId, sip_errors::kStun);
      return 0;
    }
    const bool waits = stun == 1;
    if (waits) SCM_LOG(kDebug, "CallCreate: Waiting for STUN port resolution");
    call->SetRemoteUser(target.uri().user());
    // The dialled party's host goes with its user: the answer's report of the peer names the
    // user alone otherwise, and a call to a user of another domain read as the account's own.
    call->SetRemoteHost(target.uri().port() > 0 ? target.uri().getAor() : target.uri().getAorNoPort());
    user->UpdateContact();
    if (waits) call->SetEventCallCreatedStatus(EventCallCreated::WaitsStun);
    if (waits || FinalizeCallCreate(call, user)) {
      callId = call->GetCallId();
      AddCall(call);
    } else {
      call->Hangup(-1, 1);
      ReportCreateFailure(userId, target, callId, sip_errors::kMediaStreams);
    }
  } catch (const std::exception& e) {
    SCM_LOG(kError, "CallCreate: sip error: " << e.what());
    ReportCreateFailure(userId, target, callId, sip_errors::kMediaStreams);
  }
  return 0;
}

bool SipCallManager::FinalizeCallCreate(const std::shared_ptr<SipCall>& call, const std::shared_ptr<SipUser>& user) {
  if (call->StartOutgoing(call->GetTargetAddress().uri().user().c_str()) != 0) {
    SCM_LOG(kError, "FinalizeCallCreate: Failed to set up the call. (SipCall::OutgoingCreate())");
    return false;
  }
  call->SDPGen(m_SdpIdentity.SessionName(), m_SdpIdentity.OriginUsername());
  user->UpdateContact();
  std::unique_ptr<sip::SipMessage> invite = CreateInviteRequest(call, user);
  if (!invite) return false;
  RegisterKpmlInvite(*call, *invite);
  m_Dum.send(std::move(invite));
  call->PostEvent(new CCallCreate(user->GetId(), call->GetCallId(), call->GetRemoteName().c_str()));
  return true;
}

std::unique_ptr<sip::SipMessage> SipCallManager::CreateInviteRequest(const std::shared_ptr<SipCall>& call,
                                                                     const std::shared_ptr<SipUser>& user) {
  auto set = std::make_unique<AppDialogSet>(m_Dum, user->GetProfile());
  set->SetCallId(static_cast<int64_t>(call->GetCallId()));
  call->SetAppDialogSetHandle(set->getHandle());
  const sip::SdpContents* offer = call->LocalSdpForSending();
  std::unique_ptr<sip::SipMessage> invite =
      m_Dum.makeInviteSession(call->GetTargetAddress(), user->GetProfile(), offer, std::move(set));
  const char* transport = SipUser::TransportName(user->GetTransport());
  invite->header(sip::h_RequestLine).uri().setParam(sip::p_transport, transport);
  if (invite->exists(sip::h_Contacts) && !invite->header(sip::h_Contacts).empty()) {
    invite->header(sip::h_Contacts).front().uri().setParam(sip::p_transport, transport);
  }
  user->m_Mediasec.DecorateRequest(*invite);
  // A pick-up's Replaces names the watched peer's dialog as its caller, who gets this INVITE,
  // sees it (RFC 3891 section 3): to-tag is the caller's tag, the peer's remote tag.
  if (call->m_TakeOverDialog) {
    const sip::DialogContents::Dialog& info =
        std::static_pointer_cast<SipDialogHandler::Dialog>(call->m_TakeOverDialog)->GetInfo();
    sip::CallId& replaces = invite->header(sip::h_Replaces);
    replaces.value() = info.getCallId();
    replaces.setParam(sip::p_to_tag, info.getRemoteTag());
    replaces.setParam(sip::p_from_tag, info.getLocalTag());
  }
  call->SetSipCallId(invite->header(sip::h_CallId).value());
  call->SetInviteMessage(std::make_shared<sip::SipMessage>(*invite));
  SetNAT64MappedForceTarget(*invite);
  return invite;
}

}  // namespace qtx
