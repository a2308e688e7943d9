// The per-call audio media stream: lifecycle, the stream loop, the output step, received frames
// and the mixer registration jobs.
#include "engine/rtp/neteq_stream.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <sstream>

#include "engine/audio/audio_format.h"
#include "engine/audio/audio_manager.h"
#include "engine/audio/device_open_error.h"
#include "engine/audio/resampler.h"
#include "engine/core/pending_event_list.h"
#include "engine/rtp/stream_events.h"
#include "rtp/rtp_packet.h"
#include "utils/base/logger.h"
#include "utils/base/timer_queue.h"

namespace qtx {

namespace {
constexpr const char* kCategory = "WRAPPER";
using utils::logger::kDebug;
using utils::logger::kError;
constexpr int64_t kMs = 1000000;
constexpr int64_t kOneHour = 3600000LL * kMs;
constexpr uint32_t kFrameSsrc = 0x12345678;

const void* Addr(const void* p) { return p; }
}  // namespace

void NetEqStream::PostEvent(IEvent* event) {
  std::lock_guard<std::mutex> lock(eventsMutex_);
  if (events_ == nullptr) {
    delete event;
    return;
  }
  events_->Post(event);
}

void NetEqStream::DetachEvents() {
  std::lock_guard<std::mutex> lock(eventsMutex_);
  events_ = nullptr;
}

void NetEqStream::EndThread() { shutdown(); }

int64_t NetEqStream::SteadyNow() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

std::string NetEqStream::Describe() const {
  std::ostringstream out;
  out << "NetEqStream[call " << CallId() << (started_.load() ? " started" : " stopped");
  if (held_.load()) out << " held";
  out << " codec " << encoderCodecId_.load() << ']';
  return out.str();
}

std::ostream& operator<<(std::ostream& out, const NetEqStream& stream) { return out << stream.Describe(); }

// The completion handed to the mixer's Unregister. The mixer's removal commands hold it until
// they are finalised on the low-priority side, after the audio threads have dropped the
// stream's nodes; a job that never runs drops it too. Its release is the signal, so every path
// ends in one, and the steps that waited for it run there.
class NetEqStream::DetachedCmd : public virtual audio::Command, public BaseObject {
 public:
  explicit DetachedCmd(std::shared_ptr<Detach> detach) : detach_(std::move(detach)) {}
  ~DetachedCmd() override {
    // Marked detached only once no step is left: a step queued while these run joins them in
    // order, and one the stream runs at once never overlaps them.
    for (;;) {
      std::vector<std::function<void()>> steps;
      {
        std::lock_guard<std::mutex> lock(detach_->mutex);
        if (detach_->after.empty()) {
          detach_->detached = true;
          return;
        }
        steps.swap(detach_->after);
      }
      for (auto& step : steps) step();
    }
  }
  void Execute() override {}
  void Cancel() override {}
  void Final() override {}
  bool NeedsLock() override { return false; }

 private:
  std::shared_ptr<Detach> detach_;
};

void NetEqStream::AfterDetached(std::function<void()> step) {
  if (std::shared_ptr<Detach> d = detach_) {
    std::lock_guard<std::mutex> lock(d->mutex);
    if (!d->detached) {
      d->after.push_back(std::move(step));
      return;
    }
  }
  step();
}

NetEqStream::NetEqStream(bool outputEnabled, void* ownerId, PendingEventList* events, int packetOverhead)
    : ownerId_(ownerId),
      events_(events),
      outputEnabled_(outputEnabled),
      inputMeter_(5, static_cast<uint64_t>(packetOverhead < 0 ? 0 : packetOverhead)),
      outputMeter_(5, static_cast<uint64_t>(packetOverhead < 0 ? 0 : packetOverhead)),
      gate_(std::make_shared<JobGate>()) {
  utils::TimerQueue::NewOwnerId(timerOwnerId_);
  // A call makes and ends streams many times a second (an answered call replaces the stream
  // it rang with, the next call follows): the thread of the last one takes the next.
  useParkedThreads();
  source_.reset(new audio::NetEqSource());
  reflector_.reset(new audio::SourceReflector());
  playbackFilter_.reset(new audio::OverlayFilter());
  sendFilter_.reset(new audio::OverlayFilter());
  mixer_ = audio::Manager::GetInstance().GetStreamMixer();
  QTX_LOG(kCategory, kDebug, "NetEqStream " << *this << ": owner= " << ownerId_);
}

NetEqStream::~NetEqStream() {
  QTX_LOG(kCategory, kDebug, "~NetEqStream " << *this);
  // A subclass's Destroy is gone by now; this class's own tear-down is what remains to run.
  NetEqStream::Destroy();
  {
    // Waits for a job of this stream that is running and keeps later ones from touching it.
    std::lock_guard<std::mutex> lock(gate_->mutex);
    gate_->alive = false;
  }
  utils::TimerQueue::ReleaseOwner(&timerOwnerId_);
  // The graph nodes may still be held by the mixer's jobs; unhook them from this stream's source
  // once the mixer's audio threads no longer read them (they hold the nodes until then).
  std::lock_guard<std::mutex> lock(mutex_);
  AutoPtr<audio::OverlayFilter> playback = playbackFilter_;
  AutoPtr<audio::SourceReflector> reflector = reflector_;
  AutoPtr<audio::OverlayFilter> send = sendFilter_;
  AfterDetached([playback, reflector, send]() {
    AutoPtr<audio::Source> none;
    playback->SwapSource(none);
    none.reset();
    reflector->SwapSource(none);
    AutoPtr<audio::Sink> noSink;
    send->SwapSink(noSink);
  });
}

int NetEqStream::Create() {
  const int r = CreateMedia();
  if (r == 0) StartKeptThread();
  return r;
}

bool NetEqStream::StartKeptThread() {
  if (!keepThread_ || isRunning()) return false;
  run("NetEqStream");
  return true;
}

int NetEqStream::CreateMedia() {
  QTX_LOG(kCategory, kDebug, "Create " << *this);
  std::lock_guard<std::mutex> lock(mutex_);
  const int res = source_->Create();
  if (res != 0) return res;
  audio::Format f(audio::kPcm16, 8000, 1, 160);
  if (source_->GetFormat(f) == 0) decoderRate_ = f.sampleRate;
  if (outputEnabled_) {
    const int out = InternalEnableOutput();
    if (out != 0) return out;
  } else {
    QTX_LOG(kCategory, kDebug, "Create: Output disabled");
  }
  {
    std::lock_guard<std::mutex> meter(inputMeterMutex_);
    inputMeter_.Reset();
  }
  outputMeter_.Reset();
  qualityLevel_ = 0;
  PostEvent(new CCallNetworkQualityLevel(CallId(), kMediaAudio, 0));
  // A mixer still registered from before a Stop may be reading the chain (a registration job
  // asks it for its format): it is joined once no mixer reaches it.
  AutoPtr<audio::NetEqSource> source = source_;
  AutoPtr<audio::OverlayFilter> playback = playbackFilter_;
  AutoPtr<audio::SourceReflector> reflector = reflector_;
  AfterDetached([source, playback, reflector]() {
    AutoPtr<audio::Source> s(source.get());
    playback->SwapSource(s);
    AutoPtr<audio::Source> p(playback.get());
    reflector->SwapSource(p);
  });
  QTX_LOG(kCategory, kDebug, "Create: Initialization complete");
  return 0;
}

int NetEqStream::EnableOutput() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (started_) {
    QTX_LOG(kCategory, kError, "EnableOutput: Not while started");
    return -2;
  }
  if (outputEnabled_) return 0;
  outputEnabled_ = true;
  const int r = InternalEnableOutput();
  if (r != 0) {
    outputEnabled_ = false;
    return r;
  }
  {
    std::lock_guard<std::mutex> meter(inputMeterMutex_);
    inputMeter_.Reset();
  }
  outputMeter_.Reset();
  return 0;
}

int NetEqStream::InternalEnableOutput() {
  QTX_LOG(kCategory, kDebug, "InternalEnableOutput " << *this);
  if (!encoderProfile_) {
    QTX_LOG(kCategory, kError,
            "InternalEnableOutput: Not configured! Output was requested but the encoder is not configured!");
    return -2;
  }
  encoder_.reset();
  AudioEncoder* enc = nullptr;
  if (encoderProfile_->CreateAudioEncoder(&enc) != 0 || enc == nullptr) {
    QTX_LOG(kCategory, kError, "InternalEnableOutput: Could not spawn encoder " << encoderCodecId_);
    return -2;
  }
  encoder_.reset(enc);
  enc->Release();  // the creation's reference now lives in encoder_
  const int rate = encoderProfile_->EncoderRate();
  const int64_t ptime = encoderProfile_->PacketTime();
  if (rate <= 0 || ptime <= 0 || ptime * rate * 2 / 1000 > 65536) {
    QTX_LOG(kCategory, kError, "InternalEnableOutput: Could not spawn encoder " << encoderCodecId_);
    encoder_.reset();
    return -2;
  }
  packetTimeMs_ = ptime;
  rawBytes_ = static_cast<uint64_t>(ptime * rate * 2 / 1000);
  rawBuffer_.reset(new uint8_t[rawBytes_]());
  outputBuffer_.reset(new uint8_t[kOutputCapacity]());
  QTX_LOG(kCategory, kDebug,
          "InternalEnableOutput: Using encoder " << encoderProfile_->GetEncodingName().c_str() << ", id "
                                                 << encoderCodecId_ << ", schedule " << packetTimeMs_ << "ms, raw "
                                                 << rawBytes_);
  const int frameSamples = mixer_ ? mixer_->GetFrameSamples(rate) : static_cast<int>(rawBytes_ / 2);
  audio::Format qf(audio::kPcm16, rate, 1, frameSamples);
  // The queues of a previous Create leave the tee before the new one joins it.
  AutoPtr<audio::Sink> oldQueue(sendQueue_.get());
  AutoPtr<audio::Sink> oldLocal(localRecordingQueue_.get());
  sendQueue_.reset(new audio::AsyncSink(qf, 8192));
  localRecordingQueue_.reset();
  const bool hook = !sendTee_;
  if (hook) sendTee_.reset(new audio::SinkTee(4));
  AutoPtr<audio::SinkTee> tee = sendTee_;
  AutoPtr<audio::OverlayFilter> filter = sendFilter_;
  AutoPtr<audio::Sink> q(sendQueue_.get());
  // After a Stop the mixer's audio threads may still write through the tee (and a Destroy's
  // removal wait for them): edited now, it could hand them a freed or half-moved entry.
  AfterDetached([hook, tee, filter, oldQueue, oldLocal, q]() mutable {
    if (hook) {
      AutoPtr<audio::Sink> t(tee.get());
      filter->SwapSink(t);
    }
    tee->RemoveSink(oldQueue);
    tee->RemoveSink(oldLocal);
    tee->AddSink(q);
  });
  if (recordingMixer_ && recordingSink_) InternalStartRecording();
  return 0;
}

int NetEqStream::Destroy() {
  QTX_LOG(kCategory, kDebug, "Destroy " << *this);
  // The shutdown below wakes the loop; a wake-up for the stop as well cost the loop's thread
  // a pass for nothing.
  StopSteps(false);
  if (keepThread_) {
    shutdown();
    join();
  }
  ReleaseMedia();
  return 0;
}

void NetEqStream::ReleaseMedia() {
  source_->Destroy();
  std::lock_guard<std::mutex> lock(mutex_);
  if (sendTee_ && sendQueue_) {
    AutoPtr<audio::SinkTee> tee = sendTee_;
    AutoPtr<audio::Sink> q(sendQueue_.get());
    AfterDetached([tee, q]() mutable { tee->RemoveSink(q); });
  }
  sendQueue_.reset();
  encoder_.reset();
  rawBuffer_.reset();
  outputBuffer_.reset();
}

void NetEqStream::ArmSchedules(int64_t now) {
  timestamp_ = 0;
  outputFlowing_ = false;
  carryBytes_ = 0;
  inputDeadline_ = kNotScheduled;
  // The first packet goes at once; the later ones fall on a grid of the packet time that every
  // stream shares (multiples of it on the steady clock), so that the send deadlines of all
  // streams expire together and an idle processor wakes once for them, not once per stream.
  // The packets, their timestamps and their cadence stay what they were.
  const int64_t step = packetTimeMs_ * kMs;
  outputDeadline_ = (outputEnabled_ && sendQueue_) ? (step > 0 && now > 0 ? now - now % step : now) : kNotScheduled;
  if (recordingDeadline_ != kNotScheduled || (recordingMixer_ && recordingSink_)) recordingDeadline_ = now;
  {
    std::lock_guard<std::mutex> meter(inputMeterMutex_);
    inputMeter_.Resume();
  }
  outputMeter_.Resume();
  statisticsDeadline_ = now + 3000 * kMs;
  InternalRegisterStream();
  WakeLoop();
}

int NetEqStream::Start() {
  QTX_LOG(kCategory, kDebug, "Start " << *this);
  std::lock_guard<std::mutex> lock(mutex_);
  if (started_) {
    QTX_LOG(kCategory, kDebug, "Start: Already started");
    return 0;
  }
  started_ = true;
  if (held_.load()) {
    QTX_LOG(kCategory, kDebug, "Start: Already on hold");
  } else {
    ArmSchedules(SteadyNow());
  }
  if (!isRunning()) run("NetEqStream");
  return 0;
}

int NetEqStream::Stop() { return StopSteps(true); }

int NetEqStream::StopSteps(bool wakeLoop) {
  QTX_LOG(kCategory, kDebug, "Stop " << *this);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!started_) {
      QTX_LOG(kCategory, kDebug, "Stop: Not started");
      return 0;
    }
    started_ = false;
    utils::TimerQueue::GetInstance().CancelOwner(timerOwnerId_);
    if (held_.load()) {
      QTX_LOG(kCategory, kDebug, "Stop: Alread on hold");
    } else {
      InternalUnregisterStream(mixer_);
      std::lock_guard<std::mutex> meter(inputMeterMutex_);
      inputMeter_.Pause();
      outputMeter_.Pause();
    }
  }
  if (keepThread_) {
    // The thread goes on reading the transport; it no longer steps the stream. Unwoken, it
    // finds that out at its next deadline.
    if (wakeLoop) WakeLoop();
    return 0;
  }
  shutdown();
  join();
  QTX_LOG(kCategory, kDebug, "Stop: Thread joined " << *this);
  return 0;
}

int NetEqStream::Hold() {
  QTX_LOG(kCategory, kDebug, "Hold " << *this);
  std::lock_guard<std::mutex> lock(mutex_);
  if (held_.load()) {
    QTX_LOG(kCategory, kDebug, "Hold: Already on hold");
    return 0;
  }
  held_.store(true);
  if (!started_) {
    QTX_LOG(kCategory, kDebug, "Hold: Not started");
    return 0;
  }
  InternalUnregisterStream(mixer_);
  // The job may run after the stream is gone: the gate tells it so.
  std::shared_ptr<JobGate> gate = gate_;
  AutoPtr<audio::NetEqSource> source = source_;
  utils::TimerQueue::GetInstance().Schedule(
      [gate, source]() {
        std::lock_guard<std::mutex> l(gate->mutex);
        if (gate->alive) source->ResetDecoders();
      },
      timerOwnerId_, 0);
  {
    std::lock_guard<std::mutex> meter(inputMeterMutex_);
    inputMeter_.Pause();
  }
  outputMeter_.Pause();
  return 0;
}

int NetEqStream::Unhold() {
  QTX_LOG(kCategory, kDebug, "Unhold " << *this);
  std::lock_guard<std::mutex> lock(mutex_);
  if (!held_.load()) {
    QTX_LOG(kCategory, kDebug, "Unhold: Not on hold");
    return 0;
  }
  held_.store(false);
  if (!started_) {
    QTX_LOG(kCategory, kDebug, "Unhold: Not started");
    return 0;
  }
  ArmSchedules(SteadyNow());
  return 0;
}

int64_t NetEqStream::ProcessInput(int64_t now) { return now + kOneHour; }

void NetEqStream::thread() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    QTX_LOG(kCategory, kDebug, "Thread started, now= " << SteadyNow());
    QTX_LOG(kCategory, kDebug, "Input schedule=      " << inputDeadline_);
    QTX_LOG(kCategory, kDebug, "Output schedule=     " << outputDeadline_);
    QTX_LOG(kCategory, kDebug, "Recording schedule=  " << recordingDeadline_);
    QTX_LOG(kCategory, kDebug, "Statistics schedule= " << statisticsDeadline_);
  }
  loopThread_.store(std::this_thread::get_id());
  for (;;) {
    int64_t earliest = kNotScheduled;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      // Created and not started, the thread only reads the transport.
      if (!keepThread_ || started_) earliest = Step();
    }
    // Only a stream whose subclass reads its transport here calls the override: for the
    // others a virtual call outside the mutex would race with the subclass's destructor,
    // which stops the thread only after it has begun.
    if (keepThread_) {
      WaitForWork(earliest);
    } else {
      NetEqStream::WaitForWork(earliest);
    }
    if (isShutdown()) break;
  }
  loopThread_.store(std::thread::id());
}

// One pass over the deadlines that are due; answers the earliest one left. Under the stream
// mutex.
int64_t NetEqStream::Step() {
  const int64_t now = SteadyNow();
  if (inputDeadline_ != kNotScheduled) {
    // Taken before the input is read: what arrives while it is read wakes the loop again.
    const bool arrived = inputPending_.exchange(false);
    if (arrived || now >= inputDeadline_) inputDeadline_ = ProcessInput(now);
  }
  if (now >= outputDeadline_) outputDeadline_ = ProcessOutput(now);
  if (now >= recordingDeadline_) {
    recordingDeadline_ =
        (recordingMixer_ && recordingMixer_->Process() == 0) ? recordingDeadline_ + 40 * kMs : kNotScheduled;
  }
  if (now >= statisticsDeadline_) statisticsDeadline_ = ProcessStatistics();
  return EarliestDeadline();
}

// Asleep until the earliest deadline itself, on the steady clock the deadlines are read from:
// a wait in whole milliseconds woke before the step was due and then slept another
// millisecond, and a fixed tick woke a stream whose packets are pushed to it a thousand times
// a second. A command that moves a deadline earlier wakes the loop (WakeLoop).
void NetEqStream::WaitForWork(int64_t deadline) {
  std::unique_lock<std::mutex> wake(wakeMutex_);
  const auto woken = [this] { return wakeUp_ || isShutdown(); };
  if (deadline == kNotScheduled) {
    wakeCond_.wait(wake, woken);
  } else {
    wakeCond_.wait_until(wake, std::chrono::steady_clock::time_point(std::chrono::nanoseconds(deadline)), woken);
  }
  wakeUp_ = false;
}

bool NetEqStream::TakeWakeUp() {
  std::lock_guard<std::mutex> wake(wakeMutex_);
  const bool woken = wakeUp_ || isShutdown();
  wakeUp_ = false;
  return woken;
}

int64_t NetEqStream::EarliestDeadline() const {
  return std::min({inputDeadline_, outputDeadline_, recordingDeadline_, statisticsDeadline_});
}

NetEqStream::BatchedWakeUps::BatchedWakeUps(NetEqStream& stream) : stream_(stream) {
  std::thread::id none;
  outer_ = stream_.batching_.compare_exchange_strong(none, std::this_thread::get_id());
}

NetEqStream::BatchedWakeUps::~BatchedWakeUps() {
  if (!outer_) return;
  stream_.batching_.store(std::thread::id());
  if (stream_.batchedWake_) {
    stream_.batchedWake_ = false;
    stream_.WakeLoop();
  }
}

void NetEqStream::WakeLoop() {
  if (batching_.load(std::memory_order_relaxed) == std::this_thread::get_id()) {
    batchedWake_ = true;  // only ever touched by the batching thread
    return;
  }
  bool pending = false;
  {
    std::lock_guard<std::mutex> wake(wakeMutex_);
    pending = wakeUp_;
    wakeUp_ = true;
    wakeCond_.notify_one();
  }
  // A wake-up not yet taken has interrupted the wait already, or the loop takes it before it
  // waits again: a call's set-up moves the deadlines many times in a row, and each write to
  // the transport's wake-up is a system call and a wake of the loop.
  if (!pending && keepThread_ && loopThread_.load() != std::this_thread::get_id()) InterruptWait();
}

void NetEqStream::InputArrived() {
  // One wake-up per burst: the flag stays set until the loop reads the input.
  if (!inputPending_.exchange(true)) WakeLoop();
}

void NetEqStream::shutdown() {
  ThreadIf::shutdown();
  WakeLoop();
}

int64_t NetEqStream::ProcessOutput(int64_t now) {
  if (!sendQueue_) {
    QTX_LOG(kCategory, kError, "ProcessOutput: Stopping output processing due to missing async sink");
    return kNotScheduled;
  }
  int64_t d = outputDeadline_;
  const int64_t half = (packetTimeMs_ / 2) * kMs;
  const int32_t frameBytes = sendQueue_->GetQueueFormat().frameSamples * 2;
  if (frameBytes <= 0 || !rawBuffer_) return d + half;
  // Packets are cut from whole queue frames; what a packet leaves of a frame starts the next.
  if (!frameBuffer_ || frameBufferBytes_ != frameBytes) {
    frameBuffer_.reset(new uint8_t[static_cast<size_t>(frameBytes)]());
    frameBufferBytes_ = frameBytes;
    carryBytes_ = 0;
  }
  for (int n = 0; n < kMaxPacketsPerStep; ++n) {
    const uint64_t available =
        carryBytes_ + static_cast<uint64_t>(sendQueue_->QueuedFrames()) * static_cast<uint64_t>(frameBytes);
    if (available < rawBytes_) break;
    uint64_t filled = std::min<uint64_t>(carryBytes_, rawBytes_);
    std::memcpy(rawBuffer_.get(), frameBuffer_.get() + (frameBytes - carryBytes_), filled);
    carryBytes_ -= filled;
    while (filled < rawBytes_) {
      bool started = false;
      int64_t ignored = 0;
      sendQueue_->ReadFirst(frameBuffer_.get(), frameBytes, 0, started, ignored);
      const uint64_t take = std::min<uint64_t>(rawBytes_ - filled, static_cast<uint64_t>(frameBytes));
      std::memcpy(rawBuffer_.get() + filled, frameBuffer_.get(), take);
      filled += take;
      carryBytes_ = static_cast<uint64_t>(frameBytes) - take;
    }
    outputFlowing_ = true;
    const int samples = static_cast<int>(rawBytes_ / 2);
    if (encoder_) {
      const uint64_t before = feedbackSequence_.load(std::memory_order_acquire);
      const int32_t loss = feedbackLoss_.load(std::memory_order_relaxed);
      const int32_t jitter = feedbackJitter_.load(std::memory_order_relaxed);
      const uint64_t after = feedbackSequence_.load(std::memory_order_acquire);
      if (before == after && (before & 1) == 0 && before != appliedSequence_) {
        appliedSequence_ = before;
        (void)jitter;  // the encoders take loss only
        encoder_->NotifyPacketLoss(loss);
      }
      int in = samples;
      int capacity = kOutputCapacity;
      encoder_->Encode(&in, reinterpret_cast<const int16_t*>(rawBuffer_.get()), &capacity, outputBuffer_.get());
      if (capacity < 0 || capacity > kOutputCapacity) capacity = kOutputCapacity;
      const int length = kOutputCapacity - capacity;
      outputMeter_.Update(static_cast<uint64_t>(length));
      SendFrame(now, timestamp_, outputBuffer_.get(), length);
    }
    timestamp_ += static_cast<uint64_t>(samples);
    d += half;
  }
  return d + half;
}

int NetEqStream::InsertPayload(uint8_t marker, uint8_t payloadType, uint16_t sequence, uint32_t timestamp,
                               uint32_t ssrc, const uint8_t* data, size_t length, const char* tooLarge) {
  if (held_.load()) return 0;
  if (length > kMaxPayload) {
    QTX_LOG(kCategory, kError, tooLarge << length);
    return -1;
  }
  if (data == nullptr && length > 0) return -2;
  {
    // The RTP stream inserts from the loop (stream mutex held), the IAX2 stream from its own thread.
    std::lock_guard<std::mutex> meter(inputMeterMutex_);
    inputMeter_.Update(length);
  }
  audio::NetEqSource::Packet* p = nullptr;
  const int a = source_->AllocPacket(length, &p);
  if (a != 0 || p == nullptr) return a != 0 ? a : -2;
  p->header.markerBit = marker != 0;
  p->header.payloadType = payloadType;
  p->header.sequenceNumber = sequence;
  p->header.timestamp = timestamp;
  p->header.ssrc = ssrc;
  if (length > 0) std::memcpy(p->payload.get(), data, length);
  p->length = length;
  const int r = source_->EnqueuePacket(p, this);
  if (r != 0) {
    source_->FreePacket(p);
    return r;
  }
  return 0;
}

int NetEqStream::InsertFrame(uint8_t payloadType, uint16_t sequence, uint32_t timestamp, const uint8_t* data,
                             int length) {
  if (length < 0) return -2;
  return InsertPayload(0, payloadType, sequence, timestamp, kFrameSsrc, data, static_cast<size_t>(length),
                       "Frame ignored because it is too large : ");
}

int NetEqStream::InsertRtpPacket(const rtp::RtpPacket& packet) {
  return InsertPayload(packet.Marker() ? 1 : 0, packet.PayloadType(),
                       static_cast<uint16_t>(packet.ExtendedSequenceNumber() & 0xffff), packet.Timestamp(),
                       packet.Ssrc(), packet.Payload(), packet.PayloadLength(),
                       "RTP Frame ignored because it is too large : ");
}

AutoPtr<audio::OverlayFilter> NetEqStream::RegisteredSink() const {
  // A receive-only stream has no send path behind its filter, so the graph cannot agree a
  // format with it: registered with it, the stream stayed half in the graph (its source
  // joined, its sink refused), its next unregistration stopped at the sink and left it in the
  // graph's map, and every registration after that (a recording's start) was refused, so the
  // far side went silent and the recording stayed empty.
  return outputEnabled_ ? sendFilter_ : AutoPtr<audio::OverlayFilter>();
}

void NetEqStream::InternalRegisterStream() {
  QTX_LOG(kCategory, kDebug,
          "InternalRegisterStream " << *this << ": mixer= " << Addr(mixer_.get())
                                    << ", source= " << Addr(reflector_.get()) << ", sink= " << Addr(sendFilter_.get())
                                    << ", ownerId= " << ownerId_);
  if (!mixer_ || (!reflector_ && !sendFilter_)) {
    QTX_LOG(kCategory, kError, "InternalRegisterStream " << *this << ": Missing mixer and/or sink!!!");
    return;
  }
  AutoPtr<audio::StreamMixer> mixer = mixer_;
  AutoPtr<audio::SourceReflector> source = reflector_;
  AutoPtr<audio::OverlayFilter> sink = RegisteredSink();
  void* owner = ownerId_;
  // Read now: the step may run as the process ends, after the audio manager.
  const uint64_t jobs = audio::Manager::GetInstance().GetTimerOwnerId();
  // Not before the steps that wait for the newest unregistration: they would change a chain a
  // mixer reads again.
  AfterDetached([mixer, source, sink, owner, jobs]() {
    utils::TimerQueue::GetInstance().Schedule(
        [mixer, source, sink, owner]() {
          QTX_LOG(kCategory, kDebug,
                  "InternalRegisterStream: mixer= " << Addr(mixer.get()) << ", source= " << Addr(source.get())
                                                    << ", sink= " << Addr(sink.get()) << ", ownerId= " << owner);
          if (mixer->Register(source.get(), sink.get(), owner) != 0) {
            audio::PostDeviceOpenError(mixer->GetStreamControls());
          }
        },
        jobs, 0);
  });
}

void NetEqStream::InternalUnregisterStream(const AutoPtr<audio::StreamMixer>& mixer) {
  QTX_LOG(kCategory, kDebug,
          "InternalUnregisterStream " << *this << ": mixer= " << Addr(mixer.get()) << ", source= "
                                      << Addr(reflector_.get()) << ", sink= " << Addr(sendFilter_.get()));
  if (!mixer || (!reflector_ && !sendFilter_)) {
    QTX_LOG(kCategory, kError, "InternalUnregisterStream " << *this << ": Missing mixer and/or sink!!!");
    return;
  }
  AutoPtr<audio::StreamMixer> m = mixer;
  AutoPtr<audio::SourceReflector> source = reflector_;
  AutoPtr<audio::OverlayFilter> sink = RegisteredSink();
  std::shared_ptr<Detach> next = std::make_shared<Detach>();
  AutoPtr<audio::Command> detached(new DetachedCmd(next));
  const uint64_t jobs = audio::Manager::GetInstance().GetTimerOwnerId();
  // Behind a registration that itself waits for an earlier unregistration, so that the mixer
  // sees them in the order they were made.
  AfterDetached([m, source, sink, detached, jobs]() {
    utils::TimerQueue::GetInstance().Schedule(
        [m, source, sink, detached]() {
          QTX_LOG(kCategory, kDebug,
                  "InternalUnregisterStream: mixer= " << Addr(m.get()) << ", source= " << Addr(source.get())
                                                      << ", sink= " << Addr(sink.get()));
          m->Unregister(source.get(), sink.get(), detached.get());
        },
        jobs, 0);
  });
  detach_ = std::move(next);
}

void NetEqStream::SetStreamMixer(AutoPtr<audio::StreamMixer> mixer) {
  std::lock_guard<std::mutex> lock(mutex_);
  QTX_LOG(kCategory, kDebug,
          "SetStreamMixer " << *this << ": old= " << Addr(mixer_.get()) << " new= " << Addr(mixer.get()));
  if (mixer == mixer_) return;
  if (!started_ || held_.load()) {
    mixer_ = mixer;
    return;
  }
  QTX_LOG(kCategory, kDebug, "SetStreamMixer: performing move");
  AutoPtr<audio::StreamMixer> old = mixer_;
  mixer_ = mixer;
  InternalUnregisterStream(old);
  InternalRegisterStream();
}

int NetEqStream::SetEncoder(CodecProfile* profile) {
  if (profile == nullptr) return -2;
  QTX_LOG(kCategory, kDebug,
          "Set encoder " << *this << ": codec= " << profile->CodecId() << ", " << profile->GetEncodingName().c_str());
  std::lock_guard<std::mutex> lock(mutex_);
  if (!profile->IsAudio()) {
    QTX_LOG(kCategory, kError, "SetEncoder: Codec id " << profile->CodecId() << " is not an audio codec");
    return -2;
  }
  encoderCodecId_ = profile->CodecId();
  encoderBitrate_ = profile->Bitrate();
  encoderProfile_.reset(profile);
  const int32_t flags = (profile->DtxOn() ? kCodecFlagDtx : 0) + (profile->VbrOn() ? kCodecFlagVbr : 0);
  PostEvent(new CCallCodecSelected(CallId(), encoderCodecId_, kCodecSend, kMediaAudio, flags,
                                   encoderBitrate_));
  return 0;
}

int NetEqStream::AddDecoder(CodecProfile* profile, int payloadType) {
  return source_->AddDecoder(profile, payloadType);
}

void NetEqStream::SetMixType(int type) {
  QTX_LOG(kCategory, kDebug, "SetMixType " << *this << ": type= " << type);
  std::lock_guard<std::mutex> lock(mutex_);
  mixType_ = type;
  source_->SetStreamMixType(type);
}

int NetEqStream::GetMixType() {
  std::lock_guard<std::mutex> lock(mutex_);
  return mixType_;
}

int NetEqStream::Mute(int direction) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (direction == 0 || direction == 2) sendFilter_->SetMode(audio::OverlayFilter::Mute);
  if (direction == 1 || direction == 2) playbackFilter_->SetMode(audio::OverlayFilter::Mute);
  return 0;
}

int NetEqStream::Unmute(int direction) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (direction == 0 || direction == 2) sendFilter_->SetMode(audio::OverlayFilter::Bypass);
  if (direction == 1 || direction == 2) playbackFilter_->SetMode(audio::OverlayFilter::Bypass);
  return 0;
}

void NetEqStream::onRateSwitch(int samplingRate, int processingRate, bool firstPacket) {
  // Called on the inserting thread, which for the RTP stream is the loop holding the stream mutex,
  // so this takes no lock of its own.
  if (!firstPacket) {
    QTX_LOG(kCategory, kDebug,
            "onRateSwitch " << *this << ": old= " << decoderRate_ << ", new= " << samplingRate
                            << ", processing=  " << processingRate);
    if (samplingRate != decoderRate_.load()) decoderRate_.store(samplingRate);
    const bool live = started_.load() && !held_.load();
    if (live) InternalUnregisterStream(mixer_);
    if (recordingMixer_ && recordingSink_) InternalConfigureRecording();
    if (live) InternalRegisterStream();
  }
  const int32_t codec = encoderCodecId_.load();
  if (codec != -1) {
    PostEvent(new CCallCodecSelected(CallId(), codec, kCodecReceive, kMediaAudio, 0, encoderBitrate_.load()));
  }
}

void NetEqStream::StartInputProcess(int64_t time) {
  inputDeadline_ = time;
  WakeLoop();
  QTX_LOG(kCategory, kDebug, "StartInputProcess " << *this << ": absolute time: " << time);
}

int64_t NetEqStream::StopInputProcess() {
  QTX_LOG(kCategory, kDebug, "StopInputProcess " << *this);
  inputDeadline_ = kNotScheduled;
  return kNotScheduled;
}

void NetEqStream::SetEncoderFeedback(int loss, int jitter) {
  feedbackSequence_.fetch_add(1, std::memory_order_acq_rel);
  feedbackLoss_.store(loss, std::memory_order_relaxed);
  feedbackJitter_.store(jitter, std::memory_order_relaxed);
  feedbackSequence_.fetch_add(1, std::memory_order_acq_rel);
}

void NetEqStream::SetRecordingSink(audio::Sink* sink, int mode) {
  QTX_LOG(kCategory, kDebug, "SetRecordingSink " << *this << ": sink= " << Addr(sink) << " type= " << mode);
  std::lock_guard<std::mutex> lock(mutex_);
  audio::Format f(audio::kPcm16, 8000, 1, 160);
  if (sink == nullptr || sink->GetFormat(f) != 0) {
    QTX_LOG(kCategory, kError, "SetRecordingSink: GetSinkFormat() failed");
    return;
  }
  QTX_LOG(kCategory, kDebug, "SetRecordingSink: Recording sink format= " << f);
  recordingMixer_.reset(new audio::AsyncMixer(f, mode, audio::SpeexResamplerFactory::Instance(), 10));
  recordingSink_.reset(sink);
  if (encoderProfile_) InternalStartRecording();
}

void NetEqStream::UnsetRecordingSink() {
  QTX_LOG(kCategory, kDebug, "UnsetRecordingSink " << *this);
  std::lock_guard<std::mutex> lock(mutex_);
  recordingMixer_.reset();
  recordingSink_.reset();
  recordingDeadline_ = kNotScheduled;
  // Nothing drains the queues any more: take them out of the audio path so they stop filling.
  if (!localRecordingQueue_ && !remoteRecordingQueue_) return;
  const bool live = started_.load() && !held_.load();
  if (live) InternalUnregisterStream(mixer_);
  ReplaceRecordingQueues(AutoPtr<audio::AsyncSink>(), AutoPtr<audio::AsyncSink>());
  if (live) InternalRegisterStream();
}

void NetEqStream::ReplaceRecordingQueues(AutoPtr<audio::AsyncSink> local, AutoPtr<audio::AsyncSink> remote) {
  AutoPtr<audio::SinkTee> tee = sendTee_;
  AutoPtr<audio::SourceReflector> reflector = reflector_;
  AutoPtr<audio::Sink> oldLocal(localRecordingQueue_.get());
  AutoPtr<audio::Sink> newLocal(local.get());
  AutoPtr<audio::Sink> newRemote(remote.get());
  // The mixer's audio threads write through the tee and read through the reflector without a
  // lock: both change only once no mixer reaches them.
  AfterDetached([tee, reflector, oldLocal, newLocal, newRemote]() mutable {
    if (tee) {
      tee->RemoveSink(oldLocal);
      if (newLocal) tee->AddSink(newLocal);
    }
    reflector->SwapSink(newRemote);
  });
  localRecordingQueue_ = local;
  remoteRecordingQueue_ = remote;
}

void NetEqStream::InternalStartRecording() {
  QTX_LOG(kCategory, kDebug, "InternalStartRecording " << *this);
  // The stream leaves its mixer while the queues go in, and joins it again after them.
  const bool live = started_.load() && !held_.load();
  if (live) InternalUnregisterStream(mixer_);
  InternalConfigureRecording();
  if (live) InternalRegisterStream();
}

void NetEqStream::InternalConfigureRecording() {
  QTX_LOG(kCategory, kDebug, "InternalConfigureRecording " << *this);
  if (!recordingMixer_ || !recordingSink_ || !encoderProfile_) {
    QTX_LOG(kCategory, kError, "InternalConfigureRecording " << *this << ": Missing recording mixer and/or sink!!!");
    return;
  }
  const int localRate = encoderProfile_->EncoderRate() > 0 ? encoderProfile_->EncoderRate() : 8000;
  const int remoteRate = decoderRate_.load() > 0 ? decoderRate_.load() : 8000;
  auto frames = [this](int rate) { return mixer_ ? mixer_->GetFrameSamples(rate) : rate / 50; };
  ReplaceRecordingQueues(
      AutoPtr<audio::AsyncSink>(
          new audio::AsyncSink(audio::Format(audio::kPcm16, localRate, 1, frames(localRate)), 8192)),
      AutoPtr<audio::AsyncSink>(
          new audio::AsyncSink(audio::Format(audio::kPcm16, remoteRate, 1, frames(remoteRate)), 8192)));
  std::shared_ptr<JobGate> gate = gate_;
  NetEqStream* self = this;
  utils::TimerQueue::GetInstance().Schedule(
      [gate, self]() {
        std::lock_guard<std::mutex> l(gate->mutex);
        if (gate->alive) self->ConfigureRecordingJob();
      },
      timerOwnerId_, 0);
}

void NetEqStream::ConfigureRecordingJob() {
  std::lock_guard<std::mutex> lock(mutex_);
  // Detached or never configured for sending since the job was queued.
  if (!encoderProfile_ || !recordingMixer_ || !recordingSink_ || !localRecordingQueue_) return;
  QTX_LOG(kCategory, kDebug, "InternalConfigureRecording " << *this << ": exec");
  AutoPtr<audio::Sink> writer = recordingSink_;
  recordingMixer_->SwapWriterSink(writer);
  AutoPtr<audio::AsyncSink> local = localRecordingQueue_;
  recordingMixer_->SwapLocalSink(local);
  AutoPtr<audio::AsyncSink> remote = remoteRecordingQueue_;
  recordingMixer_->SwapRemoteSink(remote);
  audio::Manager& manager = audio::Manager::GetInstance();
  manager.StartPlayback(manager.GetCallRecordingNotifySound(), manager.GetCallRecordingNotifyMonitor(),
                        AutoPtr<audio::Command>());
  recordingDeadline_ = SteadyNow();
  WakeLoop();
}

AutoPtr<audio::AsyncSink> NetEqStream::LocalRecordingQueue() {
  std::lock_guard<std::mutex> lock(mutex_);
  return localRecordingQueue_;
}

AutoPtr<audio::AsyncSink> NetEqStream::RemoteRecordingQueue() {
  std::lock_guard<std::mutex> lock(mutex_);
  return remoteRecordingQueue_;
}

int NetEqStream::LossPerMille(const neteq::NetEqLifetimeStatistics& stats) {
  if (stats.total_samples_received == 0) return 0;
  return static_cast<int>(stats.concealed_samples * 1000ULL / stats.total_samples_received);
}

int NetEqStream::QualityLevelFor(uint64_t inputPackets, int lossPerMille) {
  if (inputPackets == 0) return 1;
  if (lossPerMille > 200) return 2;
  if (lossPerMille > 50) return 3;
  if (lossPerMille > 0) return 4;
  return 5;
}

int NetEqStream::QualityLevel() {
  std::lock_guard<std::mutex> lock(mutex_);
  return qualityLevel_;
}

void NetEqStream::ReadMeter(const CBandwidthCalc& meter, uint64_t& packets, uint64_t& bytes, uint64_t& payload,
                            uint64_t& last, uint64_t& average) {
  packets = meter.TotalPackets();
  payload = meter.TotalBytes();
  bytes = payload + packets * meter.PacketOverhead();
  last = meter.GetAverage() * 8;
  average = meter.GetTotalAverage() * 8;
}

int64_t NetEqStream::ProcessStatistics() {
  int loss = 0;
  int outputLatency = 0;
  if (source_) {
    loss = LossPerMille(source_->GetLifetimeStatistics());
    int delay = 0;
    if (source_->GetOutputDelay(delay) == 0) outputLatency = delay;
  }
  int64_t inputLatency = 0;
  if (sendQueue_ && encoderProfile_ && encoderProfile_->EncoderRate() > 0) {
    int64_t waiting = 0;
    sendQueue_->GetAvailable(waiting);
    inputLatency = waiting * 1000 / encoderProfile_->EncoderRate();
  }
  NetworkStatistics st;
  {
    std::lock_guard<std::mutex> meter(inputMeterMutex_);
    ReadMeter(inputMeter_, st.inputPackets, st.inputBytes, st.inputPayloadBytes, st.inputLast, st.inputAverage);
  }
  ReadMeter(outputMeter_, st.outputPackets, st.outputBytes, st.outputPayloadBytes, st.outputLast, st.outputAverage);
  st.lossPerMille = loss;
  QTX_LOG(kCategory, kDebug, "Audio latency: input " << inputLatency << "ms, output " << outputLatency << "ms");
  QTX_LOG(kCategory, kDebug, "NetEQ RTCP: fraction lost= " << loss / 10 << "%");
  QTX_LOG(kCategory, kDebug,
          "Input last= " << st.inputLast << "bps, average= " << st.inputAverage << "bps, total= " << st.inputPackets
                         << " packets, " << st.inputBytes << " bytes, " << st.inputPayloadBytes << " bytes payload");
  QTX_LOG(kCategory, kDebug,
          "Output Payload, last= " << st.outputLast << "bps, average= " << st.outputAverage << "bps, total= "
                                   << st.outputPackets << " packets, " << st.outputBytes << " bytes, "
                                   << st.outputPayloadBytes << " bytes payload");
  const int level = QualityLevelFor(st.inputPackets, loss);
  if (level != qualityLevel_) {
    qualityLevel_ = level;
    QTX_LOG(kCategory, kDebug, "Network Quality Changed to " << level);
    PostEvent(new CCallNetworkQualityLevel(CallId(), kMediaAudio, level));
  }
  PostEvent(new CCallNetworkStatistics(CallId(), kMediaAudio, st));
  return statisticsDeadline_ + 1000 * kMs;
}

bool NetEqStream::IsStarted() {
  std::lock_guard<std::mutex> lock(mutex_);
  return started_;
}
int NetEqStream::DecoderRate() {
  return decoderRate_.load();
}
uint64_t NetEqStream::RawBytes() {
  std::lock_guard<std::mutex> lock(mutex_);
  return rawBytes_;
}
int64_t NetEqStream::OutputDeadline() {
  std::lock_guard<std::mutex> lock(mutex_);
  return outputDeadline_;
}
bool NetEqStream::HasSendQueue() {
  std::lock_guard<std::mutex> lock(mutex_);
  return static_cast<bool>(sendQueue_);
}

}  // namespace qtx
