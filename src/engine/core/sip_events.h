// Application events of the SIP layer: call progress, registration progress, subscriptions
// and general failures. Plain value carriers posted by the SIP call manager, the SIP users,
// the subscription handlers and the IAX2 and RTSP layers (any engine thread); invoked once
// on the host's polling thread.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <utility>

#include "engine/core/event.h"

namespace qtx {

// Why a registration or un-registration starts (CRegistrationStarting).
enum RegistrationStartReason : int32_t {
  kRegStartOrdinary = 0,
  kRegStartStackRefresh = 1,
  kRegStartReplacement = 2,
  kRegStartRebind = 3,
  kRegStartRetry = 4,
  kRegStartInterrupts = 5,
  kRegStartAutomatic = 6,
};

// ---- calls ----

class CCallCreate : public IEvent {
 public:
  CCallCreate(qtx_id user, qtx_id call, std::string remoteName)
      : IEvent(kEventAnnouncesCall), user_(user), call_(call), remoteName_(std::move(remoteName)) {}
  void Invoke(const qtx_slot* table) override;
  void Print(std::ostream& out) const override;

 private:
  qtx_id user_;
  qtx_id call_;
  std::string remoteName_;
};

class CCallCreated : public IEvent {
 public:
  // knownAccount false: the call came for no configured account (slot 23, no answer-after).
  CCallCreated(qtx_id user, qtx_id call, std::string remoteName, std::string remoteUser,
               std::string remoteHost, std::string calledUser, bool knownAccount, int32_t answerAfter)
      : IEvent(kEventAnnouncesCall), user_(user), call_(call), remoteName_(std::move(remoteName)),
        remoteUser_(std::move(remoteUser)), remoteHost_(std::move(remoteHost)),
        calledUser_(std::move(calledUser)), knownAccount_(knownAccount), answerAfter_(answerAfter) {}
  void Invoke(const qtx_slot* table) override;
  void Print(std::ostream& out) const override;

 private:
  qtx_id user_;
  qtx_id call_;
  std::string remoteName_;
  std::string remoteUser_;
  std::string remoteHost_;
  std::string calledUser_;
  bool knownAccount_;
  int32_t answerAfter_;  // "answer-after" of Call-Info, -1 when absent
};

// Events that carry only a call (or user) handle and pass it to their slot. With a name the
// log line reads "name(handle)"; without, the default form.
class CHandleEvent : public IEvent {
 public:
  void Invoke(const qtx_slot* table) override;
  void Print(std::ostream& out) const override;

 protected:
  CHandleEvent(int slot, const char* name, qtx_id handle) : slot_(slot), name_(name), handle_(handle) {}

 private:
  int slot_;
  const char* name_;
  qtx_id handle_;
};

class CCallRinging : public CHandleEvent {
 public:
  explicit CCallRinging(qtx_id call) : CHandleEvent(kSlotCallRinging, "onCallRinging", call) {}
};

class CCallHold : public CHandleEvent {
 public:
  explicit CCallHold(qtx_id call) : CHandleEvent(kSlotCallHold, "onCallHold", call) {}
};

class CCallUnhold : public CHandleEvent {
 public:
  explicit CCallUnhold(qtx_id call) : CHandleEvent(kSlotCallUnhold, "onCallUnhold", call) {}
};

class CCallTransferSucceeded : public CHandleEvent {
 public:
  explicit CCallTransferSucceeded(qtx_id call) : CHandleEvent(kSlotCallTransferSucceeded, nullptr, call) {}
};

class CVideoOffered : public CHandleEvent {
 public:
  explicit CVideoOffered(qtx_id call) : CHandleEvent(kSlotVideoOffered, nullptr, call) {}
};

class CUserSipOutboundMissing : public CHandleEvent {
 public:
  explicit CUserSipOutboundMissing(qtx_id user) : CHandleEvent(kSlotUserSipOutboundMissing, nullptr, user) {}
};

// A call and one int, the int's meaning in the class name. The slot takes the int as it is, or,
// for results of asynchronous call operations, as the host's result (ToApiResult). With a name
// the log line reads "name(call, int)"; without, the default form.
class CCallIntEvent : public IEvent {
 public:
  void Invoke(const qtx_slot* table) override;
  void Print(std::ostream& out) const override;
  int32_t GetNumber() const { return number_; }
  // For completion events made before the outcome is known (a hold's, refresh's).
  void SetNumber(int32_t number) { number_ = number; }

 protected:
  enum class Pass { kAsIs, kAsApiResult };
  CCallIntEvent(int32_t kind, int slot, const char* name, qtx_id call, int32_t number,
                Pass pass = Pass::kAsIs)
      : IEvent(kind), slot_(slot), name_(name), pass_(pass), call_(call), number_(number) {}

 private:
  int slot_;
  const char* name_;
  Pass pass_;
  qtx_id call_;
  int32_t number_;
};

// Final events of a call: the error code names an ErrorMsg (or is a bare cause).
class CCallHangup : public CCallIntEvent {
 public:
  CCallHangup(qtx_id call, int32_t errorCode)
      : CCallIntEvent(kEventEndsCall, kSlotCallHangup, "onCallHangup", call, errorCode) {}
};

class CCallRejected : public CCallIntEvent {
 public:
  CCallRejected(qtx_id call, int32_t errorCode)
      : CCallIntEvent(kEventEndsCall, kSlotCallRejected, nullptr, call, errorCode) {}
};

class CCallFailure : public CCallIntEvent {
 public:
  CCallFailure(qtx_id call, int32_t errorCode)
      : CCallIntEvent(kEventEndsCall, kSlotCallFailure, "onCallFailure", call, errorCode) {}
};

class CCallTransferFailure : public CCallIntEvent {
 public:
  CCallTransferFailure(qtx_id call, int32_t errorCode)
      : CCallIntEvent(kEventOther, kSlotCallTransferFailure, nullptr, call, errorCode) {}
};

// The call's recording file could not be made or written: the error code says why.
class CCallRecordingFailure : public CCallIntEvent {
 public:
  CCallRecordingFailure(qtx_id call, int32_t errorCode)
      : CCallIntEvent(kEventOther, kSlotCallRecordingFailure, "onCallRecordingFailure", call, errorCode) {}
};

class CCallDtmfReceived : public CCallIntEvent {
 public:
  CCallDtmfReceived(qtx_id call, int32_t dtmfCode)
      : CCallIntEvent(kEventOther, kSlotCallDtmfReceived, nullptr, call, dtmfCode) {}
};

class CVideoNegotiationFailure : public CCallIntEvent {
 public:
  CVideoNegotiationFailure(qtx_id call, int32_t errorCode)
      : CCallIntEvent(kEventOther, kSlotVideoNegotiationFailure, "onVideoNegotiationFailure", call, errorCode) {}
};

class CCallAutoAnswer : public CCallIntEvent {
 public:
  CCallAutoAnswer(qtx_id call, int32_t delay)
      : CCallIntEvent(kEventOther, kSlotCallAutoAnswer, "onCallAutoAnswer", call, delay) {}
};

// Results of asynchronous call operations: handed to the host through ToApiResult.
class CCallDTMFResult : public CCallIntEvent {
 public:
  CCallDTMFResult(qtx_id call, int32_t result)
      : CCallIntEvent(kEventOther, kSlotCallDtmfResult, nullptr, call, result, Pass::kAsApiResult) {}
};

class CCallHoldCompleted : public CCallIntEvent {
 public:
  CCallHoldCompleted(qtx_id call, int32_t result)
      : CCallIntEvent(kEventOther, kSlotCallHoldCompleted, nullptr, call, result, Pass::kAsApiResult) {}
};

class CCallUnholdCompleted : public CCallIntEvent {
 public:
  CCallUnholdCompleted(qtx_id call, int32_t result)
      : CCallIntEvent(kEventOther, kSlotCallUnholdCompleted, nullptr, call, result, Pass::kAsApiResult) {}
};

class CCallRefreshCompleted : public CCallIntEvent {
 public:
  CCallRefreshCompleted(qtx_id call, int32_t result)
      : CCallIntEvent(kEventOther, kSlotCallRefreshCompleted, nullptr, call, result, Pass::kAsApiResult) {}
};

// codec: the audio encoder's codec id, -1 without one.
class CCallEarlyMedia : public CCallIntEvent {
 public:
  CCallEarlyMedia(qtx_id call, int32_t codec)
      : CCallIntEvent(kEventOther, kSlotCallEarlyMedia, "onCallEarlyMedia", call, codec) {}
};

// errorId: the ErrorMsg registered for the ZRTP error.
class CCallZrtpFailed : public CCallIntEvent {
 public:
  CCallZrtpFailed(qtx_id call, int32_t errorId)
      : CCallIntEvent(kEventOther, kSlotCallZrtpFailed, nullptr, call, errorId) {}
};

// A call and two ints, their meaning in the class name; the slot takes both as they are.
// With a name the log line reads "name(call, first, second)"; without, the default form.
class CCallIntPairEvent : public IEvent {
 public:
  void Invoke(const qtx_slot* table) override;
  void Print(std::ostream& out) const override;

 protected:
  CCallIntPairEvent(int slot, const char* name, qtx_id call, int32_t first, int32_t second)
      : slot_(slot), name_(name), call_(call), first_(first), second_(second) {}

 private:
  int slot_;
  const char* name_;
  qtx_id call_;
  int32_t first_;
  int32_t second_;
};

// codec: the audio encoder's codec id (-1 without one); answered: 1 when the peer answered an
// outgoing call, 0 when an incoming call was accepted here.
class CCallAccepted : public CCallIntPairEvent {
 public:
  CCallAccepted(qtx_id call, int32_t codec, int32_t answered)
      : CCallIntPairEvent(kSlotCallAccepted, "onCallAccepted", call, codec, answered) {}
};

// Security levels of a call's stream (0 audio, 1 video).
enum CallSecurityLevel : int32_t {
  kSecurityNone = 0,           // no keying yet, or the SAS was rejected
  kSecurityZrtpUnverified = 1,
  kSecurityZrtpVerified = 2,
  kSecuritySdes = 3,
};

class CCallSecurityLevel : public CCallIntPairEvent {
 public:
  CCallSecurityLevel(qtx_id call, int32_t stream, int32_t level)
      : CCallIntPairEvent(kSlotCallSecurityLevel, nullptr, call, stream, level) {}
};

// A ZRTP error of a stream other than audio (1 video); errorId as for CCallZrtpFailed.
class CCallZrtpSecondaryError : public CCallIntPairEvent {
 public:
  CCallZrtpSecondaryError(qtx_id call, int32_t stream, int32_t errorId)
      : CCallIntPairEvent(kSlotCallZrtpSecondaryError, nullptr, call, stream, errorId) {}
};

// A media stream could not be made: media 0 audio, 1 video; errorId names the ErrorMsg.
class CMediaFailure : public CCallIntPairEvent {
 public:
  CMediaFailure(qtx_id call, int32_t media, int32_t errorId)
      : CCallIntPairEvent(kSlotMediaFailure, nullptr, call, media, errorId) {}
};

// The peer's identity as P-Asserted-Identity or Remote-Party-ID gave it.
class CCallPeerInfo : public IEvent {
 public:
  CCallPeerInfo(qtx_id call, std::string remoteName, std::string remoteUser, std::string remoteHost)
      : call_(call), remoteName_(std::move(remoteName)), remoteUser_(std::move(remoteUser)),
        remoteHost_(std::move(remoteHost)) {}
  void Invoke(const qtx_slot* table) override;
  void Print(std::ostream& out) const override;

 private:
  qtx_id call_;
  std::string remoteName_;
  std::string remoteUser_;
  std::string remoteHost_;
};

// A finished ZRTP exchange of the audio stream. The algorithms are numbered for the host:
// hash 0 S256, 1 S384, 2 N256, 3 N384; cipher 0 AES1, 1 AES2, 2 AES3, 3 2FS1, 4 2FS2, 5 2FS3;
// authentication tag 0 HS32, 1 HS80, 2 SK32, 3 SK64; key agreement 0 DH3k, 1 DH2k, 2 EC25,
// 3 EC38, 4 Prsh, 5 Mult.
class CCallZrtpSuccess : public IEvent {
 public:
  struct Values {
    std::string peerZid;  // 24 lowercase hex characters
    int32_t knownPeer = 0;
    int32_t cacheMismatch = 0;
    int32_t peerKnowsUs = 0;
    int32_t sasB256 = 0;  // the SAS is rendered with the base-256 word list
    std::string sas;
    int32_t hash = 0;
    int32_t cipher = 0;
    int32_t authTag = 0;
    int32_t keyAgreement = 0;
  };
  CCallZrtpSuccess(qtx_id call, Values values) : call_(call), v_(std::move(values)) {}
  void Invoke(const qtx_slot* table) override;

 private:
  qtx_id call_;
  Values v_;
};

class CCallRedirected : public IEvent {
 public:
  // Constructor order user, display name, URI; the slot receives display name first.
  CCallRedirected(qtx_id call, std::string user, std::string displayName, std::string uri)
      : call_(call), displayName_(std::move(displayName)), user_(std::move(user)), uri_(std::move(uri)) {}
  void Invoke(const qtx_slot* table) override;

 private:
  qtx_id call_;
  std::string displayName_;
  std::string user_;
  std::string uri_;
};

class CCallReplace : public IEvent {
 public:
  CCallReplace(int32_t result, qtx_id replacedCall, qtx_id replacingCall, std::string remoteName,
               std::string remoteUser, std::string remoteHost)
      : IEvent(kEventAnnouncesCall, result), replaced_(replacedCall), replacing_(replacingCall),
        remoteName_(std::move(remoteName)), remoteUser_(std::move(remoteUser)),
        remoteHost_(std::move(remoteHost)) {}
  void Invoke(const qtx_slot* table) override;
  void Print(std::ostream& out) const override;

 private:
  qtx_id replaced_;
  qtx_id replacing_;
  std::string remoteName_;
  std::string remoteUser_;
  std::string remoteHost_;
};

class CCallCodecInfo : public IEvent {
 public:
  // changed: the codec changed during the call (slot 21) rather than being negotiated (10).
  CCallCodecInfo(qtx_id call, int32_t codec, bool changed) : call_(call), codec_(codec), changed_(changed) {}
  void Invoke(const qtx_slot* table) override;
  void Print(std::ostream& out) const override;

 private:
  qtx_id call_;
  int32_t codec_;
  bool changed_;
};

class CCallTransferStarted : public IEvent {
 public:
  CCallTransferStarted(qtx_id call, std::string displayName, std::string user, std::string address)
      : call_(call), displayName_(std::move(displayName)), user_(std::move(user)), address_(std::move(address)) {}
  void Invoke(const qtx_slot* table) override;

 private:
  qtx_id call_;
  std::string displayName_;
  std::string user_;
  std::string address_;  // user@host[:port], no scheme
};

class CCallReceiveText : public IEvent {
 public:
  CCallReceiveText(qtx_id call, std::string text) : call_(call), text_(std::move(text)) {}
  void Invoke(const qtx_slot* table) override;

 private:
  qtx_id call_;
  std::string text_;
};

// A URL the peer of an IAX2 call sent (an HTML frame carrying a link).
class CCallRecvURL : public IEvent {
 public:
  CCallRecvURL(qtx_id call, std::string url) : call_(call), url_(std::move(url)) {}
  void Invoke(const qtx_slot* table) override;

 private:
  qtx_id call_;
  std::string url_;
};

// ---- accounts ----

class CCiscoServerFwd : public IEvent {
 public:
  CCiscoServerFwd(qtx_id user, int32_t lineNumber, std::string forwardAddress, int32_t toVoicemail)
      : user_(user), lineNumber_(lineNumber), forwardAddress_(std::move(forwardAddress)), toVoicemail_(toVoicemail) {}
  void Invoke(const qtx_slot* table) override;

 private:
  qtx_id user_;
  int32_t lineNumber_;
  std::string forwardAddress_;  // empty: server-side forwarding off
  int32_t toVoicemail_;         // 0 or 1
};

// The account's registration succeeded: the From URI of the 200 and two values the host
// receives as -1.
class CUserRegistrationSuccess : public IEvent {
 public:
  CUserRegistrationSuccess(qtx_id user, std::string uri, int32_t value1 = -1, int32_t value2 = -1)
      : user_(user), uri_(std::move(uri)), value1_(value1), value2_(value2) {}
  void Invoke(const qtx_slot* table) override;
  void Print(std::ostream& out) const override;

 private:
  qtx_id user_;
  std::string uri_;
  int32_t value1_;
  int32_t value2_;
};

class CUserUnregistrationSuccess : public CHandleEvent {
 public:
  explicit CUserUnregistrationSuccess(qtx_id user)
      : CHandleEvent(kSlotUserUnregistrationSuccess, "onUserUnregistered", user) {}
};

class CRegistrationStarting : public IEvent {
 public:
  CRegistrationStarting(qtx_id user, int32_t registering, int32_t reason)
      : user_(user), registering_(registering), reason_(reason) {}
  void Invoke(const qtx_slot* table) override;

 private:
  qtx_id user_;
  int32_t registering_;  // 1 registration, 0 removal of bindings
  int32_t reason_;       // RegistrationStartReason
};

class CUserRegistrationFailure : public IEvent {
 public:
  CUserRegistrationFailure(qtx_id user, int32_t registering, int32_t errorCode)
      : user_(user), registering_(registering), errorCode_(errorCode) {}
  void Invoke(const qtx_slot* table) override;

 private:
  qtx_id user_;
  int32_t registering_;
  int32_t errorCode_;
};

class CRegistrationRetrying : public IEvent {
 public:
  CRegistrationRetrying(qtx_id user, int32_t registering, int32_t retryDelaySeconds)
      : user_(user), registering_(registering), retryDelay_(retryDelaySeconds) {}
  void Invoke(const qtx_slot* table) override;

 private:
  qtx_id user_;
  int32_t registering_;
  int32_t retryDelay_;  // seconds; 0 when the stack retries at once
};

// ---- subscriptions and failures ----

class CSubscriptionRequest : public IEvent {
 public:
  // subscriber kNoId: a watcher reported by watcher information (nothing to accept).
  CSubscriptionRequest(qtx_id user, qtx_id subscriber, std::string subscriberUser,
                       std::string displayName, std::string hostOrAddress)
      : user_(user), subscriber_(subscriber), subscriberUser_(std::move(subscriberUser)),
        displayName_(std::move(displayName)), hostOrAddress_(std::move(hostOrAddress)) {}
  void Invoke(const qtx_slot* table) override;

 private:
  qtx_id user_;
  qtx_id subscriber_;
  std::string subscriberUser_;
  std::string displayName_;
  std::string hostOrAddress_;
};

class CSubscriptionTerminated : public IEvent {
 public:
  CSubscriptionTerminated(qtx_id user, qtx_id subscriber, std::string reason)
      : user_(user), subscriber_(subscriber), reason_(std::move(reason)) {}
  void Invoke(const qtx_slot* table) override;

 private:
  qtx_id user_;
  qtx_id subscriber_;
  std::string reason_;
};

class CGeneralFailure : public IEvent {
 public:
  CGeneralFailure(std::string text, int32_t errorCode, int32_t value = 0)
      : IEvent(kEventOther, value), text_(std::move(text)), errorCode_(errorCode) {}
  void Invoke(const qtx_slot* table) override;

 private:
  std::string text_;
  int32_t errorCode_;
};

// ---- account probe ----

// A probe id and one or two ints (state, transport or error code), the meaning in the class name.
class CProbeEvent : public IEvent {
 public:
  void Invoke(const qtx_slot* table) override;
  void Print(std::ostream& out) const override;

 protected:
  CProbeEvent(int slot, const char* name, qtx_id probe, int32_t first, int32_t second, bool two)
      : slot_(slot), name_(name), probe_(probe), first_(first), second_(second), two_(two) {}

 private:
  int slot_;
  const char* name_;
  qtx_id probe_;
  int32_t first_;
  int32_t second_;
  bool two_;  // the slot takes both ints
};

class CProbeError : public CProbeEvent {
 public:
  CProbeError(qtx_id probe, int32_t state, int32_t errorCode)
      : CProbeEvent(kSlotProbeError, "onProbeError", probe, state, errorCode, true) {}
};

class CProbeState : public CProbeEvent {
 public:
  CProbeState(qtx_id probe, int32_t state) : CProbeEvent(kSlotProbeState, "onProbeState", probe, state, 0, false) {}
};

class CProbeSuccess : public CProbeEvent {
 public:
  CProbeSuccess(qtx_id probe, int32_t transport)
      : CProbeEvent(kSlotProbeSuccess, "onProbeSuccess", probe, transport, 0, false) {}
};

class CProbeFailed : public CProbeEvent {
 public:
  CProbeFailed(qtx_id probe, int32_t errorCode)
      : CProbeEvent(kSlotProbeFailed, "onProbeFailed", probe, errorCode, 0, false) {}
};

}  // namespace qtx
