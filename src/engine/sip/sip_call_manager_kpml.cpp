// The calls' side of the KPML notifier (sip_kpml_handler.h): a call with KPML on is known to
// m_KpmlHandler under its current INVITE dialog, from the INVITE until its session ends, and
// the user's keys reach its subscribers. m_Mutex held (SIP thread or a host thread).
#include "engine/audio/audio_manager.h"
#include "engine/core/sip_events.h"
#include "engine/sip/sip_call.h"
#include "engine/sip/sip_call_manager.h"
#include "engine/sip/sip_log.h"
#include "sip/dum/DialogId.h"
#include "sip/dum/InviteSession.h"
#include "sip/message/SipMessage.h"

namespace qtx {
namespace {
constexpr int32_t kDtmfBackspace = 16;
}  // namespace

void SipCallManager::RegisterKpmlDialog(const SipCall& call, const sip::DialogId& dialog) {
  if (!call.IsKpmlEnabled() || dialog.getCallId().empty()) return;
  m_KpmlHandler.AddCall(call.GetCallId(), dialog);
}

void SipCallManager::RegisterKpmlInvite(const SipCall& call, const sip::SipMessage& invite) {
  // Our own INVITE: the remote tag comes with the first response's dialog.
  RegisterKpmlDialog(call, sip::DialogId::fromMessage(invite, true));
}

void SipCallManager::UnregisterKpml(const SipCall& call) {
  if (call.IsKpmlEnabled()) m_KpmlHandler.RemoveCall(call.GetCallId());
}

int SipCallManager::SendCallDtmf(SipCall& call, int32_t key) {
  if (!call.IsKpmlEnabled()) return key == kDtmfBackspace ? -2 : call.SendDTMF(key);
  m_KpmlHandler.KeyPress(call.GetCallId(), DtmfKeyToKpmlKey(key));
  if (key == kDtmfBackspace) {
    // A correction for the subscribers only: the peer's media never carries it.
    audio::Manager::GetInstance().PlayDTMF(static_cast<uint32_t>(key), call.GetDtmfAutoplay());
    call.PostEvent(new CCallDTMFResult(call.GetCallId(), 0));
    return 0;
  }
  const int result = call.SendDTMF(key);
  if (result != -2) return result;
  // The subscribers had the key: that counts as delivered.
  call.PostEvent(new CCallDTMFResult(call.GetCallId(), 0));
  return 0;
}

}  // namespace qtx
