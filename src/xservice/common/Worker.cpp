// The worker thread's loop and queue; see Worker.h.
#include "xservice/common/Worker.h"

#include <pthread.h>
#include <sched.h>

#include <exception>

XThreadImp::~XThreadImp() { Join(); }

void XThreadImp::Start(const char* name) {
  if (thread_.joinable()) std::terminate();
  BeforeStart();
  thread_ = std::thread([this] { Run(); });
}

void XThreadImp::Join() {
  if (!thread_.joinable()) return;
  if (thread_.get_id() == std::this_thread::get_id()) {
    thread_.detach();  // the service is being destroyed by its own thread's last reference
  } else {
    thread_.join();
  }
}

namespace XCommonImp {

Worker::~Worker() {
  Purge(nullptr);
  Join();
}

void Worker::PostEntry(CRefCount* target, std::function<void()> call) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (stop_) return;
    target->AddInternalRef();
    queue_.push_back(Entry{target, std::move(call)});
  }
  // After the lock: woken inside it, the worker would only wait for it.
  wake_.notify_one();
}

void Worker::Purge(CRefCount* object) {
  std::deque<Entry> dropped;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    std::deque<Entry> kept;
    for (Entry& entry : queue_) {
      (object == nullptr || entry.target == object ? dropped : kept).push_back(std::move(entry));
    }
    queue_.swap(kept);
    wake_.notify_all();
  }
  // Outside the lock: dropping the last internal reference may destroy the object, and
  // with it this worker.
  for (Entry& entry : dropped) {
    entry.call = nullptr;
    entry.target->ReleaseInternalRef();
  }
}

void Worker::Stop() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stop_ = true;
  }
  Purge(nullptr);
}

void Worker::StopAndWait() {
  Stop();
  Join();
}

bool Worker::IsStopping() {
  std::lock_guard<std::mutex> lock(mutex_);
  return stop_;
}

void Worker::Run() {
  // A store's work is never what a user or a peer waits for: woken by a post, the worker
  // takes a processor that is free, or its turn, rather than the posting thread's at once
  // (a batch thread does not preempt on its wake-up). Its share of the processor stays.
  const sched_param batch{};
  ::pthread_setschedparam(::pthread_self(), SCHED_BATCH, &batch);
  // The internal reference taken in BeforeStart keeps the owning service alive meanwhile.
  std::unique_lock<std::mutex> lock(mutex_);
  while (!stop_ || !queue_.empty()) {
    if (queue_.empty()) {
      wake_.wait(lock);
      continue;
    }
    Entry entry = std::move(queue_.front());
    queue_.pop_front();
    lock.unlock();
    entry.call();
    entry.call = nullptr;
    entry.target->ReleaseInternalRef();
    lock.lock();
  }
  lock.unlock();
  ReleaseInternalRef();  // may destroy the service, here on its own thread
}

}  // namespace XCommonImp
