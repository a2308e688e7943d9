// Mapping of the processing configuration onto the webrtc module; see qtx_audio_processing.h.
#include "engine/audio/qtx_audio_processing.h"

#include <webrtc/modules/audio_processing/include/audio_processing.h>
#include <webrtc/modules/interface/module_common_types.h>

#include <algorithm>
#include <cmath>

#include "engine/audio/audio_log.h"

namespace qtx::audio {

QtxAudioProcessing::QtxAudioProcessing() {
  webrtc::Config config;
  // These options are read when the module is created, so they must all be set before Create. The
  // config object owns the instances passed to it.
  config.Set<webrtc::ExperimentalAgc>(new webrtc::ExperimentalAgc(false));
  config.Set<webrtc::ExperimentalNs>(new webrtc::ExperimentalNs(false));
  // The echo path delay is only estimated from device latencies; let the AEC find it.
  config.Set<webrtc::DelayAgnostic>(new webrtc::DelayAgnostic(true));
  config.Set<webrtc::ExtendedFilter>(new webrtc::ExtendedFilter(true));
  apm_.reset(webrtc::AudioProcessing::Create(config));
}

// Defaulted here and not in the header, where webrtc::AudioProcessing is only forward-declared and
// unique_ptr could not delete it.
QtxAudioProcessing::~QtxAudioProcessing() = default;

int QtxAudioProcessing::Initialize(int captureRate, int captureChannels, int renderRate, int renderChannels) {
  if (!apm_) return -1;
  // The order is capture in, capture out, render in, render out. Equal formats within each pair
  // let frames be processed in place without a change of rate or channels.
  webrtc::ProcessingConfig pc = {{
      webrtc::StreamConfig(captureRate, static_cast<size_t>(captureChannels), false),
      webrtc::StreamConfig(captureRate, static_cast<size_t>(captureChannels), false),
      webrtc::StreamConfig(renderRate, static_cast<size_t>(renderChannels), false),
      webrtc::StreamConfig(renderRate, static_cast<size_t>(renderChannels), false),
  }};
  return apm_->Initialize(pc);
}

int QtxAudioProcessing::ApplyConfig(const Config& c) {
  if (!apm_) return -1;
  std::lock_guard<std::mutex> lock(configLock_);
  // ProcessStream runs the pre-amplifier and gain controller 2 from this copy, as the module is
  // not told about them.
  config_ = c;
  const bool aec = c.echo_canceller.enabled && !c.echo_canceller.mobile_mode;
  const bool aecm = c.echo_canceller.enabled && c.echo_canceller.mobile_mode;
  // The two echo controllers are exclusive: switch one off before the other goes on.
  if (!aec) apm_->echo_cancellation()->Enable(false);
  if (!aecm) apm_->echo_control_mobile()->Enable(false);
  if (aec) {
    apm_->echo_cancellation()->set_suppression_level(webrtc::EchoCancellation::kHighSuppression);
    apm_->echo_cancellation()->Enable(true);
  }
  if (aecm) apm_->echo_control_mobile()->Enable(true);
  // An enabled echo canceller turns the filter on by default, even when high_pass_filter itself is
  // off.
  apm_->high_pass_filter()->Enable(c.high_pass_filter.enabled ||
                                   (c.echo_canceller.enabled && c.echo_canceller.enforce_high_pass_filtering));
  // The cast relies on both enumerations numbering their levels alike, from 0 for low to 3 for
  // very high; the gain control mode below depends on the same match.
  apm_->noise_suppression()->set_level(static_cast<webrtc::NoiseSuppression::Level>(c.noise_suppression.level));
  apm_->noise_suppression()->Enable(c.noise_suppression.enabled);
  apm_->voice_detection()->Enable(c.voice_detection.enabled);
  webrtc::GainControl* agc = apm_->gain_control();
  if (c.gain_controller1.enabled) {
    agc->set_mode(static_cast<webrtc::GainControl::Mode>(c.gain_controller1.mode));
    // The target is given as a positive number of decibels below full scale: 3 stands for -3 dBFS.
    agc->set_target_level_dbfs(c.gain_controller1.target_level_dbfs);
    agc->set_compression_gain_db(c.gain_controller1.compression_gain_db);
    agc->enable_limiter(c.gain_controller1.enable_limiter);
    agc->set_analog_level_limits(c.gain_controller1.analog_level_minimum, c.gain_controller1.analog_level_maximum);
  }
  agc->Enable(c.gain_controller1.enabled);
  if (!loggedUnsupported_ &&
      (c.transient_suppression.enabled || c.residual_echo_detector.enabled || c.level_estimation.enabled)) {
    loggedUnsupported_ = true;
    AUDIO_LOG_INFO("QtxAudioProcessing: transient suppression, residual echo detector and level estimation "
                   "have no counterpart in this processing module; accepted and ignored");
  }
  return 0;
}

void QtxAudioProcessing::ApplyGain(int16_t* s, size_t n, float gain) {
  for (size_t i = 0; i < n; ++i) {
    const float v = s[i] * gain;
    // Clamped before the cast, since an out-of-range float has no defined int16_t value: 20000 at
    // gain 2 gives 32767.
    s[i] = static_cast<int16_t>(std::clamp(v, -32768.0f, 32767.0f));
  }
}

// A slow peak follower that lifts quiet speech toward -(margin + 3) dBFS, at most +30 dB.
void QtxAudioProcessing::AdaptiveGain(int16_t* s, size_t n, float marginDb) {
  float peak = 0;
  for (size_t i = 0; i < n; ++i) peak = std::max(peak, std::fabs(static_cast<float>(s[i])));
  // Rises to a louder peak at once but decays by 0.5 percent of the gap per call: from 10000, one
  // silent frame gives 9950. Short pauses therefore hardly move the gain.
  envelope_ = peak > envelope_ ? peak : envelope_ * 0.995f + peak * 0.005f;
  // With the default margin of 2 the target is -5 dBFS, about 18426.
  const float target = 32767.0f * std::pow(10.0f, -(marginDb + 3.0f) / 20.0f);
  // An envelope of 30 or less counts as silence and asks for gain 1, so that bare noise is not
  // lifted. At 1000 the wanted gain is about 18.4; at 100 it would be 184 and is held to 31.6.
  float wanted = envelope_ > 30.0f ? target / envelope_ : 1.0f;
  wanted = std::clamp(wanted, 1.0f, 31.6f);
  // Falls fast and rises slowly: going from 11 toward 1 the first step reaches 6, while from 1
  // toward 11 it reaches only 1.2.
  adaptiveGain_ += (wanted - adaptiveGain_) * (wanted < adaptiveGain_ ? 0.5f : 0.02f);
  ApplyGain(s, n, adaptiveGain_);
}

int QtxAudioProcessing::ProcessStream(webrtc::AudioFrame* frame) {
  if (!apm_ || frame == nullptr) return -1;
  // Working on a copy keeps configLock_ free during processing, and one frame sees one consistent
  // set of settings.
  Config c;
  {
    std::lock_guard<std::mutex> lock(configLock_);
    c = config_;
  }
  const size_t n = frame->samples_per_channel_ * static_cast<size_t>(frame->num_channels_);
  // Runs ahead of the module, so echo cancellation and noise suppression work on the amplified
  // signal.
  if (c.pre_amplifier.enabled && c.pre_amplifier.fixed_gain_factor != 1.0f)
    ApplyGain(frame->data_, n, c.pre_amplifier.fixed_gain_factor);
  const int result = apm_->ProcessStream(frame);
  // On failure the later gain stages are skipped, and the envelope and adaptive gain keep their
  // state.
  if (result != 0) return result;
  if (c.gain_controller2.enabled) {
    // The fixed gain comes first, so the adaptive stage measures peaks that already include it. A
    // setting of 6 dB multiplies by about 2.
    if (c.gain_controller2.fixed_digital.gain_db != 0.0f)
      ApplyGain(frame->data_, n, std::pow(10.0f, c.gain_controller2.fixed_digital.gain_db / 20.0f));
    if (c.gain_controller2.adaptive_digital.enabled)
      AdaptiveGain(frame->data_, n, c.gain_controller2.adaptive_digital.extra_saturation_margin_db);
  }
  return 0;
}

int QtxAudioProcessing::ProcessReverseStream(webrtc::AudioFrame* frame) {
  return apm_ ? apm_->ProcessReverseStream(frame) : -1;
}

int QtxAudioProcessing::set_stream_delay_ms(int delay) {
  // The module accepts delays of 0 to 500 ms; a longer estimate such as 700 is passed as 500.
  return apm_ ? apm_->set_stream_delay_ms(std::clamp(delay, 0, 500)) : -1;
}

// In adaptive analog mode the module needs the current level before each ProcessStream call; the
// recommended level is read back afterwards.
int QtxAudioProcessing::set_stream_analog_level(int level) {
  return apm_ ? apm_->gain_control()->set_stream_analog_level(level) : -1;
}

int QtxAudioProcessing::recommended_stream_analog_level() {
  return apm_ ? apm_->gain_control()->stream_analog_level() : 0;
}

}  // namespace qtx::audio
