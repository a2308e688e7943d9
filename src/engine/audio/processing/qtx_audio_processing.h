// QtxAudioProcessing: the voice processor's processing module. It keeps the complete
// configuration record the voice processor edits and maps it onto the webrtc audio
// processing library (AEC or AECM, AGC1, noise suppression, high-pass filter, voice and level
// detection); the pre-amplifier and gain controller 2 are our own gain stages around it.
// Configured from the builder's thread, fed from the capture audio thread; the library's own
// lock serialises the two, ours guards the gain stages.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

namespace webrtc {
class AudioProcessing;
class AudioFrame;
class Config;
}  // namespace webrtc

namespace qtx::audio {

// One stream's layout as the module sees it: 10 ms blocks of rate / 100 samples.
struct ApmStreamConfig {
  int sampleRate = 0;
  int channels = 0;
  bool hasKeyboard = false;
  int Frames() const { return sampleRate / 100; }
};

// Capture input, capture output, render input, render output.
struct ApmProcessingConfig {
  ApmStreamConfig captureIn, captureOut, renderIn, renderOut;
};

// The configuration record, with the fields named as the voice processor uses them.
struct ApmConfig {
  struct Pipeline {
    int maximum_internal_processing_rate = 48000;
  } pipeline;
  struct PreAmplifier {
    bool enabled = false;
    float fixed_gain_factor = 1.0f;
  } pre_amplifier;
  struct HighPassFilter {
    bool enabled = false;
  } high_pass_filter;
  struct EchoCanceller {
    bool enabled = false;
    bool mobile_mode = false;
    bool enforce_high_pass_filtering = true;
  } echo_canceller;
  struct NoiseSuppression {
    enum Level : int { kLow = 0, kModerate = 1, kHigh = 2, kVeryHigh = 3 };
    bool enabled = false;
    Level level = kModerate;
  } noise_suppression;
  struct TransientSuppression {
    bool enabled = false;
  } transient_suppression;
  struct VoiceDetection {
    bool enabled = false;
  } voice_detection;
  struct GainController1 {
    enum Mode : int { kAdaptiveAnalog = 0, kAdaptiveDigital = 1, kFixedDigital = 2 };
    bool enabled = false;
    Mode mode = kAdaptiveAnalog;
    int target_level_dbfs = 3;
    int compression_gain_db = 9;
    bool enable_limiter = true;
    int analog_level_minimum = 0;
    int analog_level_maximum = 255;
  } gain_controller1;
  struct GainController2 {
    enum LevelEstimator : int { kRms = 0, kPeak = 1 };
    bool enabled = false;
    struct FixedDigital {
      float gain_db = 0.0f;
    } fixed_digital;
    struct AdaptiveDigital {
      bool enabled = false;
      LevelEstimator level_estimator = kRms;
      bool use_saturation_protector = true;
      float extra_saturation_margin_db = 2.0f;
    } adaptive_digital;
  } gain_controller2;
  struct ResidualEchoDetector {
    bool enabled = true;
  } residual_echo_detector;
  struct LevelEstimation {
    bool enabled = false;
  } level_estimation;
};

// Module options fixed at creation.
struct ApmCreateOptions {
  bool experimentalAgc = false;
  bool experimentalNs = false;
};

class QtxAudioProcessing {
 public:
  // Errors of the library are its negative codes; ours is kBadParameter.
  static constexpr int kBadParameter = -6;

  explicit QtxAudioProcessing(const ApmCreateOptions& options);
  ~QtxAudioProcessing();
  QtxAudioProcessing(const QtxAudioProcessing&) = delete;
  QtxAudioProcessing& operator=(const QtxAudioProcessing&) = delete;

  // Own reference count: the voice processor holds one reference.
  void AddRef() { count_.fetch_add(1, std::memory_order_relaxed); }
  void Release() {
    if (count_.fetch_sub(1, std::memory_order_acq_rel) == 1) delete this;
  }

  // 0, or an error: no library instance, rates the 16-bit interface cannot run, channels
  // other than mono or stereo.
  int Initialize(const ApmProcessingConfig& config);
  // Maps every field; a field without a counterpart is accepted and logged once.
  void ApplyConfig(const ApmConfig& config);
  const ApmConfig& GetConfig() const { return config_; }

  // One 10 ms block of interleaved 16-bit samples; src and dest may be the same memory.
  int ProcessStream(const int16_t* src, const ApmStreamConfig& in, const ApmStreamConfig& out, int16_t* dest);
  int ProcessReverseStream(const int16_t* src, const ApmStreamConfig& in, const ApmStreamConfig& out,
                           int16_t* dest);
  int set_stream_delay_ms(int delay);
  int stream_delay_ms() const { return delayMs_; }
  void set_stream_analog_level(int level);
  int recommended_stream_analog_level() const;

  // What the library runs now, read back from it (for logs and tests).
  struct LibraryState {
    bool aec = false, aecm = false, highPass = false, noiseSuppression = false;
    int noiseLevel = -1;
    bool agc = false;
    int agcMode = -1, agcTarget = -1, agcCompression = -1;
    bool agcLimiter = false, voiceDetection = false, levelEstimator = false;
  };
  LibraryState ReadLibraryState() const;

  // The gain our adaptive digital stage applies now, in dB (for tests and logs).
  float AdaptiveGainDb() const;

 private:
  void ApplyOwnGain(int16_t* data, int samples);
  void LogUnmappedOnce(const ApmConfig& config);

  std::atomic<int32_t> count_{0};
  webrtc::AudioProcessing* apm_ = nullptr;  // owned
  std::unique_ptr<webrtc::AudioFrame> frame_;  // work frame of the 16-bit interface
  ApmProcessingConfig processing_{};
  ApmConfig config_{};
  int delayMs_ = 0;
  std::atomic<int> analogMin_{0};    // gain controller 1's analog range, read per block
  std::atomic<int> analogMax_{255};
  mutable std::mutex gainMutex_;  // gain settings against the capture thread
  float preGain_ = 1.0f;          // linear
  float fixedGain_ = 1.0f;        // linear, gain controller 2's fixed stage
  bool adaptiveOn_ = false;
  float adaptiveMarginDb_ = 2.0f;
  bool adaptivePeak_ = false;
  float adaptiveGainDb_ = 0.0f;   // current adaptive gain
  float envelope_ = 0.0f;         // smoothed block level, 0..1 full scale
  bool loggedTransient_ = false;
  bool loggedResidualEcho_ = false;
  bool loggedPipeline_ = false;
  bool loggedFixedDigital_ = false;
};

}  // namespace qtx::audio
