// PortAudio configuration and endpoint; see pa_endpoint.h.
#include "engine/audio/pa_endpoint.h"

#include <portaudio.h>

#include <chrono>
#include <cstring>
#include <thread>

#include "engine/audio/audio_log.h"
#include "engine/audio/pa_manager.h"
#include "platform/alsa_mixer/alsa_mixer.h"

namespace qtx::audio {

PaConfig& PaConfig::operator=(const PaConfig& o) {
  EndpointConfig::operator=(o);
  flags_ = o.flags_;
  preset_ = o.preset_;
  ring_ = o.ring_;
  return *this;
}

int PaConfig::QueryInterface(int id, void** out) {
  if (id == kIidPaConfig) return Answer<PaConfig>(this, out);
  return EndpointConfig::QueryInterface(id, out);
}

int PaConfig::GetInputDevice() const { return PaManager::GetInstance().GetCurrentInputDevice(); }

int PaConfig::GetOutputDevice() const {
  return ring_ ? PaManager::GetInstance().GetRingDevice() : PaManager::GetInstance().GetOutputDevice();
}

PaConfig::StreamParameters PaConfig::GetInputParameters() const {
  StreamParameters p;
  p.device = GetInputDevice();
  p.channelCount = input ? input->channels : 1;
  p.sourcePreset = preset_;
  return p;
}

PaConfig::StreamParameters PaConfig::GetOutputParameters() const {
  StreamParameters p;
  p.device = GetOutputDevice();
  p.channelCount = output ? output->channels : 1;
  return p;
}

int PaConfig::GetMaxInputChannels(int device) {
  const PaDeviceInfo* i = device >= 0 ? Pa_GetDeviceInfo(device) : nullptr;
  return i != nullptr ? i->maxInputChannels : 0;
}

int PaConfig::GetMaxOutputChannels(int device) {
  const PaDeviceInfo* i = device >= 0 ? Pa_GetDeviceInfo(device) : nullptr;
  return i != nullptr ? i->maxOutputChannels : 0;
}

int PaConfig::GetDefaultSampleRate(int device) {
  const PaDeviceInfo* i = device >= 0 ? Pa_GetDeviceInfo(device) : nullptr;
  return i != nullptr ? static_cast<int>(i->defaultSampleRate) : 0;
}

void PaConfig::GetCandidateSampleRates(int device, std::vector<int>& rates) {
  const int own = device != -1 ? GetDefaultSampleRate(device) : 0;
  if (own != 0) rates.push_back(own);
  for (int r : {48000, 44100, 32000, 16000, 8000}) rates.push_back(r);
}

namespace {
PaStreamParameters ToPa(const PaConfig::StreamParameters& p) {
  PaStreamParameters s{};
  s.device = p.device;
  s.channelCount = p.channelCount;
  s.sampleFormat = paInt16;
  s.suggestedLatency = p.suggestedLatency;
  s.hostApiSpecificStreamInfo = nullptr;
  return s;
}

int OutputCallback(const void*, void* output, unsigned long frames, const PaStreamCallbackTimeInfo*,
                   PaStreamCallbackFlags, void* user) {
  return static_cast<PaEndpoint*>(user)->OnOutput(output, frames);
}

int InputCallback(const void* input, void*, unsigned long frames, const PaStreamCallbackTimeInfo*,
                  PaStreamCallbackFlags, void* user) {
  return static_cast<PaEndpoint*>(user)->OnInput(input, frames);
}

Format FormatOr(const AutoPtr<Format>& f) { return f ? *f : Format(); }

std::string NameOf(int device) {
  const PaDeviceInfo* i = device >= 0 ? Pa_GetDeviceInfo(device) : nullptr;
  return i != nullptr && i->name != nullptr ? i->name : "";
}
}  // namespace

PaEndpoint::PaEndpoint(const PaConfig& config, StatisticsCallback callback)
    : BaseEndpoint("PaEndpoint"), config_(config), statistics_(std::move(callback)) {
  inBuffer_ = AutoPtr<ConstBufferWrapper>(new ConstBufferWrapper(FormatOr(config_.input)));
  outBuffer_ = AutoPtr<BufferWrapper>(new BufferWrapper(FormatOr(config_.output)));
  AUDIO_LOG_DEBUG("PaEndpoint " << Addr(this));
}

PaEndpoint::~PaEndpoint() {
  // The callbacks write the counters: an endpoint released while still running has its
  // streams closed first, so the report reads counters no callback touches any more.
  if (inStream_ != nullptr || outStream_ != nullptr) PaClose();
  if (statistics_) {
    statistics_(inCounters_.calls, inCounters_.over25, inCounters_.over50, outCounters_.calls, outCounters_.over25,
                 outCounters_.over50);
  }
  AUDIO_LOG_DEBUG("~PaEndpoint " << Addr(this));
  PaClose();
}

void PaEndpoint::Rewrap() {
  inBuffer_->SetFormat(FormatOr(config_.input));
  outBuffer_->SetFormat(FormatOr(config_.output));
  inBuffer_->SetThreadControl(sinkThread_.get());
  outBuffer_->SetThreadControl(sourceThread_.get());
}

StreamInfo PaEndpoint::GetInfo() {
  StreamInfo info;
  const int in = config_.GetInputDevice();
  const int out = config_.GetOutputDevice();
  const PaDeviceInfo* i = in >= 0 ? Pa_GetDeviceInfo(in) : nullptr;
  const PaDeviceInfo* o = out >= 0 ? Pa_GetDeviceInfo(out) : nullptr;
  info.inputName = i != nullptr && i->name != nullptr ? i->name : "";
  info.outputName = o != nullptr && o->name != nullptr ? o->name : "";
  info.direction = DirectionOf(in >= 0, out >= 0);
  info.type = EndpointType::kDevice;
  return info;
}

int PaEndpoint::InternalStart() {
  AUDIO_LOG_DEBUG("InternalStart " << Addr(this));
  Rewrap();
  const int r = PaOpen();
  if (r != 0) return r;
  const int s = PaStart();
  if (s != 0) {
    AUDIO_LOG_ERROR("InternalStart: PaStart FAILED!");
    PaClose();
    return s;
  }
  return 0;
}

int PaEndpoint::InternalStop() {
  AUDIO_LOG_DEBUG("InternalStop " << Addr(this));
  return PaClose();
}

int PaEndpoint::PaOpen() {
  const Format in = FormatOr(config_.input);
  const Format out = FormatOr(config_.output);
  const int inDev = config_.input ? config_.GetInputDevice() : -1;
  const int outDev = config_.output ? config_.GetOutputDevice() : -1;
  AUDIO_LOG_DEBUG("PaOpen " << Addr(this) << ": full duplex= " << 0 << " flags= " << config_.GetFlags());
  AUDIO_LOG_DEBUG("In  : dev= " << inDev << ", format= " << in);
  AUDIO_LOG_DEBUG("Out : dev= " << outDev << ", format= " << out);
  if (inDev == -1 && outDev == -1) {
    AUDIO_LOG_ERROR("PaOpen: no input and no output");
    return kFail;
  }
  PaClose();  // a stream still held here would otherwise be lost
  double inLatency = 0.01;
  double outLatency = 0.01;
  if (outDev == -1 || !IsUsableFormat(out)) {
    AUDIO_LOG_DEBUG("PaOpen: No OUTPUT device to be opened");
  } else {
    auto p = config_.GetOutputParameters();
    p.device = outDev;
    const PaStreamParameters sp = ToPa(p);
    const PaError err = Pa_OpenStream(&outStream_, nullptr, &sp, out.sampleRate,
                                      static_cast<unsigned long>(out.frameSamples), paNoFlag, OutputCallback, this);
    if (err != paNoError) {
      AUDIO_LOG_ERROR("PaOpen: Output-Only OpenStream: " << err << ": " << Pa_GetErrorText(err));
      outStream_ = nullptr;
    } else {
      AUDIO_LOG_DEBUG("PaOpen: Successfully opened OUTPUT device");
      PaManager::GetInstance().StreamOpened();
      if (const PaStreamInfo* si = Pa_GetStreamInfo(outStream_)) outLatency = si->outputLatency;
    }
  }
  if (inDev == -1 || !IsUsableFormat(in)) {
    AUDIO_LOG_DEBUG("PaOpen: No INPUT device to be opened");
  } else {
    auto p = config_.GetInputParameters();
    p.device = inDev;
    const PaStreamParameters sp = ToPa(p);
    const PaError err = Pa_OpenStream(&inStream_, &sp, nullptr, in.sampleRate,
                                      static_cast<unsigned long>(in.frameSamples), paNoFlag, InputCallback, this);
    if (err != paNoError) {
      AUDIO_LOG_ERROR("PaOpen: Input-Only OpenStream: " << err << ": " << Pa_GetErrorText(err));
      inStream_ = nullptr;
    } else {
      AUDIO_LOG_DEBUG("PaOpen: Successfully opened INPUT device");
      PaManager::GetInstance().StreamOpened();
      if (const PaStreamInfo* si = Pa_GetStreamInfo(inStream_)) inLatency = si->inputLatency;
    }
  }
  inputLatency_ = inLatency;
  outputLatency_ = outLatency;
  inBuffer_->SetDelay(static_cast<int32_t>(in.sampleRate * inLatency));
  outBuffer_->SetDelay(static_cast<int32_t>(outLatency * out.sampleRate));
  Rewrap();
  AUDIO_LOG_DEBUG("PaOpen: Input latency:  " << inLatency << " sec, " << inBuffer_->GetDelay() << " samples @ "
                                             << in.sampleRate << " Hz");
  AUDIO_LOG_DEBUG("PaOpen: Output Latency: " << outLatency << " sec, " << outBuffer_->GetDelay() << " samples @ "
                                             << out.sampleRate << " Hz");
  OpenMixers(inStream_ != nullptr ? inDev : -1, outStream_ != nullptr ? outDev : -1);
  return 0;
}

void PaEndpoint::OpenMixers(int inDev, int outDev) {
  std::unique_ptr<platform::AlsaMixer> in;
  std::unique_ptr<platform::AlsaMixer> out;
  if (inDev >= 0) {
    const std::string name = NameOf(inDev);
    if (platform::AlsaMixer::GetNumMixers(name) < 1) {
      AUDIO_LOG_ERROR("PaOpen: No mixers for the input stream");
    } else if (!(in = platform::AlsaMixer::Open(name))) {
      AUDIO_LOG_ERROR("PaOpen: Failed to open mixer 0 on the input stream");
    } else {
      const int current = in->GetCurrentInputSource();
      const char* currentName = current >= 0 ? in->GetInputSourceName(current) : nullptr;
      AUDIO_LOG_DEBUG("PaOpen: Current input source index= " << current << ", name= "
                                                            << (currentName != nullptr ? currentName : "(null)"));
      int target = current;
      if ((config_.GetFlags() & 8) == 0) {
        const int automatic = in->GetAutoInputSource();
        const char* autoName = automatic >= 0 ? in->GetInputSourceName(automatic) : nullptr;
        AUDIO_LOG_DEBUG("PaOpen: Auto input source index= " << automatic << ", name= "
                                                           << (autoName != nullptr ? autoName : "(null)"));
        if (automatic >= 0) {
          AUDIO_LOG_DEBUG("PaOpen: Auto switching input source");
          target = automatic;
        }
      }
      if (target >= 0) in->SetCurrentInputSource(target);
    }
  }
  if (outDev >= 0) {
    const std::string name = NameOf(outDev);
    if (platform::AlsaMixer::GetNumMixers(name) < 1) {
      AUDIO_LOG_ERROR("PaOpen: No mixers for the output stream");
    } else if (!(out = platform::AlsaMixer::Open(name))) {
      AUDIO_LOG_DEBUG("PaOpen: Failed to open mixer 0 on the output stream");
    }
  }
  std::lock_guard<std::mutex> lock(mixerLock_);
  inputMixer_ = std::move(in);
  outputMixer_ = std::move(out);
  if (outputMixer_) {
    pcmOutputVolume_ = outputMixer_->SupportsPCMOutputVolume();
  } else if (inputMixer_) {
    pcmOutputVolume_ = inputMixer_->SupportsPCMOutputVolume();
  }
}

void PaEndpoint::CloseMixers() {
  std::lock_guard<std::mutex> lock(mixerLock_);
  inputMixer_.reset();
  outputMixer_.reset();
}

double PaEndpoint::GetInputVolume() {
  std::lock_guard<std::mutex> lock(mixerLock_);
  return inputMixer_ ? inputMixer_->GetInputVolume() : 0.5;
}

void PaEndpoint::SetInputVolume(double level) {
  std::lock_guard<std::mutex> lock(mixerLock_);
  if (inputMixer_) inputMixer_->SetInputVolume(static_cast<float>(level));
}

double PaEndpoint::GetOutputVolume() {
  std::lock_guard<std::mutex> lock(mixerLock_);
  if (!outputMixer_) return 0.5;
  return pcmOutputVolume_ ? outputMixer_->GetPCMOutputVolume() : outputMixer_->GetMasterVolume();
}

void PaEndpoint::SetOutputVolume(double level) {
  std::lock_guard<std::mutex> lock(mixerLock_);
  if (!outputMixer_) return;
  if (pcmOutputVolume_) {
    outputMixer_->SetPCMOutputVolume(static_cast<float>(level));
  } else {
    outputMixer_->SetMasterVolume(static_cast<float>(level));
  }
}

int PaEndpoint::PaStart() {
  AUDIO_LOG_DEBUG("PaStart " << Addr(this));
  // No callback runs yet: each stream is paced from its own first callback.
  inPacer_.Reset();
  outPacer_.Reset();
  if (inStream_ != nullptr) {
    const PaError err = Pa_StartStream(inStream_);
    if (err != paNoError) {
      AUDIO_LOG_ERROR("PaStart: Main StartStream failed with " << err << ": " << Pa_GetErrorText(err));
      return kFail;
    }
    AUDIO_LOG_DEBUG("PaStart: m_InStream started successfully");
  } else {
    AUDIO_LOG_DEBUG("PaStart: No m_InStream to start");
  }
  if (outStream_ != nullptr) {
    const PaError err = Pa_StartStream(outStream_);
    if (err != paNoError) {
      AUDIO_LOG_ERROR("PaStart: Output StartStream failed with " << err << ": " << Pa_GetErrorText(err));
      return kFail;
    }
    AUDIO_LOG_DEBUG("PaStart: m_OutStream started successfully");
  } else {
    AUDIO_LOG_DEBUG("PaStart: No m_OutStream to start");
  }
  return 0;
}

int PaEndpoint::PaStop() {
  AUDIO_LOG_DEBUG("PaStop " << Addr(this));
  if (inStream_ != nullptr) {
    const PaError err = Pa_AbortStream(inStream_);
    if (err != paNoError) {
      AUDIO_LOG_ERROR("Main StopStream failed with " << err << ": " << Pa_GetErrorText(err));
      return kFail;
    }
  }
  if (outStream_ != nullptr) {
    const PaError err = Pa_AbortStream(outStream_);
    if (err != paNoError) {
      AUDIO_LOG_ERROR("Output StopStream failed with " << err << ": " << Pa_GetErrorText(err));
      return kFail;
    }
  }
  return 0;
}

int PaEndpoint::PaClose() {
  AUDIO_LOG_DEBUG("PaClose " << Addr(this));
  CloseMixers();
  int result = 0;
  struct {
    PaStream** stream;
    const char* failed;
    const char* closed;
    const char* none;
  } streams[] = {{&inStream_, "PaClose: Main CloseStream failed with ", "PaClose: m_InStream closed successfully",
                  "PaClose: No m_InStream to close"},
                 {&outStream_, "PaClose: Output CloseStream failed with ", "PaClose: m_OutStream closed successfully",
                  "PaClose: No m_OutStream to close"}};
  for (auto& s : streams) {
    if (*s.stream == nullptr) {
      AUDIO_LOG_DEBUG(s.none);
      continue;
    }
    const PaError err = Pa_CloseStream(*s.stream);
    if (err != paNoError) {
      AUDIO_LOG_ERROR(s.failed << err << ": " << Pa_GetErrorText(err));
      result = kFail;
    } else {
      AUDIO_LOG_DEBUG(s.closed);
    }
    *s.stream = nullptr;  // forgotten either way: never touched again
    PaManager::GetInstance().StreamClosed();
  }
  return result;
}

int PaEndpoint::Reconfigure(AutoPtr<EndpointConfig> config) {
  AUDIO_LOG_DEBUG("Reconfigure " << Addr(this));
  AutoPtr<PaConfig> pc;
  const int q = Query(config.get(), kIidPaConfig, pc);
  if (q != 0) {
    AUDIO_LOG_ERROR("Reconfigure: Invalid configuration object");
    return q;
  }
  std::lock_guard<std::mutex> lock(lock_);
  if (GetState() != Running) {
    config_ = *pc;
    return 0;
  }
  int r = PaStop();
  if (r != 0) {
    AUDIO_LOG_ERROR("Reconfigure: PaStop failed res= " << r);
    return r;
  }
  r = PaClose();
  if (r != 0) {
    AUDIO_LOG_ERROR("Reconfigure: PaClose failed res= " << r);
    return r;
  }
  Transition(Stopped);
  config_ = *pc;
  r = PaOpen();
  if (r != 0) {
    AUDIO_LOG_ERROR("Reconfigure: PaOpen failed res= " << r);
    return r;
  }
  r = PaStart();
  if (r != 0) {
    AUDIO_LOG_ERROR("Reconfigure: PaStart failed res= " << r);
    return r;
  }
  Transition(Running);
  return 0;
}

int PaEndpoint::IsSupported(PaConfig& config) {
  const int inDev = config.input ? config.GetInputDevice() : -1;
  const int outDev = config.output ? config.GetOutputDevice() : -1;
  AUDIO_LOG_DEBUG("IsSupported full duplex= " << 0 << " flags= " << config.GetFlags());
  AUDIO_LOG_DEBUG("In  : dev= " << inDev << ", format= " << FormatOr(config.input));
  AUDIO_LOG_DEBUG("Out : dev= " << outDev << ", format= " << FormatOr(config.output));
  PaError err = paFormatIsSupported;
  if (inDev != -1) {
    auto p = config.GetInputParameters();
    p.device = inDev;
    const PaStreamParameters sp = ToPa(p);
    err = Pa_IsFormatSupported(&sp, nullptr, config.input->sampleRate);
  }
  if (err == paFormatIsSupported && outDev != -1) {
    auto p = config.GetOutputParameters();
    p.device = outDev;
    const PaStreamParameters sp = ToPa(p);
    err = Pa_IsFormatSupported(nullptr, &sp, config.output->sampleRate);
  }
  if (err != paFormatIsSupported) {
    AUDIO_LOG_DEBUG("IsSupported: Format not supported: " << Pa_GetErrorText(err));
    return kFail;
  }
  AUDIO_LOG_DEBUG("IsSupported: Format supported");
  return 0;
}

void CallbackCounters::Count(uint64_t nowMs) {
  if (lastMs != 0) {
    const uint64_t gap = nowMs - lastMs;
    if (gap > 50) {
      ++over50;
    } else if (gap > 25) {
      ++over25;
    }
  }
  lastMs = nowMs;
  ++calls;
}

void CallbackPacer::Pace(unsigned long frames, int rate) {
  if (rate <= 0) return;
  const uint64_t now = SteadyNowNs();
  if (startNs == 0) startNs = now;
  uint64_t due = startNs + handled * 1'000'000'000ULL / static_cast<uint64_t>(rate);
  if (due + kBehindNs < now) {
    // A device that stalled (an xrun, a suspended machine) does not earn a burst to catch up.
    startNs = now;
    handled = 0;
    due = now;
  }
  handled += frames;
  if (due > now + kLeadNs) std::this_thread::sleep_for(std::chrono::nanoseconds(due - now - kLeadNs));
}

int PaEndpoint::OnOutput(void* output, unsigned long frames) {
  if (output == nullptr) return paContinue;
  outPacer_.Pace(frames, outBuffer_->GetFormat()->sampleRate);
  BaseAudioThread* t = sourceThread_.get();
  if (t != nullptr) {
    t->ProcessHigh();
    t->AddStatistics(frames);
  }
  const int bytes = BufferFrameBytes(outBuffer_.get());
  // PortAudio hands exactly one frame per callback; never write past what it gave.
  const size_t room = static_cast<size_t>(frames) * static_cast<size_t>(GetSampleFrameBytes(*outBuffer_->GetFormat()));
  bool played = false;
  if (source_ && static_cast<size_t>(bytes) <= room) {
    outBuffer_->SetData(output);
    outBuffer_->SetPlayoutTime(SteadyNowNs() + static_cast<uint64_t>(outputLatency_ * 1000000.0) * 1000);
    played = source_->Read(outBuffer_.get()) == 0;
  }
  if (!played) std::memset(output, 0, std::min(room, static_cast<size_t>(bytes > 0 ? bytes : 0)));
  outCounters_.Count(SteadyNowNs() / 1000000);
  return paContinue;
}

int PaEndpoint::OnInput(const void* input, unsigned long frames) {
  if (input == nullptr) return paContinue;
  inPacer_.Pace(frames, inBuffer_->GetFormat()->sampleRate);
  BaseAudioThread* t = sinkThread_.get();
  if (t != nullptr) {
    t->ProcessHigh();
    t->AddStatistics(frames);
  }
  const size_t have = static_cast<size_t>(frames) * static_cast<size_t>(GetSampleFrameBytes(*inBuffer_->GetFormat()));
  if (sink_ && static_cast<size_t>(BufferFrameBytes(inBuffer_.get())) <= have) {
    inBuffer_->SetConstData(input);
    inBuffer_->SetCaptureTime(SteadyNowNs() - static_cast<uint64_t>(inputLatency_ * 1000000.0) * 1000);
    sink_->Write(inBuffer_.get());
  }
  inCounters_.Count(SteadyNowNs() / 1000000);
  return paContinue;
}

}  // namespace qtx::audio
