// Calls that waited for the public (STUN-mapped) address of their RTP ports: once the last
// port entry of a call finished, the call goes on where it stopped (an incoming call is
// announced and its stored offer handled, an outgoing call sends its INVITE, a refresh its
// re-INVITE), with the mapping of each port that resolved, or, for an outgoing call whose
// port's resolution failed, fails. A port that its server released (the server gave up)
// goes on with its local address, as without STUN. SIP thread, m_Mutex held.
#include <memory>

#include "engine/core/error_msg.h"
#include "engine/core/sip_events.h"
#include "engine/sip/sip_call.h"
#include "engine/sip/sip_call_manager.h"
#include "engine/sip/sip_local_errors.h"
#include "engine/sip/sip_log.h"
#include "engine/sip/sip_user.h"
#include "sip/message/SipMessage.h"
#include "utils/base/timer_queue.h"

namespace qtx {
namespace {

int Report(int error, uint64_t callId, const char* function) {
  return ErrorMsg::Report(error, kOwnerCall, static_cast<std::intptr_t>(callId), __FILE__, __LINE__, function, nullptr);
}

// The mapped address goes to the medium whose socket waited.
void ApplyPort(SipCall& call, const StunServerTable::DuePort& port) {
  if (port.socket == call.GetAudioSocket()) {
    call.SetPublicAudioAddr(port.mapped);
  } else if (port.socket == call.GetVideoSocket()) {
    call.SetPublicVideoAddr(port.mapped);
  }
}

// The entry of the call's other port that still waits at the server, or null.
StunPort* WaitingPort(const SipCall& call, StunServer& server) {
  for (int socket : {call.GetAudioSocket(), call.GetVideoSocket()}) {
    if (socket == -1) continue;
    StunPort* entry = server.FindStunPort(socket, false);
    if (entry != nullptr && !entry->handled) return entry;
  }
  return nullptr;
}

}  // namespace

void SipCallManager::ResumeStunCall(StunServerTable::DuePort& port) {
  auto found = m_Calls.find(static_cast<uint64_t>(port.call));
  std::shared_ptr<SipCall> call = found != m_Calls.end() ? found->second : nullptr;
  if (call && !port.failed) ApplyPort(*call, port);
  StunPort* waiting = call ? WaitingPort(*call, *port.server) : nullptr;
  switch (port.action) {
    case IncomingCall:
      if (waiting != nullptr) {
        // The call is announced with its last entry.
        if (port.event) waiting->event = std::move(port.event);
        return;
      }
      ResumeIncomingCall(call, port);
      return;
    case OutgoingCall:
      if (!call) return;
      if (port.failed && !port.released) {
        FailWaitingOutgoingCall(call, sip_errors::kStun);
        return;
      }
      if (waiting != nullptr) return;
      call->TakeAddressesTowardsServer();
      if (std::shared_ptr<SipUser> user = call->GetSipUser(); !user || !FinalizeCallCreate(call, user)) {
        FailWaitingOutgoingCall(call, sip_errors::kMediaStreams);
      }
      return;
    case RefreshCall:
      if (!call || waiting != nullptr) return;
      SCM_LOG(kDebug, "ProcessStunList: Resolved all ports needed for refreshing call= " << call->GetCallId());
      call->Refresh(0);
      return;
    default:
      // The transfer target's INVITE comes with the REFER transfers.
      SCM_LOG(kError, "ProcessStunList: no waiting call action for call= " << port.call);
      return;
  }
}

void SipCallManager::ResumeIncomingCall(const std::shared_ptr<SipCall>& call, StunServerTable::DuePort& port) {
  if (!call || !port.event) {
    SCM_LOG(kError, "ProcessStunList: STUNPORT_INCOMING: No prepared message/no CallHandle and no notification sent");
    return;
  }
  std::unique_ptr<IEvent> created = std::move(port.event);
  if (port.failed) {
    SCM_LOG(kError, "ProcessStunList: Port resolution FAILED for call= "
                        << call->GetCallId() << ". Continuing with the call, silently ignoring the STUN! ");
  }
  call->SDPGen(m_SdpIdentity.SessionName(), m_SdpIdentity.OriginUsername());
  SCM_LOG(kDebug, "ProcessStunList: Creating call");
  const uint64_t id = call->GetCallId();
  if (call->StartIncoming() != 0) {
    SCM_LOG(kError, "ProcessStunList: Failed to set up the call. (SipCall::IncomingCreate())");
    call->PostEvent(created.release());
    call->PostEvent(new CCallFailure(id, Report(sip_errors::kMediaStreams, id, "ProcessStunList")));
    call->Hangup(488, 1);
    return;
  }
  if (call->UsesPreconditions() && !call->ArePreconditionsMet()) {
    SCM_LOG(kDebug, "ProcessStunList: Preconditions enabled, postponing events");
    call->SetEventCallCreatedStatus(EventCallCreated::WaitsPrecon);
    created.reset();
  }
  const std::shared_ptr<const sip::SipMessage> invite = call->GetInviteMessage();
  std::shared_ptr<sip::SipMessage> message = call->GetPendingOfferMessage();
  std::shared_ptr<sip::SdpContents> offer = call->GetPendingOfferSdp();
  if ((invite && invite->getContents() == nullptr) || !message || !offer) {
    if (created) {
      SCM_LOG(kDebug, "ProcessStunList: Sending queued events");
      call->PostEvent(created.release());
    }
    if (invite && invite->getContents() == nullptr) {
      // No offer: ours goes in the 200 and the answer comes in the ACK.
      call->SetState(SipCall::State::IncomingNoOffer);
      call->SetOfferRequired(true);
    } else {
      SCM_LOG(kInfo, "ProcessStunList: Offer is missing! Treating as incoming without offer");
    }
    return;
  }
  SCM_LOG(kDebug, "ProcessStunList: Processing stored offer");
  call->ClearPendingOffer();
  std::weak_ptr<void> token = m_Liveness;
  // The host hears of the call only with its offer taken, under the same lock: accepted
  // before, the call answered in its 200, and the stored offer's answer then threw out of
  // the timer thread.
  auto announce = std::make_shared<std::unique_ptr<IEvent>>(std::move(created));
  utils::TimerQueue::GetInstance().Schedule(
      [token, id, message, offer, announce] {
        RunLocked(token, [&] {
          std::shared_ptr<Liveness> alive = std::static_pointer_cast<Liveness>(token.lock());
          if (alive == nullptr || alive->manager == nullptr) return;
          SipCallManager& manager = *alive->manager;
          if (*announce) {
            if (std::shared_ptr<SipCall> c = manager.GetSipCall(id)) {
              SCM_LOG(kDebug, "ProcessStunList: Sending queued events");
              c->PostEvent(announce->release());
            }
          }
          manager.HandleOffer(id, *message, *offer);
        });
      },
      m_TimerOwnerId, 0);
}

void SipCallManager::FailWaitingOutgoingCall(const std::shared_ptr<SipCall>& call, int error) {
  // The host has the call's id since CallCreate returned, but no event of it yet.
  const uint64_t id = call->GetCallId();
  call->PostEvent(new CCallCreate(call->GetUserId(), id, call->GetRemoteName().c_str()));
  call->PostEvent(new CCallFailure(id, Report(error, id, "operator()")));
  DeleteCallById(id);
}

}  // namespace qtx
