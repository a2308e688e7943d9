// The audio builder: settings, chain assembly, stream registration, restarts and playback into
// the input chain. Control threads only, under the builder's mutex; the running chain changes
// through commands posted to the endpoints' audio threads or plain stores the frame side reads.
#include "engine/audio/audio_builder.h"

#include <cinttypes>
#include <sstream>
#include <vector>

#include "engine/audio/audio_commands.h"
#include "engine/audio/audio_log.h"
#include "engine/audio/audio_manager_events.h"
#include "engine/audio/channel_mixers.h"
#include "engine/audio/external_endpoint.h"
#include "engine/audio/pa_format_search.h"
#include "engine/audio/pa_manager.h"
#include "engine/audio/raw_dump.h"
#include "engine/audio/sink_tee.h"
#include "engine/core/appl_event_queue.h"

namespace qtx::audio {

// ---- BuilderStreamMixer ----------------------------------------------------------------

int BuilderStreamMixer::QueryInterface(int id, void** out) {
  if (id == kIidStreamMixer) return Answer<StreamMixer>(this, out);
  return BaseObject::QueryInterface(id, out);
}
// Guard for one call through the face. It counts the call in active_ and then releases lifeMutex_,
// so calls can overlap and a slow one does not block the others; Detach waits for the count
// instead. Test it before using the arrow, which returns null after a Detach.
class BuilderStreamMixer::Use {
 public:
  explicit Use(BuilderStreamMixer& face) : face_(face) {
    std::lock_guard<std::mutex> lock(face_.lifeMutex_);
    builder_ = face_.builder_;
    if (builder_ != nullptr) ++face_.active_;
  }
  ~Use() {
    // The constructor counted nothing in this case, so there is nothing to take back.
    if (builder_ == nullptr) return;
    std::lock_guard<std::mutex> lock(face_.lifeMutex_);
    // Only the last call to leave wakes Detach, which waits for exactly zero.
    if (--face_.active_ == 0) face_.idle_.notify_all();
  }
  Use(const Use&) = delete;
  Use& operator=(const Use&) = delete;
  Builder* operator->() const { return builder_; }
  explicit operator bool() const { return builder_ != nullptr; }

 private:
  BuilderStreamMixer& face_;
  Builder* builder_;
};

// Clearing the pointer first turns new calls away, and the wait then lets the running ones finish,
// after which no call through the face can reach the builder. It must not be called from inside
// such a call, which would wait for itself.
void BuilderStreamMixer::Detach() {
  std::unique_lock<std::mutex> lock(lifeMutex_);
  builder_ = nullptr;
  idle_.wait(lock, [this] { return active_ == 0; });
}

int BuilderStreamMixer::GetFrameSamples(int rate) {
  Use builder(*this);
  // Without a builder a 20 ms frame is assumed: 48000 / 50 = 960 samples.
  return builder ? builder->GetFrameSamples(rate) : rate / 50;
}
int BuilderStreamMixer::Register(Source* source, Sink* sink, void* owner) {
  Use builder(*this);
  return builder ? builder->Register(source, sink, owner) : kFail;
}
int BuilderStreamMixer::Unregister(Source* source, Sink* sink, Command* completion) {
  Use builder(*this);
  return builder ? builder->Unregister(source, sink, completion) : kFail;
}
int BuilderStreamMixer::GetOutputThreadControl(AutoPtr<ThreadControl>& out) {
  Use builder(*this);
  return builder ? builder->GetOutputThreadControl(out) : kFail;
}
int BuilderStreamMixer::GetInputThreadControl(AutoPtr<ThreadControl>& out) {
  Use builder(*this);
  return builder ? builder->GetInputThreadControl(out) : kFail;
}
std::list<StreamControl*> BuilderStreamMixer::GetStreamControls() {
  Use builder(*this);
  // Unlike the calls that report kFail, a detached face simply has no failed streams to list.
  return builder ? builder->TakeFailedStreams() : std::list<StreamControl*>();
}

// ---- Builder: life time and settings ---------------------------------------------------

const char* Builder::StateName(int state) {
  switch (state) {
    case Idle: return "Idle";
    case Direct: return "Direct";
    case Mobile: return "Mobile";
    default: return "";
  }
}

Builder::Builder(VolumeControl::EventFactory levelEventFactory, bool ring)
    : mixer_(new BuilderStreamMixer(this)), ring_(ring), resamplerFactory_(SpeexResamplerFactory::Instance()) {
  processInputFormat_ = inputFormat_;
  processOutputFormat_ = inputFormat_;
  // Bound to no endpoint yet. Later volume controls are constructed from the current one, so its
  // levels and event factory have to exist before the first build or probe.
  volumeControl_.reset(new VolumeControl(nullptr, nullptr, -1, -1, std::move(levelEventFactory)));
  config_.SetUseRingDevice(ring);
  UpdateDescription();
  // The system volume is read on first use (ReadVolumeOnce): reading it opens the devices,
  // which brings PortAudio, ALSA and JACK up, and an idle phone needs none of them.
  AUDIO_LOG_DEBUG("Builder " << *this);
}

Builder::~Builder() {
  // Before anything goes: a job still holding the face must not reach this builder.
  mixer_->Detach();
  {
    // Taken only after Detach: a call still running through the face may be waiting for this
    // mutex, and holding it during Detach would block both sides forever.
    std::lock_guard<std::mutex> lock(mutex_);
    AUDIO_LOG_DEBUG("~Builder " << *this);
    InternalReset();
  }
  streams_ = StreamMap();
}

StreamMixer* Builder::GetStreamMixer() { return mixer_.get(); }

Builder::State Builder::GetState() {
  std::lock_guard<std::mutex> lock(mutex_);
  return state_;
}

// The product is formed in 64 bits before the division. With 20 ms frames, 44100 Hz gives 882000 /
// 1000 = 882 samples.
int Builder::GetFrameSamples(int rate) const {
  return static_cast<int>(static_cast<int64_t>(frameMs_) * rate / 1000);
}

// Only the setting changes here. A running chain keeps the flags it was built with until
// RestartIfChanged finds them different from builtFlags_, or until some other rebuild.
void Builder::SetExtraFlags(uint64_t bits) {
  std::lock_guard<std::mutex> lock(mutex_);
  const uint64_t old = config_.GetFlags();
  config_.SetFlags(bits);
  AUDIO_LOG_DEBUG("SetExtraFlags, old= " << old << ", new= " << config_.GetFlags());
}

void Builder::ClearExtraFlags(uint64_t bits) {
  std::lock_guard<std::mutex> lock(mutex_);
  const uint64_t old = config_.GetFlags();
  config_.ClearFlags(bits);
  AUDIO_LOG_DEBUG("SetExtraFlags, old= " << old << ", new= " << config_.GetFlags());
}

void Builder::SetEngineHint(AudioEngine hint) {
  std::lock_guard<std::mutex> lock(mutex_);
  AUDIO_LOG_DEBUG("SetEngineHint, old= " << engineHint_ << ", new= " << hint);
  // Read by the next BuildEndpoints; RestartIfChanged compares it with builtHint_ to decide
  // whether a running chain must be rebuilt.
  engineHint_ = hint;
}

void Builder::SetEndpointRateHint(int rate) {
  std::lock_guard<std::mutex> lock(mutex_);
  AUDIO_LOG_DEBUG("SetEndpointRateHint, old= " << endpointRateHint_ << ", new= " << rate);
  // Used by the next format search, where it is handed to RateCandidates along with the device's
  // default rate. RestartIfChanged does not look at it, so changing it alone does not rebuild a
  // running chain. BuildEndpoints also reads a range of negative values as a drift setting for the
  // virtual endpoint.
  endpointRateHint_ = rate;
}

void Builder::SetAudioSourcePreset(int preset) {
  std::lock_guard<std::mutex> lock(mutex_);
  AUDIO_LOG_DEBUG("SetAudioSourcePreset " << config_.GetSourcePreset() << " -> " << preset);
  config_.GetSourcePreset() = preset;
}

void Builder::SetInputMute(bool mute) {
  std::lock_guard<std::mutex> lock(mutex_);
  AUDIO_LOG_DEBUG("SetInputMute " << inputMute_ << " -> " << mute);
  if (mute == inputMute_) return;
  // Kept even without a chain, because Build reads it when it creates the overlay. The mute
  // therefore survives restarts.
  inputMute_ = mute;
  if (inputOverlay_) {
    AUDIO_LOG_DEBUG((mute ? "" : "Un") << "muting input");
    inputOverlay_->SetMode(mute ? OverlayFilter::Mute : OverlayFilter::Bypass);
  }
}

void Builder::SetOutputMute(bool mute) {
  std::lock_guard<std::mutex> lock(mutex_);
  AUDIO_LOG_DEBUG("SetOutputMute " << outputMute_ << " -> " << mute);
  if (mute == outputMute_) return;
  // As with the input, the next Build applies this to the overlay it creates.
  outputMute_ = mute;
  if (outputOverlay_) {
    AUDIO_LOG_DEBUG((mute ? "" : "Un") << "muting output");
    outputOverlay_->SetMode(mute ? OverlayFilter::Mute : OverlayFilter::Bypass);
  }
}

void Builder::SetVoiceProcessing(const VoiceProcessingConfig& config) {
  std::lock_guard<std::mutex> lock(mutex_);
  AUDIO_LOG_DEBUG("SetVoiceProcessing " << processing_ << " -> " << config);
  if (config == processing_) return;
  processing_ = config;
  // Decides between updating the running processor and rebuilding the chain to add one. The new
  // settings have to be stored before this, since both ways read them from processing_.
  InsertVoiceProcessor();
}

VoiceProcessingConfig Builder::GetVoiceProcessing() {
  std::lock_guard<std::mutex> lock(mutex_);
  return processing_;
}

void Builder::SetPlaybackGain(int percent) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Remembered for the gain filter that the next Build creates, so the gain outlives a restart.
  playbackGain_ = percent;
  if (playbackGainFilter_) playbackGainFilter_->SetGain(percent);
}

int Builder::GetPlaybackGain() {
  std::lock_guard<std::mutex> lock(mutex_);
  return playbackGain_;
}

void Builder::UseFixedSpeakerGain(bool use) {
  std::lock_guard<std::mutex> lock(mutex_);
  useFixedSpeakerGain_ = use;
  if (!outputGain_) return;
  if (use) {
    outputGain_->SetGainDb(fixedSpeakerGain_);
  } else {
    // Back to 100 percent, the same gain the filter gets in Build when no fixed gain is used.
    outputGain_->SetGain(100);
  }
}

void Builder::SetFixedSpeakerGain(double db) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Stored even while the fixed gain is off; UseFixedSpeakerGain or the next Build picks it up
  // later.
  fixedSpeakerGain_ = db;
  if (outputGain_ && useFixedSpeakerGain_) outputGain_->SetGainDb(db);
}

double Builder::GetInputVolume() {
  std::lock_guard<std::mutex> lock(mutex_);
  ReadVolumeOnce();
  return volumeControl_->GetInputLevel();
}
void Builder::SetInputVolume(double level) {
  std::lock_guard<std::mutex> lock(mutex_);
  ReadVolumeOnce();
  volumeControl_->SetInputLevel(level);
}
double Builder::GetOutputVolume() {
  std::lock_guard<std::mutex> lock(mutex_);
  ReadVolumeOnce();
  return volumeControl_->GetOutputLevel();
}
void Builder::SetOutputVolume(double level) {
  std::lock_guard<std::mutex> lock(mutex_);
  ReadVolumeOnce();
  volumeControl_->SetOutputLevel(level);
}

// The caller holds mutex_. ProbeLocked sets volumeRead_ before it tries anything, and a build sets
// it through Transition, so the getters and setters probe the devices at most once between them.
void Builder::ReadVolumeOnce() {
  if (volumeRead_) return;
  AUDIO_LOG_DEBUG("Reading system volume starting");
  const int probed = ProbeLocked();
  AUDIO_LOG_DEBUG("Reading system volume ready with result " << (probed == kOk ? "Ok" : ""));
}

void Builder::SetLevelThreshold(double threshold) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (levelTracker_) levelTracker_->SetThreshold(threshold);
}

void Builder::SetDebugDump(bool on) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (on == vpDebugDump_) return;
  vpDebugDump_ = on;
  // Without a built processor only the wish is kept: the next build makes the dump.
  if (on) {
    AddVoiceProcessorDebugDump();
  } else {
    RemoveVoiceProcessorDebugDumps();
  }
}

// Never destroyed: a stream's build job still queued at the program's end runs during the
// exit, after the statics made later than the timer queue are gone.
namespace {
std::mutex& DumpFolderMutex() {
  static auto* m = new std::mutex;
  return *m;
}
std::string& DumpFolderPath() {
  static auto* folder = new std::string;
  return *folder;
}
}  // namespace

void Builder::SetDumpFolder(const std::string& folder) {
  // The folder is shared by all builders and has its own mutex, since this static method has no
  // builder whose mutex it could take. A dump that is already open keeps its path; a new folder
  // applies to the next dump.
  std::lock_guard<std::mutex> lock(DumpFolderMutex());
  DumpFolderPath() = folder;
}

// ---- Voice processor -------------------------------------------------------------------

bool Builder::NeedsVoiceProcessor() const {
  // A virtual input rules out the processor whatever the settings say. Echo cancellation on its
  // own does not call for one when the output is virtual, but any of the other features still
  // does.
  if (inputVirtual_) return false;
  const VoiceProcessingConfig& p = processing_;
  return (p.echoCancellation && !outputVirtual_) || p.gainControlMode != 0 || p.noiseSuppression || p.highPassFilter ||
         p.preAmplifier;
}

// The caller holds mutex_. If voice processing is not supported, each feature is switched off
// rather than left at its earlier value, while processing_ keeps what was asked for. Echo
// cancellation also needs a real output.
void Builder::ApplyVoiceProcessorSettings() {
  if (!voiceProcessor_) return;
  const bool enabled = IsVoiceProcessingSupported();
  const VoiceProcessingConfig& p = processing_;
  voiceProcessor_->SetEchoCancellation(p.echoCancellation && enabled && !outputVirtual_);
  voiceProcessor_->SetGainControl(enabled ? p.gainControlMode : 0, p.gainControlGain);
  voiceProcessor_->SetNoiseSuppression(p.noiseSuppression && enabled);
  voiceProcessor_->SetHighPassFilter(p.highPassFilter && enabled);
  voiceProcessor_->SetPreAmplifier(p.preAmplifier && enabled, p.preAmplifierGain);
}

// Creates the processor and the side chain that feeds it the played signal: reflector, optional
// downmixer, optional resampler, then a frame queue the processor reads as its source.
// BuildEndpoints must have run before, because the process formats and the virtual flags decide
// what is built. Build connects the processor and the reflector to the main chains afterwards.
int Builder::BuildVoiceProcessor() {
  AUDIO_LOG_DEBUG("BuildVoiceProcessor");
  if (voiceProcessor_) {
    AUDIO_LOG_ERROR("Already built");
    return kFail;
  }
  const bool enabled = IsVoiceProcessingSupported();
  const VoiceProcessingConfig& p = processing_;
  const bool aec = p.echoCancellation && enabled && !outputVirtual_;
  const int agc = enabled ? p.gainControlMode : 0;
  const bool ns = p.noiseSuppression && enabled;
  const bool highPass = p.highPassFilter && enabled;
  const bool preAmplifier = p.preAmplifier && enabled;
  AUDIO_LOG_DEBUG("Creating voice processor @ " << processInputFormat_.sampleRate << "Hz, AEC=" << aec << "AGC mode= "
                                                << agc << "NS= " << ns << "HighPass= " << highPass
                                                << "PreAmplifier= " << preAmplifier);
  const VoiceProcessorFactory factory = GetVoiceProcessorFactory();
  if (!factory) {
    AUDIO_LOG_ERROR("Voice processor creation failed with exception: no voice processing module installed");
    return kFail;
  }
  std::string error;
  AutoPtr<VoiceProcessorNode> vp;
  const bool hasInputVolume = inputEndpoint_ && inputEndpoint_->HasInputVolume();
  if (!factory(processInputFormat_, isMobilePhone_, hasInputVolume, volumeControl_.get(), true, vp, error) || !vp) {
    AUDIO_LOG_ERROR("Voice processor creation failed with exception: " << error);
    return kFail;
  }
  voiceProcessor_ = vp;
  // The new processor gets its settings before it is connected to the input chain.
  ApplyVoiceProcessorSettings();

  AUDIO_LOG_DEBUG("Creating a source reflector for the voice processor");
  AutoPtr<SourceReflector> reflector(new SourceReflector());
  reflector_.reset(reflector.get());
  // Marks the open end of the side chain. Each append connects there and moves it on.
  reflectorPoint_.reset(reflector.get());
  if (!reflectorPoint_) {
    AUDIO_LOG_ERROR("Failed to obtain a ConnectionPoint from the source reflector");
    return kFail;
  }
  // Tracks the format at the open end: it becomes one channel after the downmixer, and the
  // resampler must be created for exactly that. A stereo 48000 Hz output reaches the resampler as
  // mono 48000 Hz.
  Format mono(processOutputFormat_);
  if (processOutputFormat_.channels > 1) {
    AUDIO_LOG_DEBUG("Adding downmixer for the reflected stream");
    AutoPtr<BaseFilter> down(new Downmixer(processOutputFormat_));
    reflectedDownmixer_.reset(new FilterAdapter(down.get()));
    AppendToReflectedChain(reflectedDownmixer_.get());
    mono.channels = 1;
  }
  const Format& vpFormat = voiceProcessor_->GetProcessingFormat();
  // The reflector sits behind the output resampler as seen from the device, so it carries the
  // process rate and not the device rate. That is why the process rate is compared here.
  if (processOutputFormat_.sampleRate != vpFormat.sampleRate) {
    AUDIO_LOG_DEBUG("Adding resampler for the reflected stream");
    AUDIO_LOG_DEBUG("Output Format= " << processOutputFormat_);
    AUDIO_LOG_DEBUG("VPFS Format=  " << vpFormat);
    AutoPtr<BaseResampler> res;
    if (resamplerFactory_->CreateResampler(mono, vpFormat.sampleRate, res) != kOk || !res) {
      AUDIO_LOG_ERROR("Failed to spawn a resampler for the VP chain");
      return kFail;
    }
    reflectedResampler_.reset(new FilterAdapter(res.get()));
    AppendToReflectedChain(reflectedResampler_.get());
  }
  // The queue separates the two directions: the output chain writes played frames into it and the
  // voice processor takes them out while it handles input. Neither waits for a frame of the other,
  // and if the input side falls behind, the oldest played frames are dropped.
  farEndBuffer_.reset(new AsyncSink(processInputFormat_, 0));
  AppendToReflectedChain(farEndBuffer_.get());
  AutoPtr<Source> far(farEndBuffer_.get());
  voiceProcessor_->SwapSource(far);
  return kOk;
}

// Connects the node to the open end and makes the node's own connection point the new end. The
// far-end queue does not answer for a ConnectionPoint itself, so it has to be appended last; with
// the end empty, further appends return kFail.
int Builder::AppendToReflectedChain(Sink* node) {
  if (!reflectorPoint_) return kFail;
  AutoPtr<Sink> sink(node);
  reflectorPoint_->SwapSink(sink);
  AutoPtr<ConnectionPoint> next;
  Query<ConnectionPoint>(node, kIidConnectionPoint, next);
  reflectorPoint_ = next;
  return kOk;
}

// Callers make sure that there are both a voice processor and an input endpoint. A null sink
// detaches the current one.
void Builder::SwapDebugSink(Sink* sink) {
  // With an audio thread present the change is posted to it, so the sink is not exchanged while
  // that thread is processing a frame. Without one the processor can be changed directly.
  AutoPtr<BaseAudioThread> thread = inputEndpoint_->GetSinkThread();
  if (thread) {
    AutoPtr<Command> cmd(new ObjCommand1<VoiceProcessorNode, Sink, false>(voiceProcessor_.get(),
                                                                          &VoiceProcessorNode::SetDebugSink, sink));
    if (thread->PostCommand(cmd.get()) == kOk) return;
    // A refused command is not replaced by a direct call, because the thread exists and may be
    // using the processor.
    AUDIO_LOG_ERROR("Voice processor debug dump: command not accepted");
    return;
  }
  AutoPtr<Sink> s(sink);
  voiceProcessor_->SetDebugSink(s);
}

void Builder::AddVoiceProcessorDebugDump() {
  if (!voiceProcessor_ || !inputEndpoint_) return;
  AUDIO_LOG_DEBUG("Adding voice processor low band debug dump");
  std::string folder;
  {
    // The mutex is held just for the copy, so opening the dump file does not block SetDumpFolder.
    std::lock_guard<std::mutex> lock(DumpFolderMutex());
    folder = DumpFolderPath();
  }
  // Dumps go under the log folder only: never to a fixed or relative path.
  if (folder.empty() || folder[0] != '/') {
    AUDIO_LOG_ERROR("Voice processor debug dump: no log folder set, nothing is written");
    return;
  }
  // Both "/var/log" and "/var/log/" give "/var/log/vpldump.wav".
  if (folder.back() != '/') folder += '/';
  AutoPtr<WavDump> dump(new WavDump(folder + "vpldump.wav", voiceProcessor_->GetDebugFormat()));
  vpDump_.reset(dump.get());
  SwapDebugSink(vpDump_.get());
}

void Builder::RemoveVoiceProcessorDebugDumps() {
  if (!voiceProcessor_ || !inputEndpoint_) return;
  AUDIO_LOG_DEBUG("Removing voice processor debug dumps");
  // This gives up the builder's own reference only; the null sink below is what detaches the dump
  // from the processor.
  vpDump_.reset();
  SwapDebugSink(nullptr);
}

// An idle builder has nothing to change, since Build reads processing_ itself. Switching all
// features off does not remove a running processor: it stays in the chain with its features
// disabled until the next build.
int Builder::InsertVoiceProcessor() {
  if (state_ == Idle) return kOk;
  // A running processor takes the new settings at once; one that is missing comes with a
  // rebuild that keeps the streams.
  if (voiceProcessor_) {
    ApplyVoiceProcessorSettings();
    return kOk;
  }
  if (!NeedsVoiceProcessor()) return kOk;
  // No insert point means that the chain was built without an input, so a rebuild just for the
  // processor is not attempted.
  if (!vpInsertPoint_) return kFail;
  return InternalRestart();
}

// ---- Reset and build -------------------------------------------------------------------

void Builder::Transition(State newState) {
  AUDIO_LOG_DEBUG("Transition: " << StateName(state_) << " -> " << StateName(newState));
  state_ = newState;
  // A built chain's volume control reads the devices' volumes itself.
  if (newState != Idle) volumeRead_ = true;
  UpdateDescription();
}

void Builder::UpdateDescription() {
  std::ostringstream text;
  text << (ring_ ? "ring " : "main ") << StateName(state_);
  if (state_ != Idle) text << ' ' << activeEngine_;
  text << " in= " << activeInputDevice_ << " out= " << activeOutputDevice_;
  // A separate mutex, so that a builder can be printed while mutex_ is held. Log lines in
  // InternalReset and the destructor do just that, and taking mutex_ there a second time would
  // deadlock. The text is composed before locking, which keeps the locked part short.
  std::lock_guard<std::mutex> lock(descriptionMutex_);
  description_ = text.str();
}

std::string Builder::Describe() const {
  std::lock_guard<std::mutex> lock(descriptionMutex_);
  return description_;
}

std::ostream& operator<<(std::ostream& out, const Builder& builder) { return out << builder.Describe(); }

// The caller holds mutex_. Takes the whole chain down and returns to Idle, but leaves streams_ and
// the settings alone; InternalRestart depends on that to rebuild with the same streams. It also
// works on a builder that has no chain, which is how Build uses it on the first run.
int Builder::InternalReset() {
  AUDIO_LOG_DEBUG("InternalReset " << *this);
  // Stopped before anything is released, so the endpoints' threads are not running through nodes
  // that are being taken apart.
  if (graph_) graph_->Stop();
  // The endpoints hold the heads of the chains, and the voice processor reaches back to the
  // endpoints through its volume control. The graph's stop makes a running endpoint drop its
  // chains, but one that never started (its device refused) kept them, and that loop of
  // counted references outlived the builder. One still running is left as it is: its stop
  // failed, or it is the external endpoint that another builder's graph has taken over.
  auto release = [](BaseEndpoint* endpoint) {
    if (endpoint == nullptr) return;
    if (endpoint->GetState() != BaseEndpoint::Running) endpoint->Disconnect();
    endpoint->Unregister();
  };
  release(endpoint_.get());
  endpoint_.reset();
  release(virtualEndpoint_.get());
  virtualEndpoint_.reset();
  if (levelTracker_) {
    // The tracker and the volume control are taken out of the graph while graph_ still exists.
    if (graph_) graph_->UnregisterThread(levelTracker_.get());
    levelTracker_.reset();
  }
  if (graph_) graph_->UnregisterThread(volumeControl_.get());
  // The copy keeps the levels but is bound to no endpoint, which drops the references to the
  // devices. It has to follow the unregistration above, because afterwards the builder no longer
  // has the pointer the graph knows.
  volumeControl_.reset(new VolumeControl(*volumeControl_, nullptr, nullptr));
  inputEndpoint_.reset();
  outputEndpoint_.reset();
  graph_.reset();
  inputTail_.reset();
  inputDownmixer_.reset();
  inputResampler_.reset();
  inputLevel_.reset();
  inputOverlay_.reset();
  playbackGainFilter_.reset();
  inputTee_.reset();
  outputHead_.reset();
  outputResampler_.reset();
  outputLevel_.reset();
  outputOverlay_.reset();
  outputGain_.reset();
  outputMixer_.reset();
  vpInsertPoint_.reset();
  reflectorInsertPoint_.reset();
  vpDump_.reset();
  voiceProcessor_.reset();
  reflector_.reset();
  reflectorPoint_.reset();
  reflectedDownmixer_.reset();
  reflectedResampler_.reset();
  farEndBuffer_.reset();
  // Last, so the description is updated once the chain is gone. volumeRead_ is not cleared, so a
  // reset does not cause another probe.
  Transition(Idle);
  return kOk;
}

bool Builder::ExternalConfigured() const { return ExternalEndpoint::Instance()->IsConfigured(); }

namespace {
Format MonoAt(int rate, int frameMs) {
  // Frame length from rate and duration: 16000 Hz and 20 ms give 320 samples. The product is 64
  // bits wide so that it cannot overflow before the division.
  return Format(kPcm16, rate, 1, static_cast<int32_t>(static_cast<int64_t>(rate) * frameMs / 1000));
}
}  // namespace

// Rates are listed once, from the devices selected when the search starts; channel counts
// are read from the devices of each pass, which may differ after a device-manager reset.
int Builder::DiscoverPaFormats(const PaConfig& base, PaConfig& out) {
  // A device manager that is up and lists no device on either side leaves nothing to try,
  // and a reset would only probe every device file again to find the same nothing (twice per
  // search, for each builder, at every start and stop). A device that appears later comes
  // with a device change, whose restart resets the device manager.
  if (PaManager::GetInstance().GetState() == PaManager::Initialized && base.GetInputDevice() == -1 &&
      base.GetOutputDevice() == -1) {
    AUDIO_LOG_DEBUG("DiscoverPaFormats: no input or output device");
    out = PaConfig();
    return kFail;
  }
  // Shared by all passes of this search; the lambda below fills each list once.
  std::vector<int> inRates;
  std::vector<int> outRates;
  // Fills a direction's rates on the first pass that has its device, and keeps them after.
  auto ratesFor = [this](std::vector<int>& rates, int device) {
    if (rates.empty() && device != -1) rates = RateCandidates(endpointRateHint_, PaConfig::GetDefaultSampleRate(device));
  };
  const PaFormatTrial trial = [&base](const Format& in, const Format& out) {
    // Plug-in devices report up to 128 channels and PortAudio accepts them, but the chain
    // carries at most 64: such a pair would be "found" and then never opened.
    if (!IsUsableFormat(in) || !IsUsableFormat(out)) {
      AUDIO_LOG_DEBUG("DiscoverPaFormats: skipping " << in << " / " << out << ", not a format the chain carries");
      return false;
    }
    PaConfig candidate(base);
    candidate.SetFormat(0, in);
    candidate.SetFormat(1, out);
    return PaEndpoint::IsSupported(candidate) == 0;
  };
  PaConfig found;
  // One attempt with the devices as they are now. The device numbers are read again each time
  // because a reset of the device manager may have renumbered them. `found` is written only when a
  // pair of formats was accepted.
  auto pass = [&] {
    const int inDev = base.GetInputDevice();
    const int outDev = base.GetOutputDevice();
    ratesFor(inRates, inDev);
    ratesFor(outRates, outDev);
    PaSearchSide input{inDev != -1, inRates, ChannelCandidates(PaConfig::GetMaxInputChannels(inDev))};
    PaSearchSide output{outDev != -1, outRates, ChannelCandidates(PaConfig::GetMaxOutputChannels(outDev))};
    Format in;
    Format outFormat;
    if (!SearchPaFormats(input, output, frameMs_, trial, in, outFormat)) return false;
    found = PaConfig(base);
    found.SetFormat(0, in);
    found.SetFormat(1, outFormat);
    return true;
  };
  if (!SearchWithResets(pass, [] { PaManager::GetInstance().Reset(); })) {
    // On failure the caller gets an empty configuration and not the remains of an attempt.
    out = PaConfig();
    return kFail;
  }
  out = found;
  return kOk;
}

// Counters of a PortAudio endpoint's callback threads, reported once when it is destroyed.
// Static and lock-free: the endpoint may be released on any thread, after this builder's
// chain has moved on, and the event queue may be used from anywhere.
void Builder::OnHighThreadStatistics(uint64_t inRuns, uint64_t in25, uint64_t in50, uint64_t outRuns,
                                     uint64_t out25, uint64_t out50) {
  AUDIO_LOG_DEBUG("Input Audio High Thread total runs: " << inRuns);
  AUDIO_LOG_DEBUG("Input Audio High Thread overrun 25ms: " << in25);
  AUDIO_LOG_DEBUG("Input Audio High Thread overrun 50ms: " << in50);
  AUDIO_LOG_DEBUG("Output Audio High Thread total runs: " << outRuns);
  AUDIO_LOG_DEBUG("Output Audio High Thread overrun 25ms: " << out25);
  AUDIO_LOG_DEBUG("Output Audio High Thread overrun 50ms: " << out50);
  ApplEventQueue::GetInstance().Notify(new CAudioHighThreadStatistics(inRuns, in25, in50, outRuns, out25, out50));
}

// Refreshes levels that have been read before. If nobody has asked for a volume yet, it does
// nothing and reports kOk, because the first getter or setter reads the devices anyway.
int Builder::ProbeSystemVolume() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!volumeRead_) return kOk;
  return ProbeLocked();
}

int Builder::ProbeLocked() {
  // Once tried, never again on first use: a device that refuses every format would
  // otherwise be probed at every volume read.
  volumeRead_ = true;
  // A built chain holds the devices and has its volume control registered with its graph;
  // replacing that volume control here would leave the graph polling one the builder no
  // longer knows.
  if (state_ != Idle) {
    AUDIO_LOG_DEBUG("ProbeSystemVolume: the chain holds the devices, volumes stay as they are");
    return kFail;
  }
  // The selected devices with neither extra flags nor a source preset; the ring builder's
  // getter keeps naming the ring device, whose volume is the one this builder carries.
  PaConfig base(config_);
  // The stored formats are dropped so that the search determines both from the devices.
  base.input.reset();
  base.output.reset();
  base.GetFlags() = 0;
  base.GetSourcePreset() = 0;
  PaConfig found;
  if (DiscoverPaFormats(base, found) != kOk) {
    AUDIO_LOG_ERROR("Failed to discover valid PA formats");
    return kFail;
  }
  AutoPtr<PaEndpoint> endpoint(new PaEndpoint(found, &Builder::OnHighThreadStatistics));
  AutoPtr<Graph> graph(new Graph(""));
  // Registered and started before the volume control is bound, so the control is constructed on a
  // running endpoint.
  endpoint->Register(graph.get());
  endpoint->Start();
  AutoPtr<VolumeControl> bound(new VolumeControl(*volumeControl_, endpoint.get(), endpoint.get()));
  endpoint->Stop();
  endpoint->Unregister();
  // A second copy carries the levels over without the endpoint. Keeping the bound one would hold
  // on to a device that is stopped and about to be released.
  volumeControl_.reset(new VolumeControl(*bound, nullptr, nullptr));
  bound.reset();
  graph.reset();
  endpoint.reset();
  return kOk;
}

// Chooses the process rate and the engine, then sets the endpoints, the formats and the points
// where the chains begin. A PortAudio search that fails ends in the virtual endpoint, so missing
// or refusing devices do not make this method fail.
int Builder::BuildEndpoints() {
  AUDIO_LOG_DEBUG("BuildEndpoints");
  int r;
  // A hint replaces the streams' rates altogether; otherwise the higher maximum of the two
  // directions wins. Streams at 16000 Hz one way and 48000 Hz the other run at 48000 Hz, and
  // without any known rate the minimum below applies.
  if (processRateHint_ >= 1) {
    r = processRateHint_;
    AUDIO_LOG_DEBUG("Using process rate from hint: " << r << " Hz");
  } else {
    const int src = streams_.GetMaxOutputRate();
    const int snk = streams_.GetMaxInputRate();
    AUDIO_LOG_DEBUG("Stream max source rate= " << src);
    AUDIO_LOG_DEBUG("Stream max sink rate=   " << snk);
    r = src > snk ? src : snk;
  }
  if (r < 8000) {
    AUDIO_LOG_DEBUG("Forcing minimum process rate= " << 8000 << " Hz");
    r = 8000;
  }
  AUDIO_LOG_DEBUG("Process rate: " << r << " Hz");

  enum Path { kPa, kExternal, kVirtual, kNone } path = kNone;
  const bool external = ExternalConfigured();
  // Records what this build was asked for, before any fallback changes the outcome.
  // RestartIfChanged compares the settings with these values.
  builtHint_ = engineHint_;
  builtExternal_ = external;
  builtFlags_ = config_.GetFlags();
  builtPreset_ = config_.GetSourcePreset();
  activeInputDevice_ = config_.GetInputDevice();
  activeOutputDevice_ = config_.GetOutputDevice();
  if (engineHint_ == AudioEngine::kAutomatic) {
    if (external) {
      AUDIO_LOG_DEBUG("Automatically selecting ExternalEndpoint");
      path = kExternal;
    } else {
      AUDIO_LOG_DEBUG("Automatically selecting PaEndpoint");
      path = kPa;
    }
  } else {
    AUDIO_LOG_DEBUG("Engine selected from hint: " << engineHint_);
    if (engineHint_ == AudioEngine::kPortAudio) {
      path = kPa;
    } else if (engineHint_ == AudioEngine::kExternal) {
      path = kExternal;
      // The external engine needs a configured endpoint; without one the request is treated as
      // PortAudio.
      if (!external) {
        AUDIO_LOG_DEBUG("ExternalAudio not configured; selecting PA");
        path = kPa;
      }
    } else if (engineHint_ == AudioEngine::kVirtual) {
      path = kVirtual;
    }
  }

  AudioEngine engine = engineHint_;
  if (path == kPa) {
    const int inDev = config_.GetInputDevice();
    const int outDev = config_.GetOutputDevice();
    PaConfig discovered;
    // With both devices missing a search is pointless. From here on at least one side has a real
    // device, so at most one of the two virtual replacements below is created and virtualEndpoint_
    // is not overwritten.
    if (inDev == -1 && outDev == -1) {
      AUDIO_LOG_DEBUG("PA is missing both input and output; selecting VirtualEndpoint");
      path = kVirtual;
    } else if (DiscoverPaFormats(config_, discovered) != kOk) {
      AUDIO_LOG_ERROR("Failed to discover valid PA formats; selecting VirtualEndpoint");
      path = kVirtual;
    } else {
      activeConfig_ = discovered;
      AUDIO_LOG_DEBUG("Discovered PaConfig: full duplex= " << 0 << " extra flags= " << activeConfig_.GetFlags());
      if (activeConfig_.input) {
        inputFormat_ = *activeConfig_.input;
        AUDIO_LOG_DEBUG("Input  dev= " << inDev << " format= " << inputFormat_);
      }
      if (activeConfig_.output) {
        outputFormat_ = *activeConfig_.output;
        AUDIO_LOG_DEBUG("Output dev= " << outDev << " format= " << outputFormat_);
      }
      endpoint_.reset(new PaEndpoint(activeConfig_, &Builder::OnHighThreadStatistics));
      inputVirtual_ = false;
      outputVirtual_ = false;
      virtualEndpoint_.reset();
      // The two sides are chosen separately. A side without a device gets a virtual endpoint if
      // virtualFallback_ is set; otherwise its endpoint stays null and Build leaves that half of
      // the chain out.
      if (inDev != -1) {
        inputEndpoint_ = endpoint_;
      } else if (virtualFallback_) {
        inputFormat_ = MonoAt(r, frameMs_);
        virtualConfig_.SetFormat(0, inputFormat_);
        AUDIO_LOG_DEBUG("Using VirtualEndpoint for Input, format= " << inputFormat_);
        virtualEndpoint_.reset(new VirtualEndpoint(virtualConfig_));
        inputEndpoint_ = AutoPtr<BaseEndpoint>(virtualEndpoint_.get());
        inputVirtual_ = true;
      }
      if (outDev != -1) {
        outputEndpoint_ = endpoint_;
      } else if (virtualFallback_) {
        outputFormat_ = MonoAt(r, frameMs_);
        virtualConfig_.SetFormat(1, outputFormat_);
        AUDIO_LOG_DEBUG("Using VirtualEndpoint for Output, format= " << outputFormat_);
        virtualEndpoint_.reset(new VirtualEndpoint(virtualConfig_));
        outputEndpoint_ = AutoPtr<BaseEndpoint>(virtualEndpoint_.get());
        outputVirtual_ = true;
      }
      engine = AudioEngine::kPortAudio;
    }
  }
  if (path == kExternal) {
    ExternalEndpoint* ext = ExternalEndpoint::Instance();
    inputFormat_ = ext->GetInternalFormat();
    outputFormat_ = inputFormat_;
    activeConfig_ = PaConfig(inputFormat_, outputFormat_, 0, config_.GetSourcePreset());
    // This is the shared instance, not a new object, so another builder may hold it as well.
    // InternalReset takes that into account when it releases the endpoints.
    endpoint_.reset(ext);
    inputEndpoint_ = endpoint_;
    outputEndpoint_ = endpoint_;
    inputVirtual_ = false;
    outputVirtual_ = false;
    AUDIO_LOG_DEBUG("Symmetric ExternalAudio format: " << inputFormat_);
    engine = AudioEngine::kExternal;
  }
  // Placed after the PortAudio branch, which may have changed `path` to this one. One endpoint
  // serves both directions with the same mono format at the process rate, so the device resamplers
  // are not needed.
  if (path == kVirtual) {
    inputFormat_ = MonoAt(r, frameMs_);
    outputFormat_ = inputFormat_;
    activeConfig_ = PaConfig(inputFormat_, outputFormat_, 0, config_.GetSourcePreset());
    AutoPtr<VirtualEndpoint> v(new VirtualEndpoint(activeConfig_));
    endpoint_ = AutoPtr<BaseEndpoint>(v.get());
    virtualEndpoint_.reset();
    inputEndpoint_ = endpoint_;
    outputEndpoint_ = endpoint_;
    inputVirtual_ = true;
    outputVirtual_ = true;
    AUDIO_LOG_DEBUG("Symmetric VirtualAudio format: " << inputFormat_);
    // The hint is a negative factor in thousandths: -1005 sets a drift of 1005, logged as 1.005.
    // -1000 is left out because it would be a factor of exactly 1.
    if (endpointRateHint_ >= -1200 && endpointRateHint_ <= -800 && endpointRateHint_ != -1000) {
      AUDIO_LOG_DEBUG("Enabling simulated drift of " << static_cast<float>(-endpointRateHint_) / 1000.0f);
      v->SetDrift(-endpointRateHint_);
    }
    engine = AudioEngine::kVirtual;
  }

  activeEngine_ = engine;
  UpdateDescription();
  // The process format is the device format carried to the process rate. A device that already
  // runs at that rate keeps its format, and Build then adds no resampler.
  if (outputFormat_.sampleRate == r) {
    processOutputFormat_ = outputFormat_;
  } else {
    Format f;
    if (BaseResampler::ResampleFormat(outputFormat_, r, f) == kOk) processOutputFormat_ = f;
  }
  if (inputFormat_.sampleRate == r) {
    processInputFormat_ = inputFormat_;
  } else {
    Format f;
    if (BaseResampler::ResampleFormat(inputFormat_, r, f) == kOk) processInputFormat_ = f;
  }
  inputTail_.reset();
  outputHead_.reset();
  // Build starts appending at these points. The tail of the input chain moves away from the device
  // along the signal, and the head of the output chain moves away from the device against it.
  if (inputEndpoint_) Query<ConnectionPoint>(inputEndpoint_.get(), kIidConnectionPoint, inputTail_);
  if (outputEndpoint_) Query<ConnectionPoint>(outputEndpoint_.get(), kIidConnectionPoint, outputHead_);
  // Input is processed in mono whatever the device delivers, while the output keeps its channels.
  // Setting this after the rate conversion covers both branches above.
  processInputFormat_.channels = 1;
  AUDIO_LOG_DEBUG("Initial process formats:");
  AUDIO_LOG_DEBUG("Process Input=  " << processInputFormat_);
  AUDIO_LOG_DEBUG("Process Output= " << processOutputFormat_);
  // Each build gets its own graph. Both endpoints join it, so one Start or Stop covers a chain
  // that is half real and half virtual.
  graph_.reset(new Graph(std::string()));
  if (endpoint_) endpoint_->Register(graph_.get());
  if (virtualEndpoint_) virtualEndpoint_->Register(graph_.get());
  return kOk;
}

// The order of the calls is the order of the signal: the node receives what the previous one
// produces and becomes the new tail. If the node has no connection point, the tail becomes empty
// and later appends fail.
int Builder::AppendToInputChain(Sink* node) {
  if (!inputTail_ || !inputEndpoint_) return kFail;
  const int res = inputEndpoint_->ConnectSink(inputTail_.get(), node);
  AutoPtr<ConnectionPoint> next;
  Query<ConnectionPoint>(node, kIidConnectionPoint, next);
  inputTail_ = next;
  return res;
}

// Works backwards from the device: the node added first is nearest to it, and each further node
// supplies the one before. To place a stage earlier in the signal it has to be appended later.
int Builder::AppendToOutputChain(Source* node) {
  if (!outputHead_ || !outputEndpoint_) return kFail;
  const int res = outputEndpoint_->ConnectSource(outputHead_.get(), node);
  AutoPtr<ConnectionPoint> next;
  Query<ConnectionPoint>(node, kIidConnectionPoint, next);
  outputHead_ = next;
  return res;
}

// The caller holds mutex_. Builds the chain from the settings and from streams_, but does not
// connect the streams; InternalRegister and ReregisterStream do that afterwards. The state stays
// Idle on each early return, so the next registration tries a full build again.
int Builder::Build() {
  AUDIO_LOG_DEBUG("Build");
  InternalReset();
  BuildEndpoints();
  // Rebound to the new endpoints with the levels carried over, then given to the new graph.
  // InternalReset undoes both steps.
  volumeControl_.reset(new VolumeControl(*volumeControl_, inputEndpoint_.get(), outputEndpoint_.get()));
  graph_->RegisterThread(volumeControl_.get());
  AUDIO_LOG_DEBUG("Voice Processing: AEC Supported= " << IsAecSupported()
                                                      << ", Voice Processing= " << IsVoiceProcessingSupported());
  bool haveVp = false;
  // Built before either chain, because the processor goes into the input chain and its reflector
  // into the output chain. When that fails, the call goes on without voice processing.
  if (NeedsVoiceProcessor() && inputEndpoint_) {
    if (BuildVoiceProcessor() != kOk) {
      AUDIO_LOG_ERROR("Building VP failed");
    } else {
      haveVp = true;
    }
  }

  if (inputEndpoint_) {
    AUDIO_LOG_DEBUG("Have input");
    // Channels are reduced before the rate is changed, so the resampler has a single channel to
    // work on; it is created for the mono format below.
    if (inputFormat_.channels > 1) {
      AUDIO_LOG_DEBUG("Adding input downmixer");
      AutoPtr<BaseFilter> down(new Downmixer(inputFormat_));
      inputDownmixer_.reset(new FilterAdapter(down.get()));
      AppendToInputChain(inputDownmixer_.get());
    }
    if (inputFormat_.sampleRate != processInputFormat_.sampleRate) {
      AUDIO_LOG_DEBUG("Adding input resampler " << inputFormat_.sampleRate << " -> "
                                                << processInputFormat_.sampleRate);
      Format mono(inputFormat_);
      mono.channels = 1;
      AutoPtr<BaseResampler> res;
      if (resamplerFactory_->CreateResampler(mono, processInputFormat_.sampleRate, res) != kOk || !res) {
        AUDIO_LOG_ERROR("Failed to spawn input resampler");
        return kFail;
      }
      inputResampler_.reset(new FilterAdapter(res.get()));
      AppendToInputChain(inputResampler_.get());
    }
    if (trackLevels_) {
      // Ahead of the voice processor, so the tracker sees the captured level before noise
      // suppression or gain control changes it.
      inputLevel_.reset(new LevelFilter());
      AppendToInputChain(inputLevel_.get());
    }
    // A non-null insert point also tells InsertVoiceProcessor that there is an input chain worth
    // rebuilding.
    vpInsertPoint_ = inputTail_;
    if (haveVp) {
      AUDIO_LOG_DEBUG("Connecting the voice processor");
      AppendToInputChain(voiceProcessor_.get());
    }
    // The overlay follows the voice processor, so audio played into the input is not treated as
    // microphone signal, and it precedes the tee, so a mute or a playback reaches all attached
    // streams alike.
    inputOverlay_.reset(new OverlayFilter());
    playbackGainFilter_.reset(new SimpleGainFilter(100));
    playbackGainFilter_->SetGain(playbackGain_);
    AutoPtr<Source> overlay(playbackGainFilter_.get());
    // The gain filter is the overlay's fixed source. StartPlayback and StopPlayback exchange only
    // what feeds the gain filter, so the overlay need not be rewired while it runs.
    inputOverlay_->SwapOverlay(overlay);
    inputOverlay_->SetMode(inputMute_ ? OverlayFilter::Mute : OverlayFilter::Bypass);
    AppendToInputChain(inputOverlay_.get());
    // The end of the input chain, where the streams' sinks are attached. It is given the resampler
    // factory because the streams may use other rates than the process rate.
    inputTee_.reset(new MultirateSinkTee(processInputFormat_, resamplerFactory_));
    AppendToInputChain(inputTee_.get());
  }

  // Appended from the device backwards. The signal therefore runs from the mixer through the
  // overlay, the reflector, the level filter and the gain to the resampler and the device.
  if (outputEndpoint_) {
    AUDIO_LOG_DEBUG("Have output");
    if (outputFormat_.sampleRate != processOutputFormat_.sampleRate) {
      AUDIO_LOG_DEBUG("Adding output resampler " << processOutputFormat_.sampleRate << " -> "
                                                 << outputFormat_.sampleRate);
      AutoPtr<BaseResampler> res;
      if (resamplerFactory_->CreateResampler(processOutputFormat_, outputFormat_.sampleRate, res) != kOk || !res) {
        AUDIO_LOG_ERROR("Failed to spawn output resampler");
        return kFail;
      }
      outputResampler_.reset(new FilterAdapter(res.get()));
      AppendToOutputChain(outputResampler_.get());
    }
    outputGain_.reset(new SimpleGainFilter(100));
    if (useFixedSpeakerGain_) outputGain_->SetGainDb(fixedSpeakerGain_);
    AppendToOutputChain(outputGain_.get());
    if (trackLevels_) {
      outputLevel_.reset(new LevelFilter());
      AppendToOutputChain(outputLevel_.get());
    }
    // Between the overlay and the gain: the processor's reference contains an output mute but not
    // the fixed speaker gain, and it is taken at the process rate before the output resampler.
    reflectorInsertPoint_ = outputHead_;
    if (haveVp && reflector_) {
      AUDIO_LOG_DEBUG("Adding the VP source reflector to the output chain");
      AppendToOutputChain(reflector_.get());
    }
    outputOverlay_.reset(new OverlayFilter());
    if (outputMute_) outputOverlay_->SetMode(OverlayFilter::Mute);
    AppendToOutputChain(outputOverlay_.get());
    outputMixer_.reset(new MultirateSourceMixer(processOutputFormat_, resamplerFactory_));
    AppendToOutputChain(outputMixer_.get());
  }

  // One of the two filters may be null when that side of the chain was not built.
  if (trackLevels_ && (inputLevel_ || outputLevel_)) {
    levelTracker_.reset(new LevelTracker());
    levelTracker_->SetLocalFilter(inputLevel_.get());
    levelTracker_->SetRemoteFilter(outputLevel_.get());
    graph_->RegisterThread(levelTracker_.get());
  }

  // A dump requested while there was no processor is created here, once the processor and the
  // input endpoint exist.
  if (vpDebugDump_) AddVoiceProcessorDebugDump();

  const int res = graph_->Start();
  if (res != kOk) return res;
  // Only a started graph counts as built. After a failed start the builder stays Idle although the
  // nodes exist, and the next Build clears them first.
  Transition(Direct);
  return kOk;
}

// ---- Streams ---------------------------------------------------------------------------

int Builder::Register(Source* source, Sink* sink, void* owner) {
  std::lock_guard<std::mutex> lock(mutex_);
  AUDIO_LOG_DEBUG("Register source= " << Addr(source) << " sink= " << Addr(sink) << " owner= " << Addr(owner));
  if (source == nullptr && sink == nullptr) return kFail;
  return InternalRegister(source, sink, owner);
}

int Builder::Unregister(Source* source, Sink* sink, Command* completion) {
  std::lock_guard<std::mutex> lock(mutex_);
  AUDIO_LOG_DEBUG("Unregister source= " << Addr(source) << " sink= " << Addr(sink));
  if (source == nullptr && sink == nullptr) return kFail;
  return InternalUnregister(source, sink, completion);
}

// Connects a stream that is already in streams_ to a freshly built chain. The two directions are
// tried independently, so a failing source does not keep the sink from being attached.
int Builder::ReregisterStream(Stream* stream) {
  int result = kOk;
  if (Source* source = stream->GetSource()) {
    AutoPtr<BaseAudioThread> thread;
    if (outputEndpoint_) thread = outputEndpoint_->GetSourceThread();
    if (!outputMixer_ || !thread || outputMixer_->AddSource(thread.get(), source) != kOk) {
      AUDIO_LOG_ERROR("ReregisterStream: failed to connect source " << Addr(source));
      result = kFail;
    }
  }
  if (Sink* sink = stream->GetSink()) {
    AutoPtr<BaseAudioThread> thread;
    if (inputEndpoint_) thread = inputEndpoint_->GetSinkThread();
    if (!inputTee_ || !thread || inputTee_->AddSink(thread.get(), sink) != kOk) {
      AUDIO_LOG_ERROR("ReregisterStream: failed to connect sink " << Addr(sink));
      result = kFail;
    }
  }
  return result;
}

int Builder::InternalRegister(Source* source, Sink* sink, void* owner) {
  AutoPtr<Stream> stream(new Stream(source, sink, owner));
  // The maxima are taken before the stream is added, so that the comparison below shows whether
  // this stream raises them.
  const int oldIn = streams_.GetMaxInputRate();
  const int oldOut = streams_.GetMaxOutputRate();
  const int added = streams_.AddStream(stream.get());
  if (added != kOk) {
    AUDIO_LOG_ERROR("InternalRegister: AddStream failed");
    return added;
  }
  if (state_ != Idle) {
    const int newIn = streams_.GetMaxInputRate();
    const int newOut = streams_.GetMaxOutputRate();
    if (newIn > oldIn) {
      AUDIO_LOG_DEBUG("InternalRegister: Max input rate increased from  " << oldIn << " Hz to " << newIn << " Hz");
    }
    if (newOut > oldOut) {
      AUDIO_LOG_DEBUG("InternalRegister: Max output rate increased from " << oldOut << " Hz to " << newOut << " Hz");
    }
    // A higher rate needs a new process rate and therefore a whole new chain. The stream is
    // already in the list, so the restart connects it together with the others and nothing is left
    // to do here. If the chain runs at 16000 Hz, a 48000 Hz stream takes this path, while an 8000
    // Hz one is simply attached.
    if (newIn > oldIn || newOut > oldOut) return InternalRestart();
  } else {
    // The first stream brings the chain up. It has been added before, so its rates already count
    // for the process rate.
    const int built = Build();
    if (built != kOk) {
      AUDIO_LOG_ERROR("InternalRegister: Build failed");
      return built;
    }
  }
  // A stream's source is what gets played, so it goes to the mixer of the output chain; its sink
  // receives captured audio and goes to the tee of the input chain.
  if (source != nullptr) {
    AutoPtr<BaseAudioThread> thread;
    if (outputEndpoint_) thread = outputEndpoint_->GetSourceThread();
    if (outputMixer_ && thread) {
      if (outputMixer_->AddSource(thread.get(), source) != kOk) {
        AUDIO_LOG_ERROR("InternalRegister: Failed to add source to the source mixer");
        return kFail;
      }
      AUDIO_LOG_DEBUG("InternalRegister: Source " << Addr(source) << " registered with " << Addr(outputMixer_.get()));
    } else {
      AUDIO_LOG_ERROR("InternalRegister: No output source mixer to connect to");
      return kFail;
    }
  }
  if (sink == nullptr) return kOk;
  AutoPtr<BaseAudioThread> thread;
  if (inputEndpoint_) thread = inputEndpoint_->GetSinkThread();
  if (inputTee_ && thread) {
    if (inputTee_->AddSink(thread.get(), sink) == kOk) {
      AUDIO_LOG_DEBUG("InternalRegister: Sink " << Addr(sink) << " registered with " << Addr(inputTee_.get()));
      return kOk;
    }
    AUDIO_LOG_ERROR("InternalRegister: Failed to add sink to the sink tee");
    return kFail;
  }
  AUDIO_LOG_ERROR("InternalRegister: No input sink tee to connect to");
  return kFail;
}

int Builder::InternalUnregister(Source* source, Sink* sink, Command* completion) {
  const int oldIn = streams_.GetMaxInputRate();
  const int oldOut = streams_.GetMaxOutputRate();
  const int oldCount = streams_.GetStreamCount();
  AutoPtr<Stream> stream;
  // The source identifies the stream when there is one; the sink is used only for streams that are
  // looked up without a source.
  const int found = source != nullptr ? streams_.FindBySource(source, stream) : streams_.FindBySink(sink, stream);
  if (found != kOk) {
    AUDIO_LOG_ERROR("InternalUnregister: Stream (source= " << Addr(source) << ", sink= " << Addr(sink)
                                                           << ") not found!");
    return found;
  }
  if (state_ != Idle) {
    if (source != nullptr) {
      AutoPtr<BaseAudioThread> thread;
      if (outputEndpoint_) thread = outputEndpoint_->GetSourceThread();
      if (thread && outputMixer_) {
        // Goes through the endpoint's audio thread, which uses the mixer's list of sources. The
        // completion command travels with the removal.
        const int res = outputMixer_->RemoveSource(thread.get(), source, completion);
        if (res != kOk) {
          AUDIO_LOG_ERROR("InternalUnregister: Failed removing source " << Addr(source) << " from source mixer "
                                                                        << Addr(outputMixer_.get()));
          return res;
        }
        AUDIO_LOG_DEBUG("InternalUnregister: Source " << Addr(source) << " removed from mixer "
                                                      << Addr(outputMixer_.get()));
      }
    }
    if (sink != nullptr) {
      AutoPtr<BaseAudioThread> thread;
      if (inputEndpoint_) thread = inputEndpoint_->GetSinkThread();
      if (thread && inputTee_) {
        const int res = inputTee_->RemoveSink(thread.get(), sink, completion);
        if (res != kOk) {
          AUDIO_LOG_ERROR("InternalUnregister: Failed removing sink " << Addr(sink) << " from sink tee "
                                                                      << Addr(inputTee_.get()));
          return res;
        }
        AUDIO_LOG_DEBUG("InternalUnregister: Sink " << Addr(sink) << " removed from tee " << Addr(inputTee_.get()));
      }
    }
  }
  // Removed from the list only after both connections are released. An earlier failure returns
  // with the stream still listed, so the caller can find it again.
  const int removed = streams_.RemoveStream(stream.get());
  if (removed != kOk) {
    AUDIO_LOG_ERROR("InternalUnregister: Failed removing stream");
    return removed;
  }
  if (state_ == Idle) return kOk;
  // Without streams the devices are released. The chain comes back with the next registration.
  if (oldCount > 0 && streams_.GetStreamCount() == 0) {
    AUDIO_LOG_DEBUG("InternalUnregister: Removed last stream, shutting down graph");
    InternalReset();
    return kOk;
  }
  const int newIn = streams_.GetMaxInputRate();
  const int newOut = streams_.GetMaxOutputRate();
  // A lower maximum is just logged. The chain keeps its higher process rate, so the remaining
  // streams are not interrupted; the next rebuild adapts the rate.
  if (newIn < oldIn) {
    AUDIO_LOG_DEBUG("InternalUnregister: Max input rate decreased from  " << oldIn << " Hz to " << newIn << " Hz");
  }
  if (newOut < oldOut) {
    AUDIO_LOG_DEBUG("InternalUnregister: Max output rate decreased from " << oldOut << " Hz to " << newOut << " Hz");
  }
  return kOk;
}

// The caller holds mutex_. Rebuilds from the current settings and reconnects the streams, which
// stay in streams_ during the reset.
int Builder::InternalRestart() {
  AUDIO_LOG_DEBUG("InternalRestart");
  InternalReset();
  // Checked after the reset, so a restart without streams also leaves the builder Idle with its
  // devices released.
  if (streams_.GetStreamCount() == 0) {
    AUDIO_LOG_DEBUG("No streams to add");
    return kOk;
  }
  const int built = Build();
  if (built != kOk) {
    AUDIO_LOG_ERROR("Build failed");
    return built;
  }
  AUDIO_LOG_DEBUG("Reregistering streams");
  // A stream that cannot be reconnected is logged and stays listed; it does not stop the others,
  // and the restart still counts as successful.
  for (const AutoPtr<Stream>& s : streams_.Streams()) ReregisterStream(s.get());
  return kOk;
}

int Builder::Restart() {
  std::lock_guard<std::mutex> lock(mutex_);
  AUDIO_LOG_DEBUG("Restart");
  return InternalRestart();
}

void Builder::Teardown() {
  std::lock_guard<std::mutex> lock(mutex_);
  // The streams remain registered, so a later Restart brings the same set back.
  InternalReset();
}

void Builder::RestartIfChanged() {
  std::lock_guard<std::mutex> lock(mutex_);
  // Only a built chain restarts; reading the devices to compare would bring PortAudio up for
  // a setting the next build takes anyway.
  if (state_ == Idle) return;
  bool same = config_.GetInputDevice() == activeInputDevice_ && config_.GetOutputDevice() == activeOutputDevice_ &&
              config_.GetFlags() == builtFlags_ && config_.GetSourcePreset() == builtPreset_;
  // Compare with what the last build was asked for, not with what it ended up using: the
  // virtual and external engines carry no flags, and the automatic hint never equals the
  // engine chosen, so that comparison would rebuild a working chain on every check. For the
  // automatic hint the choice also depended on whether the external endpoint is configured.
  const bool automatic = engineHint_ == AudioEngine::kAutomatic;
  // With the automatic hint, configuring the external endpoint changes the choice and causes a
  // rebuild. With the PortAudio hint its configuration is irrelevant and is ignored.
  if (same) same = engineHint_ == builtHint_ && (!automatic || ExternalConfigured() == builtExternal_);
  if (same) return;
  InternalRestart();
}

// Runs the command on the thread that drives the input chain. Without a chain or without such a
// thread the result is kFail and the command has not been queued.
int Builder::PostInputCommand(Command* cmd) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!inputEndpoint_) return kFail;
  AutoPtr<BaseAudioThread> thread = inputEndpoint_->GetSinkThread();
  if (!thread) return kFail;
  return thread->PostCommand(cmd);
}

int Builder::PostOutputCommand(Command* cmd) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!outputEndpoint_) return kFail;
  AutoPtr<BaseAudioThread> thread = outputEndpoint_->GetSourceThread();
  if (!thread) return kFail;
  return thread->PostCommand(cmd);
}

// The output is pulled by the endpoint's source thread, so that thread's control is returned. It
// belongs to the current chain; after a restart it has to be fetched again.
int Builder::GetOutputThreadControl(AutoPtr<ThreadControl>& out) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!outputEndpoint_) return kFail;
  AutoPtr<BaseAudioThread> thread = outputEndpoint_->GetSourceThread();
  if (!thread) return kFail;
  return Query<ThreadControl>(thread.get(), kIidThreadControl, out);
}

int Builder::GetInputThreadControl(AutoPtr<ThreadControl>& out) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!inputEndpoint_) return kFail;
  AutoPtr<BaseAudioThread> thread = inputEndpoint_->GetSinkThread();
  if (!thread) return kFail;
  return Query<ThreadControl>(thread.get(), kIidThreadControl, out);
}

std::list<StreamControl*> Builder::TakeFailedStreams() {
  // Read under the lock: the graph is replaced by every build and reset, and there is none
  // before the first build.
  std::lock_guard<std::mutex> lock(mutex_);
  if (!graph_) return {};
  return graph_->TakeFailedStreams();
}

// ---- Playback into the input chain -----------------------------------------------------

int Builder::StartPlayback(Source* src) {
  std::lock_guard<std::mutex> lock(mutex_);
  AUDIO_LOG_DEBUG("StartPlayback src= " << Addr(src));
  if (src == nullptr) return kFail;
  if (state_ == Idle) {
    AUDIO_LOG_ERROR("Not started");
    return kFail;
  }
  AutoPtr<BaseAudioThread> thread;
  if (inputEndpoint_) thread = inputEndpoint_->GetSinkThread();
  if (!thread) {
    AUDIO_LOG_ERROR("No input endpoint");
    return kFail;
  }
  Format f;
  if (!NegotiateFormat(processInputFormat_, src, 17, &f)) {
    AUDIO_LOG_ERROR("Can't agree on a format");
    return kFail;
  }
  AUDIO_LOG_DEBUG("Playback source format= " << f);
  // Points to the last stage of the playback chain. Each converter takes the current head as its
  // source and becomes the head, so the audio thread later pulls through the resampler and the
  // downmixer back to the source.
  AutoPtr<Source> head(src);
  const int c = f.channels;
  const int p = processInputFormat_.channels;
  if (c >= 2 && p == 1) {
    AUDIO_LOG_DEBUG("Adding a downmixer");
    AutoPtr<BaseFilter> down(new Downmixer(f));
    AutoPtr<FilterAdapter> adapter(new FilterAdapter(down.get()));
    AutoPtr<Source> upstream = head;
    adapter->SwapSource(upstream);
    head = AutoPtr<Source>(adapter.get());
    // The resampler below is created from `f`, so it has to describe the signal behind the
    // downmixer.
    f.channels = 1;
  } else if (c != p) {
    AUDIO_LOG_ERROR("Unsupported number of channels, src= " << c << ", input process= " << p);
    return kFail;
  }
  if (f.sampleRate != processInputFormat_.sampleRate) {
    // Resampling changes the number of samples in a frame but not its duration. 160 samples at
    // 8000 Hz fit 320 at 16000 Hz, both 20 ms; a 10 ms source would not fit and is refused.
    if (!IsSameFrameTime(f, processInputFormat_)) {
      AUDIO_LOG_ERROR("Incompatible frame sizes, playback source= " << f << ", input process= "
                                                                   << processInputFormat_);
      return kFail;
    }
    AUDIO_LOG_DEBUG("Adding a resampler from " << f << " to " << processInputFormat_);
    AutoPtr<BaseResampler> res;
    if (resamplerFactory_->CreateResampler(f, processInputFormat_.sampleRate, res) != kOk || !res) {
      AUDIO_LOG_ERROR("Failed to spawn a resampler");
      return kFail;
    }
    AutoPtr<FilterAdapter> adapter(new FilterAdapter(res.get()));
    AutoPtr<Source> upstream = head;
    adapter->SwapSource(upstream);
    head = AutoPtr<Source>(adapter.get());
  }
  // Both changes travel as one command, with the source added first, so the overlay is not
  // switched to Play on its own before the gain filter has something to deliver. If posting fails,
  // the running chain is unchanged.
  AutoPtr<MultiCommand> multi(new MultiCommand(false));
  multi->Add(AutoPtr<Command>(new ObjCommand1<SimpleGainFilter, Source, false>(
      playbackGainFilter_.get(), &SimpleGainFilter::SwapSource, head.get())));
  multi->Add(AutoPtr<Command>(new Command1<OverlayFilter, OverlayFilter::Mode, false>(
      inputOverlay_.get(), &OverlayFilter::SetMode, OverlayFilter::Play)));
  if (thread->PostCommand(multi.get()) != kOk) {
    AUDIO_LOG_ERROR("PostCommand failed");
    return kFail;
  }
  return kOk;
}

int Builder::StopPlayback() {
  std::lock_guard<std::mutex> lock(mutex_);
  AUDIO_LOG_DEBUG("StopPlayback ");
  if (state_ == Idle) {
    AUDIO_LOG_ERROR("Not started");
    return kFail;
  }
  AutoPtr<BaseAudioThread> thread;
  if (inputEndpoint_) thread = inputEndpoint_->GetSinkThread();
  if (!thread) {
    AUDIO_LOG_ERROR("No input endpoint");
    return kFail;
  }
  // Takes the source away on the audio thread, so it is not removed in the middle of a frame. The
  // gain filter stays in place for the next playback, and the overlay's mode is not changed here.
  AutoPtr<Command> cmd(new ObjCommand1<SimpleGainFilter, Source, false>(playbackGainFilter_.get(),
                                                                       &SimpleGainFilter::SwapSource, nullptr));
  return thread->PostCommand(cmd.get());
}

int Builder::PausePlayback(bool pause) {
  std::lock_guard<std::mutex> lock(mutex_);
  AUDIO_LOG_DEBUG("PausePlayback, pause= " << pause);
  if (state_ == Idle) {
    AUDIO_LOG_ERROR("Not started");
    return kFail;
  }
  AutoPtr<BaseAudioThread> thread;
  if (inputEndpoint_) thread = inputEndpoint_->GetSinkThread();
  if (!thread) {
    AUDIO_LOG_ERROR("No input endpoint");
    return kFail;
  }
  // Pauses in the overlay and leaves the source connected, so that playback can resume without a
  // new StartPlayback.
  AutoPtr<Command> cmd(
      new Command1<OverlayFilter, bool, false>(inputOverlay_.get(), &OverlayFilter::SetPaused, pause));
  return thread->PostCommand(cmd.get());
}

// ---- Inspection ------------------------------------------------------------------------

Builder::Snapshot Builder::GetSnapshot() {
  // All values are read under one lock, so they describe the same chain even while other threads
  // restart the builder.
  std::lock_guard<std::mutex> lock(mutex_);
  Snapshot s;
  s.state = state_;
  s.activeEngine = activeEngine_;
  s.inputVirtual = inputVirtual_;
  s.outputVirtual = outputVirtual_;
  s.processInput = processInputFormat_;
  s.processOutput = processOutputFormat_;
  s.inputDownmixer = static_cast<bool>(inputDownmixer_);
  s.inputResampler = static_cast<bool>(inputResampler_);
  s.outputResampler = static_cast<bool>(outputResampler_);
  // -1 stands for a chain without this overlay, since the modes themselves come from the filter.
  s.inputOverlayMode = inputOverlay_ ? inputOverlay_->GetMode() : -1;
  s.outputOverlayMode = outputOverlay_ ? outputOverlay_->GetMode() : -1;
  s.streamCount = streams_.GetStreamCount();
  s.levelTracker = static_cast<bool>(levelTracker_);
  s.voiceProcessor = static_cast<bool>(voiceProcessor_);
  s.reflectedDownmixer = static_cast<bool>(reflectedDownmixer_);
  s.reflectedResampler = static_cast<bool>(reflectedResampler_);
  s.vpDump = static_cast<bool>(vpDump_);
  return s;
}

AutoPtr<LevelTracker> Builder::GetLevelTracker() {
  std::lock_guard<std::mutex> lock(mutex_);
  // The counted pointer keeps the tracker alive for the caller beyond a reset, but after a rebuild
  // it is no longer the one in use. It is null when levels are not tracked or no chain exists.
  return levelTracker_;
}

}  // namespace qtx::audio
