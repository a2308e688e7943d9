// Test doubles for the audio engine tests: a tone source, a collecting sink, a counting
// command, a frame FIFO between two chains and a log capture.
#pragma once

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine/audio/audio_buffer.h"
#include "engine/audio/audio_format.h"
#include "engine/audio/audio_interfaces.h"
#include "engine/core/api_types.h"
#include "engine/core/appl_event_queue.h"
#include "engine/core/callback_table.h"
#include "utils/base/logger.h"

namespace audio_test {

using namespace qtx::audio;
using qtx::AutoPtr;

// Polls done() until it holds or timeout passes; its last answer. The audio threads run at
// real-time pace, but a loaded machine may hold them off for a while: tests wait for the
// frames they need instead of sleeping a fixed time.
template <class Done>
bool WaitUntil(Done done, std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) return done();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

// A sine tone at `freq` Hz in `format` (every channel the same); counts reads.
class ToneSource : public BaseSource {
 public:
  ToneSource(const Format& f, double freq, double amplitude) : format_(f), freq_(freq), amp_(amplitude) {}
  int IsFormatSupported(const Format& f) override { return f.Matches(format_) ? 0 : -2; }
  int GetFormat(Format& out) override {
    out = format_;
    return 0;
  }
  int Read(Buffer* b) override {
    ++reads;
    if (fail) return -2;
    auto* d = static_cast<int16_t*>(b->GetData());
    if (d == nullptr) return -2;
    const Format& f = *b->GetFormat();
    for (int i = 0; i < f.frameSamples; ++i, ++n_) {
      const auto v = static_cast<int16_t>(std::lround(amp_ * std::sin(2 * M_PI * freq_ * n_ / f.sampleRate)));
      for (int c = 0; c < f.channels; ++c) d[i * f.channels + c] = v;
    }
    return 0;
  }
  std::atomic<int> reads{0};
  std::atomic<bool> fail{false};

 private:
  Format format_;
  double freq_;
  double amp_;
  int64_t n_ = 0;
};

// Delivers a fixed sample value per frame, or fails after `frames` reads (<0: never).
class ConstSource : public BaseSource {
 public:
  ConstSource(const Format& f, int16_t value, int frames = -1) : format_(f), value_(value), left_(frames) {}
  int IsFormatSupported(const Format& f) override { return f.Matches(format_) ? 0 : -2; }
  int GetFormat(Format& out) override {
    if (noFormat) return -2;
    out = format_;
    return 0;
  }
  int Read(Buffer* b) override {
    if (left_ == 0) return -2;
    if (left_ > 0) --left_;
    auto* d = static_cast<int16_t*>(b->GetData());
    const int n = BufferFrameBytes(b) / 2;
    for (int i = 0; i < n; ++i) d[i] = value_;
    return 0;
  }
  bool noFormat = false;

 private:
  Format format_;
  int16_t value_;
  int left_;
};

// Collects every written PCM16 sample; thread-safe for a writer and a reader.
class CollectSink : public BaseSink {
 public:
  explicit CollectSink(const Format& f, int result = 0) : format_(f), result_(result) {}
  int IsFormatSupported(const Format& f) override { return f.Matches(format_) ? 0 : -2; }
  int GetFormat(Format& out) override {
    out = format_;
    return 0;
  }
  int Write(Buffer* b) override {
    std::lock_guard<std::mutex> l(m_);
    ++writes;
    lastDelay = b->GetDelay();
    const auto* s = static_cast<const int16_t*>(b->GetConstData());
    const int n = BufferFrameBytes(b) / 2;
    if (s != nullptr) samples_.insert(samples_.end(), s, s + n);
    return result_;
  }
  std::vector<int16_t> Samples() {
    std::lock_guard<std::mutex> l(m_);
    return samples_;
  }
  std::atomic<int> writes{0};
  std::atomic<int> lastDelay{0};

 private:
  std::mutex m_;
  Format format_;
  int result_;
  std::vector<int16_t> samples_;
};

// Takes every frame and keeps nothing (benchmarks).
class NullSink : public BaseSink {
 public:
  explicit NullSink(const Format& f) : format_(f) {}
  int IsFormatSupported(const Format& f) override { return f.Matches(format_) ? 0 : -2; }
  int GetFormat(Format& out) override {
    out = format_;
    return 0;
  }
  int Write(Buffer*) override { return 0; }

 private:
  Format format_;
};

// A frame FIFO standing in for the network between two parties' chains.
class FrameFifo : public BaseSink {
 public:
  explicit FrameFifo(const Format& f) : format_(f) {}
  int IsFormatSupported(const Format& f) override { return f.Matches(format_) ? 0 : -2; }
  int GetFormat(Format& out) override {
    out = format_;
    return 0;
  }
  int Write(Buffer* b) override {
    std::lock_guard<std::mutex> l(m_);
    const auto* s = static_cast<const int16_t*>(b->GetConstData());
    q_.insert(q_.end(), s, s + BufferFrameBytes(b) / 2);
    while (q_.size() > 48000) q_.pop_front();
    return 0;
  }
  // The receiving side's Source face.
  class Out : public BaseSource {
   public:
    explicit Out(FrameFifo* f) : f_(f) {}
    int IsFormatSupported(const Format& fm) override { return fm.Matches(f_->format_) ? 0 : -2; }
    int GetFormat(Format& out) override {
      out = f_->format_;
      return 0;
    }
    int Read(Buffer* b) override {
      std::lock_guard<std::mutex> l(f_->m_);
      const size_t n = static_cast<size_t>(BufferFrameBytes(b) / 2);
      if (f_->q_.size() < n) return -2;
      auto* d = static_cast<int16_t*>(b->GetData());
      for (size_t i = 0; i < n; ++i) {
        d[i] = f_->q_.front();
        f_->q_.pop_front();
      }
      return 0;
    }

   private:
    AutoPtr<FrameFifo> f_;
  };

 private:
  std::mutex m_;
  Format format_;
  std::deque<int16_t> q_;
};

// Counts the four operations of a command.
class CountingCommand : public virtual Command, public qtx::BaseObject {
 public:
  explicit CountingCommand(bool lock = true, std::vector<int>* order = nullptr, int tag = 0)
      : lock_(lock), order_(order), tag_(tag) {}
  void Execute() override {
    ++executed;
    if (order_ != nullptr) order_->push_back(tag_);
  }
  void Cancel() override { ++cancelled; }
  void Final() override { ++finalised; }
  bool NeedsLock() override { return lock_; }
  std::atomic<int> executed{0};
  std::atomic<int> cancelled{0};
  std::atomic<int> finalised{0};

 private:
  bool lock_;
  std::vector<int>* order_;
  int tag_;
};

// Captures log lines while alive (install before starting threads).
class LogCapture {
 public:
  LogCapture() {
    qtx::utils::logger::SetLogHandler([this](qtx::utils::logger::Level, const char*, const char*, int,
                                             const char* text) {
      std::lock_guard<std::mutex> l(m_);
      lines_.emplace_back(text);
    });
  }
  ~LogCapture() { qtx::utils::logger::SetLogHandler({}); }
  bool Contains(const std::string& part) {
    std::lock_guard<std::mutex> l(m_);
    for (auto& s : lines_)
      if (s.find(part) != std::string::npos) return true;
    return false;
  }
  void Clear() {
    std::lock_guard<std::mutex> l(m_);
    lines_.clear();
  }
  // Index of the first line at or after `from` containing `part`; -1 when none.
  int Find(const std::string& part, int from = 0) {
    std::lock_guard<std::mutex> l(m_);
    for (size_t i = from < 0 ? 0 : static_cast<size_t>(from); i < lines_.size(); ++i)
      if (lines_[i].find(part) != std::string::npos) return static_cast<int>(i);
    return -1;
  }
  int Count(const std::string& part) {
    std::lock_guard<std::mutex> l(m_);
    int n = 0;
    for (auto& s : lines_) n += s.find(part) != std::string::npos ? 1 : 0;
    return n;
  }

 private:
  std::mutex m_;
  std::vector<std::string> lines_;
};

// The event queue's callback table for one scope: every slot a no-op except the given ones.
// Events still queued are delivered before it goes, so none reaches a later test's table.
class CallbackTableScope {
 public:
  CallbackTableScope(std::initializer_list<std::pair<int, qtx_slot>> slots)
      : table_(qtx::kCallbackTableSlots, qtx::DefaultCallback()) {
    for (const auto& [slot, fn] : slots) table_[slot] = fn;
    qtx::ApplEventQueue::GetInstance().SetCallbackTable(table_.data());
  }
  ~CallbackTableScope() {
    qtx::ApplEventQueue::GetInstance().Poll();
    qtx::ApplEventQueue::GetInstance().SetCallbackTable(nullptr);
  }
  CallbackTableScope(const CallbackTableScope&) = delete;
  CallbackTableScope& operator=(const CallbackTableScope&) = delete;

 private:
  std::vector<qtx_slot> table_;
};

inline void FillFrame(Buffer* b, std::initializer_list<int16_t> values) {
  auto* d = static_cast<int16_t*>(b->GetData());
  int i = 0;
  for (int16_t v : values) d[i++] = v;
}

}  // namespace audio_test
