// The RTP audio stream: lifecycle around the session, voice and RFC 4733 event packets,
// received packets into the jitter buffer, and RTCP sender reports into statistics.
#include "engine/rtp/rtp_stream.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <sstream>
#include <string>

#include "engine/codec/codec_descriptor.h"
#include "engine/codec/codec_table.h"
#include "engine/core/sip_events.h"
#include "engine/rtp/stream_events.h"
#include "rtp/rtcp_timing.h"
#include "rtp/rtp_errors.h"
#include "utils/base/logger.h"

namespace qtx {

namespace {
constexpr const char* kCategory = "WRAPPER";
using utils::logger::kDebug;
using utils::logger::kError;
constexpr int64_t kMs = 1000000;
constexpr int64_t kZrtpPollStep = 10 * kMs;
constexpr int64_t kIdleInputStep = 3600000 * kMs;  // an hour: only packets wake it
// The socket wait ends at the next RTCP report anyway; this bounds it should the report be
// moved earlier from another thread.
constexpr int64_t kLongestSocketWait = 1000 * kMs;
constexpr int64_t kSocketErrorPause = 10 * kMs;

std::string SsrcText(uint32_t ssrc) {
  char b[32];
  std::snprintf(b, sizeof b, "%08X (%u)", ssrc, ssrc);
  return b;
}
}  // namespace

std::string RtpStream::Describe() const {
  std::ostringstream out;
  out << "RtpStream[call " << CallId() << (Started() ? " started" : created_.load() ? " created" : " stopped");
  if (IsHeld()) out << " held";
  out << ' ' << session_.Describe() << " pt " << sendPayloadType_.load() << ']';
  return out.str();
}

RtpStream::RtpStream(bool outputEnabled, void* ownerId, PendingEventList* events, CodecList* codecs)
    : NetEqStream(outputEnabled, ownerId, events, kPacketOverhead), session_(outputEnabled, this) {
  // The session's socket is read on the stream thread (no poll thread of its own): a packet
  // it queues wakes the input step, so the stream sleeps until its next step instead of
  // looking at the queue every millisecond.
  KeepThreadWhileCreated();
  session_.SetOwnerPolls(true);
  session_.SetInputHook([this] { InputArrived(); });
  QTX_LOG(kCategory, kDebug, "RtpStream " << *this);
  LoadDecoders(codecs);
}

RtpStream::~RtpStream() {
  QTX_LOG(kCategory, kDebug, "~RtpStream " << *this);
  // Stops the thread before the members it uses go.
  RtpStream::Destroy();
  dtmfRequests_.clear();
}

void RtpStream::LoadDecoders(CodecList* codecs) {
  if (codecs == nullptr) return;
  CodecList* clone = nullptr;
  if (CloneAs<CodecList>(codecs, kIidCodecList, &clone) != 0 || clone == nullptr) return;
  AutoPtr<CodecList> list(clone);
  clone->Release();
  for (const AutoPtr<CodecProfile>& p : list->Profiles()) {
    if (!p) continue;
    if (IsTelephoneEventId(p->CodecId())) {
      if (p->PayloadType() >= 0 && p->PayloadType() <= 127) receiveEventPayloadTypes_.push_back(p->PayloadType());
      AddDecoder(p.get(), p->PayloadType());
    } else if (p->IsAudio()) {
      AddDecoder(p.get(), p->PayloadType());
    }
  }
}

int RtpStream::Create() {
  QTX_LOG(kCategory, kDebug, "Create " << *this);
  std::lock_guard<std::mutex> lock(lock_);
  if (created_) {
    QTX_LOG(kCategory, kError, "Create: Already created!");
    return -2;
  }
  if (OutputEnabled() && !encoderProfile_) {
    QTX_LOG(kCategory, kError, "Create: Not configured! Output was requested but the encoder is not configured");
    return -2;
  }
  if (encoderProfile_) {
    const int r = NetEqStream::SetEncoder(encoderProfile_.get());
    if (r != 0) {
      QTX_LOG(kCategory, kError, "Create: NetEqStream::SetEncoder failed");
      return r;
    }
    ApplyEncoderClock();
  }
  int r = NetEqStream::CreateMedia();
  if (r != 0) {
    QTX_LOG(kCategory, kError, "Create: NetEqStream::Create failed");
    return r;
  }
  r = session_.Create();
  if (r != 0) {
    QTX_LOG(kCategory, kError, "Create: Failed to create RTP session!");
    StartKeptThread();  // as before: the thread runs from Create to Destroy
    return r;
  }
  created_ = true;
  // Started now, the thread polls the socket from its first pass; one that ran already waits
  // without a socket to wait on.
  if (!StartKeptThread()) WakeLoop();
  return 0;
}

void RtpStream::ApplyEncoderClock() {
  const int clock = encoderProfile_->ClockRate();
  if (clock > 0) session_.SetTimestampUnit(1.0 / clock);
  timestampIncrement_ = static_cast<uint32_t>(std::max(0, encoderProfile_->PacketTime()) *
                                              static_cast<int64_t>(std::max(0, clock)) / 1000);
}

int RtpStream::StartSending() {
  QTX_LOG(kCategory, kDebug, "StartSending " << *this);
  std::lock_guard<std::mutex> lock(lock_);
  if (!created_ || !encoderProfile_ || OutputEnabled()) {
    QTX_LOG(kCategory, kError, "StartSending: Needs a created receive-only stream with an encoder");
    return -2;
  }
  BatchedWakeUps once(*this);
  // Started again below: the loop learns of both at the one wake-up.
  StopSteps(false);
  ApplyEncoderClock();
  int r = NetEqStream::EnableOutput();
  if (r != 0) return r;
  session_.EnableOutput();
  markerNext_ = true;
  NetEqStream::Unhold();
  r = NetEqStream::Start();
  if (r != 0) return r;
  {
    std::lock_guard<std::mutex> loop(mutex_);
    StartInputProcess(SteadyNow());
  }
  // The reports about the peer start afresh, as a new stream's would.
  session_.ResetPeerReceptionStats();
  return 0;
}

void RtpStream::WaitForWork(int64_t deadline) {
  if (!session_.IsActive()) {
    NetEqStream::WaitForWork(deadline);
    return;
  }
  if (TakeWakeUp()) return;
  const int64_t now = SteadyNow();
  const int64_t wait =
      deadline == kNotScheduled ? kLongestSocketWait : std::clamp(deadline - now, int64_t{0}, kLongestSocketWait);
  if (session_.PollFor(std::chrono::nanoseconds(wait)) < 0) {
    // A socket that fails at once is not spun on (the poll thread also paused 10 ms).
    NetEqStream::WaitForWork(std::min(deadline, now + kSocketErrorPause));
    return;
  }
  TakeWakeUp();
}

void RtpStream::InterruptWait() { session_.Interrupt(); }

int RtpStream::Destroy() {
  std::lock_guard<std::mutex> lock(lock_);
  const int r = NetEqStream::Destroy();
  if (r == 0) {
    session_.Destroy();
    created_ = false;
  }
  return r;
}

int RtpStream::Start() {
  QTX_LOG(kCategory, kDebug, "Start " << *this);
  std::lock_guard<std::mutex> lock(lock_);
  markerNext_ = true;
  BatchedWakeUps once(*this);
  const int r = NetEqStream::Start();
  if (r == 0) {
    // Drained from the first millisecond on.
    std::lock_guard<std::mutex> loop(mutex_);
    StartInputProcess(SteadyNow());
  }
  return r;
}

int RtpStream::Hold() {
  QTX_LOG(kCategory, kDebug, "Hold " << *this);
  std::lock_guard<std::mutex> lock(lock_);
  return NetEqStream::Hold();
}

int RtpStream::Unhold() {
  QTX_LOG(kCategory, kDebug, "Unhold " << *this);
  std::lock_guard<std::mutex> lock(lock_);
  markerNext_ = true;
  const int r = NetEqStream::Unhold();
  if (r == 0) {
    {
      std::lock_guard<std::mutex> loop(mutex_);
      StartInputProcess(SteadyNow());
    }
    // The reports we send about the peer start afresh after the hold.
    session_.ResetPeerReceptionStats();
  }
  return r;
}

void RtpStream::SetLocalAddr(const SocketAddress& local, int socket) {
  std::lock_guard<std::mutex> lock(lock_);
  session_.SetLocalAddr(local, socket);
}

void RtpStream::SetRemoteDestination(const SocketAddress& remote) {
  std::lock_guard<std::mutex> lock(lock_);
  session_.SetRemoteDestination(remote);
  if (OutputEnabled()) markerNext_ = true;
}

void RtpStream::SetRemoteRtcpPort(int port) {
  std::lock_guard<std::mutex> lock(lock_);
  session_.SetRemoteRtcpPort(port);
}

void RtpStream::SetByeOnDestroy(bool bye) {
  std::lock_guard<std::mutex> lock(lock_);
  session_.SetByeOnDestroy(bye);
}

void RtpStream::SetRemoteTelEvent(int payloadType) {
  QTX_LOG(kCategory, kDebug, "SetRemoteTelEvent " << *this << ": payload=" << payloadType);
  std::lock_guard<std::mutex> lock(lock_);
  telEventPayloadType_ = payloadType;
}

void RtpStream::SetEncoder(CodecProfile* profile, int payloadType) {
  if (profile == nullptr) {
    QTX_LOG(kCategory, kError, "SetEncoder " << *this << ": no profile");
    return;
  }
  QTX_LOG(kCategory, kDebug,
          "SetEncoder " << *this << ": enum= " << profile->CodecId() << " name= " << profile->LongName().c_str()
                        << " payload= " << payloadType);
  std::lock_guard<std::mutex> lock(lock_);
  encoderProfile_.reset();
  CodecProfile* clone = nullptr;
  if (CloneAs<CodecProfile>(profile, kIidCodecProfile, &clone) == 0 && clone != nullptr) {
    encoderProfile_.reset(clone);
    clone->Release();
  }
  sendPayloadType_ = payloadType;
  if (!encoderProfile_) {
    packetTimeMs_ = 0;
    clockRate_ = 0;
    return;
  }
  packetTimeMs_ = encoderProfile_->PacketTime();
  clockRate_ = encoderProfile_->ClockRate();
  NetEqStream::SetEncoder(encoderProfile_.get());
}

int RtpStream::ResetDecoders(CodecList* codecs) {
  if (codecs != nullptr) {
    QTX_LOG(kCategory, kDebug, "ResetDecoders " << *this << ": " << *codecs);
  }
  std::lock_guard<std::mutex> lock(lock_);
  if (Started()) {
    QTX_LOG(kCategory, kError, "ResetDecoders: Can not reset decoders in running state");
    return -2;
  }
  // Stopped, the thread only reads the socket: it stays for the new decoders (a thread made
  // and joined again for every answered call cost more than the call's signalling).
  NetEqStream::ReleaseMedia();
  receiveEventPayloadTypes_.clear();
  LoadDecoders(codecs);
  if (encoderProfile_) {
    const int r = NetEqStream::SetEncoder(encoderProfile_.get());
    if (r != 0) {
      QTX_LOG(kCategory, kError, "ResetDecoders: NetEqStream::SetEncoder failed");
      return r;
    }
  }
  const int r = NetEqStream::Create();
  if (r != 0) {
    QTX_LOG(kCategory, kError, "ResetDecoders: NetEqStream::Create failed");
    return r;
  }
  return 0;
}

int RtpStream::WriteDTMF(uint8_t event, uint16_t durationMs) {
  QTX_LOG(kCategory, kDebug, "WriteDTMF " << *this << ": dtmf= " << static_cast<char>(event));
  std::lock_guard<std::mutex> lock(lock_);
  // A packet time or clock that gives no duration step could never end the event.
  const int64_t step = static_cast<int64_t>(packetTimeMs_.load()) * clockRate_.load() / 1000;
  if (OutputEnabled() && durationMs != 0 && Started() && telEventPayloadType_ != kNoPayloadType && step > 0 &&
      step <= 0xffff) {
    auto* request = new RTPMessageStruct_tag;
    request->type = 1;
    request->event = event;
    request->duration = durationMs;
    dtmfRequests_.add(request);
    return 0;
  }
  QTX_LOG(kCategory, kError, "WriteDTMF: Failed");
  return -2;
}

RocTable RtpStream::SRTPGetStreamROC() {
  std::lock_guard<std::mutex> lock(lock_);
  return session_.SRTPGetStreamROC();
}

void RtpStream::SetSrtpParams(int tagLength, const uint8_t* remoteKey, const uint8_t* localKey, int keyLength,
                              const RocTable& rocs) {
  std::lock_guard<std::mutex> lock(lock_);
  session_.SetSrtpParams(tagLength, remoteKey, localKey, keyLength, rocs);
}

void RtpStream::SetCollisionState(RTPCollisionState state, int maxCollisions) {
  std::lock_guard<std::mutex> lock(lock_);
  session_.SetCollisionState(state, maxCollisions);
}

int RtpStream::AttachZrtpConfig(zrtp::Config& config) {
  QTX_LOG(kCategory, kDebug, "AttachZrtpConfig " << *this);
  std::lock_guard<std::mutex> lock(lock_);
  if (!created_) {
    QTX_LOG(kCategory, kError, "AttachZrtpConfig: Not created!");
    return -2;
  }
  session_.SetZrtpConfig(config);
  return 0;
}

int RtpStream::AttachZrtp(const std::shared_ptr<zrtp::ZRTP>& endpoint) {
  QTX_LOG(kCategory, kDebug, "AttachZrtp " << *this);
  std::lock_guard<std::mutex> lock(lock_);
  if (!created_) {
    QTX_LOG(kCategory, kError, "AttachZrtp: Not created!");
    return -2;
  }
  session_.SetZrtp(endpoint);
  return 0;
}

int RtpStream::ApplyZrtpResult(const zrtp::ZRTPResult& result) {
  QTX_LOG(kCategory, kDebug, "ApplyZrtpResult " << *this);
  std::lock_guard<std::mutex> lock(lock_);
  if (!created_) {
    QTX_LOG(kCategory, kError, "ApplyZrtpResult: Not created!");
    return -2;
  }
  // A failure tears the session down (nothing goes out in the clear); the call learns it here.
  return session_.SetZrtpKeys(result);
}

std::vector<int> RtpStream::ReceiveEventPayloadTypes() {
  std::lock_guard<std::mutex> lock(lock_);
  return receiveEventPayloadTypes_;
}

void RtpStream::SendDTMFPacket(const TelephoneEventSender::EventPacket& packet) {
  const int pt = telEventPayloadType_.load();
  if (!Started() || pt == kNoPayloadType) return;
  const int r = session_.SendPacket(packet.payload, sizeof packet.payload, static_cast<uint8_t>(pt), packet.marker, 0);
  if (r < 0) QTX_LOG(kCategory, kError, "SendDTMFPacket " << *this << ": Failed sending packet with error= " << r);
}

int RtpStream::SendFrame(int64_t now, uint64_t, const uint8_t* data, int length) {
  if (eventSender_.InProgress()) {
    // The event replaces voice while it lasts; the timestamp moves once, when it ends.
    const TelephoneEventSender::Step step = eventSender_.OnVoiceFrame(now);
    for (const auto& p : step.packets) SendDTMFPacket(p);
    if (step.advanceTimestamp != 0) session_.IncrementTimestamp(step.advanceTimestamp);
    return 0;
  }
  if (length <= 0) {
    // Nothing encoded (discontinuous transmission): the time passes, the next packet starts a
    // talkspurt.
    session_.IncrementTimestamp(timestampIncrement_);
    markerNext_ = true;
  } else {
    const int r = session_.SendPacket(data, static_cast<size_t>(length), static_cast<uint8_t>(sendPayloadType_.load()),
                                      markerNext_.load(), timestampIncrement_);
    if (r < 0) QTX_LOG(kCategory, kError, "SendFrame " << *this << ": Failed sending packet with error= " << r);
    markerNext_ = false;
  }
  if (dtmfRequests_.size() == 0) return 0;
  std::unique_ptr<RTPMessageStruct_tag> request(dtmfRequests_.getNext(0));
  if (!request || request->type != 1 || !OutputEnabled()) return 0;
  TelephoneEventSender::Step step;
  if (!eventSender_.Begin(request->event, request->duration, packetTimeMs_, clockRate_, now, step)) {
    QTX_LOG(kCategory, kError, "SendFrame " << *this << ": telephone event dropped, the codec gives no step");
    return 0;
  }
  for (const auto& p : step.packets) SendDTMFPacket(p);
  return 0;
}

int64_t RtpStream::ProcessInput(int64_t now) {
  // A running ZRTP exchange retransmits on timers of 50 ms and more; 10 ms steps keep
  // them close without waking the thread a thousand times a second.
  const bool exchanging = session_.PollZrtp();
  session_.BeginDataAccess();
  if (session_.GotoFirstSourceWithData()) {
    do {
      while (std::unique_ptr<rtp::RtpPacket> p = session_.GetNextPacket()) {
        const int pt = p->PayloadType();
        if (!receiveEventPayloadTypes_.empty() && p->PayloadLength() >= 4 &&
            std::find(receiveEventPayloadTypes_.begin(), receiveEventPayloadTypes_.end(), pt) !=
                receiveEventPayloadTypes_.end()) {
          const uint8_t* payload = p->Payload();
          QTX_LOG(kCategory, kDebug,
                  "RTP: DTMF " << static_cast<int>(payload[0]) << " end= " << ((payload[1] & 0x80) != 0 ? 1 : 0)
                               << " TS=" << p->Timestamp());
          const std::optional<uint8_t> event = eventReceiver_.OnPacket(payload, p->PayloadLength(), p->Timestamp());
          if (event) PostEvent(new CCallDtmfReceived(CallId(), *event));
        }
        InsertRtpPacket(*p);
        // Its payload is copied: the next datagram is read into it, not into a new packet.
        session_.ReusePacket(std::move(p));
      }
    } while (session_.GotoNextSourceWithData());
  }
  session_.EndDataAccess();
  // Packets wake the loop (InputArrived); without an exchange there is nothing to poll.
  return exchanging ? now + kZrtpPollStep : now + kIdleInputStep;
}

void RtpStream::OnRTCPSenderReport(double receiveTime, uint32_t ownSsrc, const rtp::RtcpPacket& sr) {
  if (!created_ || !sr.IsKnownFormat() || sr.Count() < 1) return;
  // Jitter counts in RTP clock ticks of what we send (8000 for G.722, whose codec runs at 16000).
  const int clock = clockRate_.load() > 0 ? clockRate_.load() : 8000;
  const uint32_t a = rtp::NtpMiddle(std::floor(receiveTime * 1e6) / 1e6);
  for (int i = 0; i < sr.ReportBlockCount(); ++i) {
    const rtp::ReportBlock b = sr.GetReportBlock(i);
    const bool ours = b.ssrc == ownSsrc;
    const RemoteNetworkStatistics st = FromReportBlock(b, receiveTime, clock);
    QTX_LOG(kCategory, kDebug,
            "RTCP: SR: SSRC " << SsrcText(b.ssrc) << (ours ? " (ours)" : "") << ", packetLoss = " << b.cumulativeLost
                              << ", fractionLost = " << b.fractionLost * 1000 / 2560 << "%, jitter= " << b.jitter
                              << " samples (" << st.jitterMs << " ms)" << ", DLSR= " << b.dlsr * 1000.0 / 65536.0
                              << " ms" << ", LSR= " << b.lsr << ", RT= " << a << ", RTT= " << st.roundTripMs << " ms");
    if (!ours) continue;
    SetEncoderFeedback(st.lossPerMille, static_cast<int>(std::min<uint32_t>(b.jitter, 0x7fffffff)));
    PostEvent(new CCallRemoteNetworkStatistics(CallId(), st.lossPerMille, st.cumulativeLost,
                                               static_cast<int32_t>(st.jitterMs), static_cast<int32_t>(st.roundTripMs)));
  }
}

void RtpStream::OnRTCPTransportFeedback(double, const rtp::Endpoint&, const rtp::RTCPRTPFBPacket& packet) {
  QTX_LOG(kCategory, kDebug, "RTCP: RTPFB: FMT: " << static_cast<int>(packet.Fmt()) << "SSRC: " << packet.GetSenderSsrc());
}

void RtpStream::OnRTCPPayloadFeedback(double, const rtp::Endpoint&, const rtp::RTCPPSFBPacket& packet) {
  QTX_LOG(kCategory, kDebug, "RTCP: PSFB: FMT: " << static_cast<int>(packet.Fmt()) << "SSRC: " << packet.GetSenderSsrc());
}

}  // namespace qtx
