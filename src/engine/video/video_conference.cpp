// The video conference and its legs (video_conference.h).
#include "engine/video/video_conference.h"

#include <vector>

#include "utils/base/logger.h"

namespace qtx {

VideoConference::ActiveEndpoint::ActiveEndpoint(VideoEndpoint* application, VideoConference* conference)
    : application_(application), conference_(conference) {
  local_pin_ = conference->AddPinLocked();
  remote_pin_ = conference->AddPinLocked();
}

int VideoConference::ActiveEndpoint::SendRawFrame(int width, int height, const uint8_t* data, int length) {
  return remote_pin_->SendRawFrame(width, height, data, length);
}

int VideoConference::ActiveEndpoint::SendI420Frame(int width, int height, const uint8_t* y, const uint8_t* u,
                                                   const uint8_t* v, int y_stride, int u_stride, int v_stride) {
  return remote_pin_->SendI420Frame(width, height, y, u, v, y_stride, u_stride, v_stride);
}

int VideoConference::ActiveEndpoint::ResetSink(const CIFResolution& size, int bitrate) {
  return remote_pin_->ResetSink(size, bitrate);
}

int VideoConference::ActiveEndpoint::Connect(VideoSink* sink) {
  AutoPtr<VideoSink> old;  // released after the lock, in case it is the last reference
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (conference_ == nullptr) return 0;
    // Local camera frames reach the conference's SendRawFrame from now on. Done under the
    // lock: the conference's end clears conference_ under it, so it is not handed on as it goes.
    if (sink != nullptr) application_->Connect(conference_);
    if (sink != sink_.get()) {
      old = sink_;
      sink_.reset(sink);
    }
  }
  // Outside the lock: this may drop the conference's last reference, whose end takes it.
  if (sink == nullptr) application_->Connect(nullptr);
  return 0;
}

AutoPtr<VideoSink> VideoConference::ActiveEndpoint::GetConnectedSink() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return sink_;
}

void VideoConference::ActiveEndpoint::SetConference(VideoConference* conference) {
  std::lock_guard<std::mutex> lock(mutex_);
  conference_ = conference;
}

VideoConference::PassiveEndpoint::PassiveEndpoint(VideoConference* conference) : conference_(conference) {
  pin_ = conference->AddPinLocked();
}

int VideoConference::PassiveEndpoint::SendRawFrame(int width, int height, const uint8_t* data, int length) {
  return pin_->SendRawFrame(width, height, data, length);
}

int VideoConference::PassiveEndpoint::SendI420Frame(int width, int height, const uint8_t* y, const uint8_t* u,
                                                    const uint8_t* v, int y_stride, int u_stride, int v_stride) {
  return pin_->SendI420Frame(width, height, y, u, v, y_stride, u_stride, v_stride);
}

int VideoConference::PassiveEndpoint::ResetSink(const CIFResolution& size, int bitrate) {
  return pin_->ResetSink(size, bitrate);
}

int VideoConference::PassiveEndpoint::SetOwnerId(int64_t owner) {
  std::lock_guard<std::mutex> lock(mutex_);
  owner_ = owner;
  return 0;
}

int64_t VideoConference::PassiveEndpoint::Owner() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return owner_;
}

int VideoConference::PassiveEndpoint::Connect(VideoSink* sink) {
  AutoPtr<VideoSink> old;
  std::lock_guard<std::mutex> lock(mutex_);
  if (sink == sink_.get()) return 0;
  old = sink_;  // released after the lock, in case it is the last reference
  sink_.reset(sink);
  return 0;
}

AutoPtr<VideoSink> VideoConference::PassiveEndpoint::GetConnectedSink() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return sink_;
}

void VideoConference::PassiveEndpoint::SetConference(VideoConference* conference) {
  std::lock_guard<std::mutex> lock(mutex_);
  conference_ = conference;
}

VideoConference::VideoConference() : mixer_(new VideoMixer()) {
  QTX_LOG("WRAPPER", utils::logger::kDebug, "VideoConference " << static_cast<const void*>(this));
}

VideoConference::~VideoConference() {
  QTX_LOG("WRAPPER", utils::logger::kDebug, "~VideoConference " << static_cast<const void*>(this));
  if (active_) active_->SetConference(nullptr);
  for (auto& [owner, leg] : passive_) leg->SetConference(nullptr);
  mixer_.reset();
  passive_.clear();
  active_.reset();
  application_.reset();
}

AutoPtr<VideoSink> VideoConference::AddPinLocked() {
  AutoPtr<VideoSink> pin;
  mixer_->AddPin(pin);
  return pin;
}

int VideoConference::CreateEndpoint(int64_t owner, AutoPtr<VideoEndpointInt>& out) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (active_owner_ == -1) {
    active_owner_ = owner;
    application_ = AutoPtr<VideoEndpoint>(new VideoEndpoint());
    application_->SetOwnerId(owner);
    active_ = AutoPtr<ActiveEndpoint>(new ActiveEndpoint(application_.get(), this));
    out = AutoPtr<VideoEndpointInt>(active_.get());
    return 0;
  }
  auto it = passive_.find(static_cast<uint64_t>(owner));
  if (it == passive_.end()) {
    it = passive_.emplace(static_cast<uint64_t>(owner), AutoPtr<PassiveEndpoint>(new PassiveEndpoint(this))).first;
  }
  out = AutoPtr<VideoEndpointInt>(it->second.get());
  return 0;
}

int VideoConference::SendRawFrame(int width, int height, const uint8_t* data, int length) {
  std::lock_guard<std::mutex> mixing(mix_mutex_);
  AutoPtr<VideoSink> active_sink;
  AutoPtr<VideoEndpoint> application;
  std::vector<AutoPtr<VideoSink>> passive_sinks;
  {
    // Legs joining meanwhile change the pin list and the map; the mix and the references to
    // send to are taken under the same lock, the sends themselves run outside it.
    std::lock_guard<std::mutex> lock(mutex_);
    VideoSink* first = mixer_->GetFirstPin();
    if (first == nullptr) return 0;
    first->SendRawFrame(width, height, data, length);
    mixer_->Mix();
    if (active_) active_sink = active_->GetConnectedSink();
    application = application_;
    for (auto& [owner, leg] : passive_) {
      if (AutoPtr<VideoSink> sink = leg->GetConnectedSink()) passive_sinks.push_back(sink);
    }
  }
  // The output picture is only written by Mix, which mix_mutex_ keeps to this call.
  const VideoBuffer& mosaic = mixer_->Output();
  if (active_sink) mosaic.SendRawFrameTo(*active_sink);
  if (application) mosaic.SendI420FrameTo(*application);
  for (auto& sink : passive_sinks) mosaic.SendRawFrameTo(*sink);
  return 0;
}

size_t VideoConference::MixerInputs() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return mixer_->PinCount();
}

int VideoConference::MixerGrid() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return mixer_->Grid();
}

}  // namespace qtx
