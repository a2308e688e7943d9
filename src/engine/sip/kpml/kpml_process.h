// Digit collection of one KPML subscription (RFC 4730): the keys of the call, the patterns
// of the subscriber's request, the settle delay and the inter-digit timer, and the reports
// to a KpmlHandler. Times are milliseconds of the steady clock, given by the caller, so the
// owner (the KPML notifier) drives it from its timer. No locks: the owner serialises calls;
// listener calls are made from inside Poll on the caller's thread.
#pragma once

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "engine/sip/kpml/kpml_dregex.h"

namespace qtx {

class KpmlHandler {
 public:
  virtual ~KpmlHandler() = default;
  // The digits one pattern matched and that pattern's tag; the flag is always false here.
  virtual void OnMatch(const char* digits, const char* tag, bool flag) = 0;
  // The inter-digit timer ran out; tag is the request's tag, null when it has none.
  virtual void OnTimeout(const char* tag) = 0;
};

class KpmlProcess {
 public:
  static constexpr int64_t kSettleDelay = 733;  // keys younger than this take no part yet
  static constexpr char kBackspace = 8;
  static constexpr char kLongMarker = 'L';      // precedes a long-pressed key in the buffer
  static constexpr int64_t kNothingDue = std::numeric_limits<int64_t>::max();

  KpmlProcess(int mode, const std::string& enterKey, int64_t interDigitTimer, int64_t extraDigitTimer,
              int64_t criticalDigitTimer, int64_t longPressThreshold, bool flag);
  virtual ~KpmlProcess();

  // Refuses the pattern (false) when either digit map does not translate or compile;
  // preOk and expressionOk say which.
  bool AddPattern(const char* pre, const char* expression, const char* tag, bool* preOk, bool* expressionOk);
  void SetHandler(KpmlHandler* handler) { handler_ = handler; }
  void SetLastKeyTime(int64_t nowMs) { lastKeyTime_ = nowMs; }

  void KeyDown(char key, bool immediate, int64_t nowMs);
  void KeyUp(char key, int64_t nowMs);
  void AddDigit(char key, bool longPress, int64_t nowMs);
  void ClearDigits() { buffer_.clear(); }
  // Reports a timeout and the longest match, if any.
  void Poll(int64_t nowMs);
  // The earliest time at which Poll has something to do: the inter-digit timeout, or a key
  // settling that the last Poll saw unsettled (at once after a match: the keys left may
  // match again). kNothingDue when neither; a new key can only bring it sooner.
  int64_t NextDueMs() const;

  int GetMode() const { return mode_; }
  const std::string& GetEnterKey() const { return enterKey_; }
  const std::string& GetRequestTag() const { return requestTag_; }
  int64_t GetInterDigitTimer() const { return interDigitTimer_; }
  int64_t GetExtraDigitTimer() const { return extraDigitTimer_; }
  int64_t GetCriticalDigitTimer() const { return criticalDigitTimer_; }
  int64_t GetSettleDelay() const { return settleDelay_; }
  bool GetFlag() const { return flag_; }
  // The keys waiting in the buffer, "L" markers included.
  std::string GetBufferedKeys() const;

 private:
  struct Entry {
    char key;
    int64_t time;
  };
  struct Pattern {
    regex::KpmlDregex pre;
    regex::KpmlDregex expression;
    std::string tag;
  };

  int mode_;                 // the request's persist mode, kept for the owner
  std::string enterKey_;     // kept for the owner
  std::vector<Entry> buffer_;
  int64_t settleDelay_ = kSettleDelay;
  int64_t interDigitTimer_;
  int64_t extraDigitTimer_;
  int64_t criticalDigitTimer_;
  int64_t longPressThreshold_;  // <= 0: no long presses
  bool flag_;
  std::vector<Pattern> patterns_;  // in the order added
  char pendingKey_ = 0;
  int64_t keyDownTime_ = 0;
  int64_t lastKeyTime_ = 0;        // 0: none
  KpmlHandler* handler_ = nullptr;  // not owned
  std::string requestTag_;         // the first non-empty pattern tag
  bool timeoutReported_ = false;
  static constexpr int64_t kNeverPolled = std::numeric_limits<int64_t>::min();
  int64_t polledAt_ = kNeverPolled;  // the last Poll's time; kNeverPolled after a match
};

}  // namespace qtx
