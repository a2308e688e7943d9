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
//
// Made around a real engine (Make(inner)), every endpoint and stream records and then hands
// the operation to one of the inner engine's, whose answer is recorded: the same suites then
// drive real streams, with real sockets, threads and coders, and read the same log.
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
  // `inner`, when given, does the work behind every recorded operation.
  static AutoPtr<RecordingVideoEngine> Make(AutoPtr<VideoEndpointFactory> inner = {}) {
    AutoPtr<RecordingVideoEngine> engine(new RecordingVideoEngine);
    engine->inner_ = std::move(inner);
    return engine;
  }
  bool Forwards() const { return static_cast<bool>(inner_); }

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
  AutoPtr<VideoEndpointFactory> inner_;  // set once by Make; null records only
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
  RecordingVideoEndpoint(RecordingVideoEngine* engine, int64_t ownerId, AutoPtr<VideoEndpointInt> inner)
      : engine_(engine), inner_(std::move(inner)), number_(engine->TakeEndpointNumber()), ownerId_(ownerId) {
    std::lock_guard lock(engine_->Mutex());
    engine_->AddAliveLocked(0, 1);
  }

  int Number() const { return number_; }

  int SetOwnerId(int64_t ownerId) override {
    VideoRecord r = Base(VideoOp::EndpointSetOwnerId);
    r.value = ownerId;
    const int result = Forward(std::move(r), [&](VideoEndpointInt& e) { return e.SetOwnerId(ownerId); });
    if (result == 0) ownerId_ = ownerId;
    return result;
  }
  int SetVideoFrameCbk(qtx_slot callback) override {
    return Forward(Base(VideoOp::EndpointSetCallbacks),
                   [&](VideoEndpointInt& e) { return e.SetVideoFrameCbk(callback); });
  }
  int SetVideoFrameCbk2(void* callback, void* userData) override {
    return Forward(Base(VideoOp::EndpointSetCallbacks),
                   [&](VideoEndpointInt& e) { return e.SetVideoFrameCbk2(callback, userData); });
  }
  int SetVideoFrameRawCbk(void* callback, void* userData) override {
    return Forward(Base(VideoOp::EndpointSetCallbacks),
                   [&](VideoEndpointInt& e) { return e.SetVideoFrameRawCbk(callback, userData); });
  }
  int ResetEncoder(const CIFResolution& resolution, int bitrate) override {
    VideoRecord r = Base(VideoOp::EndpointResetEncoder);
    r.resolution = resolution;
    r.bitrate = bitrate;
    return Forward(std::move(r), [&](VideoEndpointInt& e) { return e.ResetEncoder(resolution, bitrate); });
  }
  // Camera frames the host hands in, as the endpoint's sink sees them.
  int SendRawFrame(int width, int height, const uint8_t* data, int length) override {
    VideoRecord r = Base(VideoOp::EndpointSendFrame);
    r.value = length;
    return Forward(std::move(r), [&](VideoEndpointInt& e) { return e.SendRawFrame(width, height, data, length); });
  }
  // What passes between the endpoint and its stream is not recorded, only handed on.
  int SendI420Frame(int width, int height, const uint8_t* y, const uint8_t* u, const uint8_t* v, int yStride,
                    int uStride, int vStride) override {
    return inner_ ? inner_->SendI420Frame(width, height, y, u, v, yStride, uStride, vStride) : 0;
  }
  int ResetSink(const CIFResolution& size, int bitrate) override {
    return inner_ ? inner_->ResetSink(size, bitrate) : 0;
  }
  int Hold() override { return inner_ ? inner_->Hold() : 0; }
  int Unhold() override { return inner_ ? inner_->Unhold() : 0; }
  int NotifyStarted() override { return inner_ ? inner_->NotifyStarted() : 0; }
  int NotifyStopped() override { return inner_ ? inner_->NotifyStopped() : 0; }
  int SetReportedCodec(int codecId) override {
    VideoRecord r = Base(VideoOp::EndpointSetReportedCodec);
    r.codecId = codecId;
    return Forward(std::move(r), [&](VideoEndpointInt& e) { return e.SetReportedCodec(codecId); });
  }
  int Connect(VideoSink* sink) override;
  int Start() override {
    return Forward(Base(VideoOp::EndpointStart), [](VideoEndpointInt& e) { return e.Start(); });
  }
  int Stop() override {
    return Forward(Base(VideoOp::EndpointStop), [](VideoEndpointInt& e) { return e.Stop(); });
  }
  // The inner engine's endpoint this one hands its work to; null when it records only.
  VideoEndpointInt* Inner() const { return inner_.get(); }

 protected:
  ~RecordingVideoEndpoint() override {
    engine_->Record(Base(VideoOp::EndpointDestroyed));
    std::lock_guard lock(engine_->Mutex());
    engine_->AddAliveLocked(0, -1);
  }

 private:
  VideoRecord Base(VideoOp op) const { return detail::RecordOf(op, ownerId_, 0, number_); }
  // Records `r` with the failure set for it, or else with the inner endpoint's answer.
  template <typename Op>
  int Forward(VideoRecord r, Op&& op) {
    int result = engine_->FailureOf(r.op);
    if (result == 0 && inner_) result = op(*inner_);
    return engine_->RecordAnswered(std::move(r), result);
  }

  AutoPtr<RecordingVideoEngine> engine_;  // keeps the log alive for the endpoint's end
  const AutoPtr<VideoEndpointInt> inner_;
  const int number_;
  int64_t ownerId_;  // the call's id; set at creation and by SetOwnerId on the SIP thread
};

class RecordingVideoStream : public virtual VideoStreamInt, public BaseObject {
 public:
  RecordingVideoStream(RecordingVideoEngine* engine, int64_t callId, AutoPtr<VideoStreamInt> inner)
      : engine_(engine), inner_(std::move(inner)), number_(engine->TakeStreamNumber()), callId_(callId) {
    std::lock_guard lock(engine_->Mutex());
    engine_->AddAliveLocked(1, 0);
    engine_->SetRunningLocked(number_, false);
  }

  int Number() const { return number_; }
  // The inner engine's stream this one hands its work to; null when it records only.
  VideoStreamInt* Inner() const { return inner_.get(); }

  int Create() override {
    const int result = Forward(Base(VideoOp::Create), [](VideoStreamInt& s) { return s.Create(); });
    std::lock_guard lock(engine_->Mutex());
    if (result == 0) created_ = true;
    return result;
  }
  int Start() override { return SetRunning(VideoOp::Start, true); }
  void Stop() override { SetRunning(VideoOp::Stop, false); }
  bool IsRunning() const override {
    if (inner_) return inner_->IsRunning();
    std::lock_guard lock(engine_->Mutex());
    return running_;
  }
  int Hold() override {
    return Forward(Base(VideoOp::Hold), [](VideoStreamInt& s) { return s.Hold(); });
  }
  int Unhold() override {
    return Forward(Base(VideoOp::Unhold), [](VideoStreamInt& s) { return s.Unhold(); });
  }
  // As the endpoint's sink: frames and format are not part of what the SIP call drives, so
  // they are handed on unrecorded.
  int SendRawFrame(int width, int height, const uint8_t* data, int length) override {
    return inner_ ? inner_->SendRawFrame(width, height, data, length) : 0;
  }
  int SendI420Frame(int width, int height, const uint8_t* y, const uint8_t* u, const uint8_t* v, int yStride,
                    int uStride, int vStride) override {
    return inner_ ? inner_->SendI420Frame(width, height, y, u, v, yStride, uStride, vStride) : 0;
  }
  int ResetSink(const CIFResolution& size, int bitrate) override {
    return inner_ ? inner_->ResetSink(size, bitrate) : 0;
  }
  int NotifyStarted() override { return inner_ ? inner_->NotifyStarted() : 0; }
  int NotifyStopped() override { return inner_ ? inner_->NotifyStopped() : 0; }
  int ResetDecoders(CodecList* codecs) override {
    VideoRecord r = Base(VideoOp::ResetDecoders);
    r.codecIds = detail::CodecIdsOf(codecs);
    return Forward(std::move(r), [&](VideoStreamInt& s) { return s.ResetDecoders(codecs); });
  }
  void SetLocalAddr(const SocketAddress& local, int socket) override {
    VideoRecord r = Base(VideoOp::SetLocalAddr);
    r.address = local;
    r.socket = socket;
    engine_->Record(std::move(r));
    if (inner_) {
      inner_->SetLocalAddr(local, socket);  // the real session owns the socket
      return;
    }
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
    if (inner_) return inner_->GetSocket();
    std::lock_guard lock(engine_->Mutex());
    return socket_;
  }
  void SetRemoteAddr(const SocketAddress& remote) override {
    VideoRecord r = Base(VideoOp::SetRemoteAddr);
    r.address = remote;
    engine_->Record(std::move(r));
    if (inner_) inner_->SetRemoteAddr(remote);
  }
  void SetRemoteRtcpPort(int port) override {
    if (inner_) inner_->SetRemoteRtcpPort(port);
  }
  std::vector<HeldVideoPacket> TakeHeldPackets() override {
    return inner_ ? inner_->TakeHeldPackets() : std::vector<HeldVideoPacket>{};
  }
  void GiveHeldPackets(std::vector<HeldVideoPacket> packets) override {
    if (inner_) inner_->GiveHeldPackets(std::move(packets));
  }
  void SetEncoder(CodecProfile* profile, int payloadType) override {
    VideoRecord r = Base(VideoOp::SetEncoder);
    r.codecId = profile != nullptr ? profile->CodecId() : -1;
    if (profile != nullptr) r.encodingName = profile->GetEncodingName().c_str();
    r.payloadType = payloadType;
    engine_->Record(std::move(r));
    if (inner_) inner_->SetEncoder(profile, payloadType);
  }
  RocTable SRTPGetStreamROC() override {
    if (inner_) return inner_->SRTPGetStreamROC();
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
    if (inner_) inner_->SetSrtpParams(tagLength, remoteKey, localKey, keyLength, rocs);
    std::lock_guard lock(engine_->Mutex());
    rocs_ = rocs;
  }
  void SetCollisionState(RTPCollisionState state, int maxCollisions) override {
    VideoRecord r = Base(VideoOp::SetCollisionState);
    r.value = state;
    r.maxCollisions = maxCollisions;
    engine_->Record(std::move(r));
    if (inner_) inner_->SetCollisionState(state, maxCollisions);
  }
  void SetRtcpFeedback(uint32_t permissions) override {
    VideoRecord r = Base(VideoOp::SetRtcpFeedback);
    r.value = permissions;
    engine_->Record(std::move(r));
    if (inner_) inner_->SetRtcpFeedback(permissions);
  }
  int AttachZrtpConfig(zrtp::Config& config) override {
    VideoRecord r = Base(VideoOp::AttachZrtpConfig);
    r.zrtpConfig = config;
    if (inner_) return Forward(std::move(r), [&](VideoStreamInt& s) { return s.AttachZrtpConfig(config); });
    const int result = engine_->Record(std::move(r));
    if (result != 0) return result;
    std::lock_guard lock(engine_->Mutex());
    return created_ ? 0 : -2;  // the interface's answer before Create
  }
  int AttachZrtp(const std::shared_ptr<zrtp::ZRTP>& endpoint) override {
    VideoRecord r = Base(VideoOp::AttachZrtp);
    r.zrtp = endpoint;
    return Forward(std::move(r), [&](VideoStreamInt& s) { return s.AttachZrtp(endpoint); });
  }
  int ApplyZrtpResult(const zrtp::ZRTPResult& result) override {
    VideoRecord r = Base(VideoOp::ApplyZrtpResult);
    r.zrtpResult = result;
    return Forward(std::move(r), [&](VideoStreamInt& s) { return s.ApplyZrtpResult(result); });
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
  // Records `r` with the failure set for it, or else with the inner stream's answer.
  template <typename Op>
  int Forward(VideoRecord r, Op&& op) {
    int result = engine_->FailureOf(r.op);
    if (result == 0 && inner_) result = op(*inner_);
    return engine_->RecordAnswered(std::move(r), result);
  }
  int SetRunning(VideoOp op, bool running) {
    const int result = Forward(Base(op), [&](VideoStreamInt& s) {
      if (running) return s.Start();
      s.Stop();
      return 0;
    });
    std::lock_guard lock(engine_->Mutex());
    if (result == 0) {
      running_ = running;
      engine_->SetRunningLocked(number_, running);
    }
    return result;
  }

  AutoPtr<RecordingVideoEngine> engine_;  // keeps the log alive for the stream's end
  const AutoPtr<VideoStreamInt> inner_;
  const int number_;
  const int64_t callId_;
  // Under the engine's mutex.
  bool created_ = false;
  bool running_ = false;
  int socket_ = -1;  // owned when recording only: closed when replaced or at the stream's end
  SocketAddress local_;
  RocTable rocs_;
};

inline int RecordingVideoEngine::CreateEndpoint(int64_t ownerId, AutoPtr<VideoEndpointInt>& out) {
  VideoRecord r = detail::RecordOf(VideoOp::CreateEndpoint, ownerId, 0, 0);
  int result = FailureOf(r.op);
  AutoPtr<VideoEndpointInt> inner;
  if (result == 0 && inner_) result = inner_->CreateEndpoint(ownerId, inner);
  if (result == 0) {
    auto* endpoint = new RecordingVideoEndpoint(this, ownerId, std::move(inner));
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
  int result = FailureOf(r.op);
  AutoPtr<VideoStreamInt> inner;
  // The inner stream renders into the endpoint it is given, which hands on to its own inner.
  if (result == 0 && inner_)
    result = inner_->CreateStream(hasOutput, events, callId, resolution, bitrate, endpoint, codecs, inner);
  if (result == 0) {
    {
      std::lock_guard lock(mutex_);
      lastStreamEndpoint_ = endpoint;
    }
    auto* stream = new RecordingVideoStream(this, callId, std::move(inner));
    out = AutoPtr<VideoStreamInt>(stream);
    r.stream = stream->Number();
  }
  return RecordAnswered(std::move(r), result);
}

inline int RecordingVideoEndpoint::Connect(VideoSink* sink) {
  VideoRecord r = Base(VideoOp::EndpointConnect);
  if (auto* recording = dynamic_cast<RecordingVideoStream*>(sink)) r.connected = recording->Number();
  return Forward(std::move(r), [&](VideoEndpointInt& e) { return e.Connect(sink); });
}

// A recording engine installed in the single endpoint factory for one scope, so that calls
// made meanwhile (by the manager, or left in the single factory's hands) use it.
class ScopedVideoEngine {
 public:
  explicit ScopedVideoEngine(AutoPtr<VideoEndpointFactory> inner = {})
      : engine_(RecordingVideoEngine::Make(std::move(inner))) {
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
