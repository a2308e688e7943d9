// Provisional answers that create no dialog (no To tag) for our outgoing calls: the DUM's
// dialog-set handler in the SIP call manager (sip_call_manager.h). A 180 or 183 without SDP
// rings the call once; one with SDP starts early media like a dialog's would. SIP thread,
// m_Mutex held by the pass.
#include "engine/core/sip_events.h"
#include "engine/sip/sip_call.h"
#include "engine/sip/sip_call_manager.h"
#include "engine/sip/sip_headers_event.h"
#include "engine/sip/sip_log.h"
#include "sip/dum/DialogId.h"
#include "sip/dum/InviteSession.h"
#include "sip/message/SdpContents.h"
#include "sip/message/SipMessage.h"

namespace qtx {

void SipCallManager::onTrying(sip::AppDialogSetHandle, const sip::SipMessage&) {}

void SipCallManager::onNonDialogCreatingProvisional(sip::AppDialogSetHandle h, const sip::SipMessage& msg) {
  std::lock_guard lock(m_Mutex);
  SCM_LOG(kDebug, "onNonDialogCreatingProvisional for " << msg.brief());
  if (!msg.isResponse() || msg.header(sip::h_StatusLine).statusCode() == 100) return;
  std::shared_ptr<SipCall> call = GetSipCall(h);
  if (!call) return;
  if (const auto* sdp = dynamic_cast<const sip::SdpContents*>(msg.getContents())) {
    SCM_LOG(kDebug, "Got SDP, treating as OOD early media");
    // The INVITE's session has no dialog yet; it is found by Call-ID and our tag alone.
    const sip::DialogId id(msg.header(sip::h_CallId).value(), msg.header(sip::h_From).param(sip::p_tag), sip::Data());
    const sip::InviteSessionHandle session = m_Dum.findInviteSession(id);
    auto* client = session.isValid() ? dynamic_cast<sip::ClientInviteSession*>(session.get()) : nullptr;
    if (client == nullptr) {
      SCM_LOG(kWarning, "onNonDialogCreatingProvisional: no INVITE session for the early media");
      return;
    }
    CallEarlyMedia(client->getHandle(), msg, *sdp);
    return;
  }
  SCM_LOG(kDebug, "No SDP, treating as OOD ringing");
  if (call->Ring() != 0) return;
  if (call->IsHeaderDump()) call->PostEvent(new SipHeadersEvent(call->GetCallId(), msg, true));
  call->PostEvent(new CCallRinging(call->GetCallId()));
}

}  // namespace qtx
