// CCall: one call of the phone. It binds one engine call (its call control) to the account
// that carries it, the contact the remote party was matched to and the owning phone; it takes
// the engine call's events as the glue's call handler and carries out the user's requests
// (hold, mute, answer, hang up, forward, transfer, tones, video, recording). The phone creates
// every call and holds the references that keep it alive. Application thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "app/base/DetailedError.h"
#include "app/call/CallChannel.h"
#include "app/call/CallContact.h"
#include "app/certificates/ZRTPCallSuccess.h"
#include "app/framework/APIObject.h"
#include "app/framework/LocalTime.h"
#include "app/framework/Property.h"
#include "app/framework/RefCount.h"
#include "app/glue/ControlInterfaces.h"
#include "app/glue/HandlerInterfaces.h"
#include "app/media/VideoStreams.h"

class CAccount;
class ICallContactObject;
class CRemoteCall;
class CSound;
class ICallPhone;

// The phone API's call constants.
enum eCallState_tag : int {
  ECALL_STATE_UNKNOWN = 0,
  ECALL_STATE_DIALING = 1,
  ECALL_STATE_RINGING = 2,
  ECALL_STATE_EARLY_MEDIA = 3,
  ECALL_STATE_ESTABLISHED = 4,
  ECALL_STATE_DISCONNECTED = 5,
};
enum eOrigin_tag : int { EORIGIN_UNKNOWN = 0, EORIGIN_LOCAL = 1, EORIGIN_REMOTE = 2, EORIGIN_FAILURE = 3 };
enum eCallSecurity_tag : int {
  ECALL_SECURITY_NONE = 0,
  ECALL_SECURITY_ZRTP_UNCONFIRMED = 1,
  ECALL_SECURITY_ZRTP_SRTP = 2,
  ECALL_SECURITY_SDES_SRTP = 3,
};

namespace XHistory {
class History;
}

class CCall : public ICallContact,
              public XWrapperImp::ICallHandler,
              public CPhoneAwareClass,
              public CAPIObject,
              public ICaptureFrame {
 public:
  // An outgoing call: the account's user control creates the engine call to target, or to
  // number when target is empty. A dialled address's password goes in target only, so that
  // the call's number (its events, the call list, the log) never shows it.
  CCall(CPhone* phone, CAccount* account, ICallContactObject* contact, const std::u16string& number, bool video,
        const std::u16string& target = {});
  // An incoming call over the engine call of control, which the call takes over.
  CCall(CPhone* phone, CAccount* account, ICallContactObject* contact, XWrapperImp::ICallControl* control,
        const std::u16string& number, const std::u16string& displayName, const std::u16string& remoteHost,
        const std::u16string& dnid);
  // The new leg of a transfer the remote party of referring asked for; its engine call is
  // made by the referring call's control.
  CCall(CPhone* phone, CAccount* account, ICallContactObject* contact, CCall* referring, const std::u16string& number,
        const std::u16string& displayName);
  // The pick-up of a watched party's call: like an outgoing call to the remote call's far
  // party, but its engine call is made by the remote call's control, which takes the
  // watched dialog over with the account's engine user.
  CCall(CPhone* phone, CAccount* account, ICallContactObject* contact, CRemoteCall* remoteCall);
  ~CCall() override;
  CCall(const CCall&) = delete;
  CCall& operator=(const CCall&) = delete;

  // ICallContact.
  void OnContactFound(ICallContactObject* found) override;
  void OnContactChanged(ICallContactObject* changed) override;
  ICallContactObject* GetContact() const override;
  std::u16string GetName() const override { return name; }
  std::u16string GetNumber() const override { return number; }
  std::u16string GetHost() const override { return remoteHost; }
  CAccount* GetPartyAccount() const override { return account.Get(); }

  // Read operations.
  int GetState() const { return state; }
  int GetOrigin() const { return origin; }
  const bool& GetIsIgnored() const { return isIgnored; }
  const ptime& GetStartTime() const { return startTime; }
  CAccount* GetAccount() const { return account.Get(); }
  XWrapperImp::ICallControl* GetControl() const { return callControl.get(); }
  // From the start time to now: "HH:MM:SS", with ".uuuuuu" when the microseconds are not 0.
  std::u16string GetDurationText() const;
  int64_t GetDurationSeconds() const;
  int64_t GetDurationMilliseconds() const;
  std::u16string GetStateText() const;
  std::u16string GetAccountName() const;
  std::u16string GetErrorText() const;
  // The phone's URL actions for this call (trigger "call").
  void RunUrlActions();

  // Call operations: true on success.
  // Hold and Unhold: false also when the call has ended; a call that refuses for a reason of
  // its own (held already or its hold asked, not held, its transfer under way, a state the
  // engine holds no call in) writes that reason to why. Hold asks: the call reads held and
  // "hold" is told once the other party takes it; Unhold of a call whose hold is only asked
  // takes the hold back and tells nothing.
  bool Hold(std::u16string* why = nullptr);
  bool Unhold(std::u16string* why = nullptr);
  bool MuteInput();
  bool UnmuteInput();
  bool MuteOutput();
  bool UnmuteOutput();
  bool MuteConference();
  bool UnmuteConference();
  bool Hangup();
  // The program stops: the call is hung up and ended at once, as the engine's report of its
  // end would (its history row gets its end and length, its recording closes), since no
  // report reaches the phone after this.
  void EndAtStop();
  bool Answer();
  // Answers a ringing or early-media call after firing event for it.
  bool Accept(const std::u16string& event);
  bool Ignore();
  bool Ringing();
  bool TransferBlind(const std::u16string& target);
  bool TakeBackFromTransfer();
  bool Forward(const std::u16string& target);
  bool TransferAttended(CCall* other);
  bool AcceptTransferRequest(const std::u16string& target, const std::u16string& displayName);
  bool RejectTransferRequest();
  bool SendTone(int32_t tone);
  bool EnableVideo(bool on);
  void SetTransferCall(CCall* call, bool attended);

  // Recording.
  // Empty, with why in refusal, when the recording folder setting names no folder it may use.
  std::u16string BuildRecordingFilename(std::u16string* refusal = nullptr) const;
  // reasonToCome: a refused file's reason reaches OnRecordingFailed later, as the engine's event.
  bool StartRecordingPart(bool* reasonToCome = nullptr);
  bool StopRecordingPart();
  // The recording ends: the part being written closes, its file keeping what was written,
  // and "recording_stopped" tells it once. False when no recording was on.
  bool EndRecording();
  // "recording_failed" with the engine's reason for code (fallback when it gives none).
  void ReportRecordingFailure(int32_t code, const char16_t* fallback);
  bool UpdateRecordingFilename();
  bool Record(bool start);

  // Engine notifications of the call object itself.
  void OnCodecInfo(int32_t codec) override;
  void OnEarlyMedia(int32_t value) override;
  void OnCodecSelected(int32_t codec, int32_t local, int32_t video, int32_t, int32_t) override;
  void OnRemoteCodecList(uint8_t hasCodec16, const int32_t* codecIds) override;

  struct ControlRelease {
    void operator()(XWrapperImp::ICallControl* control) const { control->Release(); }
  };

  // Members in declaration order (the API property names where they have one).
  std::unique_ptr<XWrapperImp::ICallControl, ControlRelease> callControl;  // none until created
  CPropertyIdent ident;
  uint64_t timerGroup;  // the timer jobs scheduled for this call
  int32_t state = ECALL_STATE_UNKNOWN;
  int32_t origin = EORIGIN_UNKNOWN;
  int32_t terminationOrigin = EORIGIN_UNKNOWN;
  bool isMutedInput = false;
  bool isMutedOutput = false;  // the remote audio (what the call plays here) is muted
  bool isMutedConference = false;
  bool isHold = false;
  bool isRemoteHold = false;
  bool isIgnored = false;
  bool videoStarted = false;
  bool wasEstablished = false;
  bool autoRejected = false;  // the phone fires no call event for it
  // Its "removed" went out: nothing more of it is told (a contact search that ends later
  // still names its history row).
  bool removedTold = false;
  bool isRecording = false;
  bool isRecordingPaused = false;
  bool recordingActive = false;  // the engine writes the current part
  bool recordingPartListed = false;  // the history lists the current part as started, not ended
  bool recordingEndPending = false;  // ends once the refused part's reason is told
  bool recordNewFileAfterUnhold = false;
  bool recordSingleFile = false;
  ptime creationTime;  // names the recording files
  std::u16string recordingFilename;
  int32_t recordingPart = 0;
  int32_t recordingMode = 0;    // eCallRecording_tag
  int32_t recordingFormat = 0;  // eCallRecordingFormat_tag
  bool isTransferTarget = false;
  bool isTransferSource = false;
  bool attendedTransfer = false;
  TRefCountPtr<CCall> transferCall;
  std::u16string transferExtension;
  TRefCountPtr<CDetailedError> error;
  XHistory::History* historyRow = nullptr;  // counted; the call's row in the history store
  ptime startTime;
  std::u16string name;    // the remote display name
  std::u16string number;  // the remote number ("phone")
  std::u16string remoteHost;
  std::u16string dnid;
  std::u16string forwardTarget;
  bool callIdReceived = false;
  std::u16string callId;
  TRefCountPtr<CAccount> account;
  TRefCountPtr<CSound> callSound;
  CCallContactRef contact;
  std::u16string searchNumber;
  TWeakPtr<ICallContactSearch> contactSearch;
  bool incomingVideoRequest = false;
  bool outgoingVideoRequest = false;
  bool isVideoOffered = false;
  bool unholdPending = false;
  // Our own hold was asked of the engine and waits for the other party's answer (told then).
  bool holdAsked = false;
  // Our own resume was asked for and reported; its completion reports nothing more.
  bool unholdAsked = false;
  // The person asked to answer this call ringing here; it is not connected yet. A hold of
  // another call refused meanwhile must not take the phone back from it.
  bool answerAsked = false;
  std::u16string outgoingFailure;  // the cause "outgoing_failed" last gave; empty since a start
  CCallChannel audioChannel;
  CCallChannel videoChannel;

  // Engine events, media, security, video, auto-answer and the transcription service link.

  // Engine events (CallEngineEvents.cpp), in the glue's slot order.
  void OnHold() override;  // the peer held the call
  void OnHoldCompleted(int64_t result) override;
  // A failed completion of our hold (wasHold false: told as "unhold" with why, the call never
  // held) or of our resume (true: told done, now told undone as "hold"); false when nothing is
  // told (the call being transferred, or ended).
  bool TellRefusedHoldChange(int64_t result, bool wasHold);
  void OnUnhold() override;  // the peer resumed the call
  void OnUnholdCompleted(int64_t result) override;
  // The hold the other party took: the call reads held and "hold" is told.
  void TakeHold();
  void OnHangup(int32_t code) override;
  void OnRinging() override;
  void OnFailure(int32_t code) override;
  void OnRejected(int32_t code) override;
  void OnAccepted(int32_t codec) override;
  void OnPeerInfo(const char* remoteName, const char* remoteUser, const char* remoteHost) override;
  void OnUrlReceived(const char* url) override;  // from an IAX2 peer
  void OnTransferSucceeded() override;
  void OnTransferFailed(int32_t code) override;
  void OnRecordingFailed(int32_t code) override;
  // The peer asks for a transfer to the party of its Refer-To.
  void OnTransferStarted(const char* displayName, const char* user, const char* address) override;
  // A second control of the same engine call, which the call releases.
  void OnTransferCall(XWrapperImp::ICallControl* control, const char*, const char*, const char*) override;
  void OnReplaced(const char* remoteName, const char* remoteUser, const char* remoteHost) override;
  void OnPortResolved(int64_t port) override;
  void OnSipHeaders(const qtx_sip_header* headers) override;
  // The common end of the call after a hang-up, rejection or failure with the engine result.
  void Terminate(int32_t result);
  // Looks the contact up for a remote number; true when a new search started.
  bool UpdateContactByNumber(const std::u16string& key, const std::u16string& accountText);
  // The same lookup after the peer changed during the call (the contact may be a new hidden
  // one of the number).
  bool ChangeContactByNumber(const std::u16string& key, const std::u16string& accountText);
  bool StartContactSearch(const std::u16string& key, const std::u16string& accountText, bool changed);

  // Media, security and video events (CallMediaEvents.cpp).
  void OnVideoOffered() override;
  void OnVideoStopped(qtx_id video) override;
  void OnVideoStarted(qtx_id video, int32_t value) override;
  void OnVideoFormat(int32_t direction, int32_t width, int32_t height, int32_t frameRate) override;
  // On the engine's frame thread.
  void OnVideoFrame(int32_t width, int32_t height, const uint8_t* y, const uint8_t* u, const uint8_t* v,
                    int32_t yStride, int32_t uStride, int32_t vStride) override;
  void OnZrtpFailed(int32_t result) override;
  void OnZrtpSuccess(const char* zid, int32_t knownPeer, int32_t cacheMismatch, int32_t peerKnowsUs,
                     int32_t sasEncoding, const char* sas, int32_t hash, int32_t cipher, int32_t authTag,
                     int32_t keyAgreement) override;
  void OnSecurityLevel(int32_t channel, int32_t level) override;
  void OnZrtpSecondaryError(int32_t channel, int32_t cause) override;
  void OnNetworkQualityLevel(int32_t channel, int32_t level) override;
  void OnNetworkStatistics(int32_t channel, const uint64_t* counters, int32_t lossPerMille,
                           int32_t jitterMs) override;
  // ICaptureFrame, on the camera capture's thread.
  void OnVideoFrame(int width, int height, const uint8_t* data, uint64_t size) override;
  void OnVideoFormat(const VideoFormat& format) override;
  // The video switches: false without a call control (incoming only).
  bool EnableVideoIncoming(bool on);
  bool EnableVideoOutgoing(bool on);
  void StartOutgoingVideo();
  void StartIncomingVideo();
  void StopOutgoingVideo();
  void StopIncomingVideo();
  bool HasVideoOutgoing() const { return outgoingVideoStream.Get() != nullptr; }
  bool HasVideoIncoming() const { return incomingVideoStream.Get() != nullptr; }
  // "http://localhost:<server port>/user=<viewer>".
  std::u16string StreamURL(int32_t viewer) const;

  // Automatic answer at the signalling's request (CallAutoAnswer.cpp).
  void OnAutoAnswer(int32_t delay) override;

  // The transcription service's identifiers (CallTranscription.cpp).
  void SetNarvioCallId(const std::u16string& id);
  const std::u16string& GetNarvioCallId() const { return narvioCallId; }
  void SetNarvioRecordingId(const std::u16string& id);
  bool SendContactToNarvio();
  // Asks the service to upload the finished recording; false when an identifier is missing.
  bool CreateNarvioRequest();

  // A server's automatic answer was decided for this call (answered or scheduled), by its
  // creation or by OnAutoAnswer: one automatic answer per call.
  bool serverAutoAnswerDecided = false;
  std::unique_ptr<CZRTPCallSuccess> zrtpResult;  // the last ZRTP success
  // Results of earlier exchanges, retired, kept so that a client still holding one reaches a
  // record that refuses "confirmSAS", never a newer record at a reused address; the oldest go
  // beyond kRetiredZrtpResults.
  std::vector<std::unique_ptr<CZRTPCallSuccess>> retiredZrtpResults;
  static constexpr size_t kRetiredZrtpResults = 16;
  std::u16string narvioCallId;       // the transcription service's id of the call
  std::u16string narvioRecordingId;  // and of its recording
  VideoFormat receivedVideoFormat;   // the peer's video as last reported; survives a video stop
  int32_t incomingViewer = 0;  // consumer ids the streams gave out for the call
  int32_t outgoingViewer = 0;
  TRefCountPtr<CVideoOutgoingStream> outgoingVideoStream;
  // Written on the application thread under videoMutex, read there freely and by the frame
  // paths under it.
  TRefCountPtr<CVideoIncomingStream> incomingVideoStream;
  qtx_id videoHandle = 0;  // the engine's video of the call; 0 while none runs
  mutable std::mutex videoMutex;

 private:
  // changed: a peer-information report during the call (ChangeContactByNumber).
  void TakePeerInfo(const char* remoteName, const char* remoteUser, const char* remoteHost, bool changed = false);
  // Hold from either side closes the running part when each part gets a file of its own.
  bool PauseRecordingForHold();
  // The next part once neither side holds the call.
  bool ResumeRecordingAfterHold();
  void FireVideoEvent(const char16_t* text, std::vector<CVariant> more = {});
  // "outgoing_failed" with its cause and message, unless the last start failed the same way.
  void OutgoingVideoFailed(const std::u16string& cause, const std::u16string& message);
  // The phone's local video server, or none.
  CVideoServer* VideoServer() const;
  void FirePhoneCallEvent(const char16_t* text);

 public:

 private:
  // The remote party as a constructor gives it.
  struct Party {
    std::u16string number;
    std::u16string name;
    std::u16string host;
    std::u16string dnid;
  };
  // The members and steps every way of construction shares.
  CCall(CPhone* phone, CAccount* account, ICallContactObject* contact, XWrapperImp::ICallControl* control, Party party);
  ICallPhone* Phone() const;
  // The account's ZRTP switch on a control made for this call.
  void EnableZrtp(XWrapperImp::ICallControl& control);
  // The ZRTP switch, the URL actions and the creation line after the engine call was made.
  void OnControlCreated(bool created);
  void Log(int level, const std::u16string& text) const;
};

// The call's API class, built once on first use; later calls ignore typeKey.
CAPIClass* GetCallClass(uint64_t typeKey);
// The live call a SCRIPTOBJECT value refers to; null for any other value or object.
CCall* CallOfVariant(const CVariant& value);
