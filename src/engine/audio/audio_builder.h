// The audio builder: one complete chain (device endpoints, input chain to the streams' sinks,
// output chain from the streams' sources, level tracking, volume control) with every setting
// that shapes it, and its StreamMixer face. Used by the audio manager and, through the stream
// mixer, by media streams; all operations run on control threads under the builder's mutex.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <list>
#include <mutex>
#include <optional>
#include <string>

#include "engine/audio/async_sink.h"
#include "engine/audio/audio_engine.h"
#include "engine/audio/audio_format.h"
#include "engine/audio/audio_graph.h"
#include "engine/audio/audio_interfaces.h"
#include "engine/audio/base_endpoint.h"
#include "engine/audio/base_filter.h"
#include "engine/audio/level_tracker.h"
#include "engine/audio/multirate_sink_tee.h"
#include "engine/audio/multirate_source_mixer.h"
#include "engine/audio/overlay_filter.h"
#include "engine/audio/pa_endpoint.h"
#include "engine/audio/resampler.h"
#include "engine/audio/static_filter.h"
#include "engine/audio/stream_map.h"
#include "engine/audio/virtual_endpoint.h"
#include "engine/audio/voice_processing_config.h"
#include "engine/audio/voice_processor_node.h"
#include "engine/audio/volume_control.h"

namespace qtx::audio {

class Builder;

// The chain's StreamMixer face; points back to its builder. Counted references to it outlive
// the builder (a stream's registration job queued on the timer queue, a detach completion
// let go while the process ends), so the builder detaches it first when it goes: calls in
// progress finish, later ones answer kFail instead of reaching a builder that is gone.
class BuilderStreamMixer : public virtual StreamMixer, public BaseObject {
 public:
  explicit BuilderStreamMixer(Builder* builder) : builder_(builder) {}
  int QueryInterface(int id, void** out) override;
  int GetFrameSamples(int rate) override;
  int Register(Source* source, Sink* sink, void* owner) override;
  int Unregister(Source* source, Sink* sink, Command* completion) override;
  int GetOutputThreadControl(AutoPtr<ThreadControl>& out) override;
  int GetInputThreadControl(AutoPtr<ThreadControl>& out) override;
  std::list<StreamControl*> GetStreamControls() override;
  // Waits for the calls in progress and leaves the builder; from the builder's destructor.
  void Detach();

 private:
  // One call on the builder, counted while it runs; false once detached.
  class Use;

  std::mutex lifeMutex_;  // guards builder_ and active_
  std::condition_variable idle_;
  Builder* builder_;  // null once detached
  int active_ = 0;    // calls on the builder in progress
};

class Builder {
 public:
  enum State : int32_t { Idle = 0, Direct = 1, Mobile = 2 };
  static const char* StateName(int state);

  Builder(VolumeControl::EventFactory levelEventFactory, bool ring);
  ~Builder();
  Builder(const Builder&) = delete;
  Builder& operator=(const Builder&) = delete;

  StreamMixer* GetStreamMixer();
  State GetState();
  // One line for the log: "main Direct Virtual in= 2 out= 3" (which builder, state, engine
  // and devices of the last build). Takes only a leaf lock, so any thread may log it, also
  // one that holds the builder's mutex.
  std::string Describe() const;

  // Device configuration: stored; the owner follows with RestartIfChanged.
  void SetExtraFlags(uint64_t bits);
  void ClearExtraFlags(uint64_t bits);
  void SetEngineHint(AudioEngine hint);
  void SetEndpointRateHint(int rate);
  void SetAudioSourcePreset(int preset);

  // Processing switches. A voice-processing record that differs from the one in force
  // brings the processor in, or updates a running one with the whole record at once.
  void SetInputMute(bool mute);
  void SetOutputMute(bool mute);
  void SetVoiceProcessing(const VoiceProcessingConfig& config);
  VoiceProcessingConfig GetVoiceProcessing();

  // Gains, volumes, levels, debugging.
  void SetPlaybackGain(int percent);
  int GetPlaybackGain();
  void UseFixedSpeakerGain(bool use);
  void SetFixedSpeakerGain(double db);
  double GetInputVolume();
  void SetInputVolume(double level);
  double GetOutputVolume();
  void SetOutputVolume(double level);
  void SetTrackLevels(bool on) { trackLevels_ = on; }
  void SetLevelThreshold(double threshold);
  void SetDebugDump(bool on);
  // Where the voice processor's debug dump goes (the log folder); empty: no dump is written.
  static void SetDumpFolder(const std::string& folder);
  void SetVirtualFallback(bool on) { virtualFallback_ = on; }

  // Stream registration and restarts.
  int Register(Source* source, Sink* sink, void* owner);
  int Unregister(Source* source, Sink* sink, Command* completion);
  int Restart();
  // Tears the chain down and keeps the streams for the next Restart (device refresh).
  void Teardown();
  void RestartIfChanged();
  int PostInputCommand(Command* cmd);
  int PostOutputCommand(Command* cmd);
  int GetOutputThreadControl(AutoPtr<ThreadControl>& out);
  int GetInputThreadControl(AutoPtr<ThreadControl>& out);
  std::list<StreamControl*> TakeFailedStreams();
  int GetFrameSamples(int rate) const;

  // Playback into the input chain.
  int StartPlayback(Source* src);
  int StopPlayback();
  int PausePlayback(bool pause);

  // Opens the selected devices briefly so that the volume control carries their current
  // levels (and re-applies levels the user set). 0, or -2 when no format is accepted or a
  // chain is built (it holds the devices then). A builder whose volumes were never read
  // (no volume asked or set, no chain built) opens nothing and answers 0: the devices are
  // first opened by their first use, not by the engine's start.
  int ProbeSystemVolume();
  // The statistics callable every PortAudio endpoint of a builder gets: logs the six
  // counters and posts CAudioHighThreadStatistics. Any thread, no lock.
  static void OnHighThreadStatistics(uint64_t inRuns, uint64_t in25, uint64_t in50, uint64_t outRuns,
                                     uint64_t out25, uint64_t out50);

  // What the current build looks like (tests, the manager's logs).
  struct Snapshot {
    State state = Idle;
    AudioEngine activeEngine = AudioEngine::kPortAudio;
    bool inputVirtual = false;
    bool outputVirtual = false;
    Format processInput;
    Format processOutput;
    bool inputDownmixer = false;
    bool inputResampler = false;
    bool outputResampler = false;
    int32_t inputOverlayMode = -1;
    int32_t outputOverlayMode = -1;
    int32_t streamCount = 0;
    bool levelTracker = false;
    bool voiceProcessor = false;
    bool reflectedDownmixer = false;
    bool reflectedResampler = false;
    bool vpDump = false;
  };
  Snapshot GetSnapshot();
  // The level tracker of the current build, null when there is none.
  AutoPtr<LevelTracker> GetLevelTracker();

 private:
  int InternalReset();
  int Build();
  int BuildEndpoints();
  // The first input and output formats the devices of `base` accept (its flags, preset and
  // output getter kept); -2 and a default configuration when none after two passes.
  int DiscoverPaFormats(const PaConfig& base, PaConfig& out);
  void Transition(State newState);
  // Refreshes the text Describe answers; builder mutex held.
  void UpdateDescription();
  int AppendToInputChain(Sink* node);
  int AppendToOutputChain(Source* node);
  bool IsVoiceProcessingSupported() const { return !inputVirtual_; }
  bool IsAecSupported() const { return !inputVirtual_ && !outputVirtual_; }
  bool NeedsVoiceProcessor() const;
  int BuildVoiceProcessor();
  int InsertVoiceProcessor();
  void ApplyVoiceProcessorSettings();
  int AppendToReflectedChain(Sink* node);
  void AddVoiceProcessorDebugDump();
  void RemoveVoiceProcessorDebugDumps();
  void SwapDebugSink(Sink* sink);
  int InternalRegister(Source* source, Sink* sink, void* owner);
  int InternalUnregister(Source* source, Sink* sink, Command* completion);
  int InternalRestart();
  int ReregisterStream(Stream* stream);
  // ProbeSystemVolume under mutex_; ReadVolumeOnce the first time only.
  int ProbeLocked();
  void ReadVolumeOnce();
  bool ExternalConfigured() const;

  AutoPtr<BuilderStreamMixer> mixer_;
  const bool ring_;  // the ring builder (ring device) rather than the main one
  State state_ = Idle;
  std::mutex mutex_;
  // The devices' volumes were read: by the first volume asked or set, or by a built chain.
  bool volumeRead_ = false;
  mutable std::mutex descriptionMutex_;  // leaf lock of description_
  std::string description_;
  PaConfig config_;
  AudioEngine engineHint_ = AudioEngine::kAutomatic;
  int32_t endpointRateHint_ = -1;
  int32_t processRateHint_ = -1;
  int32_t frameMs_ = 20;
  bool virtualFallback_ = true;
  ResamplerFactory* resamplerFactory_;
  bool inputMute_ = false;
  bool outputMute_ = false;
  VoiceProcessingConfig processing_;
  bool isMobilePhone_ = false;
  bool trackLevels_ = false;
  int32_t playbackGain_ = 100;
  bool useFixedSpeakerGain_ = false;
  double fixedSpeakerGain_ = -20.0;
  bool vpDebugDump_ = false;

  PaConfig activeConfig_;
  int32_t activeInputDevice_ = -1;
  int32_t activeOutputDevice_ = -1;
  PaConfig virtualConfig_;
  AudioEngine activeEngine_ = AudioEngine::kPortAudio;
  // What the last build was asked for (hint, external endpoint present, flags, preset), so a
  // restart check compares requests with requests.
  std::optional<AudioEngine> builtHint_;  // empty until the first build
  bool builtExternal_ = false;
  uint64_t builtFlags_ = 0;
  int32_t builtPreset_ = 0;
  Format inputFormat_;
  Format outputFormat_;
  bool inputVirtual_ = false;
  bool outputVirtual_ = false;
  AutoPtr<BaseEndpoint> endpoint_;
  AutoPtr<VirtualEndpoint> virtualEndpoint_;
  AutoPtr<BaseEndpoint> inputEndpoint_;
  AutoPtr<BaseEndpoint> outputEndpoint_;
  Format processInputFormat_;
  Format processOutputFormat_;
  AutoPtr<Graph> graph_;
  AutoPtr<ConnectionPoint> inputTail_;
  AutoPtr<FilterAdapter> inputDownmixer_;
  AutoPtr<FilterAdapter> inputResampler_;
  AutoPtr<LevelFilter> inputLevel_;
  AutoPtr<OverlayFilter> inputOverlay_;
  AutoPtr<SimpleGainFilter> playbackGainFilter_;
  AutoPtr<MultirateSinkTee> inputTee_;
  AutoPtr<ConnectionPoint> outputHead_;
  AutoPtr<FilterAdapter> outputResampler_;
  AutoPtr<LevelFilter> outputLevel_;
  AutoPtr<OverlayFilter> outputOverlay_;
  AutoPtr<SimpleGainFilter> outputGain_;
  AutoPtr<MultirateSourceMixer> outputMixer_;
  AutoPtr<LevelTracker> levelTracker_;
  AutoPtr<VolumeControl> volumeControl_;
  AutoPtr<ConnectionPoint> vpInsertPoint_;
  AutoPtr<ConnectionPoint> reflectorInsertPoint_;
  AutoPtr<VoiceProcessorNode> voiceProcessor_;
  AutoPtr<Source> reflector_;
  AutoPtr<ConnectionPoint> reflectorPoint_;
  AutoPtr<FilterAdapter> reflectedDownmixer_;
  AutoPtr<FilterAdapter> reflectedResampler_;
  AutoPtr<AsyncSink> farEndBuffer_;
  AutoPtr<Sink> vpDump_;
  StreamMap streams_;
};

std::ostream& operator<<(std::ostream& out, const Builder& builder);

}  // namespace qtx::audio
