// Adapter from the voice processor's configuration record to the webrtc audio processing
// module shipped by Debian (the 0.3 interface): echo canceller -> AEC (mobile mode -> AECM),
// gain controller 1 -> AGC1, noise suppression, high-pass filter and voice detection -> the
// module's own; pre-amplifier and gain controller 2 (fixed gain, simple adaptive gain) -> our
// gain stages. Settings without a counterpart are accepted and logged once. Used on the
// capture thread (processing) and control threads (ApplyConfig); the module locks itself.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>

namespace webrtc {
class AudioProcessing;
class AudioFrame;
}  // namespace webrtc

namespace qtx::audio {

class QtxAudioProcessing {
 public:
  struct Config {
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
      enum Level { kLow = 0, kModerate = 1, kHigh = 2, kVeryHigh = 3 };
      bool enabled = false;
      Level level = kVeryHigh;
    } noise_suppression;
    struct Toggle {
      bool enabled = false;
    } transient_suppression, voice_detection, residual_echo_detector, level_estimation;
    struct GainController1 {
      enum Mode { kAdaptiveAnalog = 0, kAdaptiveDigital = 1, kFixedDigital = 2 };
      bool enabled = false;
      Mode mode = kAdaptiveAnalog;
      int target_level_dbfs = 3;
      int compression_gain_db = 9;
      bool enable_limiter = true;
      int analog_level_minimum = 0;
      int analog_level_maximum = 255;
    } gain_controller1;
    struct GainController2 {
      bool enabled = false;
      struct {
        float gain_db = 0.0f;
      } fixed_digital;
      struct {
        bool enabled = false;
        int level_estimator = 0;  // Rms 0, Peak 1
        bool use_saturation_protector = true;
        float extra_saturation_margin_db = 2.0f;
      } adaptive_digital;
    } gain_controller2;
  };

  // Capture at captureRate/channels, render at renderRate; 0 when the module is ready.
  QtxAudioProcessing();
  ~QtxAudioProcessing();
  int Initialize(int captureRate, int captureChannels, int renderRate, int renderChannels);
  int ApplyConfig(const Config& config);
  int ProcessStream(webrtc::AudioFrame* frame);
  int ProcessReverseStream(webrtc::AudioFrame* frame);
  int set_stream_delay_ms(int delay);
  int set_stream_analog_level(int level);
  int recommended_stream_analog_level();

 private:
  void ApplyGain(int16_t* samples, size_t n, float gain);
  void AdaptiveGain(int16_t* samples, size_t n, float marginDb);

  std::unique_ptr<webrtc::AudioProcessing> apm_;
  std::mutex configLock_;  // guards config_ against processing
  Config config_;
  float adaptiveGain_ = 1.0f;   // state of our adaptive digital gain
  float envelope_ = 0.0f;       // smoothed peak for it
  bool loggedUnsupported_ = false;
};

}  // namespace qtx::audio
