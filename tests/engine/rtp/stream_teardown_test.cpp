// The media streams' teardown thread: jobs run in order away from the poster, Drain waits for
// what was posted before it (also from within a job, where it must not wait for itself), and
// the end of the teardown runs what is left.
#include "engine/rtp/stream_teardown.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

namespace qtx {
namespace {

TEST(StreamTeardown, JobsRunInOrderOffThePostingThreadAndDrainWaitsForThem) {
  StreamTeardown teardown;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::mutex mutex;
  std::vector<int> order;
  std::vector<std::thread::id> threads;
  auto record = [&](int n) {
    std::lock_guard<std::mutex> lock(mutex);
    order.push_back(n);
    threads.push_back(std::this_thread::get_id());
  };
  teardown.Post([&, released] {
    released.wait();
    // Still running when the poster's Drain begins: Drain must wait for it.
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    record(1);
  });
  teardown.Post(nullptr);  // ignored
  teardown.Post([&] { record(2); });
  release.set_value();
  teardown.Drain();
  std::lock_guard<std::mutex> lock(mutex);
  EXPECT_EQ(order, (std::vector<int>{1, 2}));
  ASSERT_EQ(threads.size(), 2u);
  EXPECT_NE(threads[0], std::this_thread::get_id());
  EXPECT_EQ(threads[0], threads[1]);
}

TEST(StreamTeardown, DrainWithNothingPostedAndFromAJobReturns) {
  StreamTeardown teardown;
  teardown.Drain();
  bool inner = false;
  teardown.Post([&] {
    teardown.Drain();
    inner = true;
  });
  teardown.Drain();
  EXPECT_TRUE(inner);
}

TEST(StreamTeardown, ItsEndRunsWhatIsStillPending) {
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  int ran = 0;
  {
    StreamTeardown teardown;
    teardown.Post([released] { released.wait(); });
    for (int i = 0; i < 3; ++i) teardown.Post([&ran] { ++ran; });
    release.set_value();
  }
  EXPECT_EQ(ran, 3);
}

}  // namespace
}  // namespace qtx
