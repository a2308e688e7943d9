// CHistoryNewCount: the count of an owner's new history entries (-1 until counted), which
// the owner keeps up through these four operations. Accounts hold one; the history issue
// adds the store filter that a recount runs. Application thread only.
#pragma once

#include <cstdint>

class CHistoryNewCount {
 public:
  explicit CHistoryNewCount(int32_t count = -1) : historyNewCount_(count) {}
  virtual ~CHistoryNewCount() = default;

  virtual void Increment() = 0;
  virtual void Decrement() = 0;
  // True when the count changed.
  virtual bool SetCount(int32_t count) = 0;

  int32_t GetHistoryNewCount() const { return historyNewCount_; }

 protected:
  int32_t historyNewCount_;
};
