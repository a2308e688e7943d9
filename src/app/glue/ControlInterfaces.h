// The control interfaces: one per kind of engine handle. The application holds a control for
// every engine object it drives; each operation calls the matching engine entries with the
// control's handle and returns the entry's 64-bit result unchanged unless noted. Every control
// interface begins with the two destructors and Release. Application thread only.
#pragma once

#include <cstdint>

// Declared at global scope, before the namespace opens, so inside XWrapperImp these names resolve
// to the global structs. Both are passed only by reference below, so a declaration is enough here;
// code that fills one in needs its full definition.
struct NarvioContactInfo;
struct NarvioContactSearchInfo;

namespace XWrapperImp {

// The handler types stay incomplete in this header because only pointers to them appear. A source
// file that calls a handler, deletes it or converts it to a base class must include its definition
// first.
class ICallHandler;
class IUserHandler;
class IPeerHandler;
class IConferenceHandler;
class IMessageHandler;
class IRecordHandler;
class ISoundHandler;
class ISTUNHandler;
class IProbeHandler;
class IFetchHandler;
// These control types are named in the signatures of IUserControl and IPeerControl before their
// own class bodies appear further down, so removing a declaration or reordering the classes can
// break the build.
class IPeerControl;
class IMessageControl;
class IChatSessionControl;
class IFileTransferControl;
class IFileTransferHandler;
class IChatSessionHandler;

// Root of controls and handlers.
class IObject {
 public:
  // Being virtual, it makes a delete through a pointer to any interface here run the destructor of
  // the concrete class. Without it such a delete would be undefined behaviour.
  virtual ~IObject() = default;
};

// Release is introduced here and not in IObject, so a holder that has only an IObject pointer
// cannot call it. After Release the pointer is dangling: read GetHandle or finish any other call
// on the control first, and clear stored copies.
class IControl : public IObject {
 public:
  // Deletes the control; how handlers and the application dispose of a control they hold.
  virtual void Release() = 0;
};

// All operations are pure virtual, so an implementation must define each one before it can be
// instantiated. Adding, removing or reordering a virtual function changes the table layout, and
// every implementer and caller must then be rebuilt together.
class ICallControl : public IControl {
 public:
  virtual int64_t Hold() = 0;
  virtual int64_t Unhold() = 0;
  virtual int64_t MuteLocal() = 0;
  virtual int64_t MuteRemote() = 0;
  virtual int64_t UnmuteLocal() = 0;
  virtual int64_t UnmuteRemote() = 0;
  virtual int64_t Accept(bool withVideo) = 0;
  virtual int64_t Hangup() = 0;
  virtual int64_t Terminate() = 0;
  virtual int64_t Ringing() = 0;
  virtual int64_t Refresh() = 0;
  virtual int64_t RecordInFile(const char* fileName, int32_t mode) = 0;
  virtual int64_t PauseRecordInFile(bool pause) = 0;
  virtual int64_t SendDtmf(int32_t code) = 0;
  virtual int64_t EnableVideo(bool enable) = 0;
  // Gives the caller no new control. TransferAcceptNew is the variant that takes a handler and
  // hands back a second ICallControl, which then has to be released separately from this one.
  virtual int64_t TransferAccept() = 0;
  virtual int64_t ConfigureRecordInFile(const char* fileName, int32_t mode, int32_t format, int32_t reserved) = 0;
  virtual int64_t SetVideoFrameIYUVCbk(ICallHandler* context) = 0;
  virtual int64_t TransferReject(int32_t reason) = 0;
  virtual int64_t TransferAcceptNew(ICallHandler* handler, ICallControl** out) = 0;
  // Takes another live call's control, while UnattendedTransfer takes only a target string and
  // needs no second call.
  virtual int64_t AttendedTransfer(ICallControl* other) = 0;
  virtual int64_t UnattendedTransfer(const char* target) = 0;
  virtual int64_t SetMixType(int32_t type) = 0;
  virtual int64_t EnableZrtp(bool enable) = 0;
  virtual int64_t ConfirmZrtpSas(bool confirmed) = 0;
  virtual int64_t SetHandler(ICallHandler* handler) = 0;
  // Returns an unsigned handle, not a result code, so a test for a negative value never succeeds.
  // It is const, so it can be read through a const pointer, and it lets code that is given this
  // control name the call to the engine.
  virtual uint64_t GetHandle() const = 0;
};

// Settings are write-only here: GetHandle is the sole getter, so a caller that needs a value later
// must remember what it set.
class IUserControl : public IControl {
 public:
  virtual int64_t Register(int32_t expirySeconds) = 0;
  virtual int64_t Unregister() = 0;
  virtual int64_t PublishStatus(bool open, const char* note) = 0;
  // The handler comes before the out pointer here, but SendSMS and the peer operations put out
  // first. Swapped variables fail to compile because the types differ, yet a nullptr in the wrong
  // position compiles silently.
  virtual int64_t CreateCall(const char* target, ICallHandler* handler, ICallControl** out) = 0;
  virtual int64_t CreateVideoCall(const char* target, ICallHandler* handler, ICallControl** out) = 0;
  // Occupies a place in the virtual table. Removing it would shift the functions declared after it
  // for any caller built against the old layout.
  virtual int64_t Reserved() = 0;
  virtual int64_t RequestMessagesWaiting(int32_t expirySeconds) = 0;
  virtual int64_t SetAuthUsername(const char* name) = 0;
  virtual int64_t SetRport(bool rport, bool rportMedia) = 0;
  virtual int64_t ClearCodecList() = 0;
  // Adds one codec per call. The interface has no call to remove a single codec, so changing the
  // list means ClearCodecList followed by adding the wanted codecs again. The ZRTP lists below
  // follow the same clear-and-add pattern, each with its own clear call.
  virtual int64_t AddCodec(int32_t codec) = 0;
  virtual int64_t SetDtmf(int32_t band, bool kpml) = 0;
  virtual int64_t SetTransport(int32_t transport) = 0;
  virtual int64_t SetSrtp(int32_t type) = 0;
  virtual int64_t SetHandler(IUserHandler* handler) = 0;
  // The word class is needed: ISTUNControl is not declared above this point, and this use declares
  // it in XWrapperImp, where its definition follows later.
  virtual int64_t AssignStun(class ISTUNControl* stun) = 0;
  // Takes no request number, so the handler pointer is all the caller has to identify the request.
  // Keep the same pointer that was given to RequestOnce.
  virtual int64_t CancelRequestOnce(ICallHandler* handler) = 0;
  virtual int64_t SetHeaderDump(bool on) = 0;
  virtual int64_t AddHeader(const char* name, const char* value) = 0;
  virtual int64_t ClearHeader(const char* name) = 0;
  virtual int64_t SetTlsConfig(const char* path, const char* passPhrase, int32_t mode) = 0;
  virtual int64_t SetKeepAliveTime(int32_t seconds) = 0;
  virtual int64_t SetFileTransfer(bool on) = 0;
  virtual int64_t SetDtmfAutoplay(bool play) = 0;
  virtual int64_t CreatePeer(const char* uri, IPeerHandler* handler, IPeerControl** out) = 0;
  // The 64-bit value precedes the 32-bit integer. Both are integers, so swapping them can compile
  // and lose the high bits: 0x100000001 passed as integer arrives as 1.
  virtual int64_t CreatePendingCall(const char* target, uint64_t value, int32_t integer, ICallHandler* handler,
                                    ICallControl** out) = 0;
  virtual int64_t SetCodecParameters(int32_t codec, int32_t value, int32_t flag1, int32_t flag2) = 0;
  virtual int64_t RequestOnce(ICallHandler* handler, uint64_t value1, uint64_t value2) = 0;
  virtual int64_t SetCiscoDevice(int32_t value, const char* text) = 0;
  // Mode comes first and seconds second. Both are int32_t, so the compiler does not catch a swap.
  virtual int64_t SetSessionTimers(int32_t mode, int32_t expirySeconds) = 0;
  virtual int64_t AddChatAcceptType(const char* type, bool flag) = 0;
  // The text has no length parameter, unlike the body in IPeerControl::SendCustomMessage, so it
  // cannot carry embedded zero bytes.
  virtual int64_t SendSMS(const char* number, uint32_t reference, const char* data, int32_t flags,
                          IMessageControl** out, IMessageHandler* handler) = 0;
  virtual int64_t SetForceRFC3264(bool on) = 0;
  virtual int64_t SetShortCodecNegotiation(bool on) = 0;
  virtual int64_t SetMixType(int32_t value) = 0;
  virtual int64_t AddZrtpHash(int32_t value) = 0;
  virtual int64_t ClearZrtpHashList() = 0;
  virtual int64_t AddZrtpCipher(int32_t value) = 0;
  virtual int64_t ClearZrtpCipherList() = 0;
  virtual int64_t AddZrtpAuth(int32_t value) = 0;
  virtual int64_t ClearZrtpAuthList() = 0;
  virtual int64_t AddZrtpKeyAgreement(int32_t value) = 0;
  virtual int64_t ClearZrtpKeyAgreementList() = 0;
  virtual int64_t AddZrtpSasEncoding(int32_t value) = 0;
  virtual int64_t ClearZrtpSasEncodingList() = 0;
  virtual int64_t SetZrtpEnabled(bool on) = 0;
  virtual int64_t CancelPublication() = 0;
  virtual int64_t SetPreconditions(int32_t value) = 0;
  virtual int64_t SetMsrp(int32_t value) = 0;
  virtual int64_t SetForceMsrpForChat(bool on) = 0;
  virtual int64_t SetEnableMsrpRelay(bool on) = 0;
  virtual int64_t SetEnableMsrpTls(bool on) = 0;
  virtual int64_t SetMsrpRelayUri(const char* text) = 0;
  virtual int64_t SetMsrpRelayAuthUsername(const char* text) = 0;
  virtual int64_t SetMsrpRelayPassword(const char* text) = 0;
  virtual int64_t ClearChatAcceptTypes() = 0;
  virtual int64_t AddChatComposingNotifications(bool on) = 0;
  virtual int64_t SetChatSessionBehavior(int32_t value) = 0;
  virtual int64_t SetRegisterForSMS(bool on) = 0;
  virtual int64_t SetUseSMSCenter(bool on) = 0;
  virtual int64_t SetSMSCenterUri(const char* text) = 0;
  virtual int64_t SetVideoFMTPEnabled(bool on) = 0;
  virtual int64_t SetRTCPFBPermissions(int32_t value) = 0;
  virtual int64_t SetRTPProfileType(int32_t value) = 0;
  virtual int64_t SetFlags(int32_t value) = 0;
  virtual int64_t ResetFlags(int32_t value) = 0;
  virtual int64_t SetRtpCollisionState(int32_t value) = 0;
  virtual int64_t SetCallAutoRejectTimeout(uint32_t seconds) = 0;
  virtual uint64_t GetHandle() const = 0;
};

// Participants are named by their call controls, so a call must already have an ICallControl
// before it can join. The mute and hold operations without a call argument address the conference
// itself, not one participant.
class IConferenceControl : public IControl {
 public:
  virtual int64_t Hold() = 0;
  virtual int64_t Unhold() = 0;
  virtual int64_t JoinCall(ICallControl* call) = 0;
  virtual int64_t LeaveCall(ICallControl* call) = 0;
  virtual int64_t MuteParticipant(ICallControl* call) = 0;
  virtual int64_t UnmuteParticipant(ICallControl* call) = 0;
  virtual int64_t SetHandler(IConferenceHandler* handler) = 0;
  virtual int64_t MuteLocal() = 0;
  virtual int64_t UnmuteLocal() = 0;
  virtual int64_t MuteRemote() = 0;
  virtual int64_t UnmuteRemote() = 0;
};

class IPeerControl : public IControl {
 public:
  virtual int64_t RefreshContact() = 0;
  virtual int64_t AddContact(uint64_t flags, int32_t expirySeconds) = 0;
  virtual int64_t SetHandler(IPeerHandler* handler) = 0;
  // The length comes before the data and is explicit, so the body may contain zero bytes.
  // SendPlainMessage takes only a string and no content type.
  virtual int64_t SendCustomMessage(const char* contentType, int32_t length, const void* data, IMessageControl** out,
                                    IMessageHandler* handler) = 0;
  virtual int64_t SendPlainMessage(const char* text, IMessageControl** out, IMessageHandler* handler) = 0;
  virtual int64_t SetComposingState(bool composing) = 0;
  virtual int64_t CreateChatSession(int32_t flags, int32_t features, IChatSessionControl** out,
                                    IChatSessionHandler* handler) = 0;
  // The caller describes the file itself: size, dates, digest and range. These are 64-bit unsigned
  // where they count bytes, so sizes above 4 GB fit, but a -1 passed in becomes
  // 18446744073709551615. CreateFileTransferFromFile instead takes a path and has no parameters
  // for size, dates or range.
  virtual int64_t CreateFileTransfer(int32_t direction, const char* fileName, const char* displayName, uint64_t size,
                                     const char* type, const char* created, const char* modified, int32_t digestKind,
                                     const char* digest, uint64_t rangeStart, uint64_t rangeEnd, int32_t further,
                                     IFileTransferControl** out, IFileTransferHandler* handler) = 0;
  virtual int64_t CreateFileTransferFromFile(const char* path, const char* name, const char* type, int32_t digest,
                                             IFileTransferControl** out, IFileTransferHandler* handler) = 0;
  // Wraps a transfer that already exists, identified by its 64-bit value, in a new control with
  // its own handler, instead of describing a new file.
  virtual int64_t AttachFileTransfer(uint64_t transfer, IFileTransferControl** out,
                                     IFileTransferHandler* handler) = 0;
  virtual uint64_t GetHandle() const = 0;
};

class ISubsControl : public IControl {
 public:
  virtual int64_t Accept(int32_t status, const char* note) = 0;
  virtual int64_t Reject(int32_t reason, int32_t further) = 0;
  virtual uint64_t GetHandle() const = 0;
};

class IMessageControl : public IControl {
 public:
  // The message has been sent and its answer has not come (it may have arrived).
  virtual bool OnTheWire() = 0;
};
// Adds no operations: a holder can only release it. The separate type keeps it from being passed
// where another kind of control is expected.
class IProbeControl : public IControl {};

class IRecordControl : public IControl {
 public:
  virtual int64_t Play() = 0;
  virtual int64_t Stop() = 0;
  virtual int64_t Start() = 0;
  virtual int64_t SetHandler(IRecordHandler* handler) = 0;
};

class ISoundControl : public IControl {
 public:
  virtual int64_t Stop(bool output) = 0;
  virtual int64_t Start(bool output) = 0;
  virtual int64_t StartPlayback(int32_t monitor) = 0;
  virtual uint64_t GetHandle() const = 0;
};

class ISTUNControl : public IControl {
 public:
  // There is no buffer parameter, so the answer is carried in the 64-bit return value and not as
  // text. IsResolved tells whether there is a resolved address to ask for.
  virtual int64_t GetResolvedAddress() = 0;
  virtual int64_t GetResolvedPort() = 0;
  virtual int64_t GetNetworkType() = 0;
  virtual bool IsEnabled() = 0;
  virtual bool IsResolved() = 0;
  virtual int64_t SetHandler(ISTUNHandler* handler) = 0;
  virtual uint64_t GetHandle() const = 0;
};

class IFetchControl : public IControl {
 public:
  virtual int64_t AddUrlParam(const char* name, const char* value) = 0;
  virtual int64_t AddHeader(const char* name, const char* value) = 0;
  virtual int64_t SetUserAgent(const char* userAgent) = 0;
  virtual int64_t SetBody(const char* contentType, const char* body, int32_t length) = 0;
  virtual int64_t SetAuthentication(int32_t flags, const char* user, const char* password) = 0;
  virtual int64_t SetProxy(int32_t flags, const char* proxyUrl, const char* user, const char* password) = 0;
  // Both lengths are explicit, so name and value need not end in a zero byte; contentType has no
  // length and does.
  virtual int64_t AddFormField(const char* name, int32_t nameLength, const char* value, int32_t valueLength,
                               const char* contentType) = 0;
  // fileName is the name given to the form part, and path is where the content is read from.
  // AddFormFileDirect replaces path with a memory block and its length.
  virtual int64_t AddFormFile(const char* name, int32_t nameLength, const char* fileName, int32_t fileNameLength,
                              const char* contentType, const char* path) = 0;
  virtual int64_t AddFormFileDirect(const char* name, int32_t nameLength, const char* fileName,
                                    int32_t fileNameLength, const char* contentType, const void* data,
                                    int32_t dataLength) = 0;
  // Takes no arguments, so the request is described entirely by the earlier calls on this control;
  // add parameters, headers and body first.
  virtual int64_t Start() = 0;
  virtual int64_t Cancel() = 0;
};

class IFileTransferControl : public IControl {
 public:
  virtual int64_t Accept(int32_t transferInterface, const char* fileName) = 0;
  virtual int64_t Reject() = 0;
  // The length is a signed 32-bit number, so one call can cover at most 2147483647 bytes. A 3 GB
  // buffer (3221225472 bytes) must be split over at least two calls.
  virtual int64_t Write(int32_t length, const void* data) = 0;
  // The return value is the engine's result, so the number of bytes read comes back through count.
  // Use count and not length to decide how much of buffer is valid.
  virtual int64_t Read(uint64_t length, void* buffer, uint64_t* count) = 0;
  virtual int64_t Cancel() = 0;
  virtual int64_t ReservedA() = 0;
  virtual int64_t ReservedB() = 0;
  virtual int64_t Complete() = 0;
};

class IChatSessionControl : public IControl {
 public:
  virtual int64_t Accept(int32_t value) = 0;
  virtual int64_t Reject() = 0;
  virtual int64_t SendMessage(const char* contentType, int32_t length, const void* data, IMessageControl** out,
                              IMessageHandler* handler) = 0;
  virtual int64_t SetComposing(bool composing) = 0;
  virtual int64_t End() = 0;
  virtual uint64_t GetHandle() const = 0;
};

class IFaxControl : public IControl {
 public:
  // Not supported by the engine: -6.
  virtual int64_t ReservedA() = 0;
  virtual int64_t ReservedB() = 0;
};

class IRemoteCall : public IControl {
 public:
  // Takes the watched party's call over for `user`: a new call control in *out.
  virtual int64_t TakeCall(IUserControl* user, ICallHandler* handler, ICallControl** out) = 0;
  virtual uint64_t GetHandle() const = 0;
};

class INarvioCallHandler;
class INarvioRequestHandler;
class INarvioContactHandler;

class INarvioCallControl : public IControl {
 public:
  // Uploads the call's recording files (either path may be null; -1 for none).
  virtual int64_t UploadRecording(const char* first, const char* second) = 0;
};

class INarvioRequestControl : public IControl {
 public:
  virtual int64_t Start() = 0;
  virtual int64_t Cancel() = 0;
  virtual int64_t AddParameter(int32_t kind, const char* name, const char* value) = 0;
  virtual int64_t SetBody(const char* contentType, const void* data, uint32_t length) = 0;
  // All four parameters are strings, so a wrong order compiles: form field, file name, content
  // type, then the path to read.
  virtual int64_t AddFormFile(const char* field, const char* fileName, const char* contentType, const char* path) = 0;
};

class INarvioContactControl : public IControl {};

class INarvioServiceControl : public IControl {
 public:
  virtual int64_t SetTokens(const char* access, const char* refresh) = 0;
  virtual int64_t StartAuthorization() = 0;
  virtual int64_t CancelAuthorization() = 0;
  // The local number comes before the remote one; both are strings, so a swap goes unnoticed by
  // the compiler.
  virtual int64_t CreateCall(bool accepted, const char* localPhone, const char* remotePhone,
                             INarvioCallHandler* handler, INarvioCallControl** out) = 0;
  virtual int64_t AddRequest(int32_t kind, const char* path, INarvioRequestHandler* handler,
                             INarvioRequestControl** out) = 0;
  // The contact is taken by reference, so unlike the pointer parameters it cannot be null.
  virtual int64_t SetCallContact(const char* call, const NarvioContactInfo& contact) = 0;
  virtual int64_t ListContacts(const NarvioContactSearchInfo& criteria, INarvioContactHandler* handler,
                               INarvioContactControl** out) = 0;
  // Returns no request control, so the caller has nothing to start, cancel or extend.
  // CreateUploadRequest takes the same target and path but hands back an INarvioRequestControl and
  // reports to a handler.
  virtual int64_t UploadFile(const char* target, const char* path) = 0;
  virtual int64_t CreateUploadRequest(const char* target, const char* path, INarvioRequestHandler* handler,
                                      INarvioRequestControl** out) = 0;
  // Takes neither a handler nor an out pointer, so the return value is the only thing the caller
  // gets directly; it is a 64-bit result, not the summary text. GetProfile and
  // ListTranscriptLanguages have the same shape.
  virtual int64_t GetCallSummary(const char* call) = 0;
  virtual int64_t GetProfile() = 0;
  virtual int64_t ListTranscriptLanguages() = 0;
};

}  // namespace XWrapperImp
