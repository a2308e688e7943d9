// Audio graph: the streams (endpoints) started and stopped together and the audio threads
// whose low-priority work its control thread runs about every 100 ms while it is started.
// Control threads register and start; the control thread only tries the graph lock.
#pragma once

#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "engine/audio/audio_interfaces.h"
#include "sip/base/ThreadIf.h"

namespace qtx::audio {

class Graph : public virtual GraphControl, public BaseObject {
 public:
  explicit Graph(const std::string& name = std::string());
  ~Graph() override;

  int QueryInterface(int id, void** out) override;
  int Start() override;
  int Stop() override;
  StreamInfo GetInfo() override;
  int RegisterThread(ThreadControl* thread) override;
  int RegisterStream(StreamControl* stream) override;
  int UnregisterThread(ThreadControl* thread) override;
  int UnregisterStream(StreamControl* stream) override;
  std::list<StreamControl*> TakeFailedStreams() override;

  const std::string& Name() const { return name_; }
  bool IsRunning();

 private:
  class ControlThread : public sip::ThreadIf {
   public:
    explicit ControlThread(Graph* graph) : graph_(graph) {}
    ~ControlThread() override;

   protected:
    void thread() override;

   private:
    Graph* graph_;
  };
  struct WorkControl {
    int64_t starts = 0;                  // Start calls not yet matched by Stop
    std::list<StreamControl*> failed;    // not owned: they stay registered
    std::unique_ptr<ControlThread> thread;
  };
  void CreateWorkControl();
  void DestroyWorkControl();
  void RunLowPass();

  std::string name_;
  std::unique_ptr<WorkControl> work_;  // exists exactly while the graph is started
  std::map<ThreadControl*, AutoPtr<ThreadControl>> threads_;
  std::map<StreamControl*, AutoPtr<StreamControl>> streams_;
  std::recursive_mutex mutex_;  // the graph lock
};

}  // namespace qtx::audio
