// The call's media, security and video events: ZRTP results, the channels' security levels
// and network figures, and the call's video (the two video switches, the streams on the local
// video server and the frames between the camera, the engine and the incoming stream).
// Everything runs on the application thread except the two frame paths (OnVideoFrame on the
// engine's frame thread, OnVideoFrame from the camera on the capture task's): they read the incoming stream and
// the engine video handle under videoMutex, and a stream they use stays alive until its frame
// has passed, whatever the application thread does meanwhile.
#include "app/call/Call.h"
#include "app/call/CallPhone.h"
#include "app/features/PhoneServices.h"
#include "app/framework/APIProviderManager.h"
#include "app/framework/AppLog.h"
#include "app/glue/GlueFunctions.h"
#include "app/media/VideoOptions.h"
#include "app/media/VideoServer.h"

namespace {

constexpr char kSource[] = "CallMediaEvents.cpp";
// The history event of a video stream that started: 1 outgoing, 2 incoming.
constexpr uint32_t kVideoStartedHistory = 0x10003700;

}  // namespace

void CCall::FireVideoEvent(const char16_t* text, std::vector<CVariant> more) {
  // A call being destroyed (its streams stop then) is not announced: the event's reference
  // to it would free it a second time.
  if (GetRefCount() == 0) return;
  std::vector<CVariant> arguments{CVariant(text), CVariant(this)};
  for (CVariant& v : more) arguments.push_back(std::move(v));
  CAPIProviderManager::GetInstance().FireCallback(eAPICallbackVideoStream, arguments);
}

void CCall::FirePhoneCallEvent(const char16_t* text) {
  if (ICallPhone* phone = Phone()) phone->FireCallEvent(this, text);
}

void CCall::OnZrtpFailed(int32_t result) {
  Log(eLogLevelDebug, Concat(u"ZRTP failed: ", static_cast<uint32_t>(result)));
  error->SetFromEngineError(static_cast<unsigned>(result));
  FirePhoneCallEvent(u"zrtp_failed");
  error->Clear();
}

void CCall::OnZrtpSuccess(const char* zid, int32_t knownPeer, int32_t cacheMismatch, int32_t peerKnowsUs,
                          int32_t sasEncoding, const char* sas, int32_t hash, int32_t cipher, int32_t authTag,
                          int32_t keyAgreement) {
  if (!IsPhoneFeatureEnabled(GetPhone(), u"zrtp")) return;
  auto result = std::make_unique<CZRTPCallSuccess>(
      callControl.get(), UTF8ToU16(zid != nullptr ? zid : ""), knownPeer, cacheMismatch, peerKnowsUs, sasEncoding,
      UTF8ToU16(sas != nullptr ? sas : ""), hash, cipher, authTag, keyAgreement);
  if (zrtpResult) {
    zrtpResult->Retire();
    if (retiredZrtpResults.size() >= kRetiredZrtpResults) retiredZrtpResults.erase(retiredZrtpResults.begin());
    retiredZrtpResults.push_back(std::move(zrtpResult));
  }
  zrtpResult = std::move(result);
  FirePhoneCallEvent(u"zrtp_success");
}

void CCall::OnSecurityLevel(int32_t channel, int32_t level) {
  (channel != 0 ? videoChannel : audioChannel).SetSecurityLevel(level);
  FirePhoneCallEvent(u"new_security_level");
}

void CCall::OnZrtpSecondaryError(int32_t channel, int32_t cause) {
  Log(eLogLevelDebug, Concat(u"ZRTP error on call channel (", channel, u"). Cause code: ", cause));
}

void CCall::OnNetworkQualityLevel(int32_t channel, int32_t level) {
  if (channel != 0 && channel != 1) return;
  (channel == 1 ? videoChannel : audioChannel).GetNetworkStat().SetQualityLevel(level);
  FirePhoneCallEvent(channel == 1 ? u"netVideoStat" : u"netAudioStat");
}

void CCall::OnNetworkStatistics(int32_t channel, const uint64_t* c, int32_t lossPerMille, int32_t jitterMs) {
  if ((channel != 0 && channel != 1) || c == nullptr) return;
  auto v = [c](int i) { return static_cast<int64_t>(c[i]); };
  (channel == 1 ? videoChannel : audioChannel)
      .GetNetworkStat()
      .SetStatistics(v(0), v(1), v(2), v(3), v(4), v(5), v(6), v(7), v(8), v(9), lossPerMille, jitterMs);
  FirePhoneCallEvent(channel == 1 ? u"netVideoStat" : u"netAudioStat");
}

void CCall::OnVideoOffered() {
  Log(eLogLevelDebug, u"video offered callback.");
  ICallPhone* phone = Phone();
  const CVideoOptions* options = phone != nullptr ? phone->GetVideoOptions() : nullptr;
  if (options != nullptr && options->GetAlwaysAcceptVideo()) {
    EnableVideoIncoming(true);
    EnableVideoOutgoing(true);
    return;
  }
  if (callControl) callControl->EnableVideo(incomingVideoRequest || outgoingVideoRequest);
  if (incomingVideoRequest) return;
  // The user decides through the video switches.
  isVideoOffered = true;
  FireVideoEvent(u"offered");
}

void CCall::OnVideoStarted(qtx_id video, int32_t /*value*/) {
  Log(eLogLevelDebug, u"video started.");
  {
    const std::lock_guard<std::mutex> lock(videoMutex);
    videoHandle = video;
  }
  if (outgoingVideoRequest) StartOutgoingVideo();
  if (callControl) callControl->SetVideoFrameIYUVCbk(this);
  videoStarted = true;
}

void CCall::OnVideoStopped(qtx_id /*video*/) {
  Log(eLogLevelDebug, u"video stopped.");
  if (callControl) callControl->SetVideoFrameIYUVCbk(nullptr);
  StopOutgoingVideo();
  StopIncomingVideo();
  const std::lock_guard<std::mutex> lock(videoMutex);
  videoHandle = 0;
}

// The glue's three integers are the direction (0 the peer's video), the width and the height.
void CCall::OnVideoFormat(int32_t direction, int32_t width, int32_t height, int32_t frameRate) {
  Log(eLogLevelDebug, Concat(u"video format: w=", width, u" h=", height, u" fps=", frameRate));
  if (direction != 0) return;  // only the peer's video concerns the incoming stream
  VideoFormat format;
  format.width = width;
  format.height = height;
  format.fps = frameRate;
  if (incomingVideoStream) {
    if (format.SameAs(receivedVideoFormat)) return;
    receivedVideoFormat = format;
    FireVideoEvent(u"resolution_changed",
                   {CVariant(StreamURL(incomingViewer)), CVariant(width), CVariant(height)});
    return;
  }
  if (!incomingVideoRequest) return;
  receivedVideoFormat = format;
  StartIncomingVideo();
}

void CCall::OnVideoFrame(int32_t width, int32_t height, const uint8_t* y, const uint8_t* u, const uint8_t* v,
                         int32_t yStride, int32_t uStride, int32_t vStride) {
  TRefCountPtr<CVideoIncomingStream> stream;
  {
    const std::lock_guard<std::mutex> lock(videoMutex);
    stream = incomingVideoStream;
  }
  // The copy keeps the stream alive while this frame passes, even when the application
  // thread stops the video meanwhile.
  IVideoDrawIncomingFrame* draw = stream ? stream->GetDrawIncomingFrame() : nullptr;
  if (draw == nullptr) return;
  draw->DrawFrame(width, height, y, u, v, yStride, uStride, vStride);
}

void CCall::OnVideoFrame(int /*width*/, int /*height*/, const uint8_t* data, uint64_t size) {
  qtx_id handle = 0;
  {
    const std::lock_guard<std::mutex> lock(videoMutex);
    handle = videoHandle;
  }
  if (handle == 0 || size > static_cast<uint64_t>(INT32_MAX)) return;  // the engine's video has stopped
  XWrapperImp::VideoSendFrame(reinterpret_cast<void*>(static_cast<uintptr_t>(handle)), data,
                              static_cast<int32_t>(size));
}

void CCall::OnVideoFormat(const VideoFormat& format) {
  // The camera's new size and rate reach the engine's encoder before its first frame.
  qtx_id handle = 0;
  {
    const std::lock_guard<std::mutex> lock(videoMutex);
    handle = videoHandle;
  }
  if (handle == 0) return;
  XWrapperImp::VideoResetEncoder(reinterpret_cast<void*>(static_cast<uintptr_t>(handle)), format.width,
                                 format.height, static_cast<uint32_t>(format.bps), static_cast<float>(format.fps));
}

bool CCall::EnableVideoIncoming(bool on) {
  if (!callControl) return false;
  incomingVideoRequest = on;
  if (on) {
    if (videoHandle != 0) {
      callControl->SetVideoFrameIYUVCbk(this);
      StartIncomingVideo();
    }
  } else {
    callControl->SetVideoFrameIYUVCbk(nullptr);
    StopIncomingVideo();
  }
  callControl->EnableVideo(incomingVideoRequest || outgoingVideoRequest);
  return true;
}

bool CCall::EnableVideoOutgoing(bool on) {
  outgoingVideoRequest = on;
  if (on) {
    if (callControl) callControl->EnableVideo(true);
    if (videoHandle != 0) StartOutgoingVideo();
  } else {
    if (callControl) callControl->EnableVideo(incomingVideoRequest);
    StopOutgoingVideo();
  }
  return true;
}

CVideoServer* CCall::VideoServer() const {
  ICallPhone* phone = Phone();
  return phone != nullptr ? phone->GetVideoServer() : nullptr;
}

std::u16string CCall::StreamURL(int32_t viewer) const {
  CVideoServer* server = VideoServer();
  const uint32_t port = server != nullptr ? server->GetPort() : 0;
  return Concat(u"http://localhost:", port, u"/user=", viewer);
}

void CCall::StartOutgoingVideo() {
  CVideoServer* server = VideoServer();
  if (server == nullptr) {
    const std::u16string message =
        u"Failed to start call outgoing video stream because the video server is not available.";
    OutgoingVideoFailed(u"no_video_server", message);
    LogApp(kSource, __LINE__, eLogLevelError, message);
    return;
  }
  const CVideoOptions* options = Phone()->GetVideoOptions();
  const std::u16string camera = options != nullptr ? options->GetCameraDevice() : std::u16string();
  const VideoFormat format = options != nullptr ? options->GetCaptureFormat() : VideoFormat();
  try {
    TRefCountPtr<CVideoOutgoingStream> stream =
        server->GetOutgoingStream(camera, format, static_cast<ICaptureFrame*>(this), true);
    outgoingVideoStream = stream;
    outgoingViewer = stream->AddFrameRecord();
    const VideoFormat size = server->GetVideo()->GetCurrentFormat();
    outgoingFailure.clear();
    FireVideoEvent(u"outgoing_started",
                   {CVariant(StreamURL(outgoingViewer)), CVariant(size.width), CVariant(size.height)});
    if (ICallPhone* phone = Phone()) phone->AddCallHistory(this, kVideoStartedHistory, CVariant::FromLong(1));
  } catch (const CVideoStreamBase::InitializationException& e) {
    OutgoingVideoFailed(e.Cause().empty() ? u"camera_failed" : e.Cause(), e.GetMessage());
    LogApp(kSource, __LINE__, eLogLevelError, e.GetMessage());
  } catch (const CVideoStreamBase::RestartException& e) {
    OutgoingVideoFailed(e.Cause().empty() ? u"camera_failed" : e.Cause(), e.GetMessage());
    LogApp(kSource, __LINE__, eLogLevelError, e.GetMessage());
  } catch (const qtx::exception::Base& e) {  // any other failure of the stream's start
    OutgoingVideoFailed(u"camera_failed", e.GetMessage());
    LogApp(kSource, __LINE__, eLogLevelError, e.GetMessage());
  }
}

void CCall::OutgoingVideoFailed(const std::u16string& cause, const std::u16string& message) {
  // Once per failure: a restart of the video (each unhold) that fails the same way again says
  // nothing new.
  if (cause == outgoingFailure) return;
  outgoingFailure = cause;
  FireVideoEvent(u"outgoing_failed", {CVariant(cause), CVariant(message)});
}

void CCall::StartIncomingVideo() {
  CVideoServer* server = VideoServer();
  if (server == nullptr) {
    FireVideoEvent(u"incoming_failed");
    LogApp(kSource, __LINE__, eLogLevelError,
           u"Failed to start call incoming video stream because the video server is not available.");
    return;
  }
  try {
    TRefCountPtr<CVideoIncomingStream> stream = server->CreateIncomingStream(receivedVideoFormat);
    incomingViewer = stream->AddFrameRecord();
    {
      const std::lock_guard<std::mutex> lock(videoMutex);
      incomingVideoStream = stream;
    }
    FireVideoEvent(u"incoming_started", {CVariant(StreamURL(incomingViewer)), CVariant(receivedVideoFormat.width),
                                         CVariant(receivedVideoFormat.height)});
    if (ICallPhone* phone = Phone()) phone->AddCallHistory(this, kVideoStartedHistory, CVariant::FromLong(2));
  } catch (const qtx::exception::Base& e) {
    LogApp(kSource, __LINE__, eLogLevelError, e.GetMessage());
  }
}

void CCall::StopOutgoingVideo() {
  if (!outgoingVideoStream) return;
  if (CVideoServer* server = VideoServer()) server->RemoveIYUVFrameHandler();
  outgoingVideoStream->RemoveFrameRecord(outgoingViewer);
  outgoingVideoStream.Reset();
  FireVideoEvent(u"outgoing_stopped");
}

void CCall::StopIncomingVideo() {
  if (!incomingVideoStream) return;
  TRefCountPtr<CVideoIncomingStream> stream;
  {
    const std::lock_guard<std::mutex> lock(videoMutex);
    stream = incomingVideoStream;
    incomingVideoStream.Reset();
  }
  stream->RemoveFrameRecord(incomingViewer);
  // A frame in flight holds its own copy; the stream goes when the last frame has passed.
  stream.Reset();
  FireVideoEvent(u"incoming_stopped");
}
