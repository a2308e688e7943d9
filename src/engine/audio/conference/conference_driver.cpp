// Conference driver: registration, build and reset, the tick (conference_driver.h). The
// participant operations are in conference_participants.cpp.
#include "engine/audio/conference/conference_driver.h"

#include <sstream>

#include "engine/audio/audio_commands.h"
#include "engine/audio/audio_log.h"
#include "engine/audio/conference/conference_participants.h"
#include "utils/base/object_id_counter.h"

namespace qtx::audio {

const char* ConferenceDriver::StateName(int state) {
  switch (state) {
    case Stopped: return "Stopped";
    case Running: return "Running";
    case Destroyed: return "Destroyed";
    default: return "";
  }
}

ConferenceDriver::ConferenceDriver(Graph* graph, ResamplerFactory* factory, int32_t frameDuration)
    : id_(utils::GetObjectIdCounter().NextId()), factory_(factory), frameDuration_(frameDuration),
      streams_(new StreamMap()), format_(kPcm16, 48000, 1, 48 * frameDuration), graph_(graph),
      video_(new VideoConference()) {
  AUDIO_LOG_INFO("ConferenceDriver " << Addr(this));
}

ConferenceDriver::~ConferenceDriver() {
  AUDIO_LOG_INFO("~ConferenceDriver " << Addr(this));
  {
    std::lock_guard<std::mutex> lock(lock_);
    InternalReset();
  }
  endpoints_.clear();
  video_.reset();
  graph_.reset();
  clock_.reset();
  thread_.reset();
  mixer_.reset();
  settings_.clear();
  wrappers_.clear();
  bySink_.clear();
  bySource_.clear();
  locals_.clear();
  streams_.reset();
  factory_.reset();
}

int ConferenceDriver::QueryInterface(int id, void** out) {
  if (id == kIidStreamMixer) return Answer<StreamMixer>(this, out);
  return BaseObject::QueryInterface(id, out);
}

void ConferenceDriver::SetManualClock(bool manual) {
  std::lock_guard<std::mutex> lock(lock_);
  manualClock_ = manual;
}

ConferenceDriver::State ConferenceDriver::GetState() {
  std::lock_guard<std::mutex> lock(lock_);
  return state_;
}

Format ConferenceDriver::GetFormat() {
  std::lock_guard<std::mutex> lock(lock_);
  return format_;
}

AutoPtr<ConferenceMixer> ConferenceDriver::GetMixer() {
  std::lock_guard<std::mutex> lock(lock_);
  return mixer_;
}

AutoPtr<BaseAudioThread> ConferenceDriver::GetAudioThread() {
  std::lock_guard<std::mutex> lock(lock_);
  return thread_;
}

int ConferenceDriver::GetStreamCount() {
  std::lock_guard<std::mutex> lock(lock_);
  return streams_->GetStreamCount();
}

AutoPtr<VideoEndpointFactory> ConferenceDriver::GetVideoEndpointFactory() const {
  return AutoPtr<VideoEndpointFactory>(video_.get());
}

void ConferenceDriver::OnTick() {
  // The mixer and thread are made before the clock starts and dropped only after it joined.
  if (!mixer_) return;
  ThreadControl* control = nullptr;
  if (thread_) {
    thread_->ProcessHigh();
    thread_->AddStatistics(static_cast<uint64_t>(format_.frameSamples));
    control = thread_.get();
  }
  mixer_->Process(control);
}

int ConferenceDriver::GetFrameSamples(int rate) {
  const int64_t formatRate = format_.sampleRate;
  if (rate <= 0 || formatRate <= 0) return 0;
  const int64_t g = Gcd(formatRate, rate);
  const int64_t a = formatRate / g;
  const int64_t b = rate / g;
  const int64_t samples = format_.frameSamples;
  return static_cast<int>(b * (samples / a) + (b * (samples % a)) / a);
}

int ConferenceDriver::Register(Source* source, Sink* sink, void* owner) {
  std::lock_guard<std::mutex> lock(lock_);
  AUDIO_LOG_INFO("Register " << Addr(this) << " src= " << Addr(source) << " sink= " << Addr(sink)
                             << " owner= " << Addr(owner));
  if (state_ == Destroyed) {
    AUDIO_LOG_ERROR("Invalid state " << StateName(state_));
    return kFail;
  }
  AutoPtr<Stream> stream(new Stream(source, sink, owner));
  const int oldRate = streams_->GetMaxRate();
  const int added = streams_->AddStream(stream.get());
  if (added != kOk) {
    AUDIO_LOG_ERROR("AddStream failed");
    return added;
  }
  if (state_ == Running) {
    const int newRate = streams_->GetMaxRate();
    if (newRate > oldRate) {
      AUDIO_LOG_DEBUG("Max rate increased from  " << oldRate << " Hz to " << newRate << " Hz");
    }
    return InternalRestart();
  }
  const int built = Build();
  if (built != kOk) {
    AUDIO_LOG_ERROR("Build failed");
    return built;
  }
  AttachStream(stream.get());
  return kOk;
}

int ConferenceDriver::Unregister(Source* source, Sink* sink, Command* completion) {
  // A completion that no remove command carries runs here, once the lock is released, so a
  // stream waiting for it never hangs.
  AutoPtr<Command> runNow;
  int result = kOk;
  {
    std::lock_guard<std::mutex> lock(lock_);
    AUDIO_LOG_INFO("Unregister " << Addr(this) << " src= " << Addr(source) << " sink= " << Addr(sink)
                                 << " cmd= " << Addr(completion));
    const int count = streams_->GetStreamCount();
    AutoPtr<ConferenceMixer::StreamWrapper> wrapper;
    AutoPtr<Stream> stream;
    if (source != nullptr) {
      auto it = bySource_.find(source);
      if (it != bySource_.end()) {
        wrapper = it->second;
        bySource_.erase(it);
      }
      streams_->FindBySource(source, stream);
    }
    if (sink != nullptr) {
      auto it = bySink_.find(sink);
      if (it != bySink_.end()) {
        wrapper = it->second;
        bySink_.erase(it);
      }
      if (!stream) streams_->FindBySink(sink, stream);
    }
    if (wrapper) wrappers_.erase(wrapper.get());
    if (!stream) {
      AUDIO_LOG_ERROR("Stream not found by source= " << Addr(source) << " or sink= " << Addr(sink));
      return kFail;
    }
    if (state_ == Running && wrapper) {
      AutoPtr<ConferenceMixer::RemoveStreamCommand> cmd(
          new ConferenceMixer::RemoveStreamCommand(mixer_.get(), wrapper.get(), false, completion));
      cmd->SetPosting(true);
      if (thread_->PostCommand(cmd.get()) != kOk) runNow = cmd->TakeRefusedCompletion();
      cmd->SetPosting(false);
    } else {
      runNow = AutoPtr<Command>(completion);
    }
    streams_->RemoveStream(stream.get());
    if (state_ == Running && count > 0 && streams_->GetStreamCount() == 0) {
      AUDIO_LOG_DEBUG("Removed last stream, resetting");
      InternalReset();
    }
  }
  if (runNow) {
    runNow->Execute();
    runNow->Final();
  }
  return result;
}

int ConferenceDriver::GetOutputThreadControl(AutoPtr<ThreadControl>& out) {
  std::lock_guard<std::mutex> lock(lock_);
  if (!thread_) {
    out.reset();
    return kFail;
  }
  out = AutoPtr<ThreadControl>(thread_.get());
  return kOk;
}

int ConferenceDriver::GetInputThreadControl(AutoPtr<ThreadControl>& out) { return GetOutputThreadControl(out); }

std::list<StreamControl*> ConferenceDriver::GetStreamControls() {
  // Under the lock: a rebuild on another thread appends to the same list.
  std::lock_guard<std::mutex> lock(lock_);
  std::list<StreamControl*> out;
  out.swap(endpoints_);
  return out;
}

int ConferenceDriver::Shutdown() {
  std::lock_guard<std::mutex> lock(lock_);
  AUDIO_LOG_INFO("Shutdown " << Addr(this));
  if (state_ == Destroyed) {
    AUDIO_LOG_ERROR("Already destroyed");
    return kFail;
  }
  InternalReset();
  streams_ = AutoPtr<StreamMap>(new StreamMap());
  Transition(Destroyed);
  return kOk;
}

size_t ConferenceDriver::BufferCapacity() const {
  const int bytes = 10 * GetFrameBytes(format_);
  size_t capacity = 1;
  while (bytes > 0 && capacity < static_cast<size_t>(bytes)) capacity <<= 1;
  return capacity;
}

int ConferenceDriver::Build() {
  AUDIO_LOG_DEBUG("Build " << Addr(this));
  if (state_ != Stopped) {
    AUDIO_LOG_ERROR("Invalid state " << StateName(state_));
    return kFail;
  }
  const int rate = streams_->GetMaxRate();
  // Streams whose formats tell no rate leave nothing to clock: a clock at 0 Hz would divide
  // by zero on its first wake-up.
  if (rate <= 0) {
    AUDIO_LOG_ERROR("No stream rate to build at");
    return kFail;
  }
  format_ = Format(kPcm16, rate, 1, frameDuration_ * rate / 1000);
  mixer_ = AutoPtr<ConferenceMixer>(new ConferenceMixer(format_));
  std::ostringstream name;
  name << "ConferenceDriver" << id_;
  thread_ = AutoPtr<BaseAudioThread>(new BaseAudioThread(name.str()));
  thread_->Transition(BaseAudioThread::Running);
  graph_->RegisterThread(thread_.get());
  if (!manualClock_) {
    clock_ = AutoPtr<VirtualEndpoint::Thread>(
        new VirtualEndpoint::Thread(rate, format_.frameSamples, static_cast<VirtualEndpoint::Thread::Callback*>(this)));
  }
  Transition(Running);
  if (clock_) clock_->run("ConferenceDriver");
  graph_->Start();
  for (auto& [local, participant] : locals_) AttachLocal(*participant, true);
  return kOk;
}

int ConferenceDriver::InternalReset() {
  AUDIO_LOG_DEBUG("InternalReset " << Addr(this));
  if (state_ == Destroyed) return kOk;
  if (clock_) {
    clock_->shutdown();
    clock_->join();
    clock_.reset();
  }
  if (thread_) graph_->Stop();
  for (auto& [local, participant] : locals_) DetachLocal(*participant);
  if (thread_) graph_->UnregisterThread(thread_.get());
  thread_.reset();
  mixer_.reset();
  bySource_.clear();
  bySink_.clear();
  wrappers_.clear();
  Transition(Stopped);
  return kOk;
}

int ConferenceDriver::InternalRestart() {
  AUDIO_LOG_DEBUG("InternalRestart " << Addr(this));
  InternalReset();
  if (streams_->GetStreamCount() == 0) {
    AUDIO_LOG_DEBUG("No streams to add");
    return kOk;
  }
  if (Build() != kOk) {
    AUDIO_LOG_ERROR("Build failed");
    return kFail;
  }
  for (const AutoPtr<Stream>& stream : streams_->Streams()) AttachStream(stream.get());
  return kOk;
}

void ConferenceDriver::Transition(State newState) {
  AUDIO_LOG_DEBUG("Transition " << StateName(state_) << " -> " << StateName(newState));
  state_ = newState;
}

int ConferenceDriver::AttachStream(Stream* stream) {
  AutoPtr<ConferenceMixer::StreamWrapper> wrapper;
  const int result = AddStreamWrapper(stream->GetSource(), stream->GetSink(), stream->GetOwner(), wrapper);
  if (result != kOk) return result;
  if (Source* source = stream->GetSource()) bySource_.emplace(source, wrapper);
  if (Sink* sink = stream->GetSink()) bySink_.emplace(sink, wrapper);
  wrappers_.emplace(wrapper.get(), wrapper);
  return kOk;
}

int ConferenceDriver::AddStreamWrapper(Source* source, Sink* sink, void* owner,
                                       AutoPtr<ConferenceMixer::StreamWrapper>& out) {
  if (!mixer_) {
    AUDIO_LOG_ERROR("No conference mixer");
    return kFail;
  }
  AutoPtr<ConferenceMixer::StreamWrapper> wrapper;
  const int wrapped = mixer_->WrapStream(source, sink, owner, factory_.get(), wrapper);
  if (wrapped != kOk) {
    AUDIO_LOG_ERROR("ConferenceMixer failed to wrap the stream");
    return wrapped;
  }
  auto settings = settings_.find(owner);
  if (settings != settings_.end()) wrapper->SetMuted(settings->second->mute);
  using AddCommand = ObjCommand1<ConferenceMixer, ConferenceMixer::StreamWrapper, true>;
  AutoPtr<Command> add(new AddCommand(mixer_.get(), &ConferenceMixer::AddStream, wrapper.get()));
  const int posted = thread_->PostCommand(add.get());
  if (posted != kOk) {
    AUDIO_LOG_ERROR("Failed to post add stream wrapper command");
    return posted;
  }
  out = wrapper;
  return kOk;
}

}  // namespace qtx::audio
