// The handler interfaces: the application's side of the engine's events, one per kind of
// engine handle plus the phone-wide one. Every operation has a default that does nothing,
// except those receiving a control the router has just created, whose defaults release it so
// that an unhandled control does not stay registered. Texts are UTF-8, valid only during the
// call; "code" is a Q.850 cause or, in error-code mode, the engine's detailed code.
// Application thread, except IPhoneHandler::OnEventsPending and OnVideo (engine threads) and
// IFileTransferHandler::OnWrite and OnRead (the SIP thread or the application thread).
#pragma once

#include <cstdint>

#include "app/glue/ControlInterfaces.h"
#include "engine/core/callback_slots.h"

namespace XWrapperImp {

// Base of every handler interface; the default handler of subscriptions and remote calls.
class IHandler : public IObject {};

// Releases a control handed to a default operation (null does nothing).
inline void ReleaseControl(IControl* control) {
  if (control != nullptr) control->Release();
}

class IPhoneHandler : public IHandler {
 public:
  virtual void OnEventsPending(void* /*context*/) {}
  virtual void OnAudioLevels(double /*local*/, double /*remote*/) {}
  virtual void Reserved3() {}
  virtual void Reserved4() {}
  virtual void OnIncomingCall(ICallControl* call, const char* /*remoteName*/, const char* /*remoteUser*/,
                              const char* /*remoteHost*/, const char* /*calledUser*/, int32_t /*answerAfter*/) {
    ReleaseControl(call);
  }
  virtual void OnVideo(uint64_t /*v2*/, uint64_t /*v3*/, uint64_t /*v4*/, uint64_t /*v5*/, uint64_t /*v6*/) {}
  virtual void OnCertificateError(int32_t /*mask*/, const char* /*subject*/, const char* /*issuer*/,
                                  const char* /*notBefore*/, const char* /*notAfter*/, const char* /*expectedName*/,
                                  const char* /*actualNames*/, const uint8_t* /*pem*/, int32_t /*pemLength*/) {}
  virtual void OnInputLevel(int32_t /*device*/, uint64_t /*percent*/) {}
  virtual void OnOutputLevel(int32_t /*device*/, uint64_t /*percent*/) {}
  virtual void OnRingLevel(int32_t /*device*/, uint64_t /*percent*/) {}
  virtual void OnCallback67(int32_t /*v1*/, int32_t /*v2*/) {}
  virtual void OnAudioDeviceChange(const char* /*id*/, const char* /*name*/, int32_t /*state*/) {}
  virtual void OnNetworkChange() {}
  // The end of a call told again after its handler has gone (a hang-up the server refused).
  virtual void OnEndedCallHangup(uint64_t /*call*/, int32_t /*code*/) {}
};

class ICallHandler : public IHandler {
 public:
  virtual void OnHold() {}
  virtual void OnHoldCompleted(int64_t /*result*/) {}
  virtual void OnUnhold() {}
  virtual void OnUnholdCompleted(int64_t /*result*/) {}
  virtual void OnHangup(int32_t /*code*/) {}
  virtual void OnRinging() {}
  virtual void OnFailure(int32_t /*code*/) {}
  virtual void OnRejected(int32_t /*code*/) {}
  virtual void OnDtmfResult(int64_t /*result*/) {}
  virtual void OnDtmfReceived(int32_t /*digit*/) {}
  virtual void OnCodecInfo(int32_t /*codec*/) {}
  virtual void OnEarlyMedia(int32_t /*value*/) {}
  virtual void OnRemoteCodecList(uint8_t /*hasCodec16*/, const int32_t* /*codecIds*/) {}
  virtual void OnAccepted(int32_t /*value*/) {}
  virtual void OnPeerInfo(const char*, const char*, const char*) {}
  virtual void OnRedirected(const char*, const char*, const char*) {}
  virtual void OnUrlReceived(const char* /*url*/) {}
  virtual void OnFaxControl(IFaxControl* /*fax*/) {}
  virtual void OnTransferSucceeded() {}
  virtual void OnTransferFailed(int32_t /*code*/) {}
  virtual void OnTransferStarted(const char*, const char*, const char*) {}
  virtual void OnTransferCall(ICallControl* call, const char*, const char*, const char*) { ReleaseControl(call); }
  virtual void OnReplaced(const char*, const char*, const char*) {}
  virtual void OnReplaceResult(int64_t /*result*/, const char*, const char*, const char*) {}
  virtual void OnAudioLevels(double /*local*/, double /*remote*/) {}
  virtual void OnVideoOffered() {}
  virtual void OnVideoStopped(qtx_id /*video*/) {}
  virtual void OnVideoStarted(qtx_id /*video*/, int32_t /*value*/) {}
  // direction 0: the peer's picture.
  virtual void OnVideoFormat(int32_t /*direction*/, int32_t /*width*/, int32_t /*height*/, int32_t /*frameRate*/) {}
  virtual void OnVideoFrame(int32_t /*width*/, int32_t /*height*/, const uint8_t* /*y*/, const uint8_t* /*u*/,
                            const uint8_t* /*v*/, int32_t /*yStride*/, int32_t /*uStride*/, int32_t /*vStride*/) {}
  virtual void OnPortResolved(int64_t /*result*/) {}
  // The recording file could not be made, or a write to it failed: code says why.
  virtual void OnRecordingFailed(int32_t /*code*/) {}
  virtual void OnCallback36() {}
  virtual void OnCallback40() {}
  virtual void OnCallback38() {}
  virtual void OnCallback37(uint64_t /*value*/) {}
  virtual void OnCallback41(uint64_t, uint64_t) {}
  virtual void OnPendingCall(uint64_t, uint64_t, uint64_t, uint64_t) {}
  virtual void OnSipHeaders(const qtx_sip_header* /*headers*/) {}
  virtual void OnZrtpFailed(int32_t /*value*/) {}
  virtual void OnZrtpSuccess(const char*, int32_t, int32_t, int32_t, int32_t, const char*, int32_t, int32_t, int32_t,
                             int32_t) {}
  virtual void OnSecurityLevel(int32_t, int32_t) {}
  virtual void OnZrtpSecondaryError(int32_t, int32_t) {}
  virtual void OnNetworkQualityLevel(int32_t /*mediaKind*/, int32_t /*level*/) {}
  // The statistics values of callback slot 88 after the call id, in order.
  virtual void OnNetworkStatistics(int32_t /*mediaKind*/, const uint64_t* /*counters*/, int32_t /*lossPerMille*/,
                                   int32_t /*jitterMs*/) {}
  virtual void OnCodecSelected(int32_t, int32_t, int32_t, int32_t, int32_t) {}
  virtual void OnAutoAnswer(int32_t /*delay*/) {}
};

class IUserHandler : public IHandler {
 public:
  virtual void OnRegistered(const char* /*uri*/, int32_t, int32_t) {}
  virtual void OnRegistrationRetrying(int32_t, int32_t) {}
  virtual void OnUnregistered() {}
  virtual void OnRegistrationFailed(int32_t /*registering*/, int32_t /*code*/) {}
  virtual void OnRegistrationStarting(int32_t, int32_t) {}
  virtual void Reserved6() {}
  virtual void OnIncomingCall(ICallControl* call, const char* /*remoteName*/, const char* /*remoteUser*/,
                              const char* /*remoteHost*/, const char* /*calledUser*/, int32_t /*answerAfter*/) {
    ReleaseControl(call);
  }
  virtual void Reserved8(IControl* control) { ReleaseControl(control); }
  virtual void OnMessageReceived(const char* /*sender*/, const char* /*recipient*/, const char* /*contentType*/,
                                 int32_t /*length*/, const uint8_t* /*data*/) {}
  virtual void OnSubscriptionRequest(ISubsControl* subscription, const char*, const char*, const char*) {
    ReleaseControl(subscription);
  }
  virtual void OnSubscriptionTerminated(ISubsControl* subscription, const char* /*reason*/) {
    ReleaseControl(subscription);
  }
  virtual void OnMessagesWaiting(bool, int32_t, int32_t, int32_t, int32_t, const char*) {}
  virtual void OnServerForwarding(int32_t, const char*, int32_t) {}
  virtual void Reserved14() {}
  virtual void Reserved15() {}
  virtual void OnSipHeaders(const qtx_sip_header* /*headers*/) {}
  virtual void OnPublicationSucceeded() {}
  virtual void OnPublicationRetrying() {}
  virtual void OnPublicationFailed() {}
  // A chat nobody takes is rejected and its control released: kept, it would stay
  // registered and the peer would wait for an answer that never comes.
  virtual void OnChatSessionRequest(IChatSessionControl* chat, const char*, const char*, const char*, int32_t) {
    if (chat != nullptr) {
      chat->Reject();
      chat->Release();
    }
  }
  // The transfer's id and values as callback slot 110 gives them, less the user and contact ids.
  virtual void OnFileTransferRequest(qtx_id /*transfer*/, const char*, const char*, const char*, int32_t,
                                     const char* /*fileName*/, int64_t /*size*/, const char* /*contentType*/,
                                     const char*, const char*, int32_t, const char*, int32_t, int64_t, int64_t) {}
  virtual void OnSmsReceived(int32_t, const char*, const char*) {}
};

class IPeerHandler : public IHandler {
 public:
  virtual void OnTerminated(int32_t, const char*) {}
  virtual void OnStatus(int32_t /*status*/, const char* /*note*/) {}
  virtual void OnIsComposing(const char*, const char*, int32_t) {}
  virtual void OnMessageReceived(const char* /*sender*/, const char* /*recipient*/, const char* /*contentType*/,
                                 int32_t /*length*/, const uint8_t* /*data*/) {}
  virtual void OnMessageSent(int32_t /*length*/, const void* /*body*/) {}
  virtual void OnMessageFailed(int32_t /*length*/, const void* /*body*/, int32_t /*code*/) {}
  virtual void OnDialogStatus(IRemoteCall* call, const qtx_peer_dialog_status* /*status*/) { ReleaseControl(call); }
  virtual void OnChatAcceptTypes(const char* const* /*types*/) {}
  virtual void OnFileTransferRequest(qtx_id /*transfer*/, const char*, const char*, const char*, int32_t,
                                     const char* /*fileName*/, int64_t /*size*/, const char* /*contentType*/,
                                     const char*, const char*, int32_t, const char*, int32_t, int64_t, int64_t) {}
  // As IUserHandler::OnChatSessionRequest: an untaken chat is rejected and released.
  virtual void OnChatSessionRequest(IChatSessionControl* chat, int32_t) {
    if (chat != nullptr) {
      chat->Reject();
      chat->Release();
    }
  }
};

class IMessageHandler : public IHandler {
 public:
  virtual void OnSent(int32_t /*length*/, const void* /*body*/) {}
  virtual void OnFailed(int32_t /*length*/, const void* /*body*/, int32_t /*code*/) {}
  virtual void OnSmsAccepted() {}
  virtual void OnSmsDelivered(int32_t, const char*) {}
  virtual void OnSmsFailed(int32_t, int32_t) {}
};

class IConferenceHandler : public IHandler {
 public:
  virtual void OnCallLeft(ICallControl* /*call*/) {}
};

class ISTUNHandler : public IHandler {
 public:
  virtual void OnNetworkDiscovered(int32_t /*networkType*/) {}
};

class ISoundHandler : public IHandler {
 public:
  virtual void OnPlaybackFinished() {}
  virtual void OnLoadCompleted(int64_t /*result*/, int32_t /*error*/) {}
};

class IRecordHandler : public IHandler {
 public:
  virtual void OnRecordingFinished() {}
  virtual void OnLevel(double /*level*/) {}
};

class IProbeHandler : public IHandler {
 public:
  virtual void OnError(int32_t, int32_t /*code*/) {}
  virtual void OnState(int32_t) {}
  virtual void OnSuccess(int32_t) {}
  virtual void OnFailed(int32_t /*code*/) {}
};

class IFileTransferHandler : public IHandler {
 public:
  virtual void OnAccepted(qtx_id) {}
  virtual void OnRejected(qtx_id) {}
  // Engine threads. The default writes nothing, so the engine ends the transfer.
  virtual void OnWrite(uint64_t /*position*/, uint64_t /*length*/, const void* /*data*/, uint64_t* /*written*/) {}
  virtual void OnRead(uint64_t /*position*/, uint64_t /*length*/, void* /*buffer*/, uint64_t* /*delivered*/) {}
  virtual void OnError(int32_t) {}
  virtual void OnCompleted(qtx_id) {}
  virtual void OnProgress(int64_t, int64_t, int32_t, int64_t, int64_t) {}
};

class IChatSessionHandler : public IHandler {
 public:
  virtual void OnAccepted() {}
  virtual void OnRejected(int32_t) {}
  virtual void OnError(int32_t) {}
  virtual void OnAcceptTypes(const char* const* /*types*/) {}
  virtual void OnMessageReceived(IPeerControl*, const char*, const char*, const char*, const char*, int32_t,
                                 const char*, const char*, int32_t) {}
  virtual void OnMessageSent(IPeerControl*, const char* /*contentType*/, int32_t /*length*/, const void* /*body*/) {}
  virtual void OnMessageFailed(IPeerControl*, const char* /*contentType*/, int32_t /*length*/, const void* /*body*/,
                               int32_t /*code*/) {}
  virtual void OnIsComposing(IPeerControl*, const char*, const char*, const char*, int32_t) {}
  virtual void OnEnded() {}
};

class IFetchHandler : public IHandler {
 public:
  virtual void OnProgress(int32_t, int32_t) {}
  virtual void OnHeader(const char*, const char*) {}
  virtual void OnBody(const char* /*contentType*/, const void* /*data*/, size_t /*length*/) {}
  virtual void OnComplete(int32_t, int32_t) {}
};

// The transcription service's own events (callback slots 147 to 154).
class INarvioServiceHandler : public IHandler {
 public:
  virtual void OnStateUpdated(const NarvioServiceStateInfo& /*state*/) {}
  virtual void OnEventState(int32_t /*kind*/, const NarvioEventStateInfo& /*state*/) {}
  virtual void OnCallSummary(qtx_id /*request*/, const NarvioCallSummaryInfo& /*summary*/) {}
  virtual void OnProfile(qtx_id /*request*/, const NarvioProfileInfo& /*profile*/) {}
  virtual void OnTranscriptLanguages(qtx_id /*request*/, const NarvioTranscriptLanguagesInfo& /*languages*/) {}
};

class INarvioRequestHandler : public IHandler {
 public:
  virtual void OnStateUpdated(const NarvioRequestResultInfo& /*state*/) {}
};

class INarvioContactHandler : public IHandler {
 public:
  // Both records point into the engine's event: valid during the call only.
  virtual void OnContactsList(qtx_id /*request*/, const NarvioContactSearchInfo& /*criteria*/,
                              const NarvioContactsListInfo& /*list*/) {}
};

// Called by the Narvio call control and its recording upload, not by a route.
class INarvioCallHandler : public IHandler {
 public:
  virtual void OnCreated() {}
  virtual void OnCreateFailed(int64_t /*value*/, const char* /*text*/) {}
  virtual void OnRecordingResult(int64_t /*error*/, const char* /*text*/) {}
};

}  // namespace XWrapperImp
