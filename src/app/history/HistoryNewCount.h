// CHistoryNewCount: the count of an owner's new history entries (-1 until counted), which
// the owner keeps up through these four operations; accounts and contacts hold one, and the
// count filter reads and sets it. The owner is counted through its own TRefCount base (the
// count filter holds it that way). Application thread only.
#pragma once

#include <cstdint>

namespace XHistory {
class Filter;
}

class CHistoryNewCount {
 public:
  explicit CHistoryNewCount(int32_t count = -1) : historyNewCount_(count) {}
  virtual ~CHistoryNewCount() = default;

  // From -1: 1, then a recount; else one more.
  virtual void IncrementNewCount() = 0;
  virtual void DecrementNewCount() = 0;
  // A fresh store filter (one reference for the caller) selecting the owner's rows of status
  // NEW; null without a history store.
  virtual XHistory::Filter* CreateNewCountFilter() = 0;
  // True when the count changed.
  virtual bool SetNewCount(int32_t count) = 0;

  int32_t GetHistoryNewCount() const { return historyNewCount_; }

 protected:
  int32_t historyNewCount_;
};
