// Reusable stream mixer: media streams register a source and a sink; the first registration
// builds the subclass's graph, a faster stream rebuilds it and the last one tears it down.
// Control threads, under the mixer's lock; graph changes of a running graph go to the audio
// threads as commands (the subclass's business).
#pragma once

#include <list>
#include <mutex>

#include "engine/audio/base_endpoint.h"
#include "engine/audio/stream_map.h"

namespace qtx::audio {

class BaseStreamMixer : public virtual StreamMixer, public BaseObject {
 public:
  enum State : int32_t { Stopped = 0, Running = 1 };
  static const char* StateName(int state);

  BaseStreamMixer();
  ~BaseStreamMixer() override;

  int GetFrameSamples(int rate) override { return frameDuration_ * rate / 1000; }
  int Register(Source* source, Sink* sink, void* owner) override;
  int Unregister(Source* source, Sink* sink, Command* completion) override;
  int GetOutputThreadControl(AutoPtr<ThreadControl>& out) override;
  int GetInputThreadControl(AutoPtr<ThreadControl>& out) override;
  std::list<StreamControl*> GetStreamControls() override;

  State GetState() const { return state_; }
  int GetStreamCount();

 protected:
  virtual int InternalReset() = 0;
  virtual int Build() = 0;
  virtual int RegisterStream(Stream* stream) = 0;
  virtual int UnregisterStream(Stream* stream, Command* completion) = 0;
  void Transition(State newState);
  // Caller holds lock_.
  int InternalRestart();

  std::mutex lock_;
  State state_ = Stopped;
  int frameDuration_ = 20;  // ms
  int builtRate_ = 0;
  AutoPtr<BaseEndpoint> inputEndpoint_;
  AutoPtr<BaseEndpoint> outputEndpoint_;
  StreamMap streams_;
};

}  // namespace qtx::audio
