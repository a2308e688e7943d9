// VoiceProcessor: module set-up from the capture format, the settings, and the per-frame pass
// (far-end read, 10 ms blocks through the module, analog gain bridge, debug frames). Write runs
// on the capture audio thread and allocates nothing.
#include "engine/audio/processing/voice_processor.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <limits>

#include "engine/audio/audio_log.h"
#include "engine/audio/channel_mixers.h"

namespace qtx::audio {
namespace {

// A monotonic clock: setting the system time cannot make the intervals measured in Write jump or
// run backwards.
int64_t SteadyNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// Samples are interleaved, so in a three-channel buffer channel 0 sits at 0, 3, 6 and so on. An
// invalid channel or a buffer without memory is ignored.
void FillChannel(Buffer* buffer, int channel, int16_t value) {
  const Format* f = buffer->GetFormat();
  auto* d = static_cast<int16_t*>(buffer->GetData());
  if (f == nullptr || d == nullptr || channel < 0 || channel >= f->channels) return;
  for (int i = 0; i < f->frameSamples; ++i) d[i * f->channels + channel] = value;
}

// Compares just the four fields that determine the sample layout.
bool SameFrame(const Format& a, const Format& b) {
  return a.type == b.type && a.sampleRate == b.sampleRate && a.channels == b.channels &&
         a.frameSamples == b.frameSamples;
}

}  // namespace

// Checks the frame size, allocates every buffer Write needs, and creates and initialises the
// module with all stages switched off. The near format is mono whatever channel count was passed
// in. The debug format has three channels: far end, raw capture and processed capture. An
// unsupported rate or frame length, or a module that fails to initialise, throws
// InitializeException.
VoiceProcessor::VoiceProcessor(const Format& format, bool isMobilePhone, bool hasInputVolume,
                               VolumeControl* volumeControl, bool withDebugBuffer)
    : format_(format),
      nearFormat_(kPcm16, format.sampleRate, 1, format.frameSamples),
      // Blocks are always 10 ms: frames of 10, 20, 30 ms ... split into whole blocks. Halving
      // the frame would feed the module misaligned blocks for anything but 20 ms frames.
      chunkFormat_(kPcm16, format.sampleRate, 1, format.sampleRate / 100),
      debugFormat_(kPcm16, format.sampleRate, 3, format.frameSamples),
      volumeControl_(volumeControl),
      isMobilePhone_(isMobilePhone),
      hasInputVolume_(hasInputVolume) {
  AUDIO_LOG_DEBUG("VoiceProcessor " << Addr(this) << "; freq=" << format.sampleRate << "; isMobilePhone="
                                    << (isMobilePhone ? 1 : 0) << "; hasInputVolume=" << (hasInputVolume ? 1 : 0));
  const int rate = format.sampleRate;
  const bool rateOk = rate == 8000 || rate == 16000 || rate == 32000 || rate == 48000;
  const int block = rate / 100;
  // The rate test comes first because a rate below 100 makes the block 0, and the remainder would
  // then divide by zero. At 48000 Hz a block is 480 samples: a frame of 960 is accepted, one of
  // 720 is refused.
  if (!rateOk || format.frameSamples <= 0 || format.frameSamples % block != 0) {
    AUDIO_LOG_DEBUG("Failed to initialize Audio processor");
    throw InitializeException();
  }
  workBuffer_.reset(new AutoBuffer(nearFormat_));
  if (withDebugBuffer) debugBuffer_.reset(new AutoBuffer(debugFormat_));

  // The first blocks need a level even if the volume cannot be read yet, so the middle of the
  // range stands in: 0 to 255 gives 127.
  if (volumeControl_) {
    int lo = 0;
    int hi = 255;
    VolumeControl::GetAgcRange(lo, hi);
    int64_t level = (lo + hi) / 2;
    int64_t read = 0;
    if (volumeControl_->TryGetAgcLevel(read)) level = read;
    analogLevel_ = static_cast<int>(std::clamp<int64_t>(level, lo, hi));
  }

  ApmCreateOptions options;
  options.experimentalAgc = false;
  options.experimentalNs = false;
  apm_ = new QtxAudioProcessing(options);
  // The count starts at zero, so this first reference must be taken explicitly; the matching
  // Release then deletes the module.
  apm_->AddRef();

  // The 16-bit interface needs one rate on every stream; the far-end frames come at the
  // near rate, so the render streams use it too.
  ApmProcessingConfig pc;
  pc.captureIn = {rate, 1, false};
  pc.captureOut = {rate, 1, false};
  pc.renderIn = {rate, 1, false};
  pc.renderOut = {rate, 1, false};
  if (apm_->Initialize(pc) != 0) {
    AUDIO_LOG_DEBUG("Failed to initialize Audio processor");
    // The destructor does not run when the constructor throws, so the reference has to be given
    // back here.
    apm_->Release();
    apm_ = nullptr;
    throw InitializeException();
  }

  config_.pre_amplifier.enabled = false;
  config_.pre_amplifier.fixed_gain_factor = 1.0f;
  config_.high_pass_filter.enabled = false;
  config_.echo_canceller.enabled = false;
  // The choice between mobile and desktop canceller is made once, here; SetEchoCancellation
  // changes only the enabled flag.
  config_.echo_canceller.mobile_mode = isMobilePhone;
  config_.echo_canceller.enforce_high_pass_filtering = true;
  config_.noise_suppression.enabled = false;
  config_.noise_suppression.level = ApmConfig::NoiseSuppression::kVeryHigh;
  config_.transient_suppression.enabled = false;
  config_.voice_detection.enabled = false;
  config_.gain_controller1.enabled = false;
  config_.gain_controller1.mode = ApmConfig::GainController1::kAdaptiveAnalog;
  config_.gain_controller1.target_level_dbfs = 3;
  config_.gain_controller1.compression_gain_db = 9;
  config_.gain_controller1.enable_limiter = true;
  config_.gain_controller1.analog_level_minimum = 0;
  config_.gain_controller1.analog_level_maximum = 255;
  config_.gain_controller2.enabled = false;
  config_.gain_controller2.fixed_digital.gain_db = 0.0f;
  config_.gain_controller2.adaptive_digital.enabled = false;
  config_.gain_controller2.adaptive_digital.level_estimator = ApmConfig::GainController2::kRms;
  config_.gain_controller2.adaptive_digital.use_saturation_protector = true;
  config_.gain_controller2.adaptive_digital.extra_saturation_margin_db = 2.0f;
  config_.residual_echo_detector.enabled = true;
  config_.level_estimation.enabled = false;
  Apply();

  // One block each, for example 160 samples at 16000 Hz. Sized here so that Write can copy into
  // them without allocating.
  captureFrame_.assign(static_cast<size_t>(block), 0);
  renderFrame_.assign(static_cast<size_t>(block), 0);
}

VoiceProcessor::~VoiceProcessor() {
  AUDIO_LOG_DEBUG("~VoiceProcessor " << Addr(this));
  if (apm_ != nullptr) apm_->Release();
}

int VoiceProcessor::QueryInterface(int id, void** out) {
  if (id == kIidConnectionPoint) return Answer<ConnectionPoint>(this, out);
  if (id == kIidSink) return Answer<Sink>(this, out);
  return BaseObject::QueryInterface(id, out);
}

// Nothing is converted here: rate, channel count and frame length must match the mono near format
// exactly, and Write refuses anything else.
int VoiceProcessor::IsFormatSupported(const Format& format) { return SameFrame(format, nearFormat_) ? kOk : kFail; }

int VoiceProcessor::GetFormat(Format& out) {
  out.CopyFrom(nearFormat_);
  return kOk;
}

// The three setters exchange pointers: the caller gets back the previous object and with it the
// decision when to release it. An empty pointer detaches the node.
void VoiceProcessor::SwapSink(AutoPtr<Sink>& sink) { std::swap(sink_, sink); }
void VoiceProcessor::SwapSource(AutoPtr<Source>& source) { std::swap(farSource_, source); }
void VoiceProcessor::SetDebugSink(AutoPtr<Sink>& sink) { std::swap(debugSink_, sink); }

// Every setter edits config_ and ends here, so the module always receives the complete record. The
// bridge flag tells the capture thread whether blocks need an analog level; only the adaptive
// analog mode does.
int VoiceProcessor::Apply() {
  apm_->ApplyConfig(config_);
  const auto& gc1 = config_.gain_controller1;
  analogBridge_.store(gc1.enabled && gc1.mode == ApmConfig::GainController1::kAdaptiveAnalog,
                      std::memory_order_release);
  return kOk;
}

int VoiceProcessor::SetEchoCancellation(bool on) {
  config_.echo_canceller.enabled = on;
  return Apply();
}

// Modes 1 and 2 use gain controller 1, mode 3 uses controller 2, mode 4 both, and 0 switches both
// off. Modes 1 and 4 pick the analog variant only if the device has an input volume to move;
// otherwise the gain is applied digitally. gainDb matters only where controller 2 runs and is
// limited by ApplyConfig: 6 dB becomes a factor of about 2.
int VoiceProcessor::SetGainControl(int mode, float gainDb) {
  auto& gc1 = config_.gain_controller1;
  auto& gc2 = config_.gain_controller2;
  const auto adaptiveMode =
      hasInputVolume_ ? ApmConfig::GainController1::kAdaptiveAnalog : ApmConfig::GainController1::kAdaptiveDigital;
  auto digital2 = [&] {
    gc2.enabled = true;
    gc2.fixed_digital.gain_db = gainDb;
    gc2.adaptive_digital.enabled = true;
    // Leaves more headroom than the default of 2 dB: the adaptive stage aims at a peak of 0.562 of
    // full scale instead of 0.794.
    gc2.adaptive_digital.extra_saturation_margin_db = 5.0f;
  };
  switch (mode) {
    case 0:
      gc1.enabled = false;
      gc2.enabled = false;
      break;
    case 1:
      gc1.enabled = true;
      gc1.mode = adaptiveMode;
      gc2.enabled = false;
      break;
    case 2:
      gc1.enabled = true;
      gc1.mode = ApmConfig::GainController1::kAdaptiveDigital;
      gc2.enabled = false;
      break;
    case 3:
      gc1.enabled = false;
      digital2();
      break;
    case 4:
      gc1.enabled = true;
      gc1.mode = adaptiveMode;
      digital2();
      break;
    default:
      gc1.enabled = true;
      digital2();
      break;
  }
  return Apply();
}

int VoiceProcessor::SetNoiseSuppression(bool on) {
  config_.noise_suppression.enabled = on;
  return Apply();
}

int VoiceProcessor::SetHighPassFilter(bool on) {
  config_.high_pass_filter.enabled = on;
  return Apply();
}

// factor is linear, not dB, and is stored as given; ApplyConfig limits it and uses 1 while the
// stage is off.
int VoiceProcessor::SetPreAmplifier(bool on, float factor) {
  config_.pre_amplifier.enabled = on;
  config_.pre_amplifier.fixed_gain_factor = factor;
  return Apply();
}

// One captured frame in, one processed frame out to the sink. The work buffer serves twice: the
// far-end source fills it first, then each block is overwritten with processed capture after its
// far-end samples have been handed to the module. The input buffer itself is only read. A missing
// sink, or a frame of another format, is refused before anything is touched.
int VoiceProcessor::Write(Buffer* buffer) {
  if (!sink_ || buffer == nullptr) return kFail;
  const Format* f = buffer->GetFormat();
  if (f == nullptr || !SameFrame(*f, nearFormat_)) return kFail;
  const auto* input = static_cast<const int16_t*>(buffer->GetConstData());
  if (input == nullptr) return kFail;

  // The module must have a level before every block while analog gain control runs; without
  // a fresh reading it keeps the last one rather than failing every block.
  const bool analog = analogBridge_.load(std::memory_order_acquire);
  // Without a volume control the module still gets the stored level before each block, but nothing
  // is read from or requested of the device.
  const bool bridged = volumeControl_ && analog;
  if (bridged) {
    int64_t level = 0;
    if (volumeControl_->TryGetAgcLevel(level))
      analogLevel_.store(static_cast<int>(std::clamp<int64_t>(level, 0, 255)), std::memory_order_relaxed);
  }

  // The frames written on carry the caller's thread: a recording that fills up or a sound
  // that ends further on hands its completion back through it, and without it no finished
  // event would ever come.
  workBuffer_->SetThreadControl(buffer->GetThreadControl());
  if (debugBuffer_) debugBuffer_->SetThreadControl(buffer->GetThreadControl());
  // Decided once per frame, so that the steps below agree on whether the debug frame is being
  // filled.
  debugActive_ = debugBuffer_ && debugSink_;
  if (debugActive_) CopyChannel(buffer, 0, debugBuffer_.get(), 1);

  const ApmStreamConfig stream{nearFormat_.sampleRate, nearFormat_.channels, false};

  bool farAvailable = false;
  if (farSource_) {
    // A far-end frame that carries no play-out time must not inherit the previous one.
    workBuffer_->SetPlayoutTime(0);
    // Sets both the samples and, if known, the play-out time, so the time is fetched after this
    // call. If the read fails, the blocks are processed without a reference and the debug channel
    // gets silence.
    farAvailable = farSource_->Read(workBuffer_.get()) == kOk;
  }
  if (debugActive_) {
    if (farAvailable)
      CopyChannel(workBuffer_.get(), 0, debugBuffer_.get(), 0);
    else
      FillChannel(debugBuffer_.get(), 0, 0);
  }

  auto* work = static_cast<int16_t*>(workBuffer_->GetData());
  const int block = chunkFormat_.frameSamples;
  // A 20 ms frame at 16000 Hz has 320 samples and gives two blocks of 160. The constructor made
  // sure nothing is left over.
  const int chunks = nearFormat_.frameSamples / block;
  const uint64_t playout = workBuffer_->GetPlayoutTime();
  const auto capture = static_cast<int64_t>(buffer->GetCaptureTime());
  bool processed = false;
  for (int i = 0; i < chunks; ++i) {
    int16_t* chunk = work + static_cast<ptrdiff_t>(i) * block;
    // Taken anew for each block, so the delay below includes only the time this block's far-end
    // pass took.
    const int64_t t0 = SteadyNs();
    // The far end goes in before the capture block at the same position: the canceller needs the
    // reference before it meets its echo. It must also be copied out before the result overwrites
    // this chunk.
    if (farAvailable) {
      std::memcpy(renderFrame_.data(), chunk, static_cast<size_t>(block) * sizeof(int16_t));
      apm_->ProcessReverseStream(renderFrame_.data(), stream, stream, renderFrame_.data());
    }
    std::memcpy(captureFrame_.data(), input + static_cast<ptrdiff_t>(i) * block,
                static_cast<size_t>(block) * sizeof(int16_t));
    int64_t delay = 0;
    // A zero time means unknown, and the delay then stays 0. The upper bound keeps the conversion
    // to a signed value from turning negative.
    if (playout > 0 && playout < static_cast<uint64_t>(std::numeric_limits<int64_t>::max()) && capture > 0) {
      const int64_t now = SteadyNs();
      // The gap between play-out and capture plus the time spent since t0, from nanoseconds to
      // milliseconds. Play-out 40 ms after capture and 1 ms of far-end processing give 41.
      delay = (static_cast<int64_t>(playout) + now - (t0 + capture)) / 1000000;
    }
    // A negative delay becomes 0, and the upper bound only makes the value fit an int; the module
    // itself limits it to 500 ms and stores that, so its return code is not needed here.
    apm_->set_stream_delay_ms(static_cast<int>(std::clamp<int64_t>(delay, 0, std::numeric_limits<int>::max())));
    // The module forgets the level after each block: a frame of two blocks needs it twice.
    if (analog) apm_->set_stream_analog_level(analogLevel_.load(std::memory_order_relaxed));
    if (apm_->ProcessStream(captureFrame_.data(), stream, stream, captureFrame_.data()) == 0) {
      std::memcpy(chunk, captureFrame_.data(), static_cast<size_t>(block) * sizeof(int16_t));
      processed = true;
    } else {
      // The chunk still holds the far end read for the canceller: a block the module refused
      // goes out as it was captured, never as what the loudspeaker plays.
      std::memcpy(chunk, input + static_cast<ptrdiff_t>(i) * block, static_cast<size_t>(block) * sizeof(int16_t));
    }
  }

  if (bridged) {
    // Read once after the last block, so the recommendation takes the whole frame into account. A
    // request goes out only if it differs from the level the blocks were given, which spares the
    // device a volume change on every frame.
    const int recommended = apm_->recommended_stream_analog_level();
    if (recommended != analogLevel_.load(std::memory_order_relaxed)) volumeControl_->RequestInputLevel(recommended);
  }

  if (processed) {
    sink_->Write(workBuffer_.get());
    if (debugActive_) CopyChannel(workBuffer_.get(), 0, debugBuffer_.get(), 2);
  }
  if (debugActive_) debugSink_->Write(debugBuffer_.get());
  return kOk;
}

// Lets other code create the node without knowing this class. A std::exception from the
// constructor does not leave the factory: its text goes into error, out is emptied and the result
// is false.
void InstallVoiceProcessorFactory() {
  SetVoiceProcessorFactory([](const Format& format, bool mobile, bool hasInputVolume, VolumeControl* volume,
                              bool debug, AutoPtr<VoiceProcessorNode>& out, std::string& error) {
    try {
      out.reset(new VoiceProcessor(format, mobile, hasInputVolume, volume, debug));
      return true;
    } catch (const std::exception& e) {
      error = e.what();
      out.reset();
      return false;
    }
  });
}

}  // namespace qtx::audio
