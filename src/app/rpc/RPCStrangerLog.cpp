// The bound on the log lines of connections that have not authenticated.
#include "app/rpc/RPCStrangerLog.h"

#include "app/framework/APIProviderManager.h"
#include "app/framework/AppLog.h"

namespace {
constexpr const char* kSource = "RPCStrangerLog";
}

CRPCStrangerLog::CRPCStrangerLog(Now now, Schedule schedule) : now_(std::move(now)), schedule_(std::move(schedule)) {}

CRPCStrangerLog& CRPCStrangerLog::Get() {
  // Never destroyed: a connection may end, and a flush run, after exit began.
  static CRPCStrangerLog& log = *new CRPCStrangerLog(Clock::now, [](std::chrono::milliseconds delay) {
    CAPIProviderManager::GetInstance().GetScheduler().AddEventIn([] { CRPCStrangerLog::Get().Flush(); }, delay, 0,
                                                                 u"RPC strangers' log lines");
  });
  return log;
}

bool CRPCStrangerLog::Write(Kind kind, const char* file, int line, int level, const std::u16string& text) {
  std::chrono::milliseconds flushIn{-1};
  bool written = false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    const Clock::time_point now = now_();
    if (inMinute_ && now - minuteStart_ >= kMinute) EndMinute();
    if (!inMinute_) {
      inMinute_ = true;
      minuteStart_ = now;
    }
    if (written_ < kLinesPerMinute) {
      ++written_;
      written = true;
      LogApp(file, line, level, text);  // under the lock: the minute's summary never comes before its lines
    } else {
      // The minute's first held line asks for its summary; rounded up, so that the flush
      // finds the minute over.
      if (held_++ == 0)
        flushIn =
            std::chrono::ceil<std::chrono::milliseconds>(minuteStart_ + kMinute - now) + std::chrono::milliseconds(1);
      if (kind == Kind::kOpened) ++opened_;
      if (kind == Kind::kRefused) ++refused_;
    }
  }
  if (flushIn.count() >= 0 && schedule_) schedule_(flushIn);
  return written;
}

void CRPCStrangerLog::Flush() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (inMinute_ && now_() - minuteStart_ >= kMinute) EndMinute();
}

void CRPCStrangerLog::WriteHeld() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (inMinute_) EndMinute();
}

void CRPCStrangerLog::Reset() {
  std::lock_guard<std::mutex> lock(mutex_);
  inMinute_ = false;
  written_ = held_ = opened_ = refused_ = 0;
}

void CRPCStrangerLog::EndMinute() {
  if (held_ > 0) {
    // A stop ends the minute early: its count covers only the seconds since the minute began
    // (rounded up), and the line says so rather than claim a whole minute.
    const Clock::duration covered = now_() - minuteStart_;
    const std::u16string span = covered >= kMinute
                                    ? std::u16string(u"in the last minute")
                                    : Concat(u"in the ", std::chrono::ceil<std::chrono::seconds>(covered).count(),
                                             u" s before the server stopped");
    LogApp(kSource, __LINE__, eLogLevelInfo,
           Concat(u"RPC API server - Connections that had not authenticated, not written one by one ", span, u": ",
                  opened_, u" opened, ", refused_, u" refused or closed for room."));
  }
  inMinute_ = false;
  written_ = held_ = opened_ = refused_ = 0;
}
