// The RTSP call's media (rtsp_media.h).
#include "engine/rtsp/rtsp_media.h"

#include <cstring>
#include <vector>

#include "engine/net/network_helper.h"
#include "engine/rtp/rtp_port_manager.h"
#include "utils/base/logger.h"

namespace qtx {
namespace {

// Takes one medium of an RTSP call from the server's description to a running receiver.
// SelectMedium must succeed before Start, which builds a stream with the chosen profile, binds
// ports through BindLocal and starts it; Pause and Resume then work on that same stream. The audio
// and video classes share the port and URL handling of the base but end differently: audio drops
// its stream on Stop, while video stops it and keeps the object until destruction.
#define MEDIA_LOG(expr) QTX_LOG("WRAPPER", utils::logger::kDebug, expr)

constexpr int kMaxCollisions = 5;
constexpr int kVideoBitrate = 128000;

bool StartsWith(const sip::Data& text, const char* prefix) {
  const size_t n = std::strlen(prefix);
  // The size check comes first so that memcmp never reads past a text shorter than the prefix.
  return text.size() >= n && std::memcmp(text.data(), prefix, n) == 0;
}

}  // namespace

RtspMedia::RtspMedia(PendingEventList* events, int64_t callId)
    : events_(events), callId_(callId), codecs_(new CodecList()) {
  NetworkHelper::MakeAnyAddress(sip::V4, 0, local_);
}

RTPCollisionState RtspMedia::CollisionState(int state) {
  // Values 0 to 2 are cast as they are; negative ones and those from 3 up become Neg, so no number
  // outside the handled range reaches a stream.
  return state >= 3 || state < 0 ? Neg : static_cast<RTPCollisionState>(state);
}

// The base URL is stored and the old selection replaced before the match is known, so a failed
// call leaves no medium selected. GetType is virtual and decides which kind is looked for.
bool RtspMedia::SelectMedium(const RtspUrl& base, const RtspSdp& description) {
  baseUrl_ = base;
  selected_ = description.GetMedium(GetType(), codecs_.get());
  if (!selected_) return false;
  const sip::Data& control = selected_->control;
  if (StartsWith(control, "rtsp://") || StartsWith(control, "rtspu://")) {
    MEDIA_LOG("Control is an absolute URL");
    try {
      controlUrl_ = RtspUrl(control, sip::Data());
    } catch (const RtspUrl::ParseException& e) {
      MEDIA_LOG("Can't parse the control URL: " << e);
      MEDIA_LOG("Failed control URL: " << control);
      // A control URL that can't be parsed does not reject the medium: the base URL takes its
      // place and the method still returns true.
      controlUrl_ = baseUrl_;
    }
  } else {
    MEDIA_LOG("Control is a relative URL");
    try {
      controlUrl_ = RtspUrl(control, baseUrl_.ToString());
    } catch (const RtspUrl::ParseException& e) {
      MEDIA_LOG("Failed to process relative URL: " << e);
      MEDIA_LOG("Failed relative control URL: " << control);
      MEDIA_LOG("Failed base control URL: " << baseUrl_);
      controlUrl_ = baseUrl_;
    }
  }
  return true;
}

RtspMedia::~RtspMedia() {
  // Runs after the derived destructor has dropped its stream. The RTP socket was handed to that
  // stream and is not released here.
  if (rtcpSocket_ >= 0) RtpPortManager::GetInstance().ReleaseSocket(rtcpSocket_);
}

int RtspMedia::BindLocal(SocketAddress& wildcard) {
  NetworkHelper::MakeAnyAddress(NetworkHelper::haveInterface(sip::V4) ? sip::V4 : sip::V6, 0, wildcard);
  NetworkHelper::determineSourceAddress(local_, wildcard);
  RtpPortManager& ports = RtpPortManager::GetInstance();
  int socket = ports.GetAvailableSocket(local_);
  // The RTP socket alone is returned when binding failed, when the system picks the ports, or when
  // an RTCP port is already held from an earlier bind; going on in that last case would overwrite
  // its descriptor and leak the socket.
  if (socket < 0 || ports.PortBase() == 0 || rtcpSocket_ >= 0) return socket;
  // SETUP announces the next port for the medium's RTCP. The range hands out ports in order,
  // so unheld it became the other medium's RTP port, and the server's reports for this
  // medium went into that stream: held here while the medium lives. When another program
  // holds the next port, the port the range gave instead becomes the RTP port and the next
  // one above it is tried; the ones passed over are held until then, so the range does not
  // hand them out again. Ports the system chooses are not in order and are left alone.
  std::vector<int> passed;
  // Example: RTP got 5000 and 5001 is taken, so the range gives 5002. That is not 5000 + 1, so
  // 5000 goes into the passed list and 5002 becomes the RTP port. The next socket is 5003, which
  // is 5002 + 1: it is held for RTCP, the loop ends and 5000 is released.
  for (;;) {
    // A copy, because the call writes the port it found into the address, and local_ must keep the
    // RTP port for the comparison below.
    SocketAddress next = local_;
    const int rtcp = ports.GetAvailableSocket(next);
    if (rtcp < 0) break;  // the range ran out: the RTP port alone, as a full range gives
    if (NetworkHelper::GetPort(next) == NetworkHelper::GetPort(local_) + 1) {
      rtcpSocket_ = rtcp;
      break;
    }
    MEDIA_LOG("RTCP port " << NetworkHelper::GetPort(local_) + 1
                           << " taken: RTP moves to " << NetworkHelper::GetPort(next));
    passed.push_back(socket);
    socket = rtcp;
    local_ = next;
  }
  for (int& s : passed) ports.ReleaseSocket(s);
  return socket;
}

// ---- audio ----

RtspAudioMedia::RtspAudioMedia(PendingEventList* events, int64_t callId, CodecList* callCodecs,
                               audio::StreamMixer* mixer)
    : RtspMedia(events, callId), mixer_(mixer) {
  if (callCodecs == nullptr) return;
  for (const AutoPtr<CodecProfile>& p : callCodecs->Profiles()) {
    // Null profiles and those of other kinds are skipped; with a null call list codecs_ stays
    // empty.
    if (p && p->IsAudio()) codecs_->AddProfileCopy(p.get(), false);
  }
}

// Stop is virtual, but inside a destructor it resolves to this class's version, which drops the
// stream while the base's ports still exist.
RtspAudioMedia::~RtspAudioMedia() { Stop(); }

int RtspAudioMedia::Mute(int direction) { return stream_ ? stream_->Mute(direction) : -2; }

int RtspAudioMedia::Unmute(int direction) { return stream_ ? stream_->Unmute(direction) : -2; }

void RtspAudioMedia::SetStreamMixer(audio::StreamMixer* mixer) {
  // Passing the mixer already held skips the reassignment, yet the running stream is still told
  // about it.
  if (mixer != mixer_.get()) mixer_ = AutoPtr<audio::StreamMixer>(mixer);
  if (stream_) stream_->SetStreamMixer(mixer_);
}

bool RtspAudioMedia::Start() {
  if (stream_) {
    MEDIA_LOG("Audio stream already started");
    return false;
  }
  if (!selected_) {
    MEDIA_LOG("No selected audio medium");
    return false;
  }
  if (!selected_->profile) {
    MEDIA_LOG("Missing profile");
    return false;
  }
  if (!selected_->profile->IsAudio()) {
    MEDIA_LOG("Not audio profile: " << selected_->profile->GetEncodingName());
    return false;
  }
  // The stream's owner is the call id packed into a pointer-sized value, not the address of an
  // object; it must not be dereferenced.
  void* owner = reinterpret_cast<void*>(static_cast<uintptr_t>(callId_));
  stream_ = std::make_shared<RtpStream>(false, owner, events_, nullptr);
  stream_->SetStreamMixer(mixer_);
  stream_->AddDecoder(selected_->profile.get(), selected_->payloadType);
  // Nothing is sent (output disabled), but the stream starts a call's recording only once it
  // has an encoder: without one the recording queues never go in.
  stream_->SetEncoder(selected_->profile.get(), selected_->payloadType);
  SocketAddress wildcard;
  const int socket = BindLocal(wildcard);
  stream_->SetLocalAddr(local_, socket);
  if (stream_->Create() != 0) {
    MEDIA_LOG("Audio RTP Stream::Create failed");
    // The stream is dropped on failure, or the check at the top would refuse the next Start as
    // already started.
    stream_.reset();
    return false;
  }
  if (stream_->Start() != 0) {
    MEDIA_LOG("Audio RTP Stream::Start failed");
    stream_.reset();
    return false;
  }
  return true;
}

bool RtspAudioMedia::Pause() {
  if (!stream_) {
    MEDIA_LOG("Audio::Pause: no stream");
    return false;
  }
  // The stream is stopped but kept, so that Resume can start the same one again; Stop discards it
  // instead.
  stream_->Stop();
  return true;
}

bool RtspAudioMedia::Resume() {
  if (!stream_) {
    MEDIA_LOG("Audio::Resume: no stream");
    return false;
  }
  stream_->Unmute(2);
  stream_->Start();
  return true;
}

bool RtspAudioMedia::Stop() {
  if (!stream_) {
    MEDIA_LOG("Audio::Stop: no stream");
    return false;
  }
  // With the pointer empty, a later Start builds a new stream. Anyone who copied the pointer from
  // Stream() still keeps the old one alive.
  stream_.reset();
  return true;
}

void RtspAudioMedia::SetCollisionState(int state) {
  if (stream_) stream_->SetCollisionState(CollisionState(state), kMaxCollisions);
}

// ---- video ----

RtspVideoMedia::RtspVideoMedia(PendingEventList* events, int64_t callId, CodecList* callCodecs, qtx_slot videoCallback)
    : RtspMedia(events, callId), factory_(&VideoEndpointSingleFactory::Instance()), videoCallback_(videoCallback) {
  if (callCodecs == nullptr) return;
  for (const AutoPtr<CodecProfile>& p : callCodecs->Profiles()) {
    if (p && p->IsVideo()) codecs_->AddProfileCopy(p.get(), false);
  }
}

RtspVideoMedia::~RtspVideoMedia() {
  // The endpoint is stopped and unhooked before the stream goes, because Start connected it to the
  // stream by raw pointer.
  if (endpoint_) {
    endpoint_->Stop();
    endpoint_->Connect(nullptr);
    endpoint_.reset();
  }
  stream_.reset();
}

bool RtspVideoMedia::Start() {
  if (stream_) {
    MEDIA_LOG("Video stream already started");
    return false;
  }
  if (!selected_) {
    MEDIA_LOG("No selected video medium");
    return false;
  }
  // Lets go of an endpoint left by an attempt that failed before a stream was made. The factory
  // must then both return 0 and fill the pointer.
  endpoint_.reset();
  if (factory_->CreateEndpoint(callId_, endpoint_) != 0 || !endpoint_) {
    MEDIA_LOG("Failed to obtain video endpoint");
    return false;
  }
  endpoint_->SetVideoFrameCbk(videoCallback_);
  endpoint_->SetReportedCodec(selected_->profile ? selected_->profile->CodecId() : -1);
  stream_ = AutoPtr<VideoStream>(
      new VideoStream(true, events_, callId_, CIFResolution("CIF", 1), kVideoBitrate, endpoint_.get(), nullptr));
  SocketAddress wildcard;
  const int socket = BindLocal(wildcard);
  stream_->SetLocalAddr(local_, socket);
  // The remote side is set to the any address with port 0, as BindLocal filled it, not to the
  // server's address.
  stream_->SetRemoteAddr(wildcard);
  stream_->SetEncoder(selected_->profile.get(), selected_->payloadType);
  endpoint_->Connect(stream_.get());
  if (stream_->AddDecoder(selected_->profile.get(), selected_->payloadType) != 0) {
    MEDIA_LOG("Can't add decoder");
    return false;
  }
  if (stream_->Create() != 0) {
    MEDIA_LOG("Video stream creation failed");
    return false;
  }
  if (stream_->Start() != 0) {
    MEDIA_LOG("Video stream could not be started");
    return false;
  }
  // The endpoint starts last, once the stream is connected, created and running; the failure
  // returns above leave it unstarted.
  endpoint_->Start();
  return true;
}

bool RtspVideoMedia::Pause() {
  if (!stream_) {
    MEDIA_LOG("No video stream");
    return false;
  }
  if (stream_->StopStream() != 0) {
    MEDIA_LOG("Could not stop video stream");
    return false;
  }
  return true;
}

bool RtspVideoMedia::Resume() {
  if (!stream_) {
    MEDIA_LOG("No video stream");
    return false;
  }
  if (stream_->Start() != 0) {
    MEDIA_LOG("Could not start the video stream");
    return false;
  }
  return true;
}

bool RtspVideoMedia::Stop() {
  // The stream object stays, so a later Start is refused as already started, and Resume is the way
  // to run it again. Without a stream this still returns true, unlike the audio version.
  if (stream_) {
    stream_->StopStream();
  } else {
    MEDIA_LOG("No video stream");
  }
  return true;
}

void RtspVideoMedia::SetCollisionState(int state) {
  if (stream_) stream_->SetCollisionState(CollisionState(state), kMaxCollisions);
}

}  // namespace qtx
