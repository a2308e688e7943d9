// The per-call audio media stream with its own thread: received packets go into the jitter-buffer
// source, near-end audio from the mixer is queued, encoded and handed one packet at a time to the
// subclass that owns the transport (SendFrame). Used by the RTP audio stream; API calls come from
// the protocol thread, the loop runs on the stream thread, mixer moves on the timer queue.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "engine/audio/async_mixer.h"
#include "engine/audio/async_sink.h"
#include "engine/audio/audio_interfaces.h"
#include "engine/audio/bandwidth_calc.h"
#include "engine/audio/overlay_filter.h"
#include "engine/audio/sink_tee.h"
#include "engine/codec/codec_descriptor.h"
#include "engine/codec/codec_profile.h"
#include "engine/core/api_types.h"
#include "engine/rtp/neteq_source.h"
#include "sip/base/ThreadIf.h"

namespace rtp {
class RtpPacket;
}

namespace qtx {

class IEvent;
class PendingEventList;

// A subclass's destructor must call Stop (or Destroy) first: the loop calls its ProcessInput and
// SendFrame.
class NetEqStream : private sip::ThreadIf, public audio::NetEqSource::Handler {
 public:
  static constexpr int64_t kNotScheduled = std::numeric_limits<int64_t>::max();
  static constexpr size_t kMaxPayload = 5000;
  static constexpr int kOutputCapacity = 2048;
  static constexpr int kMaxPacketsPerStep = 20;

  // Starts on the audio manager's stream mixer; SetStreamMixer moves it.
  NetEqStream(bool outputEnabled, void* ownerId, PendingEventList* events, int packetOverhead);
  ~NetEqStream() override;
  NetEqStream(const NetEqStream&) = delete;
  NetEqStream& operator=(const NetEqStream&) = delete;

  virtual int Create();
  virtual int Destroy();
  virtual int Start();
  virtual int Stop();
  // The subclass sends one encoded packet (length may be 0); the result is not read.
  virtual int SendFrame(int64_t now, uint64_t timestamp, const uint8_t* data, int length) = 0;
  // Polls the subclass's transport; returns the absolute time of the next call.
  virtual int64_t ProcessInput(int64_t now);
  virtual void SetMixType(int type);
  virtual int GetMixType();
  void onRateSwitch(int samplingRate, int processingRate, bool firstPacket) override;

  int Hold();
  int Unhold();
  int SetEncoder(CodecProfile* profile);
  int AddDecoder(CodecProfile* profile, int payloadType);
  void SetStreamMixer(AutoPtr<audio::StreamMixer> mixer);
  int Mute(int direction);
  int Unmute(int direction);
  int InsertFrame(uint8_t payloadType, uint16_t sequence, uint32_t timestamp, const uint8_t* data, int length);
  int InsertRtpPacket(const rtp::RtpPacket& packet);
  void StartInputProcess(int64_t time);
  int64_t StopInputProcess();
  void SetEncoderFeedback(int loss, int jitter);
  // Attaches a call recording writer (mode: audio::eCallRecording_tag) or detaches it.
  void SetRecordingSink(audio::Sink* sink, int mode);
  void UnsetRecordingSink();

  // One line for the log: "NetEqStream[call 5 started held codec 0]". Reads only atomics,
  // so any thread may log it, with or without the stream mutex.
  virtual std::string Describe() const;

  // The call whose pending list this stream posts into may be gone before the stream is: from
  // now on its events are deleted instead. Any thread; a post running meanwhile ends first.
  void DetachEvents();
  // Ends the stream's thread without waiting for it: a stream handed over to be torn down
  // elsewhere gives its thread back at once, for the next call's stream. Destroy does the rest.
  // Any thread.
  void EndThread();

  // Observers for the owner and tests.
  bool IsStarted();
  bool IsHeld() const { return held_.load(); }
  int DecoderRate();
  uint64_t RawBytes();
  int64_t OutputDeadline();
  bool HasSendQueue();
  audio::OverlayFilter* PlaybackFilter() const { return playbackFilter_.get(); }
  audio::OverlayFilter* SendFilter() const { return sendFilter_.get(); }
  audio::SourceReflector* Reflector() const { return reflector_.get(); }
  audio::NetEqSource* JitterBufferSource() const { return source_.get(); }
  AutoPtr<audio::AsyncSink> LocalRecordingQueue();
  AutoPtr<audio::AsyncSink> RemoteRecordingQueue();

  static int64_t SteadyNow();
  // Per mille of received samples that were concealed, 0 before any sample.
  static int LossPerMille(const neteq::NetEqLifetimeStatistics& stats);
  // 1 nothing received, 2 loss > 200, 3 > 50, 4 > 0, 5 none.
  static int QualityLevelFor(uint64_t inputPackets, int lossPerMille);
  int QualityLevel();
  // One meter's totals and rates as the statistics event carries them (bytes with the
  // per-packet overhead, rates in bits per second).
  static void ReadMeter(const CBandwidthCalc& meter, uint64_t& packets, uint64_t& bytes, uint64_t& payload,
                        uint64_t& last, uint64_t& average);

 protected:
  void thread() override;
  // Runs under the stream mutex (the loop holds it for a whole tick).
  int64_t ProcessOutput(int64_t now);
  // The once-a-second statistics: loss, latencies, rates and the network quality level.
  int64_t ProcessStatistics();
  // One pass over the due deadlines; the earliest left. Under mutex_.
  int64_t Step();
  // The earliest of the four deadlines (kNotScheduled when none); under mutex_.
  int64_t EarliestDeadline() const;
  // Wakes the loop to look at its deadlines again. Any thread, with any lock held: it takes
  // only the wake-up lock.
  void WakeLoop();
  // While one lives, the wake-ups its thread asks of this stream are made once, as it ends:
  // a start moves several deadlines, and each wake-up is a system call and a pass of the
  // loop's thread. Nothing in its scope may wait for the loop.
  class BatchedWakeUps {
   public:
    explicit BatchedWakeUps(NetEqStream& stream);
    ~BatchedWakeUps();
    BatchedWakeUps(const BatchedWakeUps&) = delete;
    BatchedWakeUps& operator=(const BatchedWakeUps&) = delete;

   private:
    NetEqStream& stream_;
    bool outer_;
  };
  // Stop, waking the loop to say so or leaving it to find out at its next deadline.
  int StopSteps(bool wakeLoop);
  // For a subclass whose transport is read on the stream thread (one thread for both): the
  // thread then runs from Create to Destroy, not only from Start to Stop, and steps the
  // stream only while it is started. Before Create.
  void KeepThreadWhileCreated() { keepThread_ = true; }
  // Create without starting the kept thread, for a subclass that starts it once its
  // transport is there (the thread then polls it from its first pass, unwoken).
  int CreateMedia();
  // Starts the kept thread unless it runs already; false when it did (a change it must see
  // then needs a WakeLoop).
  bool StartKeptThread();
  // A receive-only stream, created and stopped, gets the send side Create gives a sending
  // one (the encoder SetEncoder chose, the send queue), its receive side and thread kept: it
  // sends from its next Start. The meters start afresh, as for a new stream.
  int EnableOutput();
  // What Destroy releases besides the thread: the decoders, the encoder and the send queue.
  // For a stopped stream whose thread stays (it only reads the transport then), so that new
  // decoders need no new thread.
  void ReleaseMedia();
  // How the loop sleeps until `deadline` (steady nanoseconds; kNotScheduled: none) or a
  // WakeLoop. The default waits on the loop's own condition. An override that waits on its
  // transport too calls TakeWakeUp first (and returns when it answers true), and its
  // InterruptWait must end that wait. Runs on the stream thread without the stream mutex.
  virtual void WaitForWork(int64_t deadline);
  // Ends the override's wait early; any thread, with any lock held.
  virtual void InterruptWait() {}
  // Whether a WakeLoop or shutdown came since the last look; clears the wake-up.
  bool TakeWakeUp();
  // The subclass's transport has something to read: the loop runs ProcessInput at once
  // rather than at its input deadline. Any thread, like WakeLoop; nothing happens while the
  // input is stopped, and what arrived then is read once it starts.
  void InputArrived();

  // For the subclass's own posts and checks; none of these takes the stream mutex.
  void* OwnerId() const { return ownerId_; }
  // The owner id as the call handle the events carry.
  qtx_id CallId() const { return static_cast<qtx_id>(reinterpret_cast<uintptr_t>(ownerId_)); }
  // Hands the event to the call's pending list (deleted when the stream has none, or no
  // longer has one).
  void PostEvent(IEvent* event);
  bool OutputEnabled() const { return outputEnabled_.load(); }
  bool Started() const { return started_.load(); }

  std::mutex mutex_;  // the stream mutex

 private:
  // Lets timer-queue jobs of this stream find it gone: the destructor clears `alive` under the
  // gate's mutex, which also waits for a job that is running.
  struct JobGate {
    std::mutex mutex;
    bool alive = true;
  };

  // The newest unregistration from a mixer: `detached` once the mixer's audio threads no
  // longer reach this stream's chain, with the chain's tear-down steps that wait for it. The
  // completion handed to the mixer sets it when its last holder lets it go.
  struct Detach {
    std::mutex mutex;
    bool detached = false;
    std::vector<std::function<void()>> after;
  };
  class DetachedCmd;

  int InternalEnableOutput();
  // Runs a step that changes the chain the mixer reads now if no mixer reaches it any more,
  // else once the newest unregistration has reached the audio threads, after the steps that
  // waited before it. Registrations and unregistrations go through it too, so that none
  // reaches a mixer while a step is pending. Under the stream mutex.
  void AfterDetached(std::function<void()> step);
  // The send side the stream registers with its source: none for a receive-only stream.
  AutoPtr<audio::OverlayFilter> RegisteredSink() const;
  void InternalRegisterStream();
  void InternalUnregisterStream(const AutoPtr<audio::StreamMixer>& mixer);
  void ArmSchedules(int64_t now);
  void InternalStartRecording();
  // New recording queues, in the audio path once no mixer reaches it, and the job that hands
  // them to the recording mixer.
  void InternalConfigureRecording();
  // The recording configuration job's body, on the timer-queue thread.
  void ConfigureRecordingJob();
  // Puts these queues in place of the recording queues in the audio path (null: none) once no
  // mixer reaches it. Under the stream mutex.
  void ReplaceRecordingQueues(AutoPtr<audio::AsyncSink> local, AutoPtr<audio::AsyncSink> remote);
  int InsertPayload(uint8_t marker, uint8_t payloadType, uint16_t sequence, uint32_t timestamp,
                    uint32_t ssrc, const uint8_t* data, size_t length, const char* tooLarge);

  // ThreadIf's, then WakeLoop: the loop sleeps on its own condition.
  void shutdown() override;

  void* ownerId_;
  std::mutex eventsMutex_;    // events_ against DetachEvents while a post runs
  PendingEventList* events_;  // the call's, not owned; null once detached
  std::atomic<bool> outputEnabled_;  // set once more by EnableOutput, under the stream mutex
  std::atomic<bool> started_{false};
  int32_t mixType_ = 0;
  int64_t inputDeadline_ = kNotScheduled;
  int64_t outputDeadline_ = kNotScheduled;
  int64_t recordingDeadline_ = kNotScheduled;
  int64_t statisticsDeadline_ = kNotScheduled;
  // The loop sleeps here until its earliest deadline or a wake-up. Innermost lock: taken
  // under the stream mutex and under the RTP library's locks, never the other way round.
  std::mutex wakeMutex_;
  std::condition_variable wakeCond_;
  bool wakeUp_ = false;  // under wakeMutex_: a deadline moved or shutdown() was asked
  bool keepThread_ = false;  // fixed before Create
  std::atomic<std::thread::id> batching_{};  // the thread inside a BatchedWakeUps, if any
  bool batchedWake_ = false;                 // a wake-up it asked for
  // The running loop's thread: its own wake-ups need not interrupt a wait it is not in.
  std::atomic<std::thread::id> loopThread_{};
  std::atomic<bool> inputPending_{false};  // InputArrived since the loop last read the input
  bool outputFlowing_ = false;
  // Read by onRateSwitch on the inserting thread, which need not hold the stream mutex.
  std::atomic<int32_t> encoderCodecId_{-1};
  std::atomic<int32_t> encoderBitrate_{0};
  AutoPtr<CodecProfile> encoderProfile_;
  AutoPtr<AudioEncoder> encoder_;
  int64_t packetTimeMs_ = 3600000;
  uint64_t rawBytes_ = 8192;
  std::unique_ptr<uint8_t[]> rawBuffer_;
  std::unique_ptr<uint8_t[]> outputBuffer_;
  std::unique_ptr<uint8_t[]> frameBuffer_;  // the queue frame being cut into packets
  int32_t frameBufferBytes_ = 0;
  uint64_t carryBytes_ = 0;  // unsent bytes at the end of frameBuffer_
  uint64_t timestamp_ = 0;
  std::mutex inputMeterMutex_;  // the input meter is also fed from an inserting thread
  CBandwidthCalc inputMeter_;
  CBandwidthCalc outputMeter_;
  int32_t qualityLevel_ = 0;
  std::atomic<int32_t> decoderRate_{8000};
  std::atomic<bool> held_{false};
  uint64_t timerOwnerId_ = 0;
  std::shared_ptr<JobGate> gate_;
  std::shared_ptr<Detach> detach_;  // the newest unregistration; under the stream mutex
  AutoPtr<audio::NetEqSource> source_;
  AutoPtr<audio::AsyncSink> sendQueue_;
  AutoPtr<audio::SourceReflector> reflector_;
  AutoPtr<audio::SinkTee> sendTee_;
  AutoPtr<audio::AsyncSink> remoteRecordingQueue_;
  AutoPtr<audio::AsyncSink> localRecordingQueue_;
  AutoPtr<audio::AsyncMixer> recordingMixer_;
  AutoPtr<audio::Sink> recordingSink_;
  AutoPtr<audio::OverlayFilter> playbackFilter_;
  AutoPtr<audio::OverlayFilter> sendFilter_;
  AutoPtr<audio::StreamMixer> mixer_;
  std::atomic<int32_t> feedbackLoss_{0};
  std::atomic<int32_t> feedbackJitter_{0};
  std::atomic<uint64_t> feedbackSequence_{0};
  uint64_t appliedSequence_ = 0;
};

std::ostream& operator<<(std::ostream& out, const NetEqStream& stream);

}  // namespace qtx
