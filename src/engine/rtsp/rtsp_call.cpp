// The RTSP call (rtsp_call.h).
#include "engine/rtsp/rtsp_call.h"

#include <ostream>

#include "engine/call/call_manager.h"
#include "engine/call/user.h"
#include "engine/core/error_msg.h"
#include "engine/core/sip_events.h"
#include "engine/net/network_helper.h"
#include "engine/rtsp/rtsp_error_reports.h"
#include "engine/rtsp/rtsp_lookup.h"
#include "engine/rtsp/rtsp_manager.h"
#include "engine/rtsp/rtsp_media.h"
#include "engine/rtsp/rtsp_sdp.h"
#include "engine/rtsp/rtsp_transport_header.h"
#include "sip/base/BaseException.h"
#include "utils/base/logger.h"
#include "utils/base/timer_queue.h"

namespace qtx {
namespace {

#define CALL_LOG(level, expr) QTX_LOG("WRAPPER", utils::logger::level, expr)

// Numbered local errors of the engine's error table.
constexpr int kLocalNoCodec = 2;        // "Can't find matching codec in SDP"
constexpr int kLocalRequest = 12;       // "Failed to generate request"
constexpr int kLocalTimedOut = 13;      // "Request timed out"
constexpr int kLocalHangup = 22;        // "Normal local hang up"
constexpr int kLocalBadSdp = 28;        // "Unparsable SDP"
constexpr int kLocalMediaStreams = 29;  // "Failed to create media streams"

bool EqualsNoCase(const sip::Data& text, const char* word) { return text.lowercased() == sip::Data(word); }

int CodecIdOf(const RtspMedia& media) {
  const auto& selected = media.Selected();
  return selected && selected->profile ? selected->profile->CodecId() : -1;
}

}  // namespace

RtspCall::RtspCall(RtspManager* manager, std::shared_ptr<User> user, int32_t direction,
                   std::shared_ptr<RtspClient> client)
    : Call2(PROTO_RTSP, std::move(user), direction), manager_(manager), client_(std::move(client)) {
  utils::TimerQueue::NewOwnerId(timerOwner_);
  scheduler_ = [](std::function<void()> task, uint64_t owner, uint64_t delayMs) {
    utils::TimerQueue::GetInstance().Schedule(task, owner, delayMs);
  };
  CALL_LOG(kDebug, "RtspCall " << GetCallId());
  if (client_) client_->SetHandler(this);
  std::lock_guard lock(mutex_);
  SetState(kIdle);
}

RtspCall::~RtspCall() {
  CALL_LOG(kDebug, "~RtspCall " << GetCallId());
  utils::TimerQueue::ReleaseOwner(&timerOwner_);
  // A reply being handed to this call finishes first; none starts afterwards.
  if (client_) client_->SetHandler(nullptr);
  video_.reset();
  audio_.reset();
  client_.reset();
}

std::ostream& operator<<(std::ostream& out, const RtspCall& call) {
  return out << "RtspCall callId= " << call.GetCallId() << " state= " << static_cast<int>(call.state_)
             << " url= " << call.url_.GetSource();
}

RtspCall::State RtspCall::GetState() {
  std::lock_guard lock(mutex_);
  return state_;
}

void RtspCall::SetKeepAliveScheduler(KeepAliveScheduler scheduler) {
  std::lock_guard lock(mutex_);
  scheduler_ = std::move(scheduler);
}

std::shared_ptr<RtspClient> RtspCall::Client() {
  std::lock_guard lock(mutex_);
  return client_;
}
std::shared_ptr<RtspAudioMedia> RtspCall::AudioMedia() {
  std::lock_guard lock(mutex_);
  return audio_;
}
std::shared_ptr<RtspVideoMedia> RtspCall::VideoMedia() {
  std::lock_guard lock(mutex_);
  return video_;
}

void RtspCall::SetState(State state) {
  CALL_LOG(kDebug, "State " << static_cast<int>(state_) << " -> " << static_cast<int>(state));
  state_ = state;
}

int RtspCall::LocalError(int number, const char* function) {
  return ReportRtspLocal(number, kOwnerCall, static_cast<std::intptr_t>(GetCallId()), __FILE__, __LINE__, function);
}

// ---- refused and plain operations ----

int RtspCall::Ring() {
  CALL_LOG(kError, "Ring " << GetCallId());
  return -2;
}
int RtspCall::Hold() {
  CALL_LOG(kError, "Hold " << GetCallId());
  return -2;
}
int RtspCall::Unhold() {
  CALL_LOG(kError, "Unhold " << GetCallId());
  return -2;
}
int RtspCall::SendDTMF(int32_t digit) {
  CALL_LOG(kError, "SendDTMF " << GetCallId() << ", " << digit);
  return -2;
}
int RtspCall::UnattendedTransfer(const char* target) {
  CALL_LOG(kError, "UnattendedTransfer " << GetCallId() << " -> " << (target != nullptr ? target : ""));
  return -2;
}
int RtspCall::AttendedTransfer(const std::shared_ptr<Call>& other) {
  CALL_LOG(kError, "AttendedTransfer " << GetCallId() << " -> " << (other ? other->GetCallId() : 0));
  return -2;
}
int RtspCall::TransferAccept(qtx_id&) {
  CALL_LOG(kError, "TransferAccept " << GetCallId());
  return -2;
}
int RtspCall::TransferReject() {
  CALL_LOG(kError, "TransferReject " << GetCallId());
  return -2;
}

int RtspCall::Accept() {
  CALL_LOG(kError, "Accept " << GetCallId());
  return Call::Accept();
}

int RtspCall::AddMedia(const std::shared_ptr<Media>&) {
  CALL_LOG(kDebug, "AddMedia " << GetCallId());
  return 0;
}

std::shared_ptr<Media> RtspCall::GetMedia() {
  std::lock_guard lock(mutex_);
  return audio_;
}

int RtspCall::SetMixType(audio::eStreamMixType_tag type) {
  const int result = Call::SetMixType(type);
  if (result != 0) return result;
  std::lock_guard lock(mutex_);
  if (audio_ && audio_->Stream()) audio_->Stream()->SetMixType(GetMixType());
  return 0;
}

void RtspCall::OnMixerChanged() {
  std::lock_guard lock(mutex_);
  if (audio_) audio_->SetStreamMixer(GetStreamMixer().get());
}

int RtspCall::StartRecording() {
  {
    std::lock_guard lock(mutex_);
    // Without a stream nothing would reach the file while the recording reports itself started.
    if (!audio_ || !audio_->Stream()) {
      CALL_LOG(kError, "StartRecording: no audio stream, callId= " << GetCallId());
      return -2;
    }
  }
  return Call::StartRecording();
}

// Called with the recording mutex held (never the other way round: this call takes no
// recording operation under its own mutex).
void RtspCall::onRecordingStarted() {
  CALL_LOG(kDebug, "onRecordingStarted: callId= " << GetCallId());
  std::lock_guard lock(mutex_);
  if (audio_ && audio_->Stream()) audio_->Stream()->SetRecordingSink(GetRecorder().get(), GetRecordingType());
}

void RtspCall::onRecordingStopped() {
  std::lock_guard lock(mutex_);
  if (audio_ && audio_->Stream()) audio_->Stream()->UnsetRecordingSink();
}

// ---- dialling ----

int RtspCall::Dial(const char* destination) {
  const sip::Data dest(destination != nullptr ? destination : "");
  CALL_LOG(kDebug, "Dial " << GetCallId() << ", " << dest);
  std::unique_lock lock(mutex_);
  if (state_ != kIdle) {
    CALL_LOG(kError, "Invalid state " << static_cast<int>(state_));
    return -2;
  }
  SetRemoteUser(dest);
  try {
    url_ = RtspUrl(GetRemoteUser(), GetUser()->GetRealm());
  } catch (const RtspUrl::ParseException& e) {
    CALL_LOG(kError, "Dial: invalid dest " << dest);
    CALL_LOG(kError, "RtspUrl::ParseException: " << e);
    return -2;
  }
  CALL_LOG(kDebug, "Dial: " << url_.ToString());
  if (!audio_ && !video_) {
    const int created = CreateMedia();
    if (created != 0) return created;
  }
  EnsureClient();
  // The first request starts the client's thread under its handler lock, which the thread's
  // callbacks hold while they take this call's mutex: queued without the call's mutex. The
  // state moves first, so that a reply arriving at once finds the call in Options.
  std::shared_ptr<RtspClient> client = client_;
  const RtspUrl url = url_;
  SetState(kOptions);
  lock.unlock();
  const int queued = client->Options(url);
  lock.lock();
  if (queued != 0) {
    if (state_ == kOptions) SetState(kIdle);
    return queued;
  }
  // The call's events wait for this one in the call's gate, whatever a fast reply posted.
  PostEvent(new CCallCreate(GetUserId(), GetCallId(), url.ToString().c_str()));
  return 0;
}

int RtspCall::CreateMedia() {
  if (!HasCodecList()) {
    CALL_LOG(kError, "User has no codecs set");
    return -2;
  }
  const int collision = static_cast<int>(GetRtpCollisionState());
  audio_ =
      std::make_shared<RtspAudioMedia>(&GetPendingEvents(), GetCallId(), GetCodecList().get(), GetStreamMixer().get());
  audio_->SetCollisionState(collision);
  if (IsLocalMuteRequested()) MuteLocal(true);
  if (IsRemoteMuteRequested()) MuteRemote(true);
  qtx_slot videoCallback = nullptr;
  if (manager_ != nullptr && manager_->Objects() != nullptr) videoCallback = manager_->Objects()->GetVideoCallback();
  video_ = std::make_shared<RtspVideoMedia>(&GetPendingEvents(), GetCallId(), GetCodecList().get(), videoCallback);
  video_->SetCollisionState(collision);
  const bool any = (audio_->Codecs() != nullptr && !audio_->Codecs()->Profiles().empty()) ||
                   (video_->Codecs() != nullptr && !video_->Codecs()->Profiles().empty());
  if (any) return 0;
  CALL_LOG(kError, "RTSP media finds no compatible codecs in user's codec list");
  return -2;
}

void RtspCall::EnsureClient() {
  if (client_) return;
  client_ = std::make_shared<RtspClient>(this);
  client_->SetUsername(GetUser()->GetName());
  client_->SetPassword(GetUser()->GetPassword());
}

// ---- replies ----

void RtspCall::OnSuccess(RtspClient*, const RtspMessage& reply) {
  std::lock_guard lock(mutex_);
  switch (state_) {
    case kOptions: {
      const rtsp::PublicHeader* methods = reply.GetPublic();
      if (methods == nullptr) {
        CALL_LOG(kError, "Server does not include Public methods in OPTIONS (continuing anyway)");
      } else if ((methods->GetMethods() & kRtspDescribe) == 0) {
        CALL_LOG(kError, "Server does not seem to support DESCRIBE (continuing anyway)");
      }
      if (client_->Describe(url_) == 0) {
        SetState(kDescribe);
      } else {
        Fail(LocalError(kLocalRequest, "OnSuccess"));
      }
      break;
    }
    case kDescribe: HandleDescribe(reply); break;
    case kSetupAudio:
      PostEvent(new CCallAccepted(GetCallId(), CodecIdOf(*audio_), 1));
      if (VideoStarted()) {
        if (SetupMedia(*video_) == 0) SetState(kSetupVideo);
      } else if (Play(*audio_)) {
        SetState(kPlayAudio);
      }
      break;
    case kSetupVideo:
      if (AudioStarted()) {
        if (Play(*audio_)) SetState(kPlayAudio);
      } else if (VideoStarted()) {
        PostEvent(new CCallAccepted(GetCallId(), CodecIdOf(*video_), 1));
        if (Play(*video_)) SetState(kPlayVideo);
      }
      break;
    case kPlayAudio:
      if (VideoStarted()) {
        if (Play(*video_)) SetState(kPlayVideo);
      } else {
        SetState(kPlaying);
        ScheduleKeepAlive();
      }
      break;
    case kPlayVideo:
    case kKeepAlive:
      SetState(kPlaying);
      ScheduleKeepAlive();
      break;
    case kTearingDown:
      SetState(kClosed);
      client_->Stop();
      PostEvent(new CCallHangup(GetCallId(), LocalError(kLocalHangup, "OnSuccess")));
      if (manager_ != nullptr && manager_->Objects() != nullptr) manager_->Objects()->RemoveCallLater(GetCallId());
      break;
    case kClosePending: Teardown(); break;
    default:
      CALL_LOG(kError, "Unhandled state " << static_cast<int>(state_));
      Close(kLocalHangup);
      break;
  }
}

void RtspCall::OnFailure(RtspClient*, const RtspMessage& reply) {
  std::lock_guard lock(mutex_);
  if (state_ == kClosed) return;
  // RFC 2326 §11.3.10 (460): the server controls the presentation only as a whole (GStreamer's
  // server does for every shared mount): one PLAY of the aggregate URL plays every medium.
  if ((state_ == kPlayAudio || state_ == kPlayVideo) && reply.GetStatusCode() == 460 && !aggregate_) {
    aggregate_ = true;
    CALL_LOG(kDebug, "PLAY of the aggregate " << baseUrl_);
    const RtspMedia& first = AudioStarted() ? static_cast<RtspMedia&>(*audio_) : static_cast<RtspMedia&>(*video_);
    const sip::Data range = first.Selected() ? first.Selected()->range : sip::Data();
    if (OnServer(baseUrl_) && client_->Play(baseUrl_, range) == 0) {
      SetState(kPlayVideo);  // its reply ends the sequence
      return;
    }
  }
  Fail(ReportRtspResponse(reply, kOwnerCall, static_cast<std::intptr_t>(GetCallId()), __FILE__, __LINE__, "OnFailure"));
}

void RtspCall::OnTimeout(RtspClient*) {
  std::lock_guard lock(mutex_);
  if (state_ == kClosed) return;
  Fail(LocalError(kLocalTimedOut, "OnTimeout"));
}

void RtspCall::OnLocalFailure(RtspClient*, int curlCode, const char* text) {
  std::lock_guard lock(mutex_);
  CALL_LOG(kDebug, "OnLocalFailure " << GetCallId() << " reason= " << curlCode << ", " << (text ? text : ""));
  if (state_ == kClosed) return;
  Fail(ReportCurlError(curlCode, kOwnerCall, static_cast<std::intptr_t>(GetCallId()), __FILE__, __LINE__,
                       "OnLocalFailure"));
}

void RtspCall::HandleDescribe(const RtspMessage& reply) {
  const rtsp::IntegerHeader* length = reply.GetContentLength();
  const rtsp::MimeHeader* type = reply.GetContentType();
  if (length == nullptr || length->GetValue() <= 0 || type == nullptr ||
      !EqualsNoCase(type->GetType(), "application") || !EqualsNoCase(type->GetSubtype(), "sdp")) {
    CALL_LOG(kError, "No SDP in response");
    Fail(LocalError(kLocalBadSdp, "HandleDescribe"));
    return;
  }
  // RFC 2326 appendix C.1.1: Content-Base, else Content-Location, else the request URL.
  if (const rtsp::UrlHeader* base = reply.GetContentBase()) {
    baseUrl_ = base->GetUrl();
  } else if (const rtsp::UrlHeader* location = reply.GetContentLocation()) {
    baseUrl_ = location->GetUrl();
  } else {
    baseUrl_ = url_;
  }
  try {
    RtspSdp description(reply.GetBody());
    description.Parse();
    bool selected = false;
    if (audio_ && audio_->SelectMedium(baseUrl_, description)) {
      selected = true;
      PostEvent(new CCallCodecInfo(GetCallId(), CodecIdOf(*audio_), false));
    }
    if (video_ && video_->SelectMedium(baseUrl_, description)) selected = true;
    if (!selected) {
      CALL_LOG(kError, "Could not select media");
      Fail(LocalError(kLocalNoCodec, "HandleDescribe"));
      return;
    }
    const bool audioStarted = audio_ && audio_->Selected() && audio_->Start();
    const bool videoStarted = video_ && video_->Selected() && video_->Start();
    if (!audioStarted && !videoStarted) {
      CALL_LOG(kError, "Could not start any media stream");
      Fail(LocalError(kLocalMediaStreams, "HandleDescribe"));
      return;
    }
    RtspMedia& first = audioStarted ? static_cast<RtspMedia&>(*audio_) : static_cast<RtspMedia&>(*video_);
    if (SetupMedia(first) == 0) SetState(audioStarted ? kSetupAudio : kSetupVideo);
  } catch (const sip::BaseException& e) {
    CALL_LOG(kError, "Parsing the SDP: " << e);
    Fail(LocalError(kLocalBadSdp, "HandleDescribe"));
  }
}

bool RtspCall::AudioStarted() const { return audio_ && audio_->Selected() && audio_->Stream(); }
bool RtspCall::VideoStarted() const { return video_ && video_->Selected() && video_->Stream() != nullptr; }

bool RtspCall::OnServer(const RtspUrl& url) {
  if (url.GetHost().lowercased() == url_.GetHost().lowercased() && url.GetPort() == url_.GetPort()) return true;
  CALL_LOG(kError, "Control URL leaves the server: " << url.ToString());
  return false;
}

int RtspCall::SetupMedia(RtspMedia& media) {
  CALL_LOG(kDebug, "SetupMedia type= " << media.GetType() << " SDP name= "
                                       << (media.Selected() ? media.Selected()->mediaName : sip::Data()));
  if (!OnServer(media.ControlUrl())) {
    Fail(LocalError(kLocalRequest, "SetupMedia"));
    return -2;
  }
  rtsp::TransportSpec spec;
  spec.lowerTransport = rtsp::kUdp;
  spec.hasClientPort = true;
  spec.clientPort.from = NetworkHelper::GetPort(media.LocalAddress());
  spec.clientPort.to = spec.clientPort.from + 1;
  rtsp::TransportHeader transport;
  transport.Append(spec);
  CALL_LOG(kDebug, "Transport: " << transport);
  CALL_LOG(kDebug, "Control: " << media.ControlUrl());
  const int result = client_->Setup(media.ControlUrl(), transport);
  if (result != 0) {
    CALL_LOG(kError, "Failed to generate SETUP request");
    Fail(LocalError(kLocalRequest, "SetupMedia"));
    return result;
  }
  return 0;
}

bool RtspCall::Play(RtspMedia& media) {
  const sip::Data range = media.Selected() ? media.Selected()->range : sip::Data();
  return client_->Play(media.ControlUrl(), range) == 0;
}

// ---- keep-alive and ending ----

void RtspCall::ScheduleKeepAlive() {
  // The task holds the call weakly: one already running when the call goes finds nothing.
  std::weak_ptr<RtspCall> weak = weak_from_this();
  scheduler_(
      [weak] {
        if (auto self = weak.lock()) self->KeepAlive();
      },
      timerOwner_, kKeepAliveMs);
}

void RtspCall::KeepAlive() {
  std::lock_guard lock(mutex_);
  if (state_ != kPlaying) return;
  if (client_->Options(url_) == 0) {
    SetState(kKeepAlive);
  } else {
    CALL_LOG(kError, "Failed to send OPTIONS (idle keep alive)");
  }
}

int RtspCall::Hangup(int32_t, int32_t) {
  CALL_LOG(kDebug, "Hangup " << GetCallId());
  std::lock_guard lock(mutex_);
  if (state_ != kClosed) Close(kLocalHangup);
  return 0;
}

void RtspCall::Close(int reason) {
  CALL_LOG(kDebug, "Close " << GetCallId() << ", " << reason);
  switch (state_) {
    case kSetupAudio:
    case kSetupVideo:
    case kPlayAudio:
    case kPlayVideo:
    case kKeepAlive: SetState(kClosePending); break;
    case kTearingDown:
    case kClosePending:
    case kClosed: break;
    case kPlaying: Teardown(); break;
    default:
      SetState(kClosed);
      if (client_) client_->Stop();
      PostEvent(new CCallHangup(GetCallId(), LocalError(reason, "Close")));
      if (manager_ != nullptr && manager_->Objects() != nullptr) manager_->Objects()->RemoveCallLater(GetCallId());
      break;
  }
}

void RtspCall::Teardown() {
  if (audio_) audio_->Stop();
  if (video_) video_->Stop();
  if (client_->Teardown(url_) != 0) {
    Fail(LocalError(kLocalRequest, "Teardown"));
    return;
  }
  SetState(kTearingDown);
}

void RtspCall::Fail(int code) {
  CALL_LOG(kDebug, "Fail " << GetCallId() << ", " << code);
  SetState(kClosed);
  if (client_) client_->Stop();
  PostEvent(new CCallFailure(GetCallId(), code));
  if (manager_ != nullptr && manager_->Objects() != nullptr) manager_->Objects()->RemoveCallLater(GetCallId());
}

}  // namespace qtx
