// The thread that ends the media streams of hung-up calls. Joining a stream's thread, letting
// its jitter buffer and codecs go and sending its RTCP BYE took the SIP thread about a sixth of
// its time per call; the SIP thread hands the stream over instead and goes on with the next
// message. A job handed over wakes the thread at once; with none it sleeps. Any thread posts.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "utils/base/thread_wake_up.h"

namespace qtx {

class StreamTeardown {
 public:
  // The process-wide instance; its thread starts with the first job.
  static StreamTeardown& GetInstance();

  StreamTeardown() = default;
  // Runs every job still pending, then ends the thread.
  ~StreamTeardown();
  StreamTeardown(const StreamTeardown&) = delete;
  StreamTeardown& operator=(const StreamTeardown&) = delete;

  // Jobs run in the order posted, one after the other.
  void Post(std::function<void()> job);
  // Returns once every job posted before it has run: the engine's shutdown, so that no stream
  // outlives the audio and timer services it unhooks from. At once on the teardown thread.
  void Drain();

 private:
  void Run();

  std::mutex mutex_;
  // A job or the end, for the thread; not a condition variable, whose woken thread takes the
  // mutex back marked as contended and so costs a futex wake at every unlock.
  utils::ThreadWakeUp wake_;
  std::condition_variable done_;  // jobs done, for Drain
  std::vector<std::function<void()>> jobs_;
  uint64_t posted_ = 0;    // jobs handed over so far
  uint64_t finished_ = 0;  // of those, run
  bool sleeping_ = false;  // the thread waits on wake_, or is about to
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace qtx
