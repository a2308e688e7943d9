// CDocumentWriter: the writer thread, its queue and the hand-back of the outcomes.
#include "app/framework/DocumentWriter.h"

#include <pthread.h>

CDocumentWriter::CDocumentWriter(Write write, Post post)
    : write_(std::move(write)), post_(std::move(post)), self_(std::make_shared<CDocumentWriter*>(this)) {}

CDocumentWriter::~CDocumentWriter() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  work_.notify_all();
  if (thread_.joinable()) thread_.join();
}

void CDocumentWriter::Queue(const std::u16string& path, std::string text, Completion done) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    Job* same = nullptr;
    for (auto it = queued_.rbegin(); it != queued_.rend() && !same; ++it)
      if (it->path == path) same = &*it;
    if (same) {
      same->text = std::move(text);
      if (done) same->done.push_back(std::move(done));
    } else {
      Job job{path, std::move(text), {}, {}};
      if (done) job.done.push_back(std::move(done));
      queued_.push_back(std::move(job));
    }
    if (!thread_.joinable()) thread_ = std::thread([this] { ThreadMain(); });
  }
  work_.notify_one();
}

bool CDocumentWriter::NewestText(const std::u16string& path, std::string& text) const {
  std::lock_guard<std::mutex> lock(mutex_);
  for (auto it = queued_.rbegin(); it != queued_.rend(); ++it)
    if (it->path == path) return text = it->text, true;
  if (inFlight_ && inFlight_->path == path) return text = inFlight_->text, true;
  for (auto it = finished_.rbegin(); it != finished_.rend(); ++it)
    if (it->path == path) return text = it->text, true;
  return false;
}

bool CDocumentWriter::Holds(const std::u16string& path) const {
  std::string ignored;
  return NewestText(path, ignored);
}

void CDocumentWriter::Finish() {
  {
    std::unique_lock<std::mutex> lock(mutex_);
    idle_.wait(lock, [this] { return queued_.empty() && !inFlight_; });
  }
  RunCompletions();
}

void CDocumentWriter::RunCompletions() {
  // One at a time: a completion that starts another file operation runs the later ones
  // itself, still in order.
  while (true) {
    Job job;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      postPending_ = false;
      if (finished_.empty()) return;
      job = std::move(finished_.front());
      finished_.pop_front();
    }
    for (const Completion& done : job.done) done(job.outcome);
  }
}

void CDocumentWriter::ThreadMain() {
  pthread_setname_np(pthread_self(), "DocumentWriter");
  std::unique_lock<std::mutex> lock(mutex_);
  while (true) {
    work_.wait(lock, [this] { return stopping_ || !queued_.empty(); });
    // At the stop what is queued is still written; then the thread ends.
    if (queued_.empty()) return;
    inFlight_ = std::make_unique<Job>(std::move(queued_.front()));
    queued_.pop_front();
    lock.unlock();
    Outcome outcome = write_(inFlight_->path, inFlight_->text);
    lock.lock();
    inFlight_->outcome = std::move(outcome);
    finished_.push_back(std::move(*inFlight_));
    inFlight_.reset();
    idle_.notify_all();
    if (postPending_ || stopping_ || !post_) continue;
    postPending_ = true;
    std::weak_ptr<CDocumentWriter*> self = self_;
    lock.unlock();
    // Outside the lock: the post takes the application thread's own locks.
    const bool posted = post_([self] {
      if (auto writer = self.lock()) (*writer)->RunCompletions();
    });
    lock.lock();
    if (!posted) postPending_ = false;
  }
}
