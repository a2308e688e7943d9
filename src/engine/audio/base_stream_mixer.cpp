// Stream registration and rebuild rules of the reusable stream mixer; see base_stream_mixer.h.
#include "engine/audio/base_stream_mixer.h"

#include <algorithm>

#include "engine/audio/audio_log.h"

namespace qtx::audio {

const char* BaseStreamMixer::StateName(int state) {
  switch (state) {
    case Stopped: return "Stopped";
    case Running: return "Running";
    default: return "";
  }
}

BaseStreamMixer::BaseStreamMixer() { AUDIO_LOG_DEBUG("BaseStreamMixer " << Addr(this)); }

BaseStreamMixer::~BaseStreamMixer() {
  AUDIO_LOG_DEBUG("~BaseStreamMixer " << Addr(this));
  streams_ = StreamMap();
  outputEndpoint_.reset();
  inputEndpoint_.reset();
}

void BaseStreamMixer::Transition(State newState) {
  AUDIO_LOG_DEBUG("Transition " << Addr(this) << " " << StateName(state_) << " -> " << StateName(newState));
  state_ = newState;
}

int BaseStreamMixer::GetStreamCount() {
  std::lock_guard<std::mutex> lock(lock_);
  return streams_.GetStreamCount();
}

int BaseStreamMixer::Register(Source* source, Sink* sink, void* owner) {
  std::lock_guard<std::mutex> lock(lock_);
  AUDIO_LOG_DEBUG("Register " << Addr(this) << " source= " << Addr(source) << " sink= " << Addr(sink)
                              << " owner= " << owner);
  if (source == nullptr && sink == nullptr) return kFail;
  AutoPtr<Stream> stream(new Stream(source, sink, owner));
  const int oldIn = streams_.GetMaxInputRate();
  const int oldOut = streams_.GetMaxOutputRate();
  int result = streams_.AddStream(stream.get());
  if (result != 0) {
    AUDIO_LOG_ERROR("AddStream failed");
    return result;
  }
  if (state_ == Stopped) {
    result = Build();
    if (result != 0) {
      AUDIO_LOG_ERROR("Build failed");
      return result;
    }
  } else {
    const int newIn = streams_.GetMaxInputRate();
    const int newOut = streams_.GetMaxOutputRate();
    if (newIn > oldIn) AUDIO_LOG_DEBUG("Max input rate increased from  " << oldIn << " Hz to " << newIn << " Hz");
    if (newOut > oldOut) AUDIO_LOG_DEBUG("Max output rate increased from " << oldOut << " Hz to " << newOut << " Hz");
    if ((newIn > oldIn || newOut > oldOut) && std::max(newIn, newOut) > builtRate_) return InternalRestart();
  }
  result = RegisterStream(stream.get());
  if (result != 0) {
    AUDIO_LOG_ERROR("Failed to register stream");
    return result;
  }
  return kOk;
}

int BaseStreamMixer::Unregister(Source* source, Sink* sink, Command* completion) {
  std::lock_guard<std::mutex> lock(lock_);
  AUDIO_LOG_DEBUG("Unregister " << Addr(this) << " source= " << Addr(source) << " sink= " << Addr(sink));
  if (source == nullptr && sink == nullptr) return kFail;
  const int count = streams_.GetStreamCount();
  const int oldIn = streams_.GetMaxInputRate();
  const int oldOut = streams_.GetMaxOutputRate();
  AutoPtr<Stream> stream;
  const int found = source != nullptr ? streams_.FindBySource(source, stream) : streams_.FindBySink(sink, stream);
  if (found != 0) {
    AUDIO_LOG_ERROR("Stream not found");
    return kFail;
  }
  if (stream->GetSource() != source || stream->GetSink() != sink) {
    AUDIO_LOG_ERROR("Stream does not match");
    AUDIO_LOG_ERROR("Stream: sink= " << Addr(stream->GetSink()) << " source= " << Addr(stream->GetSource()));
    AUDIO_LOG_ERROR("Arg     sink= " << Addr(sink) << " source= " << Addr(source));
    return kFail;
  }
  int result = 0;
  if (state_ == Running) {
    result = UnregisterStream(stream.get(), completion);
    if (result != 0) {
      AUDIO_LOG_ERROR("Failed unregistering stream");
      return result;
    }
  }
  result = streams_.RemoveStream(stream.get());
  if (result != 0) {
    AUDIO_LOG_ERROR("Failed removing stream from the map");
    return result;
  }
  if (state_ == Running) {
    if (count > 0 && streams_.GetStreamCount() == 0) {
      AUDIO_LOG_DEBUG("Removed last stream, shutting down graph");
      InternalReset();
    } else {
      const int newIn = streams_.GetMaxInputRate();
      const int newOut = streams_.GetMaxOutputRate();
      if (newIn < oldIn) AUDIO_LOG_DEBUG("Max input rate decreased from  " << oldIn << " Hz to " << newIn << " Hz");
      if (newOut < oldOut)
        AUDIO_LOG_DEBUG("Max output rate decreased from " << oldOut << " Hz to " << newOut << " Hz");
    }
  }
  return kOk;
}

int BaseStreamMixer::InternalRestart() {
  AUDIO_LOG_DEBUG("InternalRestart");
  InternalReset();
  if (streams_.GetStreamCount() == 0) {
    AUDIO_LOG_DEBUG("No streams to add");
    return kOk;
  }
  const int result = Build();
  if (result != 0) {
    AUDIO_LOG_ERROR("Build failed");
    return result;
  }
  AUDIO_LOG_DEBUG("Reregistering streams");
  for (const AutoPtr<Stream>& s : streams_.Streams()) RegisterStream(s.get());
  return kOk;
}

int BaseStreamMixer::GetOutputThreadControl(AutoPtr<ThreadControl>& out) {
  std::lock_guard<std::mutex> lock(lock_);
  if (!outputEndpoint_) return kFail;
  AutoPtr<BaseAudioThread> t = outputEndpoint_->GetSourceThread();
  if (!t) return kFail;
  return Query(t.get(), kIidThreadControl, out);
}

int BaseStreamMixer::GetInputThreadControl(AutoPtr<ThreadControl>& out) {
  std::lock_guard<std::mutex> lock(lock_);
  if (!inputEndpoint_) return kFail;
  AutoPtr<BaseAudioThread> t = inputEndpoint_->GetSinkThread();
  if (!t) return kFail;
  return Query(t.get(), kIidThreadControl, out);
}

std::list<StreamControl*> BaseStreamMixer::GetStreamControls() {
  BaseEndpoint* in = inputEndpoint_.get();
  BaseEndpoint* out = outputEndpoint_.get();
  return {in != nullptr ? static_cast<StreamControl*>(in) : nullptr,
          out != nullptr ? static_cast<StreamControl*>(out) : nullptr};
}

}  // namespace qtx::audio
