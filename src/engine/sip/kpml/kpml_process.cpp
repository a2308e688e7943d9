// KPML digit collection; see kpml_process.h.
#include "engine/sip/kpml/kpml_process.h"

#include <algorithm>

namespace qtx {
namespace {

char Upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

}  // namespace

KpmlProcess::KpmlProcess(int mode, const std::string& enterKey, int64_t interDigitTimer, int64_t extraDigitTimer,
                         int64_t criticalDigitTimer, int64_t longPressThreshold, bool flag)
    : mode_(mode),
      enterKey_(enterKey),
      interDigitTimer_(interDigitTimer),
      extraDigitTimer_(extraDigitTimer),
      criticalDigitTimer_(criticalDigitTimer),
      longPressThreshold_(longPressThreshold),
      flag_(flag) {}

KpmlProcess::~KpmlProcess() = default;

bool KpmlProcess::AddPattern(const char* pre, const char* expression, const char* tag, bool* preOk,
                             bool* expressionOk) {
  Pattern pattern{regex::KpmlDregex(pre != nullptr ? pre : ""), regex::KpmlDregex(expression), tag != nullptr ? tag : ""};
  const bool preGood = pre == nullptr || *pre == '\0' || pattern.pre.IsCompiled();
  const bool expressionGood = pattern.expression.IsCompiled();
  if (preOk != nullptr) *preOk = preGood;
  if (expressionOk != nullptr) *expressionOk = expressionGood;
  if (!preGood || !expressionGood) return false;
  if (requestTag_.empty()) requestTag_ = pattern.tag;
  patterns_.push_back(std::move(pattern));
  return true;
}

void KpmlProcess::AddDigit(char key, bool longPress, int64_t nowMs) {
  lastKeyTime_ = nowMs;
  if (key == kBackspace) {
    if (buffer_.empty()) return;
    buffer_.pop_back();
    if (!buffer_.empty() && buffer_.back().key == kLongMarker) buffer_.pop_back();
    return;
  }
  if (longPress) buffer_.push_back({kLongMarker, nowMs});
  buffer_.push_back({Upper(key), nowMs});
}

void KpmlProcess::KeyUp(char key, int64_t nowMs) {
  if (pendingKey_ == 0 || Upper(key) != pendingKey_) return;
  const bool longPress = longPressThreshold_ > 0 && nowMs - keyDownTime_ > longPressThreshold_;
  AddDigit(pendingKey_, longPress, nowMs);
  pendingKey_ = 0;
}

void KpmlProcess::KeyDown(char key, bool immediate, int64_t nowMs) {
  if (pendingKey_ != 0) KeyUp(pendingKey_, nowMs);
  if (immediate) {
    AddDigit(Upper(key), false, nowMs);
    return;
  }
  pendingKey_ = Upper(key);
  keyDownTime_ = nowMs;
}

std::string KpmlProcess::GetBufferedKeys() const {
  std::string keys;
  for (const auto& entry : buffer_) keys += entry.key;
  return keys;
}

int64_t KpmlProcess::NextDueMs() const {
  int64_t due = kNothingDue;
  // The same conditions as Poll's, each at the first millisecond it holds.
  if (buffer_.empty() && !timeoutReported_ && lastKeyTime_ > 0 && interDigitTimer_ > 0) {
    due = lastKeyTime_ + interDigitTimer_ + 1;
  }
  if (patterns_.empty()) return due;
  for (const auto& entry : buffer_) {
    const int64_t settled = entry.time + settleDelay_ + 1;
    if (settled > polledAt_) return std::min(due, settled);  // entries are in time order
  }
  return due;
}

void KpmlProcess::Poll(int64_t nowMs) {
  polledAt_ = nowMs;
  if (buffer_.empty() && !timeoutReported_ && lastKeyTime_ > 0 && interDigitTimer_ > 0 &&
      lastKeyTime_ + interDigitTimer_ < nowMs) {
    if (handler_ != nullptr) {
      handler_->OnTimeout(requestTag_.empty() ? nullptr : requestTag_.c_str());
      timeoutReported_ = true;
    }
    lastKeyTime_ = 0;  // once per silence
  }
  if (patterns_.empty()) return;

  std::string digits;
  for (const auto& entry : buffer_) {
    if (entry.time >= nowMs - settleDelay_) break;  // entries are in time order
    digits += entry.key;
  }
  if (digits.empty()) return;

  const Pattern* winner = nullptr;
  int bestStart = 0;
  int bestEnd = 0;
  for (const auto& pattern : patterns_) {
    int start = 0;
    int end = 0;
    // An empty hit ("x." before a "#") reports nothing and would repeat on every poll.
    if (!pattern.expression.Search(digits.c_str(), &start, &end) || end == start) continue;
    if (winner == nullptr || end - start > bestEnd - bestStart) {
      winner = &pattern;
      bestStart = start;
      bestEnd = end;
    }
  }
  if (winner == nullptr) return;
  const std::string matched = digits.substr(static_cast<size_t>(bestStart), static_cast<size_t>(bestEnd - bestStart));
  // Unmatched keys before the match go too: they can never be part of a later one.
  buffer_.erase(buffer_.begin(), buffer_.begin() + bestEnd);
  if (handler_ != nullptr) {
    handler_->OnMatch(matched.c_str(), winner->tag.c_str(), false);
    timeoutReported_ = false;
  }
  polledAt_ = kNeverPolled;
}

}  // namespace qtx
