// Small helpers the MSRP engine tests share: log lines that contain a text, waiting on a
// condition with a generous deadline, and letting the timer queue run every task already due
// (a call's clean-up posts its removal there; the manager it names must outlive those tasks).
#pragma once

#include <chrono>
#include <functional>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>

#include "engine/core/hook_log_capture.h"
#include "utils/base/timer_queue.h"
#include "utils/base/timer_queue_drain.h"

namespace qtx::msrptest {

inline int CountLogged(const hooktest::LogCapture& log, const std::string& part) {
  int n = 0;
  for (const auto& line : log.Lines()) n += line.text.find(part) != std::string::npos;
  return n;
}

inline bool Logged(const hooktest::LogCapture& log, const std::string& part) { return CountLogged(log, part) > 0; }

// Polls until done() or the deadline; true when done.
inline bool WaitFor(const std::function<bool()>& done, int seconds = 30) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (std::chrono::steady_clock::now() < end) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return done();
}

// The arguments of a recorded callback as one text, "|" between them; a null text is "(null)".
inline void PutArg(std::ostringstream& out, const char* value) { out << (value == nullptr ? "(null)" : value); }
template <typename T>
void PutArg(std::ostringstream& out, const T& value) {
  out << value;
}
template <typename... A>
std::string Join(const A&... args) {
  std::ostringstream out;
  const char* separator = "";
  ((out << separator, PutArg(out, args), separator = "|"), ...);
  return out.str();
}

inline bool DrainTimerQueue(int seconds = 30) { return utils::test::DrainTimerQueue(std::chrono::seconds(seconds)); }

}  // namespace qtx::msrptest
