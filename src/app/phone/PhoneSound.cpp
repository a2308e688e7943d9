// Ring and ringback control: the one ringing-type sound the phone plays, chosen afresh from
// the calls on every change, and the chat's new-message sound beside it. Application thread.
#include "app/account/Account.h"
#include "app/framework/AppLog.h"
#include "app/media/Sound.h"
#include "app/phone/Phone.h"

namespace {

const char kSource[] = "Phone";

void Debug(int line, const std::u16string& text) { LogApp(kSource, line, eLogLevelDebug, text); }

}  // namespace

void CPhone::UpdateSound() {
  CAudioOptions& audio = options_.audio;
  // The calls that may ring: incoming, ringing, not ignored.
  const TRefCountPtr<CCalls> ringingList =
      CCalls::Create(calls_, ECALL_STATE_RINGING, EORIGIN_REMOTE, &CCall::GetIsIgnored, true);
  const CCalls& ringing = *ringingList;
  CCall* active = activeCall_.Get();
  Debug(__LINE__, Concat(u"UpdateSound: Active call: ", static_cast<uint64_t>(reinterpret_cast<uintptr_t>(active)),
                         u"; Ringing calls count: ", static_cast<uint64_t>(ringing.GetCount()),
                         u"; Ring when talking (bool)", audio.ring_when_talking.GetValue() ? u"true" : u"false"));

  if (active && active->GetState() == ECALL_STATE_RINGING && active->GetOrigin() == EORIGIN_LOCAL) {
    CAccount* account = active->GetAccount();
    if (account && account->doNotPlayRingbackTone.GetValue() && permissionsManager_.IsFeatureEnabled(u"disable_ringback")) {
      LogApp(kSource, __LINE__, eLogLevelInfo, u"Not playing ringback tone due to it being disabled");
      return;
    }
    Debug(__LINE__, u"Playing ringback tone on normal device.");
    if (!audio.ringbackSound) Debug(__LINE__, u"No ringback tone: the audio options have made none.");
    SetCurrentSound(audio.ringbackSound, false);
    return;
  }
  if (ringing.GetCount() == 0 || audio.disable_ringing_sound.GetValue()) {
    Debug(__LINE__, u"Stopping sound on normal device.");
    StopCurrentSound();
    return;
  }
  if (active) {
    if (!audio.ring_when_talking.GetValue() && permissionsManager_.IsFeatureEnabled(u"ring_when_talking")) {
      Debug(__LINE__, u"Stopping sound on normal device.");
      StopCurrentSound();
      return;
    }
    Debug(__LINE__, u"Playing ringtone during a call on ringing device.");
  } else {
    Debug(__LINE__, u"Playing ringtone on ringing device.");
  }
  const TRefCountPtr<CSound> ring = SelectRingSound(ringing);
  if (!ring) Debug(__LINE__, u"No ringtone: the audio options have made none.");
  SetCurrentSound(ring, true);
}

void CPhone::PlayAutoAnswerTone() {
  CSound* tone = options_.audio.autoAnswerSound.Get();
  if (tone == nullptr) return;
  tone->Stop();
  tone->Play(CSound::kRingingOutput);
}

void CPhone::StopCurrentSound() {
  if (!currentSound_) return;
  currentSound_->Stop();
  currentSound_.Reset();
}

void CPhone::SetCurrentSound(const TRefCountPtr<CSound>& sound, bool ringingDevice) {
  if (sound.Get() == currentSound_.Get()) return;  // playing already: not restarted
  if (currentSound_) currentSound_->Stop();
  currentSound_ = sound;
  if (currentSound_) currentSound_->Play(ringingDevice ? CSound::kRingingOutput : CSound::kNormalOutput);
}

TRefCountPtr<CSound> CPhone::SelectRingSound(const CCalls& ringing) {
  if (permissionsManager_.IsFeatureEnabled(u"account_ringtone")) {
    const TRefCountPtr<CCall> oldest = FindOldestCall(ringing);
    CAccount* account = oldest ? oldest->GetAccount() : nullptr;
    if (account && account->ringtoneSound && account->useCustomRingTone.GetValue()) return account->ringtoneSound;
  }
  return options_.audio.ringSound;
}

TRefCountPtr<CCall> CPhone::FindOldestCall(const CCalls& calls) {
  TRefCountPtr<CCall> oldest;
  for (const auto& call : calls)
    if (!oldest || call->GetStartTime() < oldest->GetStartTime()) oldest = call;
  return oldest;
}

void CPhone::PlayNewMessageSound() {
  // On the ringing device, beside the current sound: a message may arrive while a call rings.
  const TRefCountPtr<CSound>& sound = options_.chat.GetNewMessageSound();
  if (!options_.chat.playSound.GetValue() || !sound) return;
  sound->Stop();
  sound->Play(CSound::kRingingOutput);
}
