// Music on hold: the stream mixer that held calls join. One private graph clocked by a
// virtual endpoint plays the loaded music (looped with a pause) to every held stream at its
// own rate and mixes away what they send. Control threads and the WAV loader thread, under
// the mixer lock; music swaps of a running graph go to its audio thread as a command.
#pragma once

#include <mutex>
#include <string>

#include "engine/audio/audio_graph.h"
#include "engine/audio/base_stream_mixer.h"
#include "engine/audio/buffer_sink.h"
#include "engine/audio/multirate_sink_tee.h"
#include "engine/audio/multirate_source_mixer.h"
#include "engine/audio/overlay_filter.h"
#include "engine/audio/virtual_endpoint.h"
#include "engine/audio/wav_loader.h"

namespace qtx::audio {

class MusicServer : public BaseStreamMixer, public virtual WavLoader::JobHandler {
 public:
  MusicServer(ResamplerFactory* factory, WavLoader* loader);
  ~MusicServer() override;

  int Load(const std::string& path, int* errorCode);
  void Reset();
  void onJobCompleted(WavLoader::Job* job) override;
  void onJobFailed(WavLoader::Job* job) override;

  Format GetRunningFormat();
  bool IsPlayingMusic();

 protected:
  int InternalReset() override;
  int Build() override;
  int RegisterStream(Stream* stream) override;
  int UnregisterStream(Stream* stream, Command* completion) override;

 private:
  std::mutex musicLock_;  // serialises Load and Reset
  ResamplerFactory* resamplerFactory_;
  AutoPtr<WavLoader> loader_;
  AutoPtr<SoundBuffer> music_;
  Format runningFormat_;
  EndpointConfig config_;
  AutoPtr<OverlayFilter> overlay_;
  AutoPtr<SoundBuffer> playedSound_;
  AutoPtr<BufferSource> bufferSource_;
  AutoPtr<VirtualEndpoint> endpoint_;
  AutoPtr<Graph> graph_;
  AutoPtr<MultirateSinkTee> sinkTee_;
  AutoPtr<MultirateSourceMixer> sourceMixer_;
};

}  // namespace qtx::audio
