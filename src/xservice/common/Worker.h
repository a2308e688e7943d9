// Worker threads of the stores. XThreadImp holds one thread; XCommonImp::Worker adds a FIFO
// of member-function calls run one at a time on that thread, outside the queue's lock (a
// call may post further calls). A queued call and the running thread hold internal
// references on their objects, so a service released by its last holder is finalised at
// once and destroyed when its thread has let go, possibly on that thread.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

#include "xservice/common/RefCount.h"

class XThreadImp {
 public:
  virtual ~XThreadImp();
  // Starts the thread running Run; the name is not applied. A second start while a thread
  // is held is a programming error and terminates the process.
  void Start(const char* name);
  // Waits for the thread to end; on the thread itself, detaches it instead.
  void Join();

 protected:
  virtual void Run() = 0;
  // Runs on the starting thread just before the thread exists.
  virtual void BeforeStart() {}

 private:
  std::thread thread_;
};

namespace XCommonImp {

class Worker : public Object, public XThreadImp {
 public:
  ~Worker() override;

  // Queues object->method(); the entry holds an internal reference on the object. Nothing
  // once the worker is stopped. Any thread, the worker's own included.
  template <class T>
  void Post(T* object, void (T::*method)()) {
    CRefCount* target = object;
    PostEntry(target, [object, method] { (object->*method)(); });
  }
  // Drops the queued calls of one object (all with null), keeping the others in order.
  void Purge(CRefCount* object);
  // Sets the stop flag and drops every queued call; the call in progress completes.
  void Stop();
  // Stop, then waits for the thread to end, so that nothing of the worker's touches the
  // store's files once its owner has let go (on the worker itself it cannot wait: the call
  // in progress is the caller).
  void StopAndWait();
  bool IsStopping();

 protected:
  void Run() override;
  // The running thread's internal reference is taken here, before the thread exists, so
  // that a final release right after the start cannot destroy the service under it.
  void BeforeStart() override;

 private:
  struct Entry {
    CRefCount* target;
    std::function<void()> call;
  };
  void PostEntry(CRefCount* target, std::function<void()> call);

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<Entry> queue_;
  bool stop_ = false;
  bool started_ = false;  // the thread was started, and may not be in Run yet
  bool ending_ = false;   // stopped once started: the program's end waits for the thread
};

}  // namespace XCommonImp
