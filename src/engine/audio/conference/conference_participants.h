// The participant records of a conference driver (conference_driver.h): a local participant
// is a local stream mixer (the device path) attached through two asynchronous buffers; the
// settings of a remote participant (a call, by id) carry its mute flag into every wrapper
// later made for its streams. Used under the driver's lock.
#pragma once

#include "engine/audio/conference/conference_driver.h"
#include "engine/rtp/neteq_async_sink.h"

namespace qtx::audio {

class ConferenceDriver::LocalParticipant : public BaseObject {
 public:
  explicit LocalParticipant(StreamMixer* local) : localMixer(local) {}
  ~LocalParticipant() override {
    wrapper.reset();
    playback.reset();
    capture.reset();
    localMixer.reset();
  }

  AutoPtr<StreamMixer> localMixer;
  AutoPtr<NetEqAsyncSink> capture;   // the local user's voice: local mixer -> conference
  AutoPtr<NetEqAsyncSink> playback;  // what the local user hears: conference -> local mixer
  AutoPtr<ConferenceMixer::StreamWrapper> wrapper;
  // Kept here, not only in the wrapper, so that a rebuild (every registration rebuilds)
  // does not quietly unmute the local user to everyone or make them hear the room again.
  bool muted = false;
  bool deaf = false;
};

class ConferenceDriver::ParticipantSettings : public BaseObject {
 public:
  explicit ParticipantSettings(void* participant) : id(participant) {}
  void* id;
  bool mute = false;
};

}  // namespace qtx::audio
