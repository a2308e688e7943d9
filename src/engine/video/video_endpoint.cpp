// The plain video endpoint (video_endpoint.h). Frame callbacks and the sink's ResetSink in
// Connect run with the endpoint's lock held; camera frames and ResetEncoder call the sink
// after releasing it, on a reference taken under it, so a Connect on another thread cannot
// end the sink under the call.
#include "engine/video/video_endpoint.h"

#include "engine/core/appl_event_queue.h"
#include "engine/video/video_events.h"
#include "utils/base/logger.h"

namespace qtx {
namespace {

const void* Addr(const void* p) { return p; }

// An Mpi of 0 gives 30 / 1.001, about 29.97 fps, and an Mpi of 1 gives 30 / 2.001, about 14.99.
float FrameRateOf(const CIFResolution& size) { return 30.0f / (static_cast<float>(size.Mpi()) + 1.001f); }

}  // namespace

#define VE_LOG(expr) QTX_LOG("WRAPPER", utils::logger::kDebug, expr)

VideoEndpoint::VideoEndpoint() { VE_LOG("VideoEndpoint " << Addr(this)); }

VideoEndpoint::~VideoEndpoint() { VE_LOG("~VideoEndpoint " << Addr(this)); }

int VideoEndpoint::SetOwnerId(int64_t owner) {
  std::lock_guard<std::mutex> lock(lock_);
  VE_LOG("SetOwnerId " << Addr(this) << ": " << reinterpret_cast<const void*>(static_cast<intptr_t>(owner)));
  owner_ = owner;
  return 0;
}

int VideoEndpoint::SetVideoFrameCbk(qtx_slot callback) {
  std::lock_guard<std::mutex> lock(lock_);
  VE_LOG("SetVideoFrameCbk " << Addr(this) << ": " << (callback != nullptr ? 1 : 0));
  // Frame callbacks run under this same lock, so once the setter returns, the previous callback is
  // neither running nor called again. A callback must not call the endpoint's locking methods
  // itself, since std::mutex is not recursive. Null removes the callback.
  frame_callback_ = reinterpret_cast<VideoFrameFn>(callback);
  return 0;
}

int VideoEndpoint::SetVideoFrameCbk2(void* callback, void* user_data) {
  std::lock_guard<std::mutex> lock(lock_);
  VE_LOG("SetVideoFrameCbk2 " << Addr(this) << ": " << (callback != nullptr ? 1 : 0) << ", ud= " << user_data);
  // Function and user data change under one lock, so a picture cannot meet the new function with
  // the old user data.
  frame_callback2_ = reinterpret_cast<VideoFrameFn2>(callback);
  user_data2_ = user_data;
  return 0;
}

int VideoEndpoint::SetVideoFrameRawCbk(void* callback, void* user_data) {
  std::lock_guard<std::mutex> lock(lock_);
  VE_LOG("SetVideoFrameRawCbk " << Addr(this) << ": " << (callback != nullptr ? 1 : 0) << ", ud= " << user_data);
  raw_callback_ = reinterpret_cast<VideoFrameRawFn>(callback);
  raw_user_data_ = user_data;
  return 0;
}

int VideoEndpoint::SetReportedCodec(int codec_id) {
  std::lock_guard<std::mutex> lock(lock_);
  VE_LOG("SetReportedCodec " << Addr(this) << ": " << codec_id);
  // Read when NotifyStarted builds its event; a change after that shows only in the next
  // announcement.
  reported_codec_ = codec_id;
  return 0;
}

int VideoEndpoint::Connect(VideoSink* sink) {
  AutoPtr<VideoSink> old;  // released after the lock: its end may reach back here
  std::lock_guard<std::mutex> lock(lock_);
  VE_LOG("Connect " << Addr(this) << " -> " << Addr(sink));
  // Connecting the same sink again keeps the reference as it is but still sends the format below.
  if (sink != sink_.get()) {
    old = sink_;
    sink_.reset(sink);
  }
  // The dimensions are -1 until the first ResetEncoder. A sink connected before that gets its
  // format from ResetEncoder, one connected later gets it here.
  if (!sink_ || width_ <= 0 || height_ <= 0) return 0;
  VE_LOG("Updating sink format: " << width_ << "x" << height_ << " / " << frame_rate_ << " fps, " << bitrate_
                                  << " bps");
  return sink_->ResetSink(CIFResolution(width_, height_, frame_rate_), bitrate_);
}

// Only flips the flag, which the frame paths do not consult: pictures and camera frames pass
// whether or not the endpoint is started.
int VideoEndpoint::Start() {
  std::lock_guard<std::mutex> lock(lock_);
  if (started_) {
    VE_LOG("Start " << Addr(this) << ": already started");
    return -2;
  }
  VE_LOG("Start " << Addr(this) << ", owner= " << reinterpret_cast<const void*>(static_cast<intptr_t>(owner_))
                  << ", codec= " << reported_codec_);
  started_ = true;
  return 0;
}

int VideoEndpoint::Stop() {
  std::lock_guard<std::mutex> lock(lock_);
  if (!started_) {
    VE_LOG("Stop " << Addr(this) << ": not started");
    return -2;
  }
  VE_LOG("Stop " << Addr(this) << ", owner= " << reinterpret_cast<const void*>(static_cast<intptr_t>(owner_)));
  started_ = false;
  return 0;
}

bool VideoEndpoint::Started() const {
  std::lock_guard<std::mutex> lock(lock_);
  return started_;
}

int VideoEndpoint::SendRawFrame(int width, int height, const uint8_t* data, int length) {
  std::lock_guard<std::mutex> lock(lock_);
  if (raw_callback_ == nullptr) return -2;
  // The data pointer is the sender's own, passed on without a copy.
  raw_callback_(owner_, raw_user_data_, width, height, data, length);
  return 0;
}

int VideoEndpoint::SendI420Frame(int width, int height, const uint8_t* y, const uint8_t* u, const uint8_t* v,
                                 int y_stride, int u_stride, int v_stride) {
  std::lock_guard<std::mutex> lock(lock_);
  // The user-data kind wins when both are set, so a picture reaches one callback, not two. Setting
  // it to null lets the endpoint kind take over again.
  if (frame_callback2_ != nullptr) {
    frame_callback2_(owner_, user_data2_, width, height, y, u, v, y_stride, u_stride, v_stride);
  } else if (frame_callback_ != nullptr) {
    frame_callback_(owner_, this, width, height, y, u, v, y_stride, u_stride, v_stride);
  } else {
    return -2;
  }
  return 0;
}

// Accepted and ignored: the callbacks receive the dimensions with each picture.
int VideoEndpoint::ResetSink(const CIFResolution&, int) { return 0; }

// The result is Stop's alone: -2 means the endpoint was not started, even if a CVideoStopped has
// just gone out.
int VideoEndpoint::Hold() {
  NotifyStopped();
  return Stop();
}

int VideoEndpoint::Unhold() {
  NotifyStarted();
  return Start();
}

int VideoEndpoint::NotifyStarted() {
  // The exchange tests and sets in one step, so of two threads arriving together only one takes
  // the reference and sends the event.
  if (announced_.exchange(true)) return 0;
  // The application's reference comes with the handle it learns from CVideoStarted, and it
  // gives it back with a null frame to SendFrame. Taken at Start instead, an endpoint that is
  // started and never announced (a call's receive-only stream before the answer) holds a
  // reference nobody can give back, and the endpoint outlives its call.
  AddRef();
  qtx_id owner;
  int codec;
  {
    std::lock_guard<std::mutex> lock(lock_);
    owner = static_cast<qtx_id>(owner_);
    codec = reported_codec_;
  }
  // The reference has to be taken before this: once the event is out, another thread may already
  // be giving it back through SendFrame. lock_ is free again by now.
  ApplEventQueue::GetInstance().Notify(new CVideoStarted(owner, Handle(), codec));
  return 0;
}

int VideoEndpoint::NotifyStopped() {
  // Without an announced start there is no stop event. The application's reference is left alone
  // here; only a null frame returns it.
  if (!announced_.exchange(false)) return 0;
  qtx_id owner;
  {
    std::lock_guard<std::mutex> lock(lock_);
    owner = static_cast<qtx_id>(owner_);
  }
  ApplEventQueue::GetInstance().Notify(new CVideoStopped(owner, Handle()));
  return 0;
}

int VideoEndpoint::ResetEncoder(const CIFResolution& size, int bitrate) {
  AutoPtr<VideoSink> sink;
  {
    std::lock_guard<std::mutex> lock(lock_);
    // Stored even with no sink connected, so that a later Connect can pass the format on.
    width_ = size.Width();
    height_ = size.Height();
    frame_rate_ = FrameRateOf(size);
    bitrate_ = bitrate;
    VE_LOG("ResetEncoder " << Addr(this) << ": " << width_ << "x" << height_ << " / " << frame_rate_ << " fps, "
                           << bitrate_ << " bps");
    sink = sink_;
  }
  if (!sink) return 0;
  VE_LOG("Updating sink " << Addr(sink.get()));
  return sink->ResetSink(size, bitrate);
}

int VideoEndpoint::SendFrame(VideoEndpoint* endpoint, const uint8_t* data, int length) {
  if (endpoint == nullptr) return -2;
  if (data == nullptr) {
    VE_LOG("SendFrame: Release " << Addr(endpoint));
    // This may end the endpoint, so the log line after it prints only the address and the returned
    // count and does not touch the object.
    const int64_t left = endpoint->Release();
    VE_LOG("SendFrame: Release " << Addr(endpoint) << " -> " << left);
    return 0;
  }
  AutoPtr<VideoSink> sink;
  int width, height;
  {
    // Sink and dimensions are read under one lock, so a ResetEncoder on another thread cannot
    // leave the frame with a new width and an old height.
    std::lock_guard<std::mutex> lock(endpoint->lock_);
    sink = endpoint->sink_;
    width = endpoint->width_;
    height = endpoint->height_;
  }
  if (!sink) return 0;
  return sink->SendRawFrame(width, height, data, length);
}

// Goes through the interface, so the kind of endpoint decides: a conference's active leg forwards
// to its VideoEndpoint, while a passive leg ignores the format and returns 0.
int ResetEndpointEncoder(VideoEndpointInt* endpoint, int width, int height, int bitrate, float frame_rate) {
  if (endpoint == nullptr) return -2;
  return endpoint->ResetEncoder(CIFResolution(width, height, frame_rate), bitrate);
}

}  // namespace qtx
