// CRPCStrangerLog: the bound on what the JSON-RPC server's connections write to the log before
// they authenticate, all of them together. One connection writes little (its opening and
// closing lines, or the limits' warning when it is closed for room), but a stranger may open
// connection after connection as fast as loopback allows, and each line would then push the
// owner's lines a little further towards the end of the log. The first kLinesPerMinute such
// lines of a minute are written as they come; the rest are only counted, and once the minute
// is over (or the server stops first) one line tells how many connections opened and how many
// were refused or closed for room meanwhile; the line of a minute the stop cut short says how
// many seconds it covers. Any thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

class CRPCStrangerLog {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr uint64_t kLinesPerMinute = 20;
  static constexpr Clock::duration kMinute = std::chrono::minutes(1);

  enum class Kind {
    kOpened,   // a connection's opening line
    kClosed,   // its closing line, with what it was refused
    kRefused,  // the limits' warning: closed or refused for room
  };

  // now reads the clock; schedule asks for Flush to run after the delay (a minute's held
  // lines are counted in a line even when no further connection comes).
  using Now = std::function<Clock::time_point()>;
  using Schedule = std::function<void(std::chrono::milliseconds delay)>;
  CRPCStrangerLog(Now now, Schedule schedule);

  // The process's bound: the steady clock, flushes on the application thread's scheduler.
  static CRPCStrangerLog& Get();

  // Writes the line unless the minute's lines are spent (then it is counted); true when written.
  bool Write(Kind kind, const char* file, int line, int level, const std::u16string& text);
  // Writes the count of the lines held back, once their minute is over.
  void Flush();
  // Writes the count of the lines held back now, the minute over or not (the server stops:
  // no flush would come).
  void WriteHeld();
  // A fresh minute with nothing held (tests: each starts with the minute's lines to spend).
  void Reset();

 private:
  // mutex_ held: the summary of the minute, when it held lines back; the next line starts a
  // new minute.
  void EndMinute();

  Now now_;
  Schedule schedule_;
  std::mutex mutex_;
  bool inMinute_ = false;
  Clock::time_point minuteStart_;
  uint64_t written_ = 0;  // lines of this minute written
  uint64_t held_ = 0;     // lines of this minute held back, of every kind
  uint64_t opened_ = 0;   // held back: connections opened
  uint64_t refused_ = 0;  // held back: connections refused or closed for room
};
