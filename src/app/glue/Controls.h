// The control classes: one per kind of engine handle. Each enters the registry's map of its
// kind under its handle when constructed (a zero handle is not entered) and leaves it when
// destroyed, erasing only an entry that still names it. What else a destruction tells the
// engine is given per class. Application thread only.
#pragma once

#include <cstdint>
#include <string>

#include "app/glue/ControlInterfaces.h"
#include "app/glue/HandleRegistry.h"
#include "app/glue/HandlerInterfaces.h"
#include "app/glue/ImpControl.h"

namespace XWrapperImp {

class CCallControl final : public TImpControl<void*, ICallControl, ICallHandler> {
 public:
  // Registered form: entered into the call map under a nonzero call id.
  CCallControl(uint64_t user, uint64_t call, const char* target, ICallHandler* handler);
  // Bare form: the call id alone, not entered into any map (a transfer's new call).
  explicit CCallControl(uint64_t call);
  // Pending form: call id 0, entered into the pending-call map under the key.
  CCallControl(uint64_t user, const char* target, uint64_t pendingKey, ICallHandler* handler);
  ~CCallControl() override;

  int64_t Hold() override;
  int64_t Unhold() override;
  int64_t MuteLocal() override;
  int64_t MuteRemote() override;
  int64_t UnmuteLocal() override;
  int64_t UnmuteRemote() override;
  int64_t Accept(bool withVideo) override;
  int64_t Hangup() override;
  int64_t Terminate() override;
  int64_t Ringing() override;
  int64_t Refresh() override;
  int64_t RecordInFile(const char* fileName, int32_t mode) override;
  int64_t PauseRecordInFile(bool pause) override;
  int64_t SendDtmf(int32_t code) override;
  int64_t EnableVideo(bool enable) override;
  int64_t TransferAccept() override;
  int64_t ConfigureRecordInFile(const char* fileName, int32_t mode, int32_t format, int32_t reserved) override;
  int64_t SetVideoFrameIYUVCbk(ICallHandler* context) override;
  int64_t TransferReject(int32_t reason) override;
  int64_t TransferAcceptNew(ICallHandler* handler, ICallControl** out) override;
  int64_t AttendedTransfer(ICallControl* other) override;
  int64_t UnattendedTransfer(const char* target) override;
  int64_t SetMixType(int32_t type) override;
  int64_t EnableZrtp(bool enable) override;
  int64_t ConfirmZrtpSas(bool confirmed) override;
  int64_t SetHandler(ICallHandler* handler) override { return StoreHandler(handler); }
  uint64_t GetHandle() const override { return handle_; }

  uint64_t GetUserId() const { return user_; }
  const std::string& GetTarget() const { return target_; }
  // Moves the control's entry to a new call id (a replaced call, callback slot 27).
  void MoveTo(uint64_t call);
  // The engine's go-ahead for a pending call (callback slot 42): the call the engine makes
  // for it takes this control, which leaves the pending map; a refusal ends the attempt on
  // both sides and leaves the control in no map. The engine's answer.
  int64_t CompletePending();

 private:
  uint64_t user_;
  std::string target_;
  // The call id before a TransferAccept: its entry still names this control so that the
  // former call's last events reach the same handler; retired when the control goes.
  uint64_t formerCall_ = 0;
  uint64_t pendingKey_ = 0;  // nonzero only for a pending call
  // In the pending map under pendingKey_ (key 0 included) until the engine's go-ahead.
  bool pending_ = false;
  void LeavePending();
};

class CUserControl final : public TImpControl<void*, IUserControl, IUserHandler> {
 public:
  CUserControl(uint64_t user, IUserHandler* handler);
  // Removes the engine user (its registration and settings) in any case.
  ~CUserControl() override;

  int64_t Register(int32_t expirySeconds) override;
  int64_t Unregister() override;
  int64_t PublishStatus(bool open, const char* note) override;
  int64_t CreateCall(const char* target, ICallHandler* handler, ICallControl** out) override;
  int64_t CreateVideoCall(const char* target, ICallHandler* handler, ICallControl** out) override;
  int64_t Reserved() override { return -2; }
  int64_t RequestMessagesWaiting(int32_t expirySeconds) override;
  int64_t SetAuthUsername(const char* name) override;
  int64_t SetRport(bool rport, bool rportMedia) override;
  int64_t ClearCodecList() override;
  int64_t AddCodec(int32_t codec) override;
  int64_t SetDtmf(int32_t band, bool kpml) override;
  int64_t SetTransport(int32_t transport) override;
  int64_t SetSrtp(int32_t type) override;
  int64_t SetHandler(IUserHandler* handler) override { return StoreHandler(handler); }
  int64_t AssignStun(ISTUNControl* stun) override;
  int64_t CancelRequestOnce(ICallHandler* handler) override;
  int64_t SetHeaderDump(bool on) override;
  int64_t AddHeader(const char* name, const char* value) override;
  int64_t ClearHeader(const char* name) override;
  int64_t SetTlsConfig(const char* path, const char* passPhrase, int32_t mode) override;
  int64_t SetKeepAliveTime(int32_t seconds) override;
  int64_t SetFileTransfer(bool on) override;
  int64_t SetDtmfAutoplay(bool play) override;
  int64_t CreatePeer(const char* uri, IPeerHandler* handler, IPeerControl** out) override;
  int64_t CreatePendingCall(const char* target, uint64_t value, int32_t integer, ICallHandler* handler,
                                    ICallControl** out) override;
  int64_t SetCodecParameters(int32_t codec, int32_t value, int32_t flag1, int32_t flag2) override;
  int64_t RequestOnce(ICallHandler* handler, uint64_t value1, uint64_t value2) override;
  int64_t SetCiscoDevice(int32_t value, const char* text) override;
  int64_t SetSessionTimers(int32_t mode, int32_t expirySeconds) override;
  int64_t AddChatAcceptType(const char* type, bool flag) override;
  int64_t SendSMS(const char* number, uint32_t reference, const char* data, int32_t flags,
                          IMessageControl** out, IMessageHandler* handler) override;
  int64_t SetForceRFC3264(bool on) override;
  int64_t SetShortCodecNegotiation(bool on) override;
  int64_t SetMixType(int32_t value) override;
  int64_t AddZrtpHash(int32_t value) override;
  int64_t ClearZrtpHashList() override;
  int64_t AddZrtpCipher(int32_t value) override;
  int64_t ClearZrtpCipherList() override;
  int64_t AddZrtpAuth(int32_t value) override;
  int64_t ClearZrtpAuthList() override;
  int64_t AddZrtpKeyAgreement(int32_t value) override;
  int64_t ClearZrtpKeyAgreementList() override;
  int64_t AddZrtpSasEncoding(int32_t value) override;
  int64_t ClearZrtpSasEncodingList() override;
  int64_t SetZrtpEnabled(bool on) override;
  int64_t CancelPublication() override;
  int64_t SetPreconditions(int32_t value) override;
  int64_t SetMsrp(int32_t value) override;
  int64_t SetForceMsrpForChat(bool on) override;
  int64_t SetEnableMsrpRelay(bool on) override;
  int64_t SetEnableMsrpTls(bool on) override;
  int64_t SetMsrpRelayUri(const char* text) override;
  int64_t SetMsrpRelayAuthUsername(const char* text) override;
  int64_t SetMsrpRelayPassword(const char* text) override;
  int64_t ClearChatAcceptTypes() override;
  int64_t AddChatComposingNotifications(bool on) override;
  int64_t SetChatSessionBehavior(int32_t value) override;
  int64_t SetRegisterForSMS(bool on) override;
  int64_t SetUseSMSCenter(bool on) override;
  int64_t SetSMSCenterUri(const char* text) override;
  int64_t SetVideoFMTPEnabled(bool on) override;
  int64_t SetRTCPFBPermissions(int32_t value) override;
  int64_t SetRTPProfileType(int32_t value) override;
  int64_t SetFlags(int32_t value) override;
  int64_t ResetFlags(int32_t value) override;
  int64_t SetRtpCollisionState(int32_t value) override;
  int64_t SetCallAutoRejectTimeout(uint32_t seconds) override;
  uint64_t GetHandle() const override { return handle_; }
};

class CSTUNControl final : public TImpControl<void*, ISTUNControl, ISTUNHandler> {
 public:
  CSTUNControl(uint64_t stun, ISTUNHandler* handler);
  // Stops resolving; the engine's STUN server entry stays.
  ~CSTUNControl() override;
  int64_t GetResolvedAddress() override;
  int64_t GetResolvedPort() override;
  int64_t GetNetworkType() override;
  // True only for the engine's 1: -1 means an unknown id or a stopped engine.
  bool IsEnabled() override;
  bool IsResolved() override;
  int64_t SetHandler(ISTUNHandler* handler) override { return StoreHandler(handler); }
  uint64_t GetHandle() const override { return handle_; }
};

class CProbeControl final : public TImpControl<void*, IProbeControl, IProbeHandler> {
 public:
  CProbeControl(uint64_t probe, IProbeHandler* handler);
  ~CProbeControl() override;
};

class CSoundControl final : public TImpControl<void*, ISoundControl, ISoundHandler> {
 public:
  CSoundControl(uint64_t sound, ISoundHandler* handler);
  // Leaves the engine sound alone: its creator decides its removal.
  ~CSoundControl() override;
  int64_t Stop(bool output) override;
  int64_t Start(bool output) override;
  int64_t StartPlayback(int32_t monitor) override;
  uint64_t GetHandle() const override { return handle_; }
};

class CRecordControl final : public TImpControl<void*, IRecordControl, IRecordHandler> {
 public:
  CRecordControl(uint64_t recording, IRecordHandler* handler);
  // Removes the engine recording, then the sound made from it.
  ~CRecordControl() override;
  int64_t Play() override;
  int64_t Stop() override;
  int64_t Start() override;
  int64_t SetHandler(IRecordHandler* handler) override { return StoreHandler(handler); }

 private:
  qtx_id sound_ = 0;  // the sound made from the recording by Play, 0 until then
};

class CConferenceControl final : public TImpControl<void*, IConferenceControl, IConferenceHandler> {
 public:
  CConferenceControl(uint64_t conference, IConferenceHandler* handler);
  ~CConferenceControl() override;
  int64_t Hold() override;
  int64_t Unhold() override;
  int64_t JoinCall(ICallControl* call) override;
  int64_t LeaveCall(ICallControl* call) override;
  int64_t MuteParticipant(ICallControl* call) override;
  int64_t UnmuteParticipant(ICallControl* call) override;
  int64_t SetHandler(IConferenceHandler* handler) override { return StoreHandler(handler); }
  int64_t MuteLocal() override;
  int64_t UnmuteLocal() override;
  int64_t MuteRemote() override;
  int64_t UnmuteRemote() override;
};

class CPeerControl final : public TImpControl<void*, IPeerControl, IPeerHandler> {
 public:
  CPeerControl(const char* uri, CUserControl* user, IPeerHandler* handler);
  // Removes the engine contact.
  ~CPeerControl() override;
  int64_t RefreshContact() override;
  int64_t AddContact(uint64_t flags, int32_t expirySeconds) override;
  int64_t SetHandler(IPeerHandler* handler) override { return StoreHandler(handler); }
  int64_t SendCustomMessage(const char* contentType, int32_t length, const void* data, IMessageControl** out,
                            IMessageHandler* handler) override;
  int64_t SendPlainMessage(const char* text, IMessageControl** out, IMessageHandler* handler) override;
  int64_t SetComposingState(bool composing) override;
  int64_t CreateChatSession(int32_t flags, int32_t features, IChatSessionControl** out,
                            IChatSessionHandler* handler) override;
  int64_t CreateFileTransfer(int32_t direction, const char* fileName, const char* displayName, uint64_t size,
                             const char* type, const char* created, const char* modified, int32_t digestKind,
                             const char* digest, uint64_t rangeStart, uint64_t rangeEnd, int32_t further,
                             IFileTransferControl** out, IFileTransferHandler* handler) override;
  int64_t CreateFileTransferFromFile(const char* path, const char* name, const char* type, int32_t digest,
                                     IFileTransferControl** out, IFileTransferHandler* handler) override;
  int64_t AttachFileTransfer(uint64_t transfer, IFileTransferControl** out, IFileTransferHandler* handler) override;
  uint64_t GetHandle() const override { return handle_; }

 private:
  std::string uri_;
  CUserControl* user_;  // not owned; outlives the peer
  uint64_t flags_ = 0;
};

// A subscription request's control; no handler. Entered into the subscription map when the
// router takes it (it may already be there) and when accepted.
class CSubsControl final : public ISubsControl {
 public:
  explicit CSubsControl(uint64_t subscription);
  // An undecided subscription is rejected (1, 0).
  ~CSubsControl() override;
  void Release() override { delete this; }
  int64_t Accept(int32_t status, const char* note) override;
  int64_t Reject(int32_t reason, int32_t further) override;
  uint64_t GetHandle() const override { return handle_; }
  IHandler* GetHandler() const { return nullptr; }

 private:
  uint64_t handle_;
};

class CMessageControl final : public TImpControl<void*, IMessageControl, IMessageHandler> {
 public:
  CMessageControl(uint64_t message, IMessageHandler* handler);
  ~CMessageControl() override;
  bool OnTheWire() override;
};

class CFileTransferControl final : public TImpControl<void*, IFileTransferControl, IFileTransferHandler> {
 public:
  CFileTransferControl(uint64_t transfer, IFileTransferHandler* handler);
  ~CFileTransferControl() override;
  int64_t Accept(int32_t transferInterface, const char* fileName) override;
  int64_t Reject() override;
  int64_t Write(int32_t length, const void* data) override;
  int64_t Read(uint64_t length, void* buffer, uint64_t* count) override;
  int64_t Cancel() override;
  int64_t ReservedA() override { return -2; }
  int64_t ReservedB() override { return -2; }
  int64_t Complete() override;
};

class CChatSessionControl final : public TImpControl<void*, IChatSessionControl, IChatSessionHandler> {
 public:
  CChatSessionControl(uint64_t session, IChatSessionHandler* handler);
  ~CChatSessionControl() override;
  int64_t Accept(int32_t value) override;
  int64_t Reject() override;
  int64_t SendMessage(const char* contentType, int32_t length, const void* data, IMessageControl** out,
                      IMessageHandler* handler) override;
  int64_t SetComposing(bool composing) override;
  int64_t End() override;
  uint64_t GetHandle() const override { return handle_; }
};

class CFetchControl final : public TImpControl<void*, IFetchControl, IFetchHandler> {
 public:
  CFetchControl(uint64_t fetch, IFetchHandler* handler);
  ~CFetchControl() override;
  int64_t AddUrlParam(const char* name, const char* value) override;
  int64_t AddHeader(const char* name, const char* value) override;
  int64_t SetUserAgent(const char* userAgent) override;
  int64_t SetBody(const char* contentType, const char* body, int32_t length) override;
  int64_t SetAuthentication(int32_t flags, const char* user, const char* password) override;
  int64_t SetProxy(int32_t flags, const char* proxyUrl, const char* user, const char* password) override;
  int64_t AddFormField(const char* name, int32_t nameLength, const char* value, int32_t valueLength,
                       const char* contentType) override;
  int64_t AddFormFile(const char* name, int32_t nameLength, const char* fileName, int32_t fileNameLength,
                      const char* contentType, const char* path) override;
  int64_t AddFormFileDirect(const char* name, int32_t nameLength, const char* fileName, int32_t fileNameLength,
                            const char* contentType, const void* data, int32_t dataLength) override;
  int64_t Start() override;
  int64_t Cancel() override;
};

// The control of a watched peer's dialog (callback slot 144); no handler, no engine call.
class CRemoteCall final : public IRemoteCall {
 public:
  CRemoteCall(uint64_t dialog, const char* target);
  ~CRemoteCall() override;
  void Release() override { delete this; }
  int64_t TakeCall(IUserControl* user, ICallHandler* handler, ICallControl** out) override;
  uint64_t GetHandle() const override { return handle_; }
  const std::string& GetTarget() const { return target_; }
  IHandler* GetHandler() const { return nullptr; }

 private:
  uint64_t handle_;
  std::string target_;
};

// A control the engine offers no operation for; it enters no map.
class CFaxControl : public IFaxControl {
 public:
  explicit CFaxControl(uint64_t fax) : handle_(fax) {}
  void Release() override { delete this; }
  int64_t ReservedA() override;
  int64_t ReservedB() override;

 private:
  uint64_t handle_;
};

template <typename F>
void CFileTransferMap::WithHandler(uint64_t handle, IFileTransferHandler& fallback, F f) const {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  CFileTransferControl* control = map_.Find(handle);
  IFileTransferHandler* handler = control != nullptr ? control->GetHandler() : nullptr;
  f(handler != nullptr ? *handler : fallback);
}

}  // namespace XWrapperImp
