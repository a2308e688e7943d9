// Audio graph start/stop, registration and the control thread; see audio_graph.h.
#include "engine/audio/audio_graph.h"

#include <vector>

#include "engine/audio/audio_log.h"

namespace qtx::audio {

Graph::Graph(const std::string& name) : name_(name.empty() ? "AudioGraph" : "AudioGraph::" + name) {
  AUDIO_LOG_DEBUG("Graph " << Addr(this));
}

Graph::~Graph() {
  AUDIO_LOG_DEBUG("~Graph " << Addr(this));
  {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    if (work_) DestroyWorkControl();
  }
  threads_.clear();
  streams_.clear();
}

int Graph::QueryInterface(int id, void** out) {
  if (id == kIidStreamControl || id == kIidGraphControl) return Answer<GraphControl>(this, out);
  return BaseObject::QueryInterface(id, out);
}

int Graph::Start() {
  AUDIO_LOG_DEBUG("Start " << Addr(this));
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  if (!work_) CreateWorkControl();
  ++work_->starts;
  return work_->failed.empty() ? kOk : kFail;
}

int Graph::Stop() {
  AUDIO_LOG_DEBUG("Stop " << Addr(this));
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  if (!work_) return kOk;
  if (--work_->starts <= 0) DestroyWorkControl();
  return kOk;
}

bool Graph::IsRunning() {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  return work_ != nullptr;
}

StreamInfo Graph::GetInfo() {
  StreamInfo info;
  info.inputName = name_;
  info.outputName = name_;
  info.direction = StreamDirection::kBoth;
  info.type = EndpointType::kVirtual;
  return info;
}

int Graph::RegisterThread(ThreadControl* thread) {
  AUDIO_LOG_DEBUG("Register Thread " << Addr(thread));
  if (thread == nullptr) return kOk;
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  threads_.try_emplace(thread, AutoPtr<ThreadControl>(thread));
  return kOk;
}

int Graph::RegisterStream(StreamControl* stream) {
  AUDIO_LOG_DEBUG("Register Stream " << Addr(stream));
  if (stream == nullptr) return kOk;
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  streams_.try_emplace(stream, AutoPtr<StreamControl>(stream));
  return kOk;
}

int Graph::UnregisterThread(ThreadControl* thread) {
  AUDIO_LOG_DEBUG("Unregister Thread " << Addr(thread));
  AutoPtr<ThreadControl> dropped;  // released after the lock
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  auto it = threads_.find(thread);
  if (it != threads_.end()) {
    dropped = it->second;
    threads_.erase(it);
  }
  return kOk;
}

int Graph::UnregisterStream(StreamControl* stream) {
  AUDIO_LOG_DEBUG("Unregister Stream " << Addr(stream));
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  auto it = streams_.find(stream);
  if (it != streams_.end()) {
    if (work_) work_->failed.remove(stream);  // never leave a dangling failed entry
    streams_.erase(it);
  }
  return kOk;
}

std::list<StreamControl*> Graph::TakeFailedStreams() {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  if (!work_) return {};
  return std::exchange(work_->failed, {});
}

void Graph::CreateWorkControl() {
  AUDIO_LOG_DEBUG("Starting graph " << name_);
  work_ = std::make_unique<WorkControl>();
  // Copy first: a stream's Start may register or unregister itself on this same thread.
  std::vector<AutoPtr<StreamControl>> streams;
  for (auto& [p, s] : streams_) streams.push_back(s);
  for (auto& s : streams) {
    if (s->Start() != 0) {
      AUDIO_LOG_DEBUG("Graph " << name_ << " failed to start a stream");
      work_->failed.push_back(s.get());
    }
  }
  work_->thread = std::make_unique<ControlThread>(this);
  work_->thread->run(name_);
  if (work_->failed.empty()) AUDIO_LOG_DEBUG("Graph" << name_ << " started all streams successfully");
}

void Graph::DestroyWorkControl() {
  AUDIO_LOG_DEBUG("Shutting down graph");
  std::vector<AutoPtr<StreamControl>> streams;
  for (auto& [p, s] : streams_) streams.push_back(s);
  for (auto& s : streams) s->Stop();
  AUDIO_LOG_DEBUG("Waiting for the graph control thread");
  std::unique_ptr<WorkControl> work = std::move(work_);
  if (work->thread) {
    work->thread->shutdown();
    work->thread->join();
  }
  AUDIO_LOG_DEBUG("Done");
}

void Graph::RunLowPass() {
  std::unique_lock<std::recursive_mutex> lock(mutex_, std::try_to_lock);
  if (!lock.owns_lock()) return;  // registration in progress: skip this turn
  // A command finalised here may unregister a thread; walk a copy.
  std::vector<AutoPtr<ThreadControl>> threads;
  threads.reserve(threads_.size());
  for (auto& [p, t] : threads_) threads.push_back(t);
  for (auto& t : threads) t->ProcessLow();
}

Graph::ControlThread::~ControlThread() {
  shutdown();
  join();
}

void Graph::ControlThread::thread() {
  AUDIO_LOG_DEBUG("Graph thread " << Addr(graph_) << " starting");
  while (!waitForShutdown(100)) graph_->RunLowPass();
  AUDIO_LOG_DEBUG("Graph thread " << Addr(graph_) << "exiting");
}

}  // namespace qtx::audio
