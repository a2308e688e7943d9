// Voice processor; see voice_processor.h.
#include "engine/audio/voice_processor.h"

#include <webrtc/modules/interface/module_common_types.h>

#include <algorithm>
#include <cstring>

#include "engine/audio/audio_log.h"
#include "engine/audio/buffer_sink.h"
#include "engine/audio/channel_mixers.h"

namespace qtx::audio {

VoiceProcessor::VoiceProcessor(const Format& format, bool isMobilePhone, bool hasInputVolume, VolumeControl* volume,
                               bool withDebugBuffer)
    : format_(format), volume_(volume), isMobilePhone_(isMobilePhone), hasInputVolume_(hasInputVolume) {
  nearFormat_ = AutoPtr<Format>(new Format(kPcm16, format.sampleRate, 1, format.frameSamples));
  chunkFormat_ = AutoPtr<Format>(new Format(kPcm16, format.sampleRate, 1, format.frameSamples / 2));
  debugFormat_ = AutoPtr<Format>(new Format(kPcm16, format.sampleRate, 3, format.frameSamples));
  AUDIO_LOG_DEBUG("VoiceProcessor " << Addr(this) << "; freq=" << format.sampleRate << "; isMobilePhone="
                                    << (isMobilePhone ? 1 : 0) << "; hasInputVolume=" << (hasInputVolume ? 1 : 0));
  // The module works on 10 ms blocks of a 20 ms frame, at the rates it supports.
  const int rate = format.sampleRate;
  if (!IsUsableFormat(*nearFormat_) || (rate != 8000 && rate != 16000 && rate != 32000 && rate != 48000) ||
      format.frameSamples != rate / 50) {
    AUDIO_LOG_DEBUG("Failed to initialize Audio processor");
    throw InitializeException();
  }
  workBuffer_ = AutoPtr<AutoBuffer>(new AutoBuffer(*nearFormat_));
  FillChannels(workBuffer_.get(), 0);
  if (withDebugBuffer) debugBuffer_ = AutoPtr<AutoBuffer>(new AutoBuffer(*debugFormat_));
  if (volume_) {
    int64_t level = 127;
    if (!volume_->TryGetAgcLevel(level)) level = 127;
    analogLevel_ = static_cast<int32_t>(std::clamp<int64_t>(level, 0, 255));
  }
  apm_ = std::make_unique<QtxAudioProcessing>();
  if (apm_->Initialize(rate, 1, std::max(rate, 16000), 1) != 0) {
    AUDIO_LOG_DEBUG("Failed to initialize Audio processor");
    throw InitializeException();
  }
  config_.echo_canceller.mobile_mode = isMobilePhone;
  config_.residual_echo_detector.enabled = true;
  apm_->ApplyConfig(config_);
  captureFrame_ = std::make_unique<webrtc::AudioFrame>();
  renderFrame_ = std::make_unique<webrtc::AudioFrame>();
  for (webrtc::AudioFrame* f : {captureFrame_.get(), renderFrame_.get()}) {
    f->sample_rate_hz_ = rate;
    f->num_channels_ = 1;
    f->samples_per_channel_ = static_cast<size_t>(chunkFormat_->frameSamples);
  }
}

VoiceProcessor::~VoiceProcessor() { AUDIO_LOG_DEBUG("~VoiceProcessor " << Addr(this)); }

int VoiceProcessor::QueryInterface(int id, void** out) {
  if (id == kIidConnectionPoint) return Answer<ConnectionPoint>(this, out);
  if (id == kIidSink) return Answer<Sink>(this, out);
  return BaseObject::QueryInterface(id, out);
}

int VoiceProcessor::IsFormatSupported(const Format& f) { return f.Matches(*nearFormat_) ? kOk : kFail; }

int VoiceProcessor::GetFormat(Format& out) {
  out.CopyFrom(*nearFormat_);
  return kOk;
}

int VoiceProcessor::Apply() { return apm_->ApplyConfig(config_) == 0 ? kOk : kFail; }

int VoiceProcessor::SetEchoCancellation(bool on) {
  config_.echo_canceller.enabled = on;
  Apply();
  return kOk;
}

int VoiceProcessor::SetGainControl(int mode, float gainDb) {
  auto& g1 = config_.gain_controller1;
  auto& g2 = config_.gain_controller2;
  const auto adaptive = hasInputVolume_ ? QtxAudioProcessing::Config::GainController1::kAdaptiveAnalog
                                        : QtxAudioProcessing::Config::GainController1::kAdaptiveDigital;
  auto second = [&](bool on) {
    g2.enabled = on;
    if (on) {
      g2.fixed_digital.gain_db = gainDb;
      g2.adaptive_digital.enabled = true;
      g2.adaptive_digital.extra_saturation_margin_db = 5.0f;
    }
  };
  switch (mode) {
    case 0:
      g1.enabled = false;
      second(false);
      break;
    case 1:
      g1.enabled = true;
      g1.mode = adaptive;
      second(false);
      break;
    case 2:
      g1.enabled = true;
      g1.mode = QtxAudioProcessing::Config::GainController1::kAdaptiveDigital;
      second(false);
      break;
    case 3:
      g1.enabled = false;
      second(true);
      break;
    case 4:
      g1.enabled = true;
      g1.mode = adaptive;
      second(true);
      break;
    default:
      g1.enabled = true;
      second(true);
      break;
  }
  Apply();
  return kOk;
}

int VoiceProcessor::SetNoiseSuppression(bool on) {
  config_.noise_suppression.enabled = on;
  Apply();
  return kOk;
}

int VoiceProcessor::SetHighPassFilter(bool on) {
  config_.high_pass_filter.enabled = on;
  Apply();
  return kOk;
}

int VoiceProcessor::SetPreAmplifier(bool on, float factor) {
  config_.pre_amplifier.enabled = on;
  config_.pre_amplifier.fixed_gain_factor = factor;
  Apply();
  return kOk;
}

int VoiceProcessor::Write(Buffer* buffer) {
  if (!sink_ || buffer == nullptr || buffer->GetFormat() == nullptr) return kFail;
  if (!buffer->GetFormat()->Matches(*nearFormat_) || buffer->GetConstData() == nullptr) return kFail;
  const bool bridged = volume_ && config_.gain_controller1.enabled &&
                       config_.gain_controller1.mode == QtxAudioProcessing::Config::GainController1::kAdaptiveAnalog;
  if (bridged) {
    int64_t level = 0;
    if (volume_->TryGetAgcLevel(level)) {
      analogLevel_ = static_cast<int32_t>(std::clamp<int64_t>(level, 0, 255));
      apm_->set_stream_analog_level(analogLevel_);
    }
  }
  debugActive_ = debugBuffer_ && debugSink_;
  if (debugActive_) CopyChannel(buffer, 0, debugBuffer_.get(), 1);
  bool farAvailable = false;
  if (farSource_) {
    workBuffer_->SetThreadControl(buffer->GetThreadControl());
    workBuffer_->SetPlayoutTime(0);
    farAvailable = farSource_->Read(workBuffer_.get()) == 0;
  }
  if (debugActive_) {
    if (farAvailable) {
      CopyChannel(workBuffer_.get(), 0, debugBuffer_.get(), 0);
    } else {
      FillChannel(debugBuffer_.get(), 0, 0);
    }
  }
  const int chunkSamples = chunkFormat_->frameSamples;
  const int chunks = nearFormat_->frameSamples / chunkSamples;
  const auto* in = static_cast<const int16_t*>(buffer->GetConstData());
  auto* work = static_cast<int16_t*>(workBuffer_->GetData());
  bool processed = false;
  for (int i = 0; i < chunks; ++i) {
    const uint64_t t0 = SteadyNowNs();
    if (farAvailable) {
      std::memcpy(renderFrame_->data_, work + i * chunkSamples, static_cast<size_t>(chunkSamples) * 2);
      renderFrame_->samples_per_channel_ = static_cast<size_t>(chunkSamples);
      apm_->ProcessReverseStream(renderFrame_.get());
    }
    std::memcpy(captureFrame_->data_, in + i * chunkSamples, static_cast<size_t>(chunkSamples) * 2);
    captureFrame_->samples_per_channel_ = static_cast<size_t>(chunkSamples);
    const uint64_t p = workBuffer_->GetPlayoutTime();
    int64_t delay = 0;
    if (p > 0 && p < UINT64_MAX) {
      const int64_t ns = static_cast<int64_t>(p + SteadyNowNs()) - static_cast<int64_t>(t0 + buffer->GetCaptureTime());
      delay = ns / 1000000;
    }
    apm_->set_stream_delay_ms(static_cast<int>(delay));
    if (apm_->ProcessStream(captureFrame_.get()) == 0) {
      std::memcpy(work + i * chunkSamples, captureFrame_->data_, static_cast<size_t>(chunkSamples) * 2);
      processed = true;
    }
  }
  if (bridged) {
    const int r = apm_->recommended_stream_analog_level();
    if (r != analogLevel_) volume_->RequestInputLevel(r);
  }
  if (processed) {
    sink_->Write(workBuffer_.get());
    if (debugActive_) CopyChannel(workBuffer_.get(), 0, debugBuffer_.get(), 2);
  }
  if (debugActive_) debugSink_->Write(debugBuffer_.get());
  return kOk;
}

}  // namespace qtx::audio
