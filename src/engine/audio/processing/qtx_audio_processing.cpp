// QtxAudioProcessing: configuration mapping onto the webrtc audio processing library and our
// own pre-amplifier, fixed and adaptive digital gain stages. Builder's thread (configuration)
// and capture audio thread (processing).
#include "engine/audio/processing/qtx_audio_processing.h"

#include <webrtc/modules/audio_processing/include/audio_processing.h>
#include <webrtc/modules/interface/module_common_types.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "engine/audio/audio_log.h"

namespace qtx::audio {
namespace {

// Linear factor, unlike the two dB limits below it. ApplyConfig passes all three to Sanitize as
// upper bounds, so the sample loops start from finite, non-negative settings.
constexpr float kMaxPreGainFactor = 31.62f;  // +30 dB
// At this limit the linear factor is about 316, so even a sample of 104 reaches full scale.
// ApplyOwnGain therefore still has to clamp every product.
constexpr float kMaxFixedGainDb = 50.0f;
constexpr float kMaxMarginDb = 20.0f;
// Our adaptive digital gain: lifts quiet speech towards a peak level just below full scale.
constexpr float kAdaptiveMaxGainDb = 30.0f;
constexpr float kAdaptiveNoiseFloor = 0.0032f;   // -50 dBFS: below this the gain holds
// The slow rise keeps the level from pumping between words: reaching the full 30 dB takes 500
// blocks, or 5 s.
constexpr float kAdaptiveUpDbPerBlock = 0.06f;   // 6 dB/s at 10 ms blocks
// Giving back the full 30 dB takes 30 blocks, or 300 ms, so a sudden loud talker is held down by
// the sample clamp only briefly.
constexpr float kAdaptiveDownDbPerBlock = 1.0f;  // quick retreat from overload

// All four rates divide evenly by 100, so a 10 ms block is a whole number of samples.
bool IsNativeRate(int rate) { return rate == 8000 || rate == 16000 || rate == 32000 || rate == 48000; }

// Amplitude, not power, hence the divisor 20: 6 dB gives about 2.0, 20 dB gives 10, and 0 dB gives
// exactly 1, which the callers use to skip the sample loop.
float DbToLinear(float db) { return std::pow(10.0f, db / 20.0f); }

// NaN and infinities become the neutral value; the rest is clamped into [lo, hi].
float Sanitize(float v, float lo, float hi, float neutral) {
  // std::clamp would hand a NaN straight back because every comparison with it is false, so the
  // check has to come first.
  if (!std::isfinite(v)) return neutral;
  return std::clamp(v, lo, hi);
}

// Rejects the zero rate and zero channels of a default-constructed config too, so the block size
// computed from an accepted config is never zero.
bool ValidStream(const ApmStreamConfig& c) {
  return IsNativeRate(c.sampleRate) && (c.channels == 1 || c.channels == 2);
}

}  // namespace

// The Config object takes ownership of the two option objects. A failed Create leaves apm_ null
// and does not throw: Initialize then returns kBadParameter, and the other methods test the
// pointer before they use the library.
QtxAudioProcessing::QtxAudioProcessing(const ApmCreateOptions& options) {
  webrtc::Config config;
  config.Set<webrtc::ExperimentalAgc>(new webrtc::ExperimentalAgc(options.experimentalAgc));
  config.Set<webrtc::ExperimentalNs>(new webrtc::ExperimentalNs(options.experimentalNs));
  apm_ = webrtc::AudioProcessing::Create(config);
  frame_ = std::make_unique<webrtc::AudioFrame>();
  if (apm_ == nullptr) AUDIO_LOG_ERROR("QtxAudioProcessing: the processing library gave no instance");
}

// Normally reached through Release when the last reference goes.
QtxAudioProcessing::~QtxAudioProcessing() { delete apm_; }

// Must succeed before blocks are processed. The four streams are checked one by one for rate and
// channel count; whether their rates agree with each other is left to the library, whose result
// code is returned unchanged.
int QtxAudioProcessing::Initialize(const ApmProcessingConfig& config) {
  if (apm_ == nullptr) return kBadParameter;
  // The library's 16-bit interface runs only its native rates, the same rate on every stream
  // and mono or stereo; anything else would fail on every block later, so refuse it here.
  if (!ValidStream(config.captureIn) || !ValidStream(config.captureOut) || !ValidStream(config.renderIn) ||
      !ValidStream(config.renderOut)) {
    AUDIO_LOG_ERROR("Initialize: unsupported stream layout, capture rate= " << config.captureIn.sampleRate
                                                                             << " channels= " << config.captureIn.channels);
    return kBadParameter;
  }
  webrtc::ProcessingConfig pc;
  pc.input_stream() = webrtc::StreamConfig(config.captureIn.sampleRate, config.captureIn.channels, false);
  pc.output_stream() = webrtc::StreamConfig(config.captureOut.sampleRate, config.captureOut.channels, false);
  pc.reverse_input_stream() = webrtc::StreamConfig(config.renderIn.sampleRate, config.renderIn.channels, false);
  pc.reverse_output_stream() = webrtc::StreamConfig(config.renderOut.sampleRate, config.renderOut.channels, false);
  const int rc = apm_->Initialize(pc);
  if (rc == 0) processing_ = config;
  return rc;
}

// ApplyConfig runs on every single setting change, so without these flags the same lines would
// fill the log. The flags last as long as the object: switching a feature off and on again does
// not log it a second time. The residual echo detector is on by default in the record, so its line
// normally appears with the first configuration.
void QtxAudioProcessing::LogUnmappedOnce(const ApmConfig& c) {
  if (c.transient_suppression.enabled && !loggedTransient_) {
    loggedTransient_ = true;
    AUDIO_LOG_INFO("ApplyConfig: transient_suppression has no counterpart here, accepted and ignored");
  }
  if (c.residual_echo_detector.enabled && !loggedResidualEcho_) {
    loggedResidualEcho_ = true;
    AUDIO_LOG_INFO("ApplyConfig: residual_echo_detector has no counterpart here, accepted and ignored");
  }
  if (c.pipeline.maximum_internal_processing_rate != 48000 && !loggedPipeline_) {
    loggedPipeline_ = true;
    AUDIO_LOG_INFO("ApplyConfig: pipeline settings have no counterpart here, accepted and ignored");
  }
  if (c.gain_controller1.enabled && c.gain_controller1.mode == ApmConfig::GainController1::kFixedDigital &&
      !loggedFixedDigital_) {
    loggedFixedDigital_ = true;
    AUDIO_LOG_INFO("ApplyConfig: gain_controller1 FixedDigital runs as the library's fixed digital mode");
  }
}

// Takes the whole record each time, even when one field changed. It cleans a copy, keeps that copy
// for GetConfig, hands the gain settings to the capture thread under gainMutex_, and then sets the
// library's components. GetConfig therefore returns the limited values, not those passed in: a
// fixed gain of 80 dB reads back as 50. Without a library instance the record and the gains are
// still updated.
void QtxAudioProcessing::ApplyConfig(const ApmConfig& in) {
  ApmConfig c = in;
  // Gains arrive from user settings: keep them finite and in a range that cannot overflow the
  // samples into noise.
  c.pre_amplifier.fixed_gain_factor = Sanitize(c.pre_amplifier.fixed_gain_factor, 0.0f, kMaxPreGainFactor, 1.0f);
  c.gain_controller2.fixed_digital.gain_db = Sanitize(c.gain_controller2.fixed_digital.gain_db, 0.0f, kMaxFixedGainDb, 0.0f);
  c.gain_controller2.adaptive_digital.extra_saturation_margin_db =
      Sanitize(c.gain_controller2.adaptive_digital.extra_saturation_margin_db, 0.0f, kMaxMarginDb, 2.0f);
  // The target is a positive number of dB below full scale, so 3 means -3 dBFS.
  c.gain_controller1.target_level_dbfs = std::clamp(c.gain_controller1.target_level_dbfs, 0, 31);
  c.gain_controller1.compression_gain_db = std::clamp(c.gain_controller1.compression_gain_db, 0, 90);
  c.gain_controller1.analog_level_minimum = std::clamp(c.gain_controller1.analog_level_minimum, 0, 65535);
  // The maximum is clamped from the already limited minimum, which keeps the range from turning
  // inside out: minimum 300 with maximum 255 becomes 300 to 300. std::clamp is undefined when its
  // lower bound exceeds the upper, and set_stream_analog_level later uses these values as its
  // bounds.
  c.gain_controller1.analog_level_maximum =
      std::clamp(c.gain_controller1.analog_level_maximum, c.gain_controller1.analog_level_minimum, 65535);
  // The number is cast to the library's own enum below, so an integer outside the four levels must
  // not get through.
  c.noise_suppression.level = static_cast<ApmConfig::NoiseSuppression::Level>(
      std::clamp(static_cast<int>(c.noise_suppression.level), 0, 3));
  c.gain_controller1.mode =
      static_cast<ApmConfig::GainController1::Mode>(std::clamp(static_cast<int>(c.gain_controller1.mode), 0, 2));
  config_ = c;
  // The two limits are stored separately, so the capture thread can read a new minimum beside an
  // old maximum. set_stream_analog_level allows for that.
  analogMin_.store(c.gain_controller1.analog_level_minimum, std::memory_order_relaxed);
  analogMax_.store(c.gain_controller1.analog_level_maximum, std::memory_order_relaxed);
  LogUnmappedOnce(c);

  {
    // The lock covers only the gain fields and is released before the library calls below, which
    // can wait on the library's own lock.
    std::lock_guard<std::mutex> lock(gainMutex_);
    // A disabled stage becomes factor 1, so the processing code needs no separate flag for it.
    preGain_ = c.pre_amplifier.enabled ? c.pre_amplifier.fixed_gain_factor : 1.0f;
    fixedGain_ = c.gain_controller2.enabled ? DbToLinear(c.gain_controller2.fixed_digital.gain_db) : 1.0f;
    // Controller 2's main switch overrides the adaptive one: VoiceProcessor turns only the main
    // switch off and leaves the adaptive flag set.
    const bool adaptive = c.gain_controller2.enabled && c.gain_controller2.adaptive_digital.enabled;
    // Start from zero only when the stage goes from off to on. Every setting change passes through
    // here, and an unconditional reset would drop a gain of 15 dB to 0 when the user merely
    // toggles noise suppression; at 0.06 dB per block it would need 2.5 s to come back.
    if (adaptive && !adaptiveOn_) {
      adaptiveGainDb_ = 0.0f;
      envelope_ = 0.0f;
    }
    adaptiveOn_ = adaptive;
    adaptiveMarginDb_ = c.gain_controller2.adaptive_digital.extra_saturation_margin_db;
    adaptivePeak_ = c.gain_controller2.adaptive_digital.level_estimator == ApmConfig::GainController2::kPeak;
  }
  if (apm_ == nullptr) return;

  // The desktop canceller and the mobile one exclude each other: switch the other off first.
  const bool aec = c.echo_canceller.enabled && !c.echo_canceller.mobile_mode;
  const bool aecm = c.echo_canceller.enabled && c.echo_canceller.mobile_mode;
  if (!aec) apm_->echo_cancellation()->Enable(false);
  if (!aecm) apm_->echo_control_mobile()->Enable(false);
  if (aec) apm_->echo_cancellation()->Enable(true);
  if (aecm) apm_->echo_control_mobile()->Enable(true);

  // Echo cancellation brings the filter with it while enforcement is set, so switching the filter
  // off alone has no effect as long as the canceller runs.
  const bool hpf = c.high_pass_filter.enabled || (c.echo_canceller.enabled && c.echo_canceller.enforce_high_pass_filtering);
  apm_->high_pass_filter()->Enable(hpf);

  // The plain cast works because both enums number the levels 0 to 3 in the same order; the gain
  // control mode below relies on the same match. Keep the numbers when editing the enums.
  apm_->noise_suppression()->set_level(static_cast<webrtc::NoiseSuppression::Level>(c.noise_suppression.level));
  apm_->noise_suppression()->Enable(c.noise_suppression.enabled);

  webrtc::GainControl* agc = apm_->gain_control();
  agc->set_mode(static_cast<webrtc::GainControl::Mode>(c.gain_controller1.mode));
  agc->set_target_level_dbfs(c.gain_controller1.target_level_dbfs);
  agc->set_compression_gain_db(c.gain_controller1.compression_gain_db);
  agc->enable_limiter(c.gain_controller1.enable_limiter);
  agc->set_analog_level_limits(c.gain_controller1.analog_level_minimum, c.gain_controller1.analog_level_maximum);
  // Switched on last, so that the controller starts with the mode, target and limits just set.
  agc->Enable(c.gain_controller1.enabled);

  apm_->voice_detection()->Enable(c.voice_detection.enabled);
  apm_->level_estimator()->Enable(c.level_estimation.enabled);
}

// Runs after the library, on the cleaned signal, and changes the samples in place. The adaptive
// stage measures the block, moves its gain one step towards the wanted value, and the product of
// fixed and adaptive gain is applied to the whole block. For stereo, both channels count towards
// one level and get the same gain.
void QtxAudioProcessing::ApplyOwnGain(int16_t* data, int samples) {
  std::lock_guard<std::mutex> lock(gainMutex_);
  float gain = fixedGain_;
  if (adaptiveOn_) {
    float level = 0.0f;
    if (adaptivePeak_) {
      for (int i = 0; i < samples; ++i) level = std::max(level, std::fabs(data[i] / 32768.0f));
    } else {
      // A double holds the sum exactly: one square can reach 2^30, so a 32-bit integer would
      // overflow after a few loud samples.
      double sum = 0;
      for (int i = 0; i < samples; ++i) sum += static_cast<double>(data[i]) * data[i];
      // An RMS reading of sine-like speech sits 3 dB below its peak.
      level = static_cast<float>(std::sqrt(sum / std::max(samples, 1)) / 32768.0 * 1.414);
    }
    // Rises at once and falls by a tenth of the difference per block. After a block at 0.5,
    // silence gives 0.45, then 0.405, and about half after seven blocks, so short gaps in speech
    // hardly move the gain.
    envelope_ = level > envelope_ ? level : 0.9f * envelope_ + 0.1f * level;
    // In a pause the gain freezes instead of lifting the background. From 0.1 the envelope needs
    // about 33 silent blocks to get below the floor, and the gain can climb by at most about 2 dB
    // in that time. The test also keeps zero out of the division below.
    if (envelope_ > kAdaptiveNoiseFloor) {
      const float target = DbToLinear(-adaptiveMarginDb_);
      // The envelope is measured before the fixed gain, so that gain is counted in here. With a 5
      // dB margin the target is 0.562; an envelope of 0.1 and a fixed factor of 2 give 20 *
      // log10(0.562 / 0.2), about 9 dB. The lower bound 0 means this stage only lifts: a signal
      // already above the target is not turned down.
      const float wantedDb =
          std::clamp(20.0f * std::log10(target / (envelope_ * fixedGain_)), 0.0f, kAdaptiveMaxGainDb);
      if (wantedDb > adaptiveGainDb_)
        adaptiveGainDb_ = std::min(wantedDb, adaptiveGainDb_ + kAdaptiveUpDbPerBlock);
      else
        adaptiveGainDb_ = std::max(wantedDb, adaptiveGainDb_ - kAdaptiveDownDbPerBlock);
    }
    gain *= DbToLinear(adaptiveGainDb_);
  }
  // Exact comparison is enough, since both neutral stages yield exactly 1. The block then passes
  // bit for bit.
  if (gain == 1.0f) return;
  for (int i = 0; i < samples; ++i) {
    // Clamp before narrowing: 30000 * 2 becomes 32767, where a bare conversion of 60000 would not
    // fit into 16 bits.
    const float v = std::clamp(data[i] * gain, -32768.0f, 32767.0f);
    data[i] = static_cast<int16_t>(std::lrint(v));
  }
}

QtxAudioProcessing::LibraryState QtxAudioProcessing::ReadLibraryState() const {
  LibraryState st;
  // The defaults remain, so -1 in the numeric fields marks a state that was not read.
  if (apm_ == nullptr) return st;
  st.aec = apm_->echo_cancellation()->is_enabled();
  st.aecm = apm_->echo_control_mobile()->is_enabled();
  st.highPass = apm_->high_pass_filter()->is_enabled();
  st.noiseSuppression = apm_->noise_suppression()->is_enabled();
  st.noiseLevel = static_cast<int>(apm_->noise_suppression()->level());
  st.agc = apm_->gain_control()->is_enabled();
  st.agcMode = static_cast<int>(apm_->gain_control()->mode());
  st.agcTarget = apm_->gain_control()->target_level_dbfs();
  st.agcCompression = apm_->gain_control()->compression_gain_db();
  st.agcLimiter = apm_->gain_control()->is_limiter_enabled();
  st.voiceDetection = apm_->voice_detection()->is_enabled();
  st.levelEstimator = apm_->level_estimator()->is_enabled();
  return st;
}

// Called from outside the capture thread, hence the lock against ApplyOwnGain.
float QtxAudioProcessing::AdaptiveGainDb() const {
  std::lock_guard<std::mutex> lock(gainMutex_);
  return adaptiveGainDb_;
}

// One block goes through four steps: copy into the work frame, pre-amplifier, library, own gain.
// dest is written only when the library accepts the block; on an error it keeps its contents and
// the caller must decide what to send on.
int QtxAudioProcessing::ProcessStream(const int16_t* src, const ApmStreamConfig& in, const ApmStreamConfig& out,
                                      int16_t* dest) {
  if (apm_ == nullptr || src == nullptr || dest == nullptr) return kBadParameter;
  // The 16-bit interface processes in place: output layout must equal the input's.
  if (!ValidStream(in) || in.sampleRate != out.sampleRate || in.channels != out.channels) return kBadParameter;
  const int samples = in.Frames() * in.channels;
  // The frame's sample array has a fixed size, so this has to hold before the memcpy.
  if (samples > static_cast<int>(webrtc::AudioFrame::kMaxDataSizeSamples)) return kBadParameter;
  webrtc::AudioFrame& f = *frame_;
  f.sample_rate_hz_ = in.sampleRate;
  f.num_channels_ = in.channels;
  f.samples_per_channel_ = static_cast<size_t>(in.Frames());
  std::memcpy(f.data_, src, static_cast<size_t>(samples) * sizeof(int16_t));
  {
    std::lock_guard<std::mutex> lock(gainMutex_);
    // Applied before the library, so echo cancellation, noise suppression and gain controller 1
    // all work on the amplified signal.
    if (preGain_ != 1.0f) {
      for (int i = 0; i < samples; ++i)
        f.data_[i] = static_cast<int16_t>(std::lrint(std::clamp(f.data_[i] * preGain_, -32768.0f, 32767.0f)));
    }
  }
  // The library wants the delay again before every block once echo cancellation runs.
  apm_->set_stream_delay_ms(delayMs_);
  const int rc = apm_->ProcessStream(&f);
  if (rc != 0) return rc;
  ApplyOwnGain(f.data_, samples);
  std::memcpy(dest, f.data_, static_cast<size_t>(samples) * sizeof(int16_t));
  return 0;
}

// The far end gets neither the pre-amplifier nor our own gain. It uses the same work frame as
// ProcessStream, so the two must not run at the same time; VoiceProcessor calls them one after the
// other on the capture thread. dest may be null when the caller needs only the analysis.
int QtxAudioProcessing::ProcessReverseStream(const int16_t* src, const ApmStreamConfig& in,
                                             const ApmStreamConfig& out, int16_t* dest) {
  if (apm_ == nullptr || src == nullptr) return kBadParameter;
  if (!ValidStream(in) || in.sampleRate != out.sampleRate || in.channels != out.channels) return kBadParameter;
  const int samples = in.Frames() * in.channels;
  if (samples > static_cast<int>(webrtc::AudioFrame::kMaxDataSizeSamples)) return kBadParameter;
  webrtc::AudioFrame& f = *frame_;
  f.sample_rate_hz_ = in.sampleRate;
  f.num_channels_ = in.channels;
  f.samples_per_channel_ = static_cast<size_t>(in.Frames());
  std::memcpy(f.data_, src, static_cast<size_t>(samples) * sizeof(int16_t));
  const int rc = apm_->ProcessReverseStream(&f);
  if (rc == 0 && dest != nullptr) std::memcpy(dest, f.data_, static_cast<size_t>(samples) * sizeof(int16_t));
  return rc;
}

int QtxAudioProcessing::set_stream_delay_ms(int delay) {
  // The library takes 0..500 ms and clips itself, but reports an error outside; keep the
  // value it will actually use.
  delayMs_ = std::clamp(delay, 0, 500);
  return delayMs_ == delay ? 0 : kBadParameter;
}

void QtxAudioProcessing::set_stream_analog_level(int level) {
  if (apm_ == nullptr) return;
  const int lo = analogMin_.load(std::memory_order_relaxed);
  // Keeps the bounds in order if ApplyConfig is between its two stores: a new minimum of 300
  // beside an old maximum of 255 gives 300 to 300 for this block.
  const int hi = std::max(lo, analogMax_.load(std::memory_order_relaxed));
  apm_->gain_control()->set_stream_analog_level(std::clamp(level, lo, hi));
}

// The level the library would like after the blocks processed so far, so it is read after
// ProcessStream.
int QtxAudioProcessing::recommended_stream_analog_level() const {
  if (apm_ == nullptr) return 0;
  return apm_->gain_control()->stream_analog_level();
}

}  // namespace qtx::audio
