// The control classes (Controls.h): registration in the registry and the engine calls of
// their operations. Application thread only.
#include "app/glue/Controls.h"

#include "app/glue/EngineTable.h"

namespace XWrapperImp {
namespace {

const char* TextOrEmpty(const char* text) { return text != nullptr ? text : ""; }

}  // namespace

// ---- call ----

CCallControl::CCallControl(uint64_t user, uint64_t call, const char* target, ICallHandler* handler)
    : TImpControl(call, handler), user_(user), target_(TextOrEmpty(target)) {
  EnterRegistry(&CHandleRegistry::calls, handle_, this);
}

CCallControl::CCallControl(uint64_t call) : TImpControl(call, nullptr), user_(0) {}

CCallControl::CCallControl(uint64_t user, const char* target, uint64_t pendingKey, ICallHandler* handler)
    : TImpControl(0, handler), user_(user), target_(TextOrEmpty(target)), pendingKey_(pendingKey), pending_(true) {
  if (CHandleRegistry* registry = Registry()) registry->pendingCalls.Enter(pendingKey_, this);  // also key 0
}

CCallControl::~CCallControl() {
  LeaveRegistry(&CHandleRegistry::calls, handle_, this);
  LeaveRegistry(&CHandleRegistry::calls, formerCall_, this);
  LeavePending();
}

// Key 0 is entered too, so it is left by the flag, not by a nonzero key: a control gone
// must not stay named in the map.
void CCallControl::LeavePending() {
  if (!pending_) return;
  pending_ = false;
  if (CHandleRegistry* registry = Registry()) registry->pendingCalls.RemoveIfNames(pendingKey_, this);
}

int64_t CCallControl::Hold() { return Engine().CallHold(handle_); }
int64_t CCallControl::Unhold() { return Engine().CallUnhold(handle_); }
int64_t CCallControl::MuteLocal() { return Engine().CallMuteLocal(handle_, 1); }
int64_t CCallControl::MuteRemote() { return Engine().CallMuteRemote(handle_, 1); }
int64_t CCallControl::UnmuteLocal() { return Engine().CallMuteLocal(handle_, 0); }
int64_t CCallControl::UnmuteRemote() { return Engine().CallMuteRemote(handle_, 0); }

int64_t CCallControl::Accept(bool withVideo) {
  EnableVideo(withVideo);  // a call without video is still accepted
  return Engine().CallAccept(handle_);
}

int64_t CCallControl::Hangup() { return Engine().CallHangup(handle_); }
// Slot 27 holds the hang-up entry a second time.
int64_t CCallControl::Terminate() { return Engine().CallAt<qtx_result(qtx_id)>(27, handle_); }
int64_t CCallControl::Ringing() { return Engine().CallRinging(handle_); }
int64_t CCallControl::Refresh() { return Engine().CallRefresh(handle_); }

int64_t CCallControl::RecordInFile(const char* fileName, int32_t mode) {
  if (fileName == nullptr) {
    Engine().CallStopRecordInFile(handle_);
    Engine().CallCloseFile(handle_);
    return 0;
  }
  if (int64_t opened = Engine().CallOpenFile(handle_, fileName, mode); opened != 0) return opened;
  const int64_t started = Engine().CallStartRecordInFile(handle_);
  if (started != 0) Engine().CallCloseFile(handle_);
  return started;
}

int64_t CCallControl::PauseRecordInFile(bool pause) {
  return pause ? Engine().CallStopRecordInFile(handle_) : Engine().CallStartRecordInFile(handle_);
}

int64_t CCallControl::SendDtmf(int32_t code) { return Engine().CallSendDtmf(handle_, code); }

int64_t CCallControl::EnableVideo(bool enable) {
  return enable ? Engine().CallEnableVideo(handle_) : Engine().CallDisableVideo(handle_);
}

int64_t CCallControl::TransferAccept() {
  const uint64_t former = handle_;
  if (formerCall_ == 0) formerCall_ = former;
  qtx_id next = handle_;
  const int64_t result = Engine().TransferAccept(former, &next);
  if (result != 0) {
    handle_ = 0;
    return result;
  }
  handle_ = next;
  EnterRegistry(&CHandleRegistry::calls, handle_, this);
  return 0;
}

int64_t CCallControl::ConfigureRecordInFile(const char* fileName, int32_t mode, int32_t format, int32_t) {
  Engine().CallConfigureRecordInFile(handle_, format);  // the format before the file opens
  return RecordInFile(fileName, mode);
}

namespace {
// The engine's video stream calls this with each decoded frame; a null context drops it.
void FrameTrampoline(uint64_t, void* context, uint32_t width, uint32_t height, const uint8_t* y, const uint8_t* u,
                     const uint8_t* v, uint32_t yStride, uint32_t uStride, uint32_t vStride) {
  if (context == nullptr) return;
  static_cast<ICallHandler*>(context)->OnVideoFrame(static_cast<int32_t>(width), static_cast<int32_t>(height), y, u,
                                                    v, static_cast<int32_t>(yStride), static_cast<int32_t>(uStride),
                                                    static_cast<int32_t>(vStride));
}
}  // namespace

int64_t CCallControl::SetVideoFrameIYUVCbk(ICallHandler* context) {
  return Engine().CallSetVideoFrameIYUVCbk(handle_, reinterpret_cast<qtx_slot>(&FrameTrampoline), context);
}

int64_t CCallControl::TransferReject(int32_t reason) {
  return Engine().TransferReject(handle_, static_cast<unsigned>(reason));
}

int64_t CCallControl::TransferAcceptNew(ICallHandler* handler, ICallControl** out) {
  qtx_id next = 0;
  if (int64_t result = Engine().TransferAccept(handle_, &next); result != 0) return result;
  auto* control = new CCallControl(user_, next, "", handler);
  if (out != nullptr) {
    *out = control;
  } else {
    control->Release();
  }
  return 0;
}

int64_t CCallControl::AttendedTransfer(ICallControl* other) {
  CHandleRegistry* registry = Registry();
  const uint64_t otherCall =
      registry != nullptr && other != nullptr ? registry->calls.FindHandle(static_cast<CCallControl*>(other)) : 0;
  return Engine().AttendedCallTransfer(handle_, otherCall);
}

int64_t CCallControl::UnattendedTransfer(const char* target) { return Engine().UnattendedCallTransfer(handle_, target); }
int64_t CCallControl::SetMixType(int32_t type) { return Engine().SetCallMixType(handle_, type); }
int64_t CCallControl::EnableZrtp(bool enable) { return Engine().CallEnableZrtp(handle_, enable ? 1 : 0); }
int64_t CCallControl::ConfirmZrtpSas(bool confirmed) { return Engine().CallConfirmZrtpSas(handle_, confirmed ? 1 : 0); }

void CCallControl::MoveTo(uint64_t call) {
  LeaveRegistry(&CHandleRegistry::calls, handle_, this);
  handle_ = call;
  EnterRegistry(&CHandleRegistry::calls, handle_, this);
}

int64_t CCallControl::CompletePending() {
  qtx_id call = 0;
  const int64_t result = Engine().CallAt<qtx_result(qtx_id, const char*, uint64_t, qtx_id*)>(
      121, user_, target_.c_str(), pendingKey_, &call);
  LeavePending();  // whatever the answer, the attempt is no longer pending
  if (result == 0) {
    handle_ = call;
    EnterRegistry(&CHandleRegistry::calls, handle_, this);
    return 0;
  }
  Terminate();
  Engine().CallAt<qtx_result(uint64_t)>(123, pendingKey_);
  return result;
}

// ---- user ----

CUserControl::CUserControl(uint64_t user, IUserHandler* handler) : TImpControl(user, handler) {
  EnterRegistry(&CHandleRegistry::users, handle_, this);
}

CUserControl::~CUserControl() {
  if (handle_ == 0) return;
  LeaveRegistry(&CHandleRegistry::users, handle_, this);
  Engine().RemoveUser(handle_);
}

int64_t CUserControl::Register(int32_t expirySeconds) {
  if (int64_t set = Engine().SetUserRegistrationTime(handle_, expirySeconds); set != 0) return set;
  return Engine().RegisterUser(handle_);
}

int64_t CUserControl::Unregister() { return Engine().UnregisterUser(handle_); }

int64_t CUserControl::PublishStatus(bool open, const char* note) {
  return Engine().PublishStatus(handle_, open ? 1 : 0, note, 600);
}

namespace {
// Creates the engine call with `entry` and, on success, its registered control for the caller.
template <typename Entry>
int64_t CreateCallWith(Entry entry, uint64_t user, const char* target, ICallHandler* handler, ICallControl** out) {
  qtx_id call = ~qtx_id{0};
  if (int64_t result = entry(user, target, &call); result != 0) return result;
  auto* control = new CCallControl(user, call, target, handler);
  if (out != nullptr) {
    *out = control;
  } else {
    control->Release();
  }
  return 0;
}
}  // namespace

int64_t CUserControl::CreateCall(const char* target, ICallHandler* handler, ICallControl** out) {
  return CreateCallWith([](auto... a) { return Engine().CallCreate(a...); }, handle_, target, handler, out);
}

int64_t CUserControl::CreateVideoCall(const char* target, ICallHandler* handler, ICallControl** out) {
  return CreateCallWith([](auto... a) { return Engine().CallCreateVideo(a...); }, handle_, target, handler, out);
}

int64_t CUserControl::RequestMessagesWaiting(int32_t expirySeconds) {
  return Engine().RequestMessagesWaiting(handle_, expirySeconds);
}

int64_t CUserControl::SetAuthUsername(const char* name) { return Engine().SetAuthUsername(handle_, name); }

int64_t CUserControl::SetRport(bool rport, bool rportMedia) {
  if (int64_t set = Engine().SetUserRport(handle_, rport ? 1 : 0); set != 0) return set;
  return Engine().SetUserRportMedia(handle_, rportMedia ? 1 : 0);
}

int64_t CUserControl::ClearCodecList() { return Engine().ClearUserCodecList(handle_); }
int64_t CUserControl::AddCodec(int32_t codec) { return Engine().AddUserCodec(handle_, codec); }

int64_t CUserControl::SetDtmf(int32_t band, bool kpml) {
  Engine().SetUserKpmlEnabled(handle_, kpml ? 1 : 0);  // the band matters more than KPML
  return Engine().SetUserDtmfBand(handle_, band);
}

int64_t CUserControl::SetTransport(int32_t transport) { return Engine().SetUserTransport(handle_, transport); }
int64_t CUserControl::SetSrtp(int32_t type) { return Engine().SetUserSrtp(handle_, type); }

int64_t CUserControl::AssignStun(ISTUNControl* stun) {
  uint64_t server = ~uint64_t{0};
  if (stun != nullptr) {
    CHandleRegistry* registry = Registry();
    server = registry != nullptr ? registry->stuns.FindHandle(static_cast<CSTUNControl*>(stun)) : 0;
  }
  return Engine().AssignStunServer(handle_, server);  // the user first, as the entry takes them
}

int64_t CUserControl::CancelRequestOnce(ICallHandler* handler) {
  if (CHandleRegistry* registry = Registry()) registry->oneShot.erase(reinterpret_cast<uintptr_t>(handler));
  return 0;
}

int64_t CUserControl::SetHeaderDump(bool on) { return Engine().SipUserHeaderDump(handle_, on ? 1 : 0); }
int64_t CUserControl::AddHeader(const char* name, const char* value) {
  return Engine().SipUserAddHeader(handle_, name, value);
}
int64_t CUserControl::ClearHeader(const char* name) { return Engine().SipUserClearHeader(handle_, name); }

int64_t CUserControl::SetTlsConfig(const char* path, const char* passPhrase, int32_t mode) {
  auto orNull = [](const char* text) { return text != nullptr && *text != '\0' ? text : nullptr; };
  return Engine().SetUserTlsConfig(handle_, mode, orNull(path), orNull(passPhrase));
}

int64_t CUserControl::SetKeepAliveTime(int32_t seconds) { return Engine().SetUserKeepAliveTime(handle_, seconds); }
int64_t CUserControl::SetFileTransfer(bool on) { return Engine().SetUserFileTransfer(handle_, on ? 1 : 0); }
// The engine's values: 0 plays received digits, 2 does not.
int64_t CUserControl::SetDtmfAutoplay(bool play) { return Engine().SetUserDtmfAutoplay(handle_, play ? 0 : 2); }

int64_t CUserControl::CreatePeer(const char* uri, IPeerHandler* handler, IPeerControl** out) {
  auto* peer = new CPeerControl(uri, this, handler);
  if (out != nullptr) {
    *out = peer;
  } else {
    peer->Release();
  }
  return 0;
}

// Slot 122 answers -6 in this engine: no pending call is ever made.
int64_t CUserControl::CreatePendingCall(const char* target, uint64_t value, int32_t integer, ICallHandler* handler,
                                        ICallControl** out) {
  uint64_t key = ~uint64_t{0};
  const int64_t result =
      Engine().CallAt<qtx_result(uint64_t, uint64_t*, int, double, double)>(122, value, &key, integer, 0.0, 0.0);
  if (result != 0) return result;
  auto* control = new CCallControl(handle_, target, key, handler);
  if (out != nullptr) {
    *out = control;
  } else {
    control->Release();
  }
  return 0;
}

int64_t CUserControl::SetCodecParameters(int32_t codec, int32_t value, int32_t flag1, int32_t flag2) {
  return Engine().SetUserCodecParameters(handle_, codec, value, flag1, flag2);
}

// Slot 73 answers -6 in this engine: nothing is recorded.
int64_t CUserControl::RequestOnce(ICallHandler* handler, uint64_t value1, uint64_t value2) {
  const int64_t result =
      Engine().CallAt<qtx_result(qtx_id, void*, uint64_t, uint64_t)>(73, handle_, handler, value1, value2);
  if (result == 0) {
    if (CHandleRegistry* registry = Registry()) registry->oneShot.insert(reinterpret_cast<uintptr_t>(handler));
  }
  return result;
}

int64_t CUserControl::SetCiscoDevice(int32_t value, const char* text) {
  return Engine().SetUserCiscoDevice(handle_, value, text);
}

int64_t CUserControl::SetSessionTimers(int32_t mode, int32_t expirySeconds) {
  return Engine().SetUserSessionTimers(handle_, mode, expirySeconds);
}

int64_t CUserControl::AddChatAcceptType(const char* type, bool flag) {
  return Engine().AddUserChatAcceptType(handle_, type, flag ? 1 : 0);
}

int64_t CUserControl::SendSMS(const char* number, uint32_t reference, const char* data, int32_t flags,
                              IMessageControl** out, IMessageHandler* handler) {
  qtx_id message = ~qtx_id{0};
  const int64_t result = Engine().SendSMS(handle_, number, reference, data, flags, &message);
  if (result == 0 && out != nullptr) *out = new CMessageControl(message, handler);
  return result;
}

int64_t CUserControl::SetForceRFC3264(bool on) { return Engine().SetUserForceRFC3264(handle_, on ? 1 : 0); }
int64_t CUserControl::SetShortCodecNegotiation(bool on) { return Engine().SetUserShortCodecNegotiation(handle_, on ? 1 : 0); }
int64_t CUserControl::SetMixType(int32_t value) { return Engine().SetUserMixType(handle_, value); }
int64_t CUserControl::AddZrtpHash(int32_t value) { return Engine().AddUserZrtpHash(handle_, value); }
int64_t CUserControl::ClearZrtpHashList() { return Engine().ClearUserZrtpHashList(handle_); }
int64_t CUserControl::AddZrtpCipher(int32_t value) { return Engine().AddUserZrtpCipher(handle_, value); }
int64_t CUserControl::ClearZrtpCipherList() { return Engine().ClearUserZrtpCipherList(handle_); }
int64_t CUserControl::AddZrtpAuth(int32_t value) { return Engine().AddUserZrtpAuth(handle_, value); }
int64_t CUserControl::ClearZrtpAuthList() { return Engine().ClearUserZrtpAuthList(handle_); }
int64_t CUserControl::AddZrtpKeyAgreement(int32_t value) { return Engine().AddUserZrtpKeyAgreement(handle_, value); }
int64_t CUserControl::ClearZrtpKeyAgreementList() { return Engine().ClearUserZrtpKeyAgreementList(handle_); }
int64_t CUserControl::AddZrtpSasEncoding(int32_t value) { return Engine().AddUserZrtpSasEncoding(handle_, value); }
int64_t CUserControl::ClearZrtpSasEncodingList() { return Engine().ClearUserZrtpSasEncodingList(handle_); }
int64_t CUserControl::SetZrtpEnabled(bool on) { return Engine().SetUserZrtpEnabled(handle_, on ? 1 : 0); }
int64_t CUserControl::CancelPublication() { return Engine().CancelPublication(handle_); }
int64_t CUserControl::SetPreconditions(int32_t value) { return Engine().SetUserPreconditions(handle_, value); }
int64_t CUserControl::SetMsrp(int32_t value) { return Engine().SetUserMsrp(handle_, value); }
int64_t CUserControl::SetForceMsrpForChat(bool on) { return Engine().SetUserForceMsrpForChat(handle_, on ? 1 : 0); }
int64_t CUserControl::SetEnableMsrpRelay(bool on) { return Engine().SetUserEnableMsrpRelay(handle_, on ? 1 : 0); }
int64_t CUserControl::SetEnableMsrpTls(bool on) { return Engine().SetUserEnableMsrpTls(handle_, on ? 1 : 0); }
int64_t CUserControl::SetMsrpRelayUri(const char* text) { return Engine().SetUserMsrpRelayUri(handle_, text); }
int64_t CUserControl::SetMsrpRelayAuthUsername(const char* text) { return Engine().SetUserMsrpRelayAuthUsername(handle_, text); }
int64_t CUserControl::SetMsrpRelayPassword(const char* text) { return Engine().SetUserMsrpRelayPassword(handle_, text); }
int64_t CUserControl::ClearChatAcceptTypes() { return Engine().ClearUserChatAcceptTypes(handle_); }
int64_t CUserControl::AddChatComposingNotifications(bool on) { return Engine().AddUserChatComposingNotifications(handle_, on ? 1 : 0); }
int64_t CUserControl::SetChatSessionBehavior(int32_t value) { return Engine().SetUserChatSessionBehavior(handle_, value); }
int64_t CUserControl::SetRegisterForSMS(bool on) { return Engine().SetUserRegisterForSMS(handle_, on ? 1 : 0); }
int64_t CUserControl::SetUseSMSCenter(bool on) { return Engine().SetUserUseSMSCenter(handle_, on ? 1 : 0); }
int64_t CUserControl::SetSMSCenterUri(const char* text) { return Engine().SetUserSMSCenterUri(handle_, text); }
int64_t CUserControl::SetVideoFMTPEnabled(bool on) { return Engine().SetVideoFMTPEnabled(handle_, on ? 1 : 0); }
int64_t CUserControl::SetRTCPFBPermissions(int32_t value) { return Engine().SetRTCPFBPermissions(handle_, value); }
int64_t CUserControl::SetRTPProfileType(int32_t value) { return Engine().SetRTPProfileType(handle_, value); }
int64_t CUserControl::SetFlags(int32_t value) { return Engine().SetUserFlags(handle_, value); }
int64_t CUserControl::ResetFlags(int32_t value) { return Engine().ResetUserFlags(handle_, value); }
int64_t CUserControl::SetRtpCollisionState(int32_t value) { return Engine().SetUserRtpCollisionState(handle_, value); }
int64_t CUserControl::SetCallAutoRejectTimeout(uint32_t seconds) { return Engine().SetUserCallAutoRejectTimeout(handle_, seconds); }

// ---- STUN ----

CSTUNControl::CSTUNControl(uint64_t stun, ISTUNHandler* handler) : TImpControl(stun, handler) {
  EnterRegistry(&CHandleRegistry::stuns, handle_, this);
}

CSTUNControl::~CSTUNControl() {
  if (handle_ == 0) return;
  Engine().StopStunResolve(handle_);
  LeaveRegistry(&CHandleRegistry::stuns, handle_, this);
}

int64_t CSTUNControl::GetResolvedAddress() { return Engine().GetStunResolvedAddress(handle_); }
int64_t CSTUNControl::GetResolvedPort() { return Engine().GetStunResolvedPort(handle_); }
int64_t CSTUNControl::GetNetworkType() { return Engine().GetStunNetworkType(handle_); }
bool CSTUNControl::IsEnabled() { return Engine().IsStunEnabled(handle_) == 1; }
bool CSTUNControl::IsResolved() { return Engine().IsStunResolved(handle_) == 1; }

// ---- probe, sound, recording, conference ----

CProbeControl::CProbeControl(uint64_t probe, IProbeHandler* handler) : TImpControl(probe, handler) {
  EnterRegistry(&CHandleRegistry::probes, handle_, this);
}
CProbeControl::~CProbeControl() { LeaveRegistry(&CHandleRegistry::probes, handle_, this); }

CSoundControl::CSoundControl(uint64_t sound, ISoundHandler* handler) : TImpControl(sound, handler) {
  EnterRegistry(&CHandleRegistry::sounds, handle_, this);
}
CSoundControl::~CSoundControl() { LeaveRegistry(&CHandleRegistry::sounds, handle_, this); }
int64_t CSoundControl::Stop(bool output) { return Engine().StopSound(handle_, output ? 1 : 0); }
int64_t CSoundControl::Start(bool output) { return Engine().StartSound(handle_, output ? 1 : 0); }
int64_t CSoundControl::StartPlayback(int32_t monitor) { return Engine().StartPlayback(handle_, monitor); }

CRecordControl::CRecordControl(uint64_t recording, IRecordHandler* handler) : TImpControl(recording, handler) {
  EnterRegistry(&CHandleRegistry::recordings, handle_, this);
}

CRecordControl::~CRecordControl() {
  handler_ = nullptr;
  if (handle_ != 0) {
    Engine().RemoveRecording(handle_);
    LeaveRegistry(&CHandleRegistry::recordings, handle_, this);
  }
  if (sound_ != 0) Engine().RemoveSound(sound_);
}

int64_t CRecordControl::Play() {
  if (sound_ == 0) {
    if (int64_t made = Engine().CreateSoundFromRecording(handle_, &sound_); made != 0) return made;
    if (sound_ == 0) return -2;
  }
  return Engine().StartSound(sound_, 0);
}

int64_t CRecordControl::Stop() {
  if (handle_ != 0) Engine().StopRecording(handle_);
  if (sound_ != 0) Engine().StopSound(sound_, 0);
  return 0;
}

int64_t CRecordControl::Start() { return sound_ != 0 ? -2 : Engine().StartRecording(handle_); }

CConferenceControl::CConferenceControl(uint64_t conference, IConferenceHandler* handler)
    : TImpControl(conference, handler) {
  if (handle_ == 0) return;
  EnterRegistry(&CHandleRegistry::conferences, handle_, this);
  Engine().StartConference();
}

CConferenceControl::~CConferenceControl() {
  if (handle_ == 0) return;
  Engine().StopConference();
  Engine().DestroyConference(handle_);
  LeaveRegistry(&CHandleRegistry::conferences, handle_, this);
}

int64_t CConferenceControl::Hold() { return Engine().HoldConference(handle_); }
int64_t CConferenceControl::Unhold() { return Engine().UnholdConference(handle_); }

namespace {
// The call id of a call control, found by walking the call map; 0 when it is not there,
// which the engine refuses with its own result.
uint64_t CallIdOf(ICallControl* call) {
  CHandleRegistry* registry = Registry();
  return registry != nullptr && call != nullptr ? registry->calls.FindHandle(static_cast<CCallControl*>(call)) : 0;
}
}  // namespace

int64_t CConferenceControl::JoinCall(ICallControl* call) { return Engine().JoinCallToConference(handle_, CallIdOf(call)); }
int64_t CConferenceControl::LeaveCall(ICallControl* call) {
  return Engine().LeaveCallFromConference(handle_, CallIdOf(call));
}
int64_t CConferenceControl::MuteParticipant(ICallControl* call) {
  return Engine().MuteConferenceParticipant(handle_, CallIdOf(call));
}
int64_t CConferenceControl::UnmuteParticipant(ICallControl* call) {
  return Engine().UnmuteConferenceParticipant(handle_, CallIdOf(call));
}
int64_t CConferenceControl::MuteLocal() { return Engine().ConferenceMuteLocal(handle_, 1); }
int64_t CConferenceControl::UnmuteLocal() { return Engine().ConferenceMuteLocal(handle_, 0); }
int64_t CConferenceControl::MuteRemote() { return Engine().ConferenceMuteRemote(handle_, 1); }
int64_t CConferenceControl::UnmuteRemote() { return Engine().ConferenceMuteRemote(handle_, 0); }

// ---- peer, subscription, message ----

CPeerControl::CPeerControl(const char* uri, CUserControl* user, IPeerHandler* handler)
    : TImpControl(0, handler), uri_(TextOrEmpty(uri)), user_(user) {}

CPeerControl::~CPeerControl() {
  if (handle_ == 0) return;
  Engine().RemoveContact(handle_);
  LeaveRegistry(&CHandleRegistry::peers, handle_, this);
}

int64_t CPeerControl::AddContact(uint64_t flags, int32_t expirySeconds) {
  if (flags == flags_ && handle_ != 0) return 0;
  if (handle_ != 0) {
    Engine().RemoveContact(handle_);
    LeaveRegistry(&CHandleRegistry::peers, handle_, this);
  }
  handle_ = 0;
  flags_ = flags;
  const qtx_id user = user_ != nullptr ? user_->GetHandle() : 0;
  Engine().AddContact2(user, uri_.c_str(), &handle_, expirySeconds, -1, static_cast<int>(flags & 0xffffffffu));
  EnterRegistry(&CHandleRegistry::peers, handle_, this);
  return 0;
}

int64_t CPeerControl::RefreshContact() { return Engine().RefreshContact(handle_); }

int64_t CPeerControl::SendCustomMessage(const char* contentType, int32_t length, const void* data,
                                        IMessageControl** out, IMessageHandler* handler) {
  qtx_id message = ~qtx_id{0};
  const int64_t result = Engine().SendCustomMessage(handle_, contentType, length, data, &message);
  if (result == 0 && out != nullptr) *out = new CMessageControl(message, handler);
  return result;
}

int64_t CPeerControl::SendPlainMessage(const char* text, IMessageControl** out, IMessageHandler* handler) {
  const char* body = TextOrEmpty(text);
  qtx_id message = ~qtx_id{0};
  const int64_t result =
      Engine().SendPlainMessage(handle_, static_cast<unsigned>(std::char_traits<char>::length(body)), body, &message);
  if (result == 0 && out != nullptr) *out = new CMessageControl(message, handler);
  return result;
}

int64_t CPeerControl::SetComposingState(bool composing) {
  return Engine().SetMessageComposingState(handle_, composing ? 1 : 0);
}

int64_t CPeerControl::CreateChatSession(int32_t flags, int32_t features, IChatSessionControl** out,
                                        IChatSessionHandler* handler) {
  qtx_id session = 0;
  const int64_t result = Engine().ChatSessionCreate(handle_, flags, features, &session);
  if (result == 0 && out != nullptr) *out = new CChatSessionControl(session, handler);
  return result;
}

int64_t CPeerControl::CreateFileTransfer(int32_t direction, const char* fileName, const char* displayName,
                                         uint64_t size, const char* type, const char* created, const char* modified,
                                         int32_t digestKind, const char* digest, uint64_t rangeStart,
                                         uint64_t rangeEnd, int32_t further, IFileTransferControl** out,
                                         IFileTransferHandler* handler) {
  qtx_id transfer = 0;
  const int64_t result =
      Engine().FileTransferCreate(handle_, direction, fileName, displayName, size, type, created, modified, digestKind,
                                  digest, rangeStart, rangeEnd, further, qtx_id{0}, &transfer);
  if (result == 0 && out != nullptr) *out = new CFileTransferControl(transfer, handler);
  return result;
}

int64_t CPeerControl::CreateFileTransferFromFile(const char* path, const char* name, const char* type, int32_t digest,
                                                 IFileTransferControl** out, IFileTransferHandler* handler) {
  qtx_id transfer = 0;
  const int64_t result = Engine().FileTransferCreateFromFile(handle_, path, name, type, digest, qtx_id{0}, &transfer);
  if (result == 0 && out != nullptr) *out = new CFileTransferControl(transfer, handler);
  return result;
}

int64_t CPeerControl::AttachFileTransfer(uint64_t transfer, IFileTransferControl** out,
                                         IFileTransferHandler* handler) {
  if (out == nullptr) return -1;
  *out = new CFileTransferControl(transfer, handler);
  return 0;
}

CSubsControl::CSubsControl(uint64_t subscription) : handle_(subscription) {}

CSubsControl::~CSubsControl() {
  if (handle_ == 0) return;
  Engine().SubscriptionReject(handle_, 1, 0);
  LeaveRegistry(&CHandleRegistry::subscriptions, handle_, this);
}

int64_t CSubsControl::Accept(int32_t status, const char* note) {
  EnterRegistry(&CHandleRegistry::subscriptions, handle_, this);
  return Engine().SubscriptionAccept(handle_, status, note);
}

int64_t CSubsControl::Reject(int32_t reason, int32_t further) {
  const int64_t result = Engine().SubscriptionReject(handle_, reason, further);
  LeaveRegistry(&CHandleRegistry::subscriptions, handle_, this);
  handle_ = 0;
  return result;
}

CMessageControl::CMessageControl(uint64_t message, IMessageHandler* handler) : TImpControl(message, handler) {
  EnterRegistry(&CHandleRegistry::messages, handle_, this);
}
CMessageControl::~CMessageControl() { LeaveRegistry(&CHandleRegistry::messages, handle_, this); }
bool CMessageControl::OnTheWire() {
  int onTheWire = 0;
  return Engine().GetMessageOnTheWire(handle_, &onTheWire) == 0 && onTheWire != 0;
}

// ---- file transfer, chat session, fetch, remote call ----

void CFileTransferMap::Enter(uint64_t handle, CFileTransferControl* control) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  map_.Enter(handle, control);
}

void CFileTransferMap::RemoveIfNames(uint64_t handle, const CFileTransferControl* control) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  map_.RemoveIfNames(handle, control);
}

CFileTransferControl* CFileTransferMap::Find(uint64_t handle) const {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  return map_.Find(handle);
}

CFileTransferControl::CFileTransferControl(uint64_t transfer, IFileTransferHandler* handler)
    : TImpControl(transfer, handler) {
  EnterRegistry(&CHandleRegistry::fileTransfers, handle_, this);
}
CFileTransferControl::~CFileTransferControl() { LeaveRegistry(&CHandleRegistry::fileTransfers, handle_, this); }
int64_t CFileTransferControl::Accept(int32_t transferInterface, const char* fileName) {
  return Engine().FileTransferAccept(handle_, transferInterface, fileName, qtx_id{0});
}
int64_t CFileTransferControl::Reject() { return Engine().FileTransferReject(handle_); }
int64_t CFileTransferControl::Write(int32_t length, const void* data) {
  return Engine().FileTransferWrite(handle_, length, data);
}
int64_t CFileTransferControl::Read(uint64_t length, void* buffer, uint64_t* count) {
  return Engine().FileTransferRead(handle_, length, buffer, count);
}
int64_t CFileTransferControl::Complete() { return Engine().FileTransferComplete(handle_); }
int64_t CFileTransferControl::Cancel() { return Engine().FileTransferCancel(handle_); }

CChatSessionControl::CChatSessionControl(uint64_t session, IChatSessionHandler* handler)
    : TImpControl(session, handler) {
  EnterRegistry(&CHandleRegistry::chatSessions, handle_, this);
}
CChatSessionControl::~CChatSessionControl() { LeaveRegistry(&CHandleRegistry::chatSessions, handle_, this); }
int64_t CChatSessionControl::Accept(int32_t value) { return Engine().ChatSessionAccept(handle_, value); }
int64_t CChatSessionControl::Reject() { return Engine().ChatSessionReject(handle_); }
int64_t CChatSessionControl::End() { return Engine().ChatSessionEnd(handle_); }
int64_t CChatSessionControl::SendMessage(const char* contentType, int32_t length, const void* data,
                                         IMessageControl** out, IMessageHandler* handler) {
  uint64_t message = ~uint64_t{0};
  const int64_t result = Engine().ChatSessionSendMessage(handle_, contentType, length, data, &message);
  if (result == 0 && out != nullptr) *out = new CMessageControl(message, handler);
  return result;
}
int64_t CChatSessionControl::SetComposing(bool composing) {
  return Engine().ChatSessionSetComposing(handle_, composing ? 1 : 0);
}

CFetchControl::CFetchControl(uint64_t fetch, IFetchHandler* handler) : TImpControl(fetch, handler) {
  EnterRegistry(&CHandleRegistry::fetches, handle_, this);
}
CFetchControl::~CFetchControl() { LeaveRegistry(&CHandleRegistry::fetches, handle_, this); }
int64_t CFetchControl::AddUrlParam(const char* name, const char* value) {
  return Engine().FetchAddUrlParam(handle_, name, value);
}
int64_t CFetchControl::AddHeader(const char* name, const char* value) {
  return Engine().FetchAddHeader(handle_, name, value);
}
int64_t CFetchControl::SetUserAgent(const char* userAgent) { return Engine().FetchSetUserAgent(handle_, userAgent); }
int64_t CFetchControl::SetBody(const char* contentType, const char* body, int32_t length) {
  return Engine().FetchSetBody(handle_, contentType, body, length);
}
int64_t CFetchControl::SetAuthentication(int32_t flags, const char* user, const char* password) {
  return Engine().FetchSetAuthentication(handle_, flags, user, password);
}
int64_t CFetchControl::SetProxy(int32_t flags, const char* proxyUrl, const char* user, const char* password) {
  return Engine().FetchSetProxy(handle_, flags, proxyUrl, user, password);
}
int64_t CFetchControl::AddFormField(const char* name, int32_t nameLength, const char* value, int32_t valueLength,
                                    const char* contentType) {
  return Engine().FetchAddFormField(handle_, name, nameLength, value, valueLength, contentType);
}
int64_t CFetchControl::AddFormFile(const char* name, int32_t nameLength, const char* fileName, int32_t fileNameLength,
                                   const char* contentType, const char* path) {
  return Engine().FetchAddFormFile(handle_, name, nameLength, fileName, fileNameLength, contentType, path);
}
int64_t CFetchControl::AddFormFileDirect(const char* name, int32_t nameLength, const char* fileName,
                                         int32_t fileNameLength, const char* contentType, const void* data,
                                         int32_t dataLength) {
  return Engine().FetchAddFormFileDirect(handle_, name, nameLength, fileName, fileNameLength, contentType, data,
                                         dataLength);
}
int64_t CFetchControl::Start() { return Engine().FetchStart(handle_); }
int64_t CFetchControl::Cancel() { return Engine().FetchCancel(handle_); }

int64_t CFaxControl::ReservedA() { return Engine().CallAt<qtx_result(uint64_t)>(120, handle_); }
int64_t CFaxControl::ReservedB() { return Engine().CallAt<qtx_result(uint64_t)>(119, handle_); }

CRemoteCall::CRemoteCall(uint64_t dialog, const char* target) : handle_(dialog), target_(TextOrEmpty(target)) {
  EnterRegistry(&CHandleRegistry::remoteCalls, handle_, this);
}
CRemoteCall::~CRemoteCall() { LeaveRegistry(&CHandleRegistry::remoteCalls, handle_, this); }

int64_t CRemoteCall::TakeCall(IUserControl* user, ICallHandler* handler, ICallControl** out) {
  auto* account = dynamic_cast<CUserControl*>(user);
  if (account == nullptr || out == nullptr) return -2;
  qtx_id call = ~qtx_id{0};
  if (int64_t result = Engine().TakeCall(account->GetHandle(), handle_, &call); result != 0) return result;
  *out = new CCallControl(account->GetHandle(), call, target_.c_str(), handler);
  return 0;
}

}  // namespace XWrapperImp
