// audio::ConferenceDriver runs the audio of one conference. To the calls it is a stream
// mixer (a call's media stream registers its source and sink here while the call is in the
// conference); to the local user it attaches through local participants, registering a pair
// of asynchronous buffers with the device path's own stream mixer. While it runs, a clock
// thread calls OnTick once per frame: the queued add and remove commands run, then the
// mixer makes one frame for everyone. The conference format follows the highest rate among
// the registered streams, and every registration while running rebuilds the mixer, audio
// thread and clock. Control operations take the driver's lock (after the conference
// manager's, before a local stream mixer's); OnTick takes none.
#pragma once

#include <cstdint>
#include <list>
#include <mutex>
#include <unordered_map>

#include "engine/audio/audio_graph.h"
#include "engine/audio/audio_thread.h"
#include "engine/audio/conference/conference_mixer.h"
#include "engine/audio/stream_map.h"
#include "engine/audio/virtual_endpoint.h"
#include "engine/video/video_conference.h"

namespace qtx::audio {

class NetEqAsyncSink;

class ConferenceDriver : public virtual StreamMixer, public virtual VirtualEndpoint::Thread::Callback,
                         public BaseObject {
 public:
  enum State : int32_t { Stopped = 0, Running = 1, Destroyed = 2 };
  static const char* StateName(int state);
  // Owner tag of a local participant's wrapper.
  static void* LocalOwner() { return reinterpret_cast<void*>(~uintptr_t{0}); }

  ConferenceDriver(Graph* graph, ResamplerFactory* factory, int32_t frameDuration);
  ~ConferenceDriver() override;

  int QueryInterface(int id, void** out) override;

  // Clock face: one frame; called only by the clock thread (or a test standing in for it).
  void OnTick() override;

  // StreamMixer face.
  int GetFrameSamples(int rate) override;
  int Register(Source* source, Sink* sink, void* owner) override;
  int Unregister(Source* source, Sink* sink, Command* completion) override;
  int GetOutputThreadControl(AutoPtr<ThreadControl>& out) override;
  int GetInputThreadControl(AutoPtr<ThreadControl>& out) override;
  // Hands the endpoint list over (each local mixer that refused registration adds its own).
  std::list<StreamControl*> GetStreamControls() override;

  // Ends the driver for good: every registration goes; participants' records stay.
  int Shutdown();
  AutoPtr<VideoEndpointFactory> GetVideoEndpointFactory() const;

  // Participants (conference_participants.cpp).
  int AddLocalParticipant(StreamMixer* local);
  int RemoveLocalParticipant(StreamMixer* local);
  int MuteLocalParticipant(StreamMixer* local, bool mute);
  int MuteRemoteParticipant(StreamMixer* local, bool mute);
  int AddParticipant(void* id);
  int RemoveParticipant(void* id);
  int MuteParticipant(void* id, bool mute);
  int32_t GetParticipantCount();

  // Tests drive OnTick themselves: with this set before the first Build no clock thread
  // is started.
  void SetManualClock(bool manual);

  uint64_t GetId() const { return id_; }
  State GetState();
  Format GetFormat();
  // For tests: the mixer of the running conference (none while stopped).
  AutoPtr<ConferenceMixer> GetMixer();
  AutoPtr<BaseAudioThread> GetAudioThread();
  int GetStreamCount();
  // Bytes of each buffer between a local device and the conference: ten frames of the
  // conference format, rounded up to a power of two.
  size_t BufferCapacity() const;

 private:
  class LocalParticipant;
  class ParticipantSettings;

  // All with lock_ held.
  int Build();
  int InternalReset();
  int InternalRestart();
  void Transition(State newState);
  int AttachStream(Stream* stream);
  int AddStreamWrapper(Source* source, Sink* sink, void* owner, AutoPtr<ConferenceMixer::StreamWrapper>& out);
  int AttachLocal(LocalParticipant& participant, bool inBuild);
  void DetachLocal(LocalParticipant& participant);
  // MuteLocalParticipant and MuteRemoteParticipant: the flag kept in the record (so that
  // rebuilds keep it) and set on its wrapper.
  int SetLocalFlag(StreamMixer* local, bool value, const char* operation, bool LocalParticipant::*flag,
                   void (ConferenceMixer::StreamWrapper::*apply)(bool));

  const uint64_t id_;
  State state_ = Stopped;
  std::mutex lock_;
  AutoPtr<ResamplerFactory> factory_;
  int32_t frameDuration_;  // ms
  AutoPtr<StreamMap> streams_;
  std::unordered_map<StreamMixer*, AutoPtr<LocalParticipant>> locals_;
  std::unordered_map<Source*, AutoPtr<ConferenceMixer::StreamWrapper>> bySource_;
  std::unordered_map<Sink*, AutoPtr<ConferenceMixer::StreamWrapper>> bySink_;
  std::unordered_map<ConferenceMixer::StreamWrapper*, AutoPtr<ConferenceMixer::StreamWrapper>> wrappers_;
  std::unordered_map<void*, AutoPtr<ParticipantSettings>> settings_;
  AutoPtr<ConferenceMixer> mixer_;       // while Running
  Format format_;
  AutoPtr<BaseAudioThread> thread_;      // while Running
  AutoPtr<VirtualEndpoint::Thread> clock_;  // while Running
  AutoPtr<Graph> graph_;
  AutoPtr<VideoConference> video_;
  std::list<StreamControl*> endpoints_;  // no references held
  bool manualClock_ = false;
};

}  // namespace qtx::audio
