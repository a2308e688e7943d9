// VolumeControl: device volume reads and writes, outside-change polling with level events,
// the carry-over copy and the sequence-locked bridge to the voice processor's gain control.
// Control threads and the graph's low pass; the two lock-free entries run on the capture thread.
#include "engine/audio/processing/volume_control.h"

#include <chrono>
#include <cmath>
#include <limits>

#include "engine/audio/audio_log.h"
#include "engine/core/appl_event_queue.h"
#include "engine/core/engine_events.h"

namespace qtx::audio {
namespace {

// A change of exactly the threshold in decimal terms must not count as larger because of
// binary rounding (0.55 - 0.5 is a hair above 0.05).
constexpr double kCompareSlack = 1e-9;

// Levels come from users and the C interface: NaN is refused, the rest held to 0.0..1.0.
bool CleanLevel(double& level) {
  // NaN has to go first: it fails both comparisons below and would pass through unclamped.
  // Infinities are clamped like other values, so -0.2 becomes 0.0 and 1.7 becomes 1.0.
  if (std::isnan(level)) return false;
  if (level < 0.0) level = 0.0;
  if (level > 1.0) level = 1.0;
  return true;
}

}  // namespace

int64_t VolumeControl::SteadyNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

int64_t VolumeControl::Now() const { return clock_ ? clock_() : SteadyNs(); }

void VolumeControl::SetClockForTest(std::function<int64_t()> clock) {
  std::lock_guard<std::recursive_mutex> lock(lock_);
  clock_ = std::move(clock);
  // The deadline is rebased because the new clock may count from a different origin than the one
  // that set it.
  nextPoll_ = Now() + pollInterval_ * 1000000;
}

// Truncates rather than rounds: 0.5 gives 127.5 and so 127. NaN and out-of-range values are
// settled before the cast, since converting them to an integer could be undefined.
int64_t VolumeControl::ToAgcScale(double level) {
  if (std::isnan(level)) return 0;
  const double v = std::trunc(level * 255.0);
  if (v <= 0.0) return 0;
  if (v >= 255.0) return 255;
  return static_cast<int64_t>(v);
}

// Gain requests arrive unchecked, so the ends are held here: -5 gives 0.0, 300 gives 1.0, and 51
// gives 0.2.
double VolumeControl::FromAgcScale(int64_t level) {
  if (level <= 0) return 0.0;
  if (level >= 255) return 1.0;
  return static_cast<double>(level) / 255.0;
}

// The first deadline uses SteadyNs() and not Now(): clock_ is the last member declared, so it is
// not yet constructed when nextPoll_ is initialized.
VolumeControl::VolumeControl(BaseEndpoint* inputEndpoint, BaseEndpoint* outputEndpoint, int inputId, int outputId,
                             EventFactory makeOutputEvent)
    : nextPoll_(SteadyNs() + kPollIntervalMs * 1000000),
      inputEndpoint_(inputEndpoint),
      outputEndpoint_(outputEndpoint),
      makeOutputEvent_(std::move(makeOutputEvent)),
      inputId_(inputId),
      outputId_(outputId) {
  std::lock_guard<std::recursive_mutex> lock(lock_);
  UpdateInput();
  UpdateOutput();
  AUDIO_LOG_DEBUG("VolumeControl " << Addr(this) << " created");
  if (inputLevel_) AUDIO_LOG_DEBUG("VolumeControl " << Addr(this) << ": CurrentInputLevel = " << *inputLevel_);
  if (outputLevel_) AUDIO_LOG_DEBUG("VolumeControl " << Addr(this) << ": CurrentOutputLevel = " << *outputLevel_);
}

// Carries settings and levels over, but not the reported levels: those restart at kNeverReported,
// so the next poll can announce the carried levels again. The lock of `from` is released before
// this object's own is taken, so the two are not held together.
VolumeControl::VolumeControl(VolumeControl& from, BaseEndpoint* inputEndpoint, BaseEndpoint* outputEndpoint)
    : inputEndpoint_(inputEndpoint), outputEndpoint_(outputEndpoint) {
  std::optional<double> fromInput;
  std::optional<double> fromOutput;
  {
    std::lock_guard<std::recursive_mutex> fromLock(from.lock_);
    pollInterval_ = from.pollInterval_;
    threshold_ = from.threshold_;
    makeOutputEvent_ = from.makeOutputEvent_;
    inputId_ = from.inputId_;
    outputId_ = from.outputId_;
    clock_ = from.clock_;
    fromInput = from.inputLevel_;
    fromOutput = from.outputLevel_;
  }
  std::lock_guard<std::recursive_mutex> lock(lock_);
  nextPoll_ = Now() + pollInterval_ * 1000000;
  AUDIO_LOG_DEBUG("VolumeControl " << Addr(this) << " copying from " << Addr(&from));
  // The device is read first and a carried level then overrides it. With nothing to carry, the
  // device's own level stands and the device is not written.
  UpdateInput();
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

VolumeControl::~VolumeControl() { AUDIO_LOG_DEBUG("~VolumeControl " << Addr(this)); }

int VolumeControl::QueryInterface(int id, void** out) {
  if (id == kIidThreadControl) return Answer<ThreadControl>(this, out);
  return BaseObject::QueryInterface(id, out);
}

// Work reaches this class through the setters and the request counter, not through commands, so
// both command entries refuse.
int VolumeControl::PostCommand(Command*) { return kFail; }
int VolumeControl::ReturnCommand(Command*) { return kFail; }
int VolumeControl::ProcessHigh() { return kOk; }

// The caller's lock_ keeps this to one writer at a time. Two overlapping writers could bring the
// count back to even in mid-write, and a reader would then accept it. One write takes the count
// from 4 to 5, stores the level, then goes to 6.
void VolumeControl::WriteAgcLevel(double level) {
  agcSeq_.fetch_add(1, std::memory_order_acq_rel);
  agcLevel_.store(ToAgcScale(level), std::memory_order_relaxed);
  agcSeq_.fetch_add(1, std::memory_order_acq_rel);
}

bool VolumeControl::TryGetAgcLevel(int64_t& out) const {
  const uint64_t first = agcSeq_.load(std::memory_order_acquire);
  const int64_t level = agcLevel_.load(std::memory_order_relaxed);
  // Keeps the second count read from moving ahead of the level read; otherwise a write in between
  // could go unnoticed.
  std::atomic_thread_fence(std::memory_order_acquire);
  const uint64_t second = agcSeq_.load(std::memory_order_relaxed);
  // Counts of 4 and 6 mean a write passed during the read; 5 and 5 mean one is still under way. In
  // both cases `out` stays untouched.
  if (first != second || (first & 1u) != 0) return false;
  out = level;
  return true;
}

// Takes no lock, so requests must come from one thread at a time to keep the count's parity
// meaningful. Only the newest survives: two requests before a low pass move the count by 4, and
// just the second level is applied.
void VolumeControl::RequestInputLevel(int64_t level) {
  requestSeq_.fetch_add(1, std::memory_order_acq_rel);
  requestedLevel_.store(level, std::memory_order_relaxed);
  requestSeq_.fetch_add(1, std::memory_order_acq_rel);
}

// A missing endpoint or a NaN reading leaves the previous level standing. A good reading is also
// copied to the lock-free level for the capture thread.
void VolumeControl::UpdateInput() {
  if (!inputEndpoint_) {
    AUDIO_LOG_DEBUG("UpdateInput: no input endpoint");
    return;
  }
  double level = inputEndpoint_->GetInputVolume();
  if (!CleanLevel(level)) return;
  inputLevel_ = level;
  WriteAgcLevel(level);
}

void VolumeControl::UpdateOutput() {
  if (!outputEndpoint_) {
    AUDIO_LOG_DEBUG("UpdateOutput: no output endpoint");
    return;
  }
  double level = outputEndpoint_->GetOutputVolume();
  if (!CleanLevel(level)) return;
  outputLevel_ = level;
}

double VolumeControl::GetInputLevel() {
  std::lock_guard<std::recursive_mutex> lock(lock_);
  UpdateInput();
  // Without a fresh reading this is the last level set, carried or read; 0.5 is answered only when
  // there has been none.
  return inputLevel_.value_or(0.5);
}

double VolumeControl::GetOutputLevel() {
  std::lock_guard<std::recursive_mutex> lock(lock_);
  UpdateOutput();
  return outputLevel_.value_or(0.5);
}

void VolumeControl::SetInputLevel(double level) {
  if (!CleanLevel(level)) {
    AUDIO_LOG_ERROR("SetInputLevel " << Addr(this) << ": level is not a number, ignored");
    return;
  }
  std::lock_guard<std::recursive_mutex> lock(lock_);
  // Remembered even with no endpoint, so that a later copy onto a real one can apply it.
  inputLevel_ = level;
  WriteAgcLevel(level);
  if (inputEndpoint_) inputEndpoint_->SetInputVolume(level);
  reportedInput_ = level;  // the user's own change is not an outside change
}

void VolumeControl::SetOutputLevel(double level) {
  if (!CleanLevel(level)) {
    AUDIO_LOG_ERROR("SetOutputLevel " << Addr(this) << ": level is not a number, ignored");
    return;
  }
  std::lock_guard<std::recursive_mutex> lock(lock_);
  outputLevel_ = level;
  if (outputEndpoint_) outputEndpoint_->SetOutputVolume(level);
  // Poll compares against this value. If the device settles on 0.48 after a set to 0.5, the
  // difference of 0.02 stays under the threshold and raises no event.
  reportedOutput_ = level;
}

void VolumeControl::SetInputId(int id) {
  std::lock_guard<std::recursive_mutex> lock(lock_);
  inputId_ = id;
}

void VolumeControl::SetOutputId(int id) {
  std::lock_guard<std::recursive_mutex> lock(lock_);
  outputId_ = id;
}

void VolumeControl::ReportInputLevel() {
  if (!inputLevel_) return;
  reportedInput_ = *inputLevel_;
  ApplEventQueue::GetInstance().Notify(MakeAudioInputLevelChange(inputId_, *inputLevel_));
}

void VolumeControl::ReportOutputLevel() {
  if (!outputLevel_) return;
  // Noted before the factory check: without a factory the level still counts as reported, and Poll
  // does not find the same change again at each interval.
  reportedOutput_ = *outputLevel_;
  if (!makeOutputEvent_) return;
  ApplEventQueue::GetInstance().Notify(makeOutputEvent_(outputId_, *outputLevel_));
}

int VolumeControl::ProcessLow() {
  uint64_t seq = 0;
  int64_t requested = 0;
  // Unlike TryGetAgcLevel this retries until count and level belong together, because a request
  // must not be dropped. The wait is short, as the writer performs just three atomic operations.
  for (;;) {
    seq = requestSeq_.load(std::memory_order_acquire);
    requested = requestedLevel_.load(std::memory_order_relaxed);
    std::atomic_thread_fence(std::memory_order_acquire);
    if ((seq & 1u) == 0 && requestSeq_.load(std::memory_order_relaxed) == seq) break;
  }
  std::lock_guard<std::recursive_mutex> lock(lock_);
  // Both counts start at 0, so nothing is applied before the first request. Comparing counts and
  // not levels means a repeated request for the same level is applied again.
  if (seq != handledSeq_) {
    AUDIO_LOG_DEBUG("High-thread set input request this= " << Addr(this)
                                                           << " vol= " << static_cast<double>(requested) / 255.0);
    handledSeq_ = seq;
    const double level = FromAgcScale(requested);
    inputLevel_ = level;
    WriteAgcLevel(level);
    if (inputEndpoint_) inputEndpoint_->SetInputVolume(level);
    // A gain control change is reported whatever its size. This also updates the reported level,
    // so a poll in the same pass does not announce it twice.
    ReportInputLevel();
  }
  if (Now() >= nextPoll_) Poll();
  return kOk;
}

void VolumeControl::Poll() {
  // Counted from now and not from the old deadline, so a late pass leads to one poll and not a
  // burst of overdue ones.
  nextPoll_ = Now() + pollInterval_ * 1000000;
  UpdateInput();
  // The comparison is with the last reported level, not the last poll, so slow drift adds up:
  // after a report at 0.50, a reading of 0.53 is silent and 0.56 is reported.
  if (inputLevel_ && threshold_ + kCompareSlack < std::fabs(*inputLevel_ - reportedInput_)) {
    AUDIO_LOG_DEBUG("Input vol changed, this= " << Addr(this) << ", reported= " << reportedInput_
                                                << ", current= " << *inputLevel_);
    ReportInputLevel();
  }
  UpdateOutput();
  if (outputLevel_ && threshold_ + kCompareSlack < std::fabs(*outputLevel_ - reportedOutput_)) {
    AUDIO_LOG_DEBUG("Output vol changed, this= " << Addr(this) << ", reported= " << reportedOutput_
                                                 << ", current= " << *outputLevel_);
    ReportOutputLevel();
  }
}

}  // namespace qtx::audio
