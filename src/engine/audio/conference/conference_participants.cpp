// Local and remote participants of a conference driver and their mute flags
// (conference_driver.h, conference_participants.h).
#include "engine/audio/audio_log.h"
#include "engine/audio/conference/conference_participants.h"

namespace qtx::audio {

int ConferenceDriver::AttachLocal(LocalParticipant& p, bool inBuild) {
  const size_t capacity = BufferCapacity();
  p.capture = AutoPtr<NetEqAsyncSink>(new NetEqAsyncSink(format_, capacity));
  p.playback = AutoPtr<NetEqAsyncSink>(new NetEqAsyncSink(format_, capacity));
  p.wrapper.reset();
  const int registered = p.localMixer->Register(static_cast<Source*>(p.playback.get()),
                                                static_cast<Sink*>(p.capture.get()), reinterpret_cast<void*>(id_));
  if (registered != kOk) {
    AUDIO_LOG_ERROR("Failed to register with local device");
    if (inBuild) endpoints_.splice(endpoints_.end(), p.localMixer->GetStreamControls());
    return kFail;
  }
  AutoPtr<ConferenceMixer::StreamWrapper> wrapper;
  const int result = AddStreamWrapper(static_cast<Source*>(p.capture.get()), static_cast<Sink*>(p.playback.get()),
                                      LocalOwner(), wrapper);
  if (result == kOk) {
    wrapper->SetMuted(p.muted);
    wrapper->SetDeaf(p.deaf);
    p.wrapper = wrapper;
  }
  return result;
}

void ConferenceDriver::DetachLocal(LocalParticipant& p) {
  if (p.localMixer && (p.capture || p.playback)) {
    p.localMixer->Unregister(p.playback ? static_cast<Source*>(p.playback.get()) : nullptr,
                             p.capture ? static_cast<Sink*>(p.capture.get()) : nullptr, nullptr);
  }
  p.capture.reset();
  p.playback.reset();
  p.wrapper.reset();
}

int ConferenceDriver::AddLocalParticipant(StreamMixer* local) {
  std::lock_guard<std::mutex> lock(lock_);
  AUDIO_LOG_INFO("AddLocalParticipant this= " << Addr(this) << " local= " << Addr(local));
  if (state_ == Destroyed) {
    AUDIO_LOG_ERROR("Already destroyed");
    return kFail;
  }
  if (local == nullptr) return kFail;
  if (locals_.count(local) != 0) {
    AUDIO_LOG_ERROR("Already added");
    return kFail;
  }
  AutoPtr<LocalParticipant> participant(new LocalParticipant(local));
  locals_.emplace(local, participant);
  if (state_ == Running) return AttachLocal(*participant, false);
  return kOk;
}

int ConferenceDriver::RemoveLocalParticipant(StreamMixer* local) {
  std::lock_guard<std::mutex> lock(lock_);
  AUDIO_LOG_INFO("RemoveLocalParticipant this= " << Addr(this) << " local= " << Addr(local));
  if (state_ == Destroyed) {
    AUDIO_LOG_ERROR("Already destroyed");
    return kFail;
  }
  auto it = locals_.find(local);
  if (it == locals_.end()) {
    AUDIO_LOG_ERROR("Not added");
    return kFail;
  }
  AutoPtr<LocalParticipant> p = it->second;
  locals_.erase(it);
  if (state_ == Running) {
    p->localMixer->Unregister(static_cast<Source*>(p->playback.get()), static_cast<Sink*>(p->capture.get()), nullptr);
    AutoPtr<Command> remove(new ConferenceMixer::RemoveStreamCommand(mixer_.get(), p->wrapper.get(), false, nullptr));
    thread_->PostCommand(remove.get());
  }
  return kOk;
}

int ConferenceDriver::SetLocalFlag(StreamMixer* local, bool value, const char* operation,
                                   bool LocalParticipant::*flag, void (ConferenceMixer::StreamWrapper::*apply)(bool)) {
  std::lock_guard<std::mutex> lock(lock_);
  AUDIO_LOG_INFO(operation << ": this= " << Addr(this) << " local= " << Addr(local) << ", mute= " << (value ? 1 : 0));
  auto it = locals_.find(local);
  if (it == locals_.end() || !it->second->wrapper) {
    AUDIO_LOG_ERROR(operation << ": Not added!");
    return kFail;
  }
  (*it->second).*flag = value;
  ((*it->second->wrapper).*apply)(value);
  return kOk;
}

int ConferenceDriver::MuteLocalParticipant(StreamMixer* local, bool mute) {
  return SetLocalFlag(local, mute, "MuteLocalParticipant", &LocalParticipant::muted,
                      &ConferenceMixer::StreamWrapper::SetMuted);
}

int ConferenceDriver::MuteRemoteParticipant(StreamMixer* local, bool mute) {
  return SetLocalFlag(local, mute, "MuteRemoteParticipant", &LocalParticipant::deaf,
                      &ConferenceMixer::StreamWrapper::SetDeaf);
}

int ConferenceDriver::AddParticipant(void* id) {
  std::lock_guard<std::mutex> lock(lock_);
  AUDIO_LOG_INFO("AddParticipant this= " << Addr(this) << " id= " << id);
  if (state_ == Destroyed) {
    AUDIO_LOG_ERROR("Already destroyed");
    return kFail;
  }
  if (settings_.count(id) == 0) settings_.emplace(id, AutoPtr<ParticipantSettings>(new ParticipantSettings(id)));
  return kOk;
}

int ConferenceDriver::RemoveParticipant(void* id) {
  std::lock_guard<std::mutex> lock(lock_);
  AUDIO_LOG_INFO("RemoveParticipant this= " << Addr(this) << " id= " << id);
  if (state_ == Destroyed) {
    AUDIO_LOG_ERROR("Already destroyed");
    return kFail;
  }
  settings_.erase(id);
  return kOk;
}

int ConferenceDriver::MuteParticipant(void* id, bool mute) {
  std::lock_guard<std::mutex> lock(lock_);
  AUDIO_LOG_INFO("MuteParticipant this= " << Addr(this) << " id= " << id << " mute= " << (mute ? 1 : 0));
  auto it = settings_.find(id);
  if (it == settings_.end()) return kFail;
  it->second->mute = mute;
  for (auto& [w, wrapper] : wrappers_) {
    if (wrapper->GetOwner() == id) wrapper->SetMuted(mute);
  }
  return kOk;
}

int32_t ConferenceDriver::GetParticipantCount() {
  std::lock_guard<std::mutex> lock(lock_);
  return static_cast<int32_t>(settings_.size());
}

}  // namespace qtx::audio
