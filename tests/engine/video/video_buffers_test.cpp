// The camera frame ring between a producer and the encoder thread, picture buffers and the
// double buffer the mixer reads.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "engine/core/log_capture.h"
#include "engine/video/video_buffer.h"
#include "engine/video/video_frame_queue.h"

namespace qtx {
namespace {

// Records what the consumer thread was handed: the first two bytes of each frame.
class Consumer {
 public:
  explicit Consumer(VideoFrameQueue& q) : queue_(q) {}
  void Run() {
    thread_ = std::thread([this] {
      const bool stopped = queue_.ProcessFrames([this](VideoFrame& f) {
        std::lock_guard<std::mutex> lock(mutex_);
        seen_.push_back({f.Data()[0], f.Data()[1]});
        cv_.notify_all();
      });
      std::lock_guard<std::mutex> lock(mutex_);
      result_ = stopped ? 1 : 0;
      cv_.notify_all();
    });
  }
  bool WaitFor(size_t frames) {
    std::unique_lock<std::mutex> lock(mutex_);
    return cv_.wait_for(lock, std::chrono::seconds(20), [&] { return seen_.size() >= frames; });
  }
  // Stops the queue and answers what ProcessFrames returned.
  int StopAndJoin() {
    queue_.Stop();
    thread_.join();
    return result_;
  }
  std::vector<std::vector<uint8_t>> Seen() {
    std::lock_guard<std::mutex> lock(mutex_);
    return seen_;
  }

 private:
  VideoFrameQueue& queue_;
  std::thread thread_;
  std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<std::vector<uint8_t>> seen_;
  int result_ = -1;
};

TEST(VideoFrameQueue, FullRingDropsAndFreesAfterATake) {
  test::LogCapture log;
  VideoFrameQueue q(2, 2, VideoFrame::kI420, 4);  // slots of 6 bytes
  for (uint8_t i = 1; i <= 4; ++i) {
    const uint8_t f[6] = {i, i, i, i, i, i};
    q.FillFrame(f, 6);
  }
  EXPECT_EQ(log.Lines().size(), 1u);
  EXPECT_TRUE(log.Lines()[0].text.find(": No empty frames!") != std::string::npos);
  EXPECT_EQ(log.Lines()[0].level, 2);

  Consumer consumer(q);
  consumer.Run();
  // Once the second frame is being handled, the first one's slot is free again.
  ASSERT_TRUE(consumer.WaitFor(2));
  const uint8_t five[2] = {5, 6};  // shorter than a slot: only its first bytes change
  q.FillFrame(five, 2);
  ASSERT_TRUE(consumer.WaitFor(4));
  EXPECT_EQ(consumer.StopAndJoin(), 1);
  EXPECT_EQ(consumer.Seen(), (std::vector<std::vector<uint8_t>>{{1, 1}, {2, 2}, {3, 3}, {5, 6}}));
  EXPECT_EQ(log.Lines().size(), 1u) << "the fill after the take was accepted";
}

TEST(VideoFrameQueue, OversizedFramesAndRestarts) {
  test::LogCapture log;
  VideoFrameQueue q(2, 2, VideoFrame::kI420, 4);
  const uint8_t big[7] = {9, 9, 9, 9, 9, 9, 9};
  q.FillFrame(big, 7);
  q.FillFrame(nullptr, 6);
  ASSERT_EQ(log.Lines().size(), 2u);
  for (const auto& line : log.Lines()) EXPECT_NE(line.text.find(": dropping incompatible frame"), std::string::npos);

  // Stop while the consumer waits on an empty ring ends it; the queue runs again afterwards.
  for (uint8_t round = 1; round <= 2; ++round) {
    Consumer consumer(q);
    consumer.Run();
    const uint8_t f[6] = {round, 7, 0, 0, 0, 0};
    q.FillFrame(f, 6);
    ASSERT_TRUE(consumer.WaitFor(1));
    EXPECT_EQ(consumer.StopAndJoin(), 1);
    EXPECT_EQ(consumer.Seen(), (std::vector<std::vector<uint8_t>>{{round, 7}})) << "the dropped frames left no slot";
  }
  // A stop before any consumer runs is kept for the next run, which ends at once.
  q.Stop();
  EXPECT_TRUE(q.ProcessFrames([](VideoFrame&) { ADD_FAILURE() << "no frame queued"; }));
}

// Records what a buffer pushes.
class SinkDouble : public VideoSink, public BaseObject {
 public:
  int SendRawFrame(int w, int h, const uint8_t* d, int n) override {
    raw.assign(d, d + n);
    width = w;
    height = h;
    return 0;
  }
  int SendI420Frame(int w, int h, const uint8_t* y, const uint8_t* u, const uint8_t* v, int ys, int us,
                    int vs) override {
    width = w;
    height = h;
    offsets = {static_cast<int>(u - y), static_cast<int>(v - y), ys, us, vs};
    return 0;
  }
  int ResetSink(const CIFResolution&, int) override { return 0; }
  int Hold() override { return 0; }
  int Unhold() override { return 0; }
  int NotifyStarted() override { return 0; }
  int NotifyStopped() override { return 0; }
  std::vector<uint8_t> raw;
  std::vector<int> offsets;
  int width = 0, height = 0;
};

TEST(VideoBuffer, SizesPlanesAndPushes) {
  AutoPtr<VideoBuffer> odd(new VideoBuffer(3, 1));
  EXPECT_EQ(odd->Size(), 4);  // 3 x 1 x 3 / 2 in integer division

  // Planes with strides wider than the picture are packed row by row.
  const uint8_t y[] = {1, 2, 0, 0, 3, 4, 0, 0};  // 2x2, stride 4
  const uint8_t u[] = {5, 0, 0};
  const uint8_t v[] = {6, 0};
  AutoPtr<VideoBuffer> b(new VideoBuffer(2, 2, y, u, v, 4, 3, 2));
  ASSERT_EQ(b->Size(), 6);
  EXPECT_EQ(std::vector<uint8_t>(b->Data(), b->Data() + 6), (std::vector<uint8_t>{1, 2, 3, 4, 5, 6}));
  const uint8_t* where = b->Data();
  EXPECT_EQ(b->Resize(2, 2), 0);
  EXPECT_EQ(b->Data(), where) << "same size: the bytes stay";
  EXPECT_EQ(b->Data()[0], 1);

  // Height 1: only the Y row is copied; the size did not change, so the rest stays.
  const uint8_t row[] = {7, 8, 9, 10};
  EXPECT_EQ(b->SetPlanes(4, 1, row, u, v, 4, 2, 2), 0);
  ASSERT_EQ(b->Size(), 6);
  EXPECT_EQ(std::vector<uint8_t>(b->Data(), b->Data() + 6), (std::vector<uint8_t>{7, 8, 9, 10, 5, 6}));

  SinkDouble sink;
  EXPECT_EQ(b->SendI420FrameTo(sink), 0);
  EXPECT_EQ(sink.offsets, (std::vector<int>{4, 5, 4, 2, 2}));
  EXPECT_EQ(b->SendRawFrameTo(sink), 0);
  EXPECT_EQ(sink.raw.size(), 6u);

  const uint8_t bytes[] = {1, 2, 3};
  AutoPtr<VideoBuffer> raw(new VideoBuffer(10, 10, bytes, 3));
  EXPECT_EQ(raw->Size(), 3) << "raw bytes keep their own length";

  // Copying an empty buffer leaves no picture, which cannot be pushed.
  AutoPtr<VideoBuffer> empty(new VideoBuffer());
  EXPECT_EQ(b->CopyFrom(*empty), 0);
  EXPECT_EQ(b->Size(), 0);
  EXPECT_EQ(b->Data(), nullptr);
  EXPECT_EQ(b->SendRawFrameTo(sink), -2);
  EXPECT_EQ(b->SendI420FrameTo(sink), -2);
  EXPECT_EQ(b->CopyFrom(*raw), 0);
  EXPECT_EQ(b->Size(), 3);
  EXPECT_EQ(b->Data()[2], 3);
}

TEST(VideoDoubleBuffer, SwapsOnlyAfterAWrite) {
  AutoPtr<VideoDoubleBuffer> d(new VideoDoubleBuffer());
  VideoBuffer* first = d->GetFront();
  d->Swap();
  EXPECT_EQ(d->GetFront(), first) << "no write, no flip";
  const uint8_t bytes[] = {4, 5, 6};
  d->SetData(1, 2, bytes, 3);
  EXPECT_EQ(d->GetFront(), first) << "the write went to the back";
  d->Swap();
  VideoBuffer* written = d->GetFront();
  EXPECT_NE(written, first);
  EXPECT_EQ(written->Size(), 3);
  EXPECT_EQ(written->Data()[0], 4);
  d->Resize(4, 4);
  d->Swap();
  EXPECT_EQ(d->GetFront(), written) << "a resize alone is no write";
  AutoPtr<VideoBuffer> other(new VideoBuffer(2, 2));
  d->CopyFrom(*other);
  d->Swap();
  EXPECT_EQ(d->GetFront(), first);
  EXPECT_EQ(first->Size(), 6);
}

}  // namespace
}  // namespace qtx
