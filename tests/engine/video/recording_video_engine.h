// A video engine for tests: a VideoEndpointFactory whose endpoints and streams send and
// render nothing but record every call made on them, with its arguments, in one log that
// the test reads. The SIP call drives it on the SIP thread while the test reads on its own,
// so the log, the streams' and the endpoints' state share the engine's mutex. Any one
// operation can be made to fail (the int-returning ones answer the failure code; void ones
// cannot fail and are only recorded). Frames and formats passed between an endpoint and its
// stream are not recorded, except the host's camera frames reaching an endpoint.
//
// A stream owns the socket it is given, as a real stream does: a new socket in SetLocalAddr
// closes the old one and the stream's end closes the last (RtpPortManager), so a test can
// check that a call gives back every port and descriptor it took.
#pragma once

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "engine/codec/cif_resolution.h"
#include "engine/codec/codec_list.h"
#include "engine/codec/codec_profile.h"
#include "engine/core/object.h"
#include "engine/net/socket_address.h"
#include "engine/rtp/rtp_port_manager.h"
#include "engine/rtp/video_stream.h"
#include "engine/video/video_endpoint.h"
#include "engine/video/video_endpoint_factory.h"
#include "zrtp/zrtp.h"

namespace qtx::test {

// Every operation the double records.
enum class VideoOp : int {
  // The factory.
  CreateEndpoint,
  CreateStream,
  // A stream.
  Create,
  Start,
  Stop,
  Hold,
  Unhold,
  ResetDecoders,
  SetLocalAddr,
  SetRemoteAddr,
  SetEncoder,
  SetSrtpParams,
  SetCollisionState,
  SetRtcpFeedback,
  AttachZrtpConfig,
  AttachZrtp,
  ApplyZrtpResult,
  StreamDestroyed,
  // An endpoint.
  EndpointSetOwnerId,
  EndpointSetCallbacks,  // any of the three frame callbacks
  EndpointResetEncoder,
  EndpointSendFrame,
  EndpointSetReportedCodec,
  EndpointConnect,
  EndpointStart,
  EndpointStop,
  EndpointDestroyed,
};

inline const char* VideoOpName(VideoOp op) {
  switch (op) {
    case VideoOp::CreateEndpoint: return "CreateEndpoint";
    case VideoOp::CreateStream: return "CreateStream";
    case VideoOp::Create: return "Create";
    case VideoOp::Start: return "Start";
    case VideoOp::Stop: return "Stop";
    case VideoOp::Hold: return "Hold";
    case VideoOp::Unhold: return "Unhold";
    case VideoOp::ResetDecoders: return "ResetDecoders";
    case VideoOp::SetLocalAddr: return "SetLocalAddr";
    case VideoOp::SetRemoteAddr: return "SetRemoteAddr";
    case VideoOp::SetEncoder: return "SetEncoder";
    case VideoOp::SetSrtpParams: return "SetSrtpParams";
    case VideoOp::SetCollisionState: return "SetCollisionState";
    case VideoOp::SetRtcpFeedback: return "SetRtcpFeedback";
    case VideoOp::AttachZrtpConfig: return "AttachZrtpConfig";
    case VideoOp::AttachZrtp: return "AttachZrtp";
    case VideoOp::ApplyZrtpResult: return "ApplyZrtpResult";
    case VideoOp::StreamDestroyed: return "StreamDestroyed";
    case VideoOp::EndpointSetOwnerId: return "EndpointSetOwnerId";
    case VideoOp::EndpointSetCallbacks: return "EndpointSetCallbacks";
    case VideoOp::EndpointResetEncoder: return "EndpointResetEncoder";
    case VideoOp::EndpointSendFrame: return "EndpointSendFrame";
    case VideoOp::EndpointSetReportedCodec: return "EndpointSetReportedCodec";
    case VideoOp::EndpointConnect: return "EndpointConnect";
    case VideoOp::EndpointStart: return "EndpointStart";
    case VideoOp::EndpointStop: return "EndpointStop";
    case VideoOp::EndpointDestroyed: return "EndpointDestroyed";
  }
  return "?";
}

// One recorded call. Fields an operation does not carry keep their defaults.
struct VideoRecord {
  VideoOp op = VideoOp::Create;
  int64_t callId = 0;  // the owner of the endpoint or stream (CreateEndpoint's and CreateStream's id)
  // The stream's number (1 for the first made; CreateStream: the stream it made), 0 for
  // endpoint operations; the endpoint's number (CreateStream: the one the stream is built
  // on), 0 for stream operations.
  int stream = 0;
  int endpoint = 0;
  int result = 0;  // what the double answered (0 for void operations)

  SocketAddress address;  // SetLocalAddr, SetRemoteAddr
  int socket = -1;        // SetLocalAddr
  // SetEncoder: the profile's codec id (-1 for none) and the payload type given; also
  // SetReportedCodec's id.
  int codecId = -1;
  int payloadType = -1;
  std::string encodingName;  // SetEncoder
  // CreateStream and EndpointResetEncoder.
  bool hasOutput = false;
  bool hasEvents = false;
  CIFResolution resolution;
  int bitrate = 0;
  std::vector<int> codecIds;  // CreateStream's and ResetDecoders' codec list, in order
  // SetSrtpParams.
  int tagLength = 0;
  int keyLength = 0;
  std::vector<uint8_t> remoteKey;
  std::vector<uint8_t> localKey;
  RocTable rocs;
  // SetRtcpFeedback's mask, SetCollisionState's state, SetOwnerId's id, SendFrame's length.
  int64_t value = 0;
  int maxCollisions = 0;                       // SetCollisionState
  int connected = 0;                           // EndpointConnect: the stream's number, 0 for none
  std::optional<zrtp::Config> zrtpConfig;      // AttachZrtpConfig, copied
  std::weak_ptr<zrtp::ZRTP> zrtp;              // AttachZrtp (not kept alive by the log)
  std::optional<zrtp::ZRTPResult> zrtpResult;  // ApplyZrtpResult, copied
};

class RecordingVideoEngine;

namespace detail {

inline VideoRecord RecordOf(VideoOp op, int64_t callId, int stream, int endpoint) {
  VideoRecord r;
  r.op = op;
  r.callId = callId;
  r.stream = stream;
  r.endpoint = endpoint;
  return r;
}

inline std::vector<int> CodecIdsOf(CodecList* codecs) {
  std::vector<int> ids;
  if (codecs == nullptr) return ids;
  for (const AutoPtr<CodecProfile>& profile : codecs->Profiles()) {
    if (profile) ids.push_back(profile->CodecId());
  }
  return ids;
}

}  // namespace detail

class RecordingVideoEngine : public virtual VideoEndpointFactory, public BaseObject {
 public:
  static AutoPtr<RecordingVideoEngine> Make() { return AutoPtr<RecordingVideoEngine>(new RecordingVideoEngine); }

  // From now on every call of `op` answers `result` (recorded with it) and has no effect.
  void Fail(VideoOp op, int result = -2) {
    std::lock_guard lock(mutex_);
    failures_[op] = result;
  }
  void Heal(VideoOp op) {
    std::lock_guard lock(mutex_);
    failures_.erase(op);
  }

  std::vector<VideoRecord> Records() const {
    std::lock_guard lock(mutex_);
    return records_;
  }
  // The records of one operation, oldest first.
  std::vector<VideoRecord> Of(VideoOp op) const {
    std::lock_guard lock(mutex_);
    std::vector<VideoRecord> out;
    for (const VideoRecord& r : records_) {
      if (r.op == op) out.push_back(r);
    }
    return out;
  }
  size_t Count(VideoOp op) const {
    std::lock_guard lock(mutex_);
    return static_cast<size_t>(
        std::count_if(records_.begin(), records_.end(), [op](const VideoRecord& r) { return r.op == op; }));
  }
  std::optional<VideoRecord> Last(VideoOp op) const {
    std::lock_guard lock(mutex_);
    for (auto it = records_.rbegin(); it != records_.rend(); ++it) {
      if (it->op == op) return *it;
    }
    return std::nullopt;
  }
  // The names of the operations on one stream (its number), in order.
  std::vector<std::string> StreamOps(int stream) const {
    std::lock_guard lock(mutex_);
    std::vector<std::string> out;
    for (const VideoRecord& r : records_) {
      if (r.stream == stream && r.op != VideoOp::CreateStream) out.emplace_back(VideoOpName(r.op));
    }
    return out;
  }
  // The number of the last stream made, 0 before any.
  int LastStream() const {
    std::lock_guard lock(mutex_);
    return nextStream_ - 1;
  }
  void ClearRecords() {
    std::lock_guard lock(mutex_);
    records_.clear();
  }
  int StreamsAlive() const {
    std::lock_guard lock(mutex_);
    return streamsAlive_;
  }
  // The endpoint the last stream was built on (not held: valid while its call keeps it).
  VideoEndpointInt* LastStreamEndpoint() const {
    std::lock_guard lock(mutex_);
    return lastStreamEndpoint_;
  }
  int EndpointsAlive() const {
    std::lock_guard lock(mutex_);
    return endpointsAlive_;
  }
  // Whether the stream of that number exists and was started and not stopped since.
  bool StreamRunning(int stream) const {
    std::lock_guard lock(mutex_);
    auto it = running_.find(stream);
    return it != running_.end() && it->second;
  }
  // Waits (bounded) until `done` holds for the log; for tests that need no host pump.
  bool WaitFor(const std::function<bool(const std::vector<VideoRecord>&)>& done,
               std::chrono::milliseconds timeout = std::chrono::seconds(10)) const {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return done(records_); });
  }

  int CreateEndpoint(int64_t ownerId, AutoPtr<VideoEndpointInt>& out) override;
  int CreateStream(bool hasOutput, PendingEventList* events, int64_t callId, const CIFResolution& resolution,
                   int bitrate, VideoEndpointInt* endpoint, CodecList* codecs, AutoPtr<VideoStreamInt>& out) override;

  // Used by the streams and endpoints: records `r` and answers the failure set for its
  // operation (0 when none is), written into r.result.
  int Record(VideoRecord r) {
    std::lock_guard lock(mutex_);
    auto it = failures_.find(r.op);
    r.result = it == failures_.end() ? 0 : it->second;
    records_.push_back(std::move(r));
    changed_.notify_all();
    return records_.back().result;
  }
  // Records `r` with the answer already decided.
  int RecordAnswered(VideoRecord r, int result) {
    std::lock_guard lock(mutex_);
    r.result = result;
    records_.push_back(std::move(r));
    changed_.notify_all();
    return result;
  }
  int FailureOf(VideoOp op) const {
    std::lock_guard lock(mutex_);
    auto it = failures_.find(op);
    return it == failures_.end() ? 0 : it->second;
  }
  std::mutex& Mutex() const { return mutex_; }
  // Under Mutex().
  void SetRunningLocked(int stream, bool running) { running_[stream] = running; }
  void EraseRunningLocked(int stream) { running_.erase(stream); }
  void AddAliveLocked(int streams, int endpoints) {
    streamsAlive_ += streams;
    endpointsAlive_ += endpoints;
  }

 protected:
  RecordingVideoEngine() = default;
  ~RecordingVideoEngine() override = default;

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::vector<VideoRecord> records_;
  std::map<VideoOp, int> failures_;
  std::map<int, bool> running_;  // by stream number, while the stream exists
  int streamsAlive_ = 0;
  int endpointsAlive_ = 0;
  int nextStream_ = 1;
  VideoEndpointInt* lastStreamEndpoint_ = nullptr;  // not held
  int nextEndpoint_ = 1;

  friend class RecordingVideoStream;
  friend class RecordingVideoEndpoint;
  int TakeStreamNumber() {
    std::lock_guard lock(mutex_);
    return nextStream_++;
  }
  int TakeEndpointNumber() {
    std::lock_guard lock(mutex_);
    return nextEndpoint_++;
  }
};

class RecordingVideoEndpoint : public virtual VideoEndpointInt, public BaseObject {
 public:
  RecordingVideoEndpoint(RecordingVideoEngine* engine, int64_t ownerId)
      : engine_(engine), number_(engine->TakeEndpointNumber()), ownerId_(ownerId) {
    std::lock_guard lock(engine_->Mutex());
    engine_->AddAliveLocked(0, 1);
  }

  int Number() const { return number_; }

  int SetOwnerId(int64_t ownerId) override {
    VideoRecord r = Base(VideoOp::EndpointSetOwnerId);
    r.value = ownerId;
    const int result = engine_->Record(std::move(r));
    if (result == 0) ownerId_ = ownerId;
    return result;
  }
  int SetVideoFrameCbk(qtx_slot) override { return engine_->Record(Base(VideoOp::EndpointSetCallbacks)); }
  int SetVideoFrameCbk2(void*, void*) override { return engine_->Record(Base(VideoOp::EndpointSetCallbacks)); }
  int SetVideoFrameRawCbk(void*, void*) override { return engine_->Record(Base(VideoOp::EndpointSetCallbacks)); }
  int ResetEncoder(const CIFResolution& resolution, int bitrate) override {
    VideoRecord r = Base(VideoOp::EndpointResetEncoder);
    r.resolution = resolution;
    r.bitrate = bitrate;
    return engine_->Record(std::move(r));
  }
  // Camera frames the host hands in, as the endpoint's sink sees them.
  int SendRawFrame(int, int, const uint8_t*, int length) override {
    VideoRecord r = Base(VideoOp::EndpointSendFrame);
    r.value = length;
    return engine_->Record(std::move(r));
  }
  int SendI420Frame(int, int, const uint8_t*, const uint8_t*, const uint8_t*, int, int, int) override { return 0; }
  int ResetSink(const CIFResolution&, int) override { return 0; }
  int Hold() override { return 0; }
  int Unhold() override { return 0; }
  int NotifyStarted() override { return 0; }
  int NotifyStopped() override { return 0; }
  int SetReportedCodec(int codecId) override {
    VideoRecord r = Base(VideoOp::EndpointSetReportedCodec);
    r.codecId = codecId;
    return engine_->Record(std::move(r));
  }
  int Connect(VideoSink* sink) override;
  int Start() override { return engine_->Record(Base(VideoOp::EndpointStart)); }
  int Stop() override { return engine_->Record(Base(VideoOp::EndpointStop)); }

 protected:
  ~RecordingVideoEndpoint() override {
    engine_->Record(Base(VideoOp::EndpointDestroyed));
    std::lock_guard lock(engine_->Mutex());
    engine_->AddAliveLocked(0, -1);
  }

 private:
  VideoRecord Base(VideoOp op) const { return detail::RecordOf(op, ownerId_, 0, number_); }

  AutoPtr<RecordingVideoEngine> engine_;  // keeps the log alive for the endpoint's end
  const int number_;
  int64_t ownerId_;  // the call's id; set at creation and by SetOwnerId on the SIP thread
};

class RecordingVideoStream : public virtual VideoStreamInt, public BaseObject {
 public:
  RecordingVideoStream(RecordingVideoEngine* engine, int64_t callId)
      : engine_(engine), number_(engine->TakeStreamNumber()), callId_(callId) {
    std::lock_guard lock(engine_->Mutex());
    engine_->AddAliveLocked(1, 0);
    engine_->SetRunningLocked(number_, false);
  }

  int Number() const { return number_; }

  int Create() override {
    const int result = engine_->Record(Base(VideoOp::Create));
    std::lock_guard lock(engine_->Mutex());
    if (result == 0) created_ = true;
    return result;
  }
  int Start() override { return SetRunning(VideoOp::Start, true); }
  void Stop() override { SetRunning(VideoOp::Stop, false); }
  bool IsRunning() const override {
    std::lock_guard lock(engine_->Mutex());
    return running_;
  }
  int Hold() override { return engine_->Record(Base(VideoOp::Hold)); }
  int Unhold() override { return engine_->Record(Base(VideoOp::Unhold)); }
  // As the endpoint's sink: frames and format are not part of what the SIP call drives.
  int SendRawFrame(int, int, const uint8_t*, int) override { return 0; }
  int SendI420Frame(int, int, const uint8_t*, const uint8_t*, const uint8_t*, int, int, int) override { return 0; }
  int ResetSink(const CIFResolution&, int) override { return 0; }
  int NotifyStarted() override { return 0; }
  int NotifyStopped() override { return 0; }
  int ResetDecoders(CodecList* codecs) override {
    VideoRecord r = Base(VideoOp::ResetDecoders);
    r.codecIds = detail::CodecIdsOf(codecs);
    return engine_->Record(std::move(r));
  }
  void SetLocalAddr(const SocketAddress& local, int socket) override {
    VideoRecord r = Base(VideoOp::SetLocalAddr);
    r.address = local;
    r.socket = socket;
    engine_->Record(std::move(r));
    int old = -1;
    {
      std::lock_guard lock(engine_->Mutex());
      // As a real session: a different socket replaces (and closes) the one held; -1 only
      // lets go of it, the caller having taken it back.
      if (socket_ != -1 && socket != -1 && socket_ != socket) old = socket_;
      socket_ = socket;
      local_ = local;
    }
    if (old != -1) RtpPortManager::GetInstance().ReleaseSocket(old);
  }
  int GetSocket() const override {
    std::lock_guard lock(engine_->Mutex());
    return socket_;
  }
  void SetRemoteAddr(const SocketAddress& remote) override {
    VideoRecord r = Base(VideoOp::SetRemoteAddr);
    r.address = remote;
    engine_->Record(std::move(r));
  }
  void SetEncoder(CodecProfile* profile, int payloadType) override {
    VideoRecord r = Base(VideoOp::SetEncoder);
    r.codecId = profile != nullptr ? profile->CodecId() : -1;
    if (profile != nullptr) r.encodingName = profile->GetEncodingName().c_str();
    r.payloadType = payloadType;
    engine_->Record(std::move(r));
  }
  RocTable SRTPGetStreamROC() override {
    std::lock_guard lock(engine_->Mutex());
    return rocs_;
  }
  void SetSrtpParams(int tagLength, const uint8_t* remoteKey, const uint8_t* localKey, int keyLength,
                     const RocTable& rocs) override {
    VideoRecord r = Base(VideoOp::SetSrtpParams);
    r.tagLength = tagLength;
    r.keyLength = keyLength;
    if (keyLength > 0) {
      if (remoteKey != nullptr) r.remoteKey.assign(remoteKey, remoteKey + keyLength);
      if (localKey != nullptr) r.localKey.assign(localKey, localKey + keyLength);
    }
    r.rocs = rocs;
    engine_->Record(std::move(r));
    std::lock_guard lock(engine_->Mutex());
    rocs_ = rocs;
  }
  void SetCollisionState(RTPCollisionState state, int maxCollisions) override {
    VideoRecord r = Base(VideoOp::SetCollisionState);
    r.value = state;
    r.maxCollisions = maxCollisions;
    engine_->Record(std::move(r));
  }
  void SetRtcpFeedback(uint32_t permissions) override {
    VideoRecord r = Base(VideoOp::SetRtcpFeedback);
    r.value = permissions;
    engine_->Record(std::move(r));
  }
  int AttachZrtpConfig(zrtp::Config& config) override {
    VideoRecord r = Base(VideoOp::AttachZrtpConfig);
    r.zrtpConfig = config;
    const int result = engine_->Record(std::move(r));
    if (result != 0) return result;
    std::lock_guard lock(engine_->Mutex());
    return created_ ? 0 : -2;  // the interface's answer before Create
  }
  int AttachZrtp(const std::shared_ptr<zrtp::ZRTP>& endpoint) override {
    VideoRecord r = Base(VideoOp::AttachZrtp);
    r.zrtp = endpoint;
    return engine_->Record(std::move(r));
  }
  int ApplyZrtpResult(const zrtp::ZRTPResult& result) override {
    VideoRecord r = Base(VideoOp::ApplyZrtpResult);
    r.zrtpResult = result;
    return engine_->Record(std::move(r));
  }

 protected:
  ~RecordingVideoStream() override {
    engine_->Record(Base(VideoOp::StreamDestroyed));
    int socket = -1;
    {
      std::lock_guard lock(engine_->Mutex());
      socket = socket_;
      engine_->AddAliveLocked(-1, 0);
      engine_->EraseRunningLocked(number_);
    }
    if (socket != -1) RtpPortManager::GetInstance().ReleaseSocket(socket);
  }

 private:
  VideoRecord Base(VideoOp op) const { return detail::RecordOf(op, callId_, number_, 0); }
  int SetRunning(VideoOp op, bool running) {
    const int result = engine_->Record(Base(op));
    std::lock_guard lock(engine_->Mutex());
    if (result == 0) {
      running_ = running;
      engine_->SetRunningLocked(number_, running);
    }
    return result;
  }

  AutoPtr<RecordingVideoEngine> engine_;  // keeps the log alive for the stream's end
  const int number_;
  const int64_t callId_;
  // Under the engine's mutex.
  bool created_ = false;
  bool running_ = false;
  int socket_ = -1;  // owned: closed when replaced or at the stream's end
  SocketAddress local_;
  RocTable rocs_;
};

inline int RecordingVideoEngine::CreateEndpoint(int64_t ownerId, AutoPtr<VideoEndpointInt>& out) {
  VideoRecord r = detail::RecordOf(VideoOp::CreateEndpoint, ownerId, 0, 0);
  const int result = FailureOf(r.op);
  if (result == 0) {
    auto* endpoint = new RecordingVideoEndpoint(this, ownerId);
    out = AutoPtr<VideoEndpointInt>(endpoint);
    r.endpoint = endpoint->Number();
  }
  return RecordAnswered(std::move(r), result);
}

inline int RecordingVideoEngine::CreateStream(bool hasOutput, PendingEventList* events, int64_t callId,
                                              const CIFResolution& resolution, int bitrate, VideoEndpointInt* endpoint,
                                              CodecList* codecs, AutoPtr<VideoStreamInt>& out) {
  VideoRecord r = detail::RecordOf(VideoOp::CreateStream, callId, 0, 0);
  r.hasOutput = hasOutput;
  r.hasEvents = events != nullptr;
  r.resolution = resolution;
  r.bitrate = bitrate;
  r.codecIds = detail::CodecIdsOf(codecs);
  if (auto* recording = dynamic_cast<RecordingVideoEndpoint*>(endpoint)) r.endpoint = recording->Number();
  const int result = FailureOf(r.op);
  if (result == 0) {
    {
      std::lock_guard lock(mutex_);
      lastStreamEndpoint_ = endpoint;
    }
    auto* stream = new RecordingVideoStream(this, callId);
    out = AutoPtr<VideoStreamInt>(stream);
    r.stream = stream->Number();
  }
  return RecordAnswered(std::move(r), result);
}

inline int RecordingVideoEndpoint::Connect(VideoSink* sink) {
  VideoRecord r = Base(VideoOp::EndpointConnect);
  if (auto* recording = dynamic_cast<RecordingVideoStream*>(sink)) r.connected = recording->Number();
  return engine_->Record(std::move(r));
}

// A recording engine installed in the single endpoint factory for one scope, so that calls
// made meanwhile (by the manager, or left in the single factory's hands) use it.
class ScopedVideoEngine {
 public:
  ScopedVideoEngine() : engine_(RecordingVideoEngine::Make()) {
    VideoEndpointSingleFactory::Instance().Install(AutoPtr<VideoEndpointFactory>(engine_));
  }
  ~ScopedVideoEngine() { VideoEndpointSingleFactory::Instance().Install(nullptr); }
  ScopedVideoEngine(const ScopedVideoEngine&) = delete;
  ScopedVideoEngine& operator=(const ScopedVideoEngine&) = delete;

  RecordingVideoEngine& operator*() const { return *engine_; }
  RecordingVideoEngine* operator->() const { return engine_.get(); }

 private:
  AutoPtr<RecordingVideoEngine> engine_;
};

}  // namespace qtx::test
