// Volume control; see volume_control.h.
#include "engine/audio/volume_control.h"

#include <cmath>
#include <limits>

#include "engine/audio/audio_log.h"
#include "engine/core/appl_event_queue.h"

namespace qtx::audio {

namespace {
constexpr double kNeverReported = std::numeric_limits<double>::min();

int64_t NowMs() { return static_cast<int64_t>(SteadyNowNs() / 1000000); }

// Levels from the C interface or a device may be anything: keep them in 0..1.
double Clamp01(double v) {
  if (!(v >= 0.0)) return 0.0;  // also NaN
  return v > 1.0 ? 1.0 : v;
}
}  // namespace

// Maps 0..1 to the gain-control scale 0..255, cutting the fraction off: 0.5 gives 127.5 and so
// 127, and 1.0 gives 255. NaN and negative levels give 0.
int64_t VolumeControl::ToAgc(double level) {
  const double scaled = Clamp01(level) * 255.0;
  int64_t v = static_cast<int64_t>(scaled);
  return v < 0 ? 0 : (v > 255 ? 255 : v);
}

// Inverse of ToAgc up to its truncation: 127 comes back as about 0.498, not 0.5. Values outside
// 0..255 are pinned to the ends.
double VolumeControl::FromAgc(int64_t level) {
  if (level <= 0) return 0.0;
  if (level >= 255) return 1.0;
  return static_cast<double>(level) / 255.0;
}

// Either endpoint may be null; the matching level then stays empty until a setter gives it one.
// The device levels are read here without raising events, and an empty makeOutputEvent turns the
// output events off.
VolumeControl::VolumeControl(BaseEndpoint* input, BaseEndpoint* output, int32_t inputId, int32_t outputId,
                             EventFactory makeOutputEvent)
    : reportedInput_(kNeverReported), reportedOutput_(kNeverReported), inputEndpoint_(input),
      outputEndpoint_(output), makeOutputEvent_(std::move(makeOutputEvent)), inputId_(inputId), outputId_(outputId) {
  // The first poll falls due one full interval after construction.
  nextPoll_ = NowMs() + pollInterval_;
  UpdateInput();
  UpdateOutput();
  AUDIO_LOG_DEBUG("VolumeControl " << Addr(this) << " created");
  if (inputLevel_) AUDIO_LOG_DEBUG("VolumeControl " << Addr(this) << ": CurrentInputLevel = " << *inputLevel_);
  if (outputLevel_) AUDIO_LOG_DEBUG("VolumeControl " << Addr(this) << ": CurrentOutputLevel = " << *outputLevel_);
}

// Used when a graph is rebuilt: settings and last known levels come from `from`, and the levels
// are pushed to the new endpoints. The reported levels are not carried over.
VolumeControl::VolumeControl(VolumeControl& from, BaseEndpoint* input, BaseEndpoint* output)
    : reportedInput_(kNeverReported), reportedOutput_(kNeverReported), inputEndpoint_(input),
      outputEndpoint_(output) {
  std::optional<double> fromInput;
  std::optional<double> fromOutput;
  {
    // `from` may still be polled by its own control thread, so its state is copied under its lock,
    // which is released before the new endpoints are called.
    std::lock_guard<std::mutex> lock(from.lock_);
    pollInterval_ = from.pollInterval_;
    threshold_ = from.threshold_;
    makeOutputEvent_ = from.makeOutputEvent_;
    inputId_ = from.inputId_;
    outputId_ = from.outputId_;
    fromInput = from.inputLevel_;
    fromOutput = from.outputLevel_;
  }
  // Has to follow the copy above, which sets the interval.
  nextPoll_ = NowMs() + pollInterval_;
  AUDIO_LOG_DEBUG("VolumeControl " << Addr(this) << " copying from " << Addr(&from));
  UpdateInput();
  // A carried level overrides the one just read from the new device; without one, the device's own
  // level stands.
  if (fromInput) {
    inputLevel_ = fromInput;
    WriteAgcLevel(*fromInput);
    if (inputEndpoint_) inputEndpoint_->SetInputVolume(*fromInput);
  }
  UpdateOutput();
  if (fromOutput) {
    outputLevel_ = fromOutput;
    if (outputEndpoint_) outputEndpoint_->SetOutputVolume(*fromOutput);
  }
}

VolumeControl::~VolumeControl() {
  AUDIO_LOG_DEBUG("~VolumeControl " << Addr(this));
  makeOutputEvent_ = nullptr;
  inputEndpoint_.reset();
  outputEndpoint_.reset();
}

int VolumeControl::QueryInterface(int id, void** out) {
  if (id == kIidThreadControl) return Answer<ThreadControl>(this, out);
  return BaseObject::QueryInterface(id, out);
}

// Sequence-counter write: the counter is odd while the value is being stored, going 4, 5, 6 for
// one write. Two writers at once could make it even in mid-write, so callers hold lock_, or are
// constructors.
void VolumeControl::WriteAgcLevel(double level) {
  agcSeq_.fetch_add(1, std::memory_order_acq_rel);
  agcLevel_.store(ToAgc(level), std::memory_order_relaxed);
  agcSeq_.fetch_add(1, std::memory_order_acq_rel);
}

// Expects lock_ held, except in the constructors. Without an endpoint the last level is kept, so
// one set by SetInputLevel is still returned.
void VolumeControl::UpdateInput() {
  if (!inputEndpoint_) {
    AUDIO_LOG_DEBUG("UpdateInput: no input endpoint");
    return;
  }
  inputLevel_ = Clamp01(inputEndpoint_->GetInputVolume());
  WriteAgcLevel(*inputLevel_);
}

void VolumeControl::UpdateOutput() {
  if (!outputEndpoint_) {
    AUDIO_LOG_DEBUG("UpdateOutput: no output endpoint");
    return;
  }
  outputLevel_ = Clamp01(outputEndpoint_->GetOutputVolume());
}

double VolumeControl::GetInputLevel() {
  std::lock_guard<std::mutex> lock(lock_);
  UpdateInput();
  // 0.5 stands in when there is no endpoint and no level was ever set.
  return inputLevel_ ? *inputLevel_ : 0.5;
}

double VolumeControl::GetOutputLevel() {
  std::lock_guard<std::mutex> lock(lock_);
  UpdateOutput();
  return outputLevel_ ? *outputLevel_ : 0.5;
}

void VolumeControl::SetInputLevel(double level) {
  level = Clamp01(level);
  std::lock_guard<std::mutex> lock(lock_);
  inputLevel_ = level;
  WriteAgcLevel(level);
  if (inputEndpoint_) inputEndpoint_->SetInputVolume(level);
  // Counting the level as reported keeps the next poll from echoing the application's own change.
  // If 0.70 was set and the device answers 0.72, the 0.02 difference is under the threshold and no
  // event goes out.
  reportedInput_ = level;
}

void VolumeControl::SetOutputLevel(double level) {
  level = Clamp01(level);
  std::lock_guard<std::mutex> lock(lock_);
  outputLevel_ = level;
  if (outputEndpoint_) outputEndpoint_->SetOutputVolume(level);
  reportedOutput_ = level;
}

// Makes a single attempt and never blocks, which suits the audio thread. It returns false and
// leaves `out` untouched if a write was under way or finished between the two counter reads.
bool VolumeControl::TryGetAgcLevel(int64_t& out) {
  const uint64_t s1 = agcSeq_.load(std::memory_order_acquire);
  const int64_t v = agcLevel_.load(std::memory_order_relaxed);
  std::atomic_thread_fence(std::memory_order_acquire);
  const uint64_t s2 = agcSeq_.load(std::memory_order_relaxed);
  if (s1 != s2 || (s1 & 1) != 0) return false;
  out = v;
  return true;
}

// Leaves a level for the next ProcessLow in the same odd/even scheme, without a lock or a device
// call. Only the newest request survives, and there must be one requesting thread at a time.
void VolumeControl::RequestInputLevel(int64_t level) {
  requestSeq_.fetch_add(1, std::memory_order_acq_rel);
  requestedLevel_.store(level, std::memory_order_relaxed);
  requestSeq_.fetch_add(1, std::memory_order_acq_rel);
}

void VolumeControl::ReportInputLevel() {
  if (!inputLevel_) return;
  reportedInput_ = *inputLevel_;
  ApplEventQueue::GetInstance().Notify(MakeAudioInputLevelChange(inputId_, *inputLevel_));
}

void VolumeControl::ReportOutputLevel() {
  // Without a factory the reported level is left unchanged too.
  if (!outputLevel_ || !makeOutputEvent_) return;
  reportedOutput_ = *outputLevel_;
  ApplEventQueue::GetInstance().Notify(makeOutputEvent_(outputId_, *outputLevel_));
}

int VolumeControl::ProcessLow() {
  uint64_t seq;
  int64_t requested;
  // Repeats until the counter is even and the same before and after the value was read; the writer
  // holds it odd for one store only.
  for (;;) {
    seq = requestSeq_.load(std::memory_order_acquire);
    requested = requestedLevel_.load(std::memory_order_relaxed);
    std::atomic_thread_fence(std::memory_order_acquire);
    if ((seq & 1) == 0 && requestSeq_.load(std::memory_order_relaxed) == seq) break;
  }
  // Compares counters, not levels, so asking for the same level again is still carried out and
  // reported. Both start at 0, meaning no request yet.
  if (seq != handledSeq_) {
    std::lock_guard<std::mutex> lock(lock_);
    AUDIO_LOG_DEBUG("High-thread set input request this= " << Addr(this) << " vol= " << requested / 255.0);
    handledSeq_ = seq;
    inputLevel_ = FromAgc(requested);
    WriteAgcLevel(*inputLevel_);
    if (inputEndpoint_) inputEndpoint_->SetInputVolume(*inputLevel_);
    ReportInputLevel();
  }
  const int64_t now = NowMs();
  if (now >= nextPoll_) {
    // Counted from now, not from the missed deadline, so a late pass is not followed by a burst of
    // polls.
    nextPoll_ = now + pollInterval_;
    std::lock_guard<std::mutex> lock(lock_);
    UpdateInput();
    // Measured against the last reported level, not the last poll, so slow drift adds up: from a
    // reported 0.50, a reading of 0.53 is silent and 0.56 raises an event.
    if (inputLevel_ && threshold_ < std::fabs(*inputLevel_ - reportedInput_)) {
      AUDIO_LOG_DEBUG("Input vol changed, this= " << Addr(this) << ", reported= " << reportedInput_
                                                  << ", current= " << *inputLevel_);
      ReportInputLevel();
    }
    UpdateOutput();
    if (outputLevel_ && threshold_ < std::fabs(*outputLevel_ - reportedOutput_)) {
      AUDIO_LOG_DEBUG("Output vol changed, this= " << Addr(this) << ", reported= " << reportedOutput_
                                                   << ", current= " << *outputLevel_);
      ReportOutputLevel();
    }
  }
  return kOk;
}

}  // namespace qtx::audio
