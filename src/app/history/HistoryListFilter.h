// IHistoryListFilter: what the history service needs of the history lists the user
// interface shows (the history filter objects, made in the library above): their group
// mode, a repeat of their search, and the common details of the rows they list. The
// service keeps them, counted, from "addFilter" until "removeFilter". Application thread.
#pragma once

#include <cstdint>
#include <functional>
#include <map>

#include "app/framework/RefCount.h"

class CHistoryDetailCommon;

// The collected common details, one reference each, ordered by object identity.
using HistoryCommonSet = std::map<CHistoryDetailCommon*, TRefCountPtr<CHistoryDetailCommon>>;

class IHistoryListFilter {
 public:
  virtual TRefCount& GetListCount() = 0;
  // The group mode of the last search started, 0 before.
  virtual int32_t GetListGroupMode() const = 0;
  // Repeats the last search; false when none was started or the store refused.
  virtual bool Refresh() = 0;
  // Adds to commons the common details of the listed rows whose contact select accepts,
  // and registers a new item of each such row with its common so that the next contact
  // change reaches the user interface.
  virtual void CollectDetailCommons(const std::function<bool(CHistoryDetailCommon&)>& select,
                                    HistoryCommonSet& commons) = 0;
  // The history service is going: the filter reaches nothing of it any more.
  virtual void ForgetService() = 0;

 protected:
  ~IHistoryListFilter() = default;
};
