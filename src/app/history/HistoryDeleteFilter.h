// CHistoryDeleteFilter: deletes the history rows of an account, a contact or a time
// interval at once, then asks the history service to refresh the lists of the group mode
// given. Used by the account's and the contact's "deleteHistory" and by the history
// service's purge and trim; each use makes a new one. Application thread only.
#pragma once

#include <cstdint>
#include <string>

#include "app/framework/LocalTime.h"
#include "app/framework/Property.h"
#include "app/framework/RefCount.h"

class CHistoryService;

namespace XHistory {
class Filter;
}

class CHistoryDeleteFilter : public TRefCount {
 public:
  // Criterion kinds of AddCriterion.
  enum Criterion : int32_t {
    eAccountEvents = 1,  // the account rows of the account ident (of every account when empty)
    eContact = 2,        // every row of the contact identifier (nothing when empty)
  };

  // An empty name is replaced by a generated one; it names the filter in the log.
  CHistoryDeleteFilter(CHistoryService& service, const std::u16string& name);
  ~CHistoryDeleteFilter() override;
  CHistoryDeleteFilter(const CHistoryDeleteFilter&) = delete;
  CHistoryDeleteFilter& operator=(const CHistoryDeleteFilter&) = delete;

  // False for another kind, a setter that failed, or no store.
  bool AddCriterion(int32_t kind, const std::u16string& text);
  // Rows at or after from and strictly before till; false for a special time.
  bool AddTimeInterval(const ptime& from, const ptime& till);
  // Deletes before it returns (count and keepNewest as the store filter takes them); a
  // non-zero group mode then has its lists refreshed. False when the filter is busy or absent.
  bool Delete(int32_t groupMode, int32_t count, bool keepNewest);
  const std::u16string& GetName() const { return name_.GetValue(); }

 private:
  CPropertyIdent name_;
  XHistory::Filter* filter_ = nullptr;  // counted; null without a store
  CHistoryService& service_;
};
