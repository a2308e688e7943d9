// A context for the service-layer rows: it records log lines and queues deferred calls,
// which the test runs as its application thread with RunDeferred; a call with a delay is due
// only once it has passed.
#pragma once

#include <algorithm>
#include <chrono>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "xservice/common/XCommon.h"

class TestContext : public XCommon::Context {
 public:
  struct Line {
    char level;  // 'E', 'W', 'I', 'D'
    std::string text;
  };

  int64_t AddRef() override { return ++refs; }
  int64_t Release() override { return --refs; }
  // A national number of digits (blanks aside) with a leading 0 becomes "+44" and the rest;
  // anything else stays as it is.
  uint32_t NormalizeNumber(const char16_t* number, uint32_t count, char16_t* buffer, uint32_t capacity) override {
    std::u16string in(number, count);
    std::u16string digits;
    for (char16_t c : in) {
      if (c != u' ') digits += c;
    }
    if (!digits.empty() && digits[0] == u'0') in = digits;
    count = static_cast<uint32_t>(in.size());
    bool national = count > 1 && in[0] == u'0' &&
                    std::all_of(in.begin(), in.end(), [](char16_t c) { return c >= u'0' && c <= u'9'; });
    std::u16string out = national ? u"+44" + in.substr(1) : in;
    if (out.size() > capacity) return 0;
    std::copy(out.begin(), out.end(), buffer);
    return static_cast<uint32_t>(out.size());
  }
  uint32_t GetRegionCode(char16_t* buffer, uint32_t capacity) override {
    uint32_t n = std::min<uint32_t>(2, capacity);
    std::copy(u"US", u"US" + n, buffer);
    buffer[n] = 0;
    return 2;
  }
  uint64_t NewDeferredGroup() override {
    std::lock_guard<std::mutex> lock(mutex_);
    return ++group_;
  }
  void DeferCall(uint64_t group, void (*function)(void*), void* data, uint32_t delayMs) override {
    std::lock_guard<std::mutex> lock(mutex_);
    calls_.push_back(Call{group, function, data, std::chrono::steady_clock::now() + std::chrono::milliseconds(delayMs)});
  }
  void CancelDeferred(uint64_t group) override {
    std::lock_guard<std::mutex> lock(mutex_);
    calls_.erase(std::remove_if(calls_.begin(), calls_.end(), [&](const Call& c) { return c.group == group; }),
                 calls_.end());
  }
  void LogInfo(const char*, int, const char* text) override { Add('I', text); }
  void LogWarning(const char*, int, const char* text) override { Add('W', text); }
  void LogError(const char*, int, const char* text) override { Add('E', text); }
  void LogDebug(const char*, int, const char* text) override { Add('D', text); }

  // Runs the queued deferred calls that are due, and those they post, in order; answers how
  // many ran.
  int RunDeferred() {
    int ran = 0;
    while (RunOne()) ++ran;
    return ran;
  }
  // Runs the first queued deferred call that is due; false when there is none.
  bool RunOne() {
    Call call;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      const auto now = std::chrono::steady_clock::now();
      auto due = std::find_if(calls_.begin(), calls_.end(), [&](const Call& c) { return c.due <= now; });
      if (due == calls_.end()) return false;
      call = *due;
      calls_.erase(due);
    }
    call.function(call.data);
    return true;
  }
  // Waits (bounded) until at least n deferred calls are queued and due.
  bool WaitForCalls(size_t n) {
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    for (;;) {
      {
        std::lock_guard<std::mutex> lock(mutex_);
        const auto now = std::chrono::steady_clock::now();
        if (static_cast<size_t>(std::count_if(calls_.begin(), calls_.end(), [&](const Call& c) {
              return c.due <= now;
            })) >= n)
          return true;
      }
      if (std::chrono::steady_clock::now() > end) return false;
      std::this_thread::yield();
    }
  }
  // Runs the deferred calls as they come, as an application thread would, until done holds
  // (bounded): a store's first search is reported after the report of its open, say.
  bool RunDeferredUntil(const std::function<bool()>& done) {
    for (int i = 0; i < 1000 && !done(); ++i) {
      if (!WaitForCalls(1)) break;
      RunDeferred();
    }
    return done();
  }
  std::vector<Line> Lines() {
    std::lock_guard<std::mutex> lock(mutex_);
    return lines_;
  }
  bool Logged(char level, const std::string& text) {
    for (const Line& l : Lines()) {
      if (l.level == level && l.text == text) return true;
    }
    return false;
  }

  int64_t refs = 0;

 private:
  struct Call {
    uint64_t group;
    void (*function)(void*);
    void* data;
    std::chrono::steady_clock::time_point due;
  };
  void Add(char level, const char* text) {
    std::lock_guard<std::mutex> lock(mutex_);
    lines_.push_back(Line{level, text});
  }
  std::mutex mutex_;
  uint64_t group_ = 0;
  std::deque<Call> calls_;
  std::vector<Line> lines_;
};

// Installs a TestContext for one test and removes it afterwards.
struct InstalledContext {
  InstalledContext() { XCommon::Initialize(&context); }
  ~InstalledContext() { XCommon::Uninitialize(&context); }
  TestContext context;
};
