// Music-on-hold server; see music_server.h.
#include "engine/audio/music_server.h"

#include <thread>

#include "engine/audio/audio_log.h"
#include "engine/core/error_msg.h"

namespace qtx::audio {

MusicServer::MusicServer(ResamplerFactory* factory, WavLoader* loader)
    : resamplerFactory_(factory), loader_(loader), runningFormat_(kPcm16, 8000, 1, 160) {
  AUDIO_LOG_DEBUG("MusicServer " << Addr(this) << " rf= " << Addr(factory));
}

MusicServer::~MusicServer() {
  AUDIO_LOG_DEBUG("~MusicServer " << Addr(this));
  {
    std::lock_guard<std::mutex> lock(lock_);
    InternalReset();
  }
  overlay_.reset();
  music_.reset();
  loader_.reset();
}

Format MusicServer::GetRunningFormat() {
  std::lock_guard<std::mutex> lock(lock_);
  return runningFormat_;
}

bool MusicServer::IsPlayingMusic() {
  std::lock_guard<std::mutex> lock(lock_);
  return static_cast<bool>(bufferSource_);
}

int MusicServer::Load(const std::string& path, int* errorCode) {
  std::lock_guard<std::mutex> lock(musicLock_);
  AUDIO_LOG_DEBUG("Load " << Addr(this) << " wav= " << path);
  if (!loader_) return kFail;
  AutoPtr<WavLoader::Job> job;
  const int result = loader_->Load(path, true, 500, job, this);
  if (result != 0) {
    const int id = job ? job->GetErrorCode() : 37;
    AUDIO_LOG_ERROR("Failed to load wav file: " << ErrorMap::GetText(id));
    if (errorCode != nullptr) *errorCode = ErrorMap::GetInstance().Report(id, 255, 0, -1, __FILE__, __LINE__, "Load", nullptr);
    return result;
  }
  return kOk;
}

void MusicServer::Reset() {
  // Two locks without a fixed order elsewhere: take one, try the other, else back off.
  for (;;) {
    std::unique_lock<std::mutex> music(musicLock_);
    std::unique_lock<std::mutex> mixer(lock_, std::try_to_lock);
    if (mixer.owns_lock()) {
      AUDIO_LOG_DEBUG("InternalReset ");
      InternalReset();
      return;
    }
    music.unlock();
    std::this_thread::yield();
    std::unique_lock<std::mutex> mixerFirst(lock_);
    std::unique_lock<std::mutex> musicSecond(musicLock_, std::try_to_lock);
    if (musicSecond.owns_lock()) {
      InternalReset();
      return;
    }
    mixerFirst.unlock();
    std::this_thread::yield();
  }
}

void MusicServer::onJobCompleted(WavLoader::Job* job) {
  std::lock_guard<std::mutex> lock(lock_);
  AutoPtr<SoundBuffer> sound(job->GetSound());
  if (!sound) return;
  const Format& f = *sound->GetFormat();
  AUDIO_LOG_DEBUG("onJobCompleted: New music format: " << f);
  music_ = sound;
  if (state_ == Stopped) return;
  if (bufferSource_ && f.type == runningFormat_.type && f.sampleRate == runningFormat_.sampleRate &&
      f.channels == runningFormat_.channels && endpoint_) {
    AUDIO_LOG_DEBUG("onJobCompleted: New music has same format, swapping on the fly");
    AutoPtr<BaseAudioThread> t = endpoint_->GetSinkThread();
    if (t) {
      AutoPtr<Command> swap(new BufferSource::SwapCommand(bufferSource_.get(), music_.get(), nullptr));
      if (t->PostCommand(swap.get()) == 0) {
        playedSound_ = music_;
        return;
      }
    }
  }
  AUDIO_LOG_DEBUG("onJobCompleted: Old music format differs (or was running in silent mode): " << runningFormat_);
  InternalRestart();
}

void MusicServer::onJobFailed(WavLoader::Job*) { AUDIO_LOG_ERROR("Job failed; not replacing the music file"); }

int MusicServer::Build() {
  AUDIO_LOG_DEBUG("Build " << Addr(this));
  if (music_) {
    AUDIO_LOG_DEBUG("Using loaded music source");
    playedSound_ = music_;
    const Format& m = *music_->GetFormat();
    runningFormat_ = Format(m.type, m.sampleRate, m.channels, m.sampleRate * frameDuration_ / 1000);
    runningFormat_.nativeRate = m.nativeRate;
    bufferSource_ = AutoPtr<BufferSource>(new BufferSource());
    AutoPtr<SoundBuffer> s(playedSound_);
    AutoPtr<Command> none;
    bufferSource_->SetSound(s, none);
    overlay_ = AutoPtr<OverlayFilter>(new OverlayFilter());
    AutoPtr<Source> ov(bufferSource_.get());
    overlay_->SwapOverlay(ov);
  } else {
    AUDIO_LOG_DEBUG("No music loaded, using silence");
    runningFormat_ = Format(kPcm16, 8000, 1, frameDuration_ * 8);
    overlay_.reset();
    bufferSource_.reset();
    playedSound_.reset();
  }
  AUDIO_LOG_DEBUG("RunningFormat: " << runningFormat_);
  builtRate_ = runningFormat_.sampleRate;
  config_.SetFormat(0, runningFormat_);
  config_.SetFormat(1, runningFormat_);
  endpoint_ = AutoPtr<VirtualEndpoint>(new VirtualEndpoint(config_));
  inputEndpoint_ = AutoPtr<BaseEndpoint>(endpoint_.get());
  outputEndpoint_ = AutoPtr<BaseEndpoint>(endpoint_.get());
  graph_ = AutoPtr<Graph>(new Graph("MusicServer"));
  endpoint_->Register(graph_.get());
  sourceMixer_ = AutoPtr<MultirateSourceMixer>(new MultirateSourceMixer(runningFormat_, resamplerFactory_));
  sinkTee_ = AutoPtr<MultirateSinkTee>(new MultirateSinkTee(runningFormat_, resamplerFactory_));
  endpoint_->ConnectSource(endpoint_.get(), sourceMixer_.get());
  if (overlay_) {
    endpoint_->ConnectSink(endpoint_.get(), overlay_.get());
    AutoPtr<Sink> tee(sinkTee_.get());
    overlay_->SwapSink(tee);
  } else {
    endpoint_->ConnectSink(endpoint_.get(), sinkTee_.get());
  }
  graph_->Start();
  Transition(Running);
  return kOk;
}

int MusicServer::InternalReset() {
  AUDIO_LOG_DEBUG("InternalReset " << Addr(this));
  if (graph_) graph_->Stop();
  if (endpoint_) endpoint_->Unregister();
  endpoint_.reset();
  graph_.reset();
  outputEndpoint_.reset();
  inputEndpoint_.reset();
  playedSound_.reset();
  bufferSource_.reset();
  sinkTee_.reset();
  sourceMixer_.reset();
  if (overlay_) {
    AutoPtr<Sink> none;
    overlay_->SwapSink(none);  // the tee goes with this build
    AutoPtr<Source> noOverlay;
    overlay_->SwapOverlay(noOverlay);
  }
  Transition(Stopped);
  return kOk;
}

int MusicServer::RegisterStream(Stream* s) {
  AUDIO_LOG_DEBUG("RegisterStream " << Addr(this) << " str= " << Addr(s) << " source= " << Addr(s->GetSource())
                                    << " sink= " << Addr(s->GetSink()) << " owner= " << s->GetOwner());
  if (s->GetSource() != nullptr) {
    AutoPtr<BaseAudioThread> t = outputEndpoint_ ? outputEndpoint_->GetSourceThread() : AutoPtr<BaseAudioThread>();
    if (!t || !sourceMixer_) {
      AUDIO_LOG_ERROR("No endpoint/mixer");
      return kFail;
    }
    const int r = sourceMixer_->AddSource(t.get(), s->GetSource());
    if (r != 0) {
      AUDIO_LOG_ERROR("Failed to add source to the source mixer");
      return r;
    }
  }
  if (s->GetSink() == nullptr) return kOk;
  AutoPtr<BaseAudioThread> t = inputEndpoint_ ? inputEndpoint_->GetSinkThread() : AutoPtr<BaseAudioThread>();
  if (!t || !sinkTee_) {
    AUDIO_LOG_ERROR("No endpoint/tee");
    return kFail;
  }
  const int r = sinkTee_->AddSink(t.get(), s->GetSink());
  if (r != 0) {
    AUDIO_LOG_ERROR("Failed to add sink to the sink tee");
    return r;
  }
  return kOk;
}

int MusicServer::UnregisterStream(Stream* s, Command* completion) {
  AUDIO_LOG_DEBUG("UnregisterStream " << Addr(this) << " str= " << Addr(s) << " source= " << Addr(s->GetSource())
                                      << " sink= " << Addr(s->GetSink()) << " owner= " << s->GetOwner());
  if (s->GetSource() != nullptr && outputEndpoint_ && sourceMixer_) {
    AutoPtr<BaseAudioThread> t = outputEndpoint_->GetSourceThread();
    if (!t || sourceMixer_->RemoveSource(t.get(), s->GetSource(), completion) != 0)
      AUDIO_LOG_ERROR("Failed to remove source from the source mixer");
  }
  // Both removals carry the completion, as the builder's do: a stream is detached only when
  // neither clock thread reaches it any more, and the two sides run on threads of their own.
  if (s->GetSink() != nullptr && inputEndpoint_ && sinkTee_) {
    AutoPtr<BaseAudioThread> t = inputEndpoint_->GetSinkThread();
    if (!t || sinkTee_->RemoveSink(t.get(), s->GetSink(), completion) != 0)
      AUDIO_LOG_ERROR("Failed to remove sink from the sink tee");
  }
  return kOk;
}

}  // namespace qtx::audio
