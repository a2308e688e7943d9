// Requests of the peer inside a call (sip_call_manager.h): INFO carrying DTMF keys
// (application/dtmf-relay) and REFER asking us to transfer ourselves. SIP thread, m_Mutex
// held by the pass.
#include "engine/core/sip_events.h"
#include "engine/sip/sip_call.h"
#include "engine/sip/sip_call_manager.h"
#include "engine/sip/sip_log.h"
#include "sip/dum/InviteSession.h"
#include "sip/dum/Subscription.h"
#include "sip/message/DtmfRelayContents.h"
#include "sip/message/SipMessage.h"

namespace qtx {
namespace {

constexpr int32_t kDtmfUnknown = 17;

sip::Data AddressOf(const sip::Uri& uri) { return uri.port() > 0 ? uri.getAor() : uri.getAorNoPort(); }

}  // namespace

void SipCallManager::CallInfo(sip::InviteSessionHandle h, const sip::SipMessage& msg) {
  SCM_LOG(kDebug, "onInfo for " << h.getId() << " msg= " << msg.brief());
  if (!msg.exists(sip::h_ContentLength) || msg.header(sip::h_ContentLength).value() == 0) {
    h->acceptNIT(200);
    return;
  }
  const auto* relay = dynamic_cast<const sip::DtmfRelayContents*>(msg.getContents());
  if (relay == nullptr) {
    // RFC 3261 §21.4.13: an unknown body type is 415 and says which types an INFO may carry.
    h->rejectNITUnsupportedType(m_MasterProfile->getSupportedMimeTypes(sip::INFO));
    return;
  }
  int32_t signal = kDtmfUnknown;
  try {
    signal = relay->signal();
    SCM_LOG(kDebug, "SIP INFO DTMF Signal= " << signal << " Duration= " << relay->duration());
  } catch (const std::exception&) {
    h->rejectNIT(400);
    return;
  }
  if (signal < 0 || signal > 15) signal = kDtmfUnknown;
  std::shared_ptr<SipCall> call = CallOfSession(*h);
  if (!call) {
    h->rejectNIT(481);
    return;
  }
  call->PostEvent(new CCallDtmfReceived(call->GetCallId(), signal));
  h->acceptNIT(200);
}

void SipCallManager::CallInfoResult(sip::InviteSessionHandle h, const sip::SipMessage& msg, int32_t result) {
  SCM_LOG(kDebug, (result == 0 ? "onInfoSuccess for " : "onInfoFailure for ") << h.getId() << " msg= " << msg.brief());
  std::shared_ptr<SipCall> call = CallOfSession(*h);
  if (!call) return;
  if (call->m_FastUpdateOut) {
    call->m_FastUpdateOut = false;  // our key-frame request's answer, of no concern to the host
    return;
  }
  call->PostEvent(new CCallDTMFResult(call->GetCallId(), result));
}

void SipCallManager::CallRefer(sip::InviteSessionHandle h, sip::ServerSubscriptionHandle sub,
                               const sip::SipMessage& msg) {
  SCM_LOG(kInfo, "onRefer for " << h.getId() << " sh= " << sub.getId() << " msg= " << msg.brief());
  std::shared_ptr<SipCall> call = CallOfSession(*h);
  if (!call) {
    // A REFER for a dialog without call is answered like an INFO would be.
    if (sub.isValid()) sub->reject(481);
    return;
  }
  const SipCall::State state = call->GetState();
  if ((state == SipCall::State::Connected || state == SipCall::State::IncomingHold) && msg.exists(sip::h_ReferTo)) {
    const sip::NameAddr& referTo = msg.header(sip::h_ReferTo);
    const sip::Data user = referTo.uri().user();
    const sip::Data display = referTo.displayName().empty() ? user : referTo.displayName();
    // A REFER still waiting for the host is replaced: it gets its answer now.
    if (call->m_PendingTransferRequest.isValid() && call->m_PendingTransferRequest.getId() != sub.getId()) {
      call->m_PendingTransferRequest->reject(488);
    }
    call->m_PendingTransferRequest = sub;
    call->m_StoredRefer = std::make_shared<sip::SipMessage>(msg);
    call->PostEvent(new CCallTransferStarted(call->GetCallId(), display.c_str(), user.c_str(),
                                             AddressOf(referTo.uri()).c_str()));
    return;
  }
  SCM_LOG(kInfo, "Rejecting REFER while in incompatible state= " << SipCall::StateName(state));
  if (sub.isValid()) sub->reject(488);
  call->m_PendingTransferRequest = sip::ServerSubscriptionHandle();
}

}  // namespace qtx
