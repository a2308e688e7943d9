// CHistoryCountFilter: one recount or one status change of the new history rows of an
// account or a contact (a CHistoryNewCount). The owner makes one per operation, starts it
// and drops its reference; a recount's search keeps it alive until the store reports the
// end. Application thread only.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include "app/history/HistoryHandlerHelper.h"

class CHistoryNewCount;
class CHistoryService;

class CHistoryCountFilter : public XRefCountHistoryHandlerHelper {
 public:
  // Takes a reference to holder and asks it for its counting filter; name is for the log.
  CHistoryCountFilter(CHistoryService& service, CHistoryNewCount& holder, const std::u16string& name);
  ~CHistoryCountFilter() override;

  // Starts a recount as a search of at most one group; true when the store took it.
  bool Search(int32_t groupMode);
  // Sets status on every row the filter selects, before it returns; true on success.
  bool ChangeStatus(int32_t status, int32_t groupMode);
  // The history service is going: lets go of the filter, as a cancellation would.
  void Abandon();

  void OnSearchStarted(XHistory::Service*, XHistory::Filter*) override {}
  void OnSearchCompleted(XHistory::Service* service, XHistory::Filter* filter) override;
  void OnSearchCanceled(XHistory::Service* service, XHistory::Filter* filter) override;
  void OnHistoryAdded(XHistory::History*, XHistory::Service*, XHistory::Filter*) override {}
  void OnHistoryAddedDetail(XHistory::History* row, XHistory::Service* service, XHistory::Filter* filter) override;
  void OnHistoryUpdated(XHistory::History*, XHistory::Service*, XHistory::Filter*) override {}
  void OnHistoryReleased(XHistory::History*, XHistory::Service*, XHistory::Filter*) override {}
  void OnHistoryDeleted(XHistory::History*, XHistory::Service*, XHistory::Filter*) override {}

 private:
  std::u16string Id() const;
  int64_t ElapsedMs() const;
  void DropFilter();
  void RequestRefresh(const char16_t* why);

  XHistory::Filter* filter_ = nullptr;  // counted; null when none was given or once a search ended
  CHistoryService& service_;
  CHistoryNewCount& holder_;
  TRefCount* holderCount_ = nullptr;  // the holder's own count, held for this object's life
  bool searching_ = false;
  std::u16string name_;
  int32_t groupMode_ = 0;
  bool countReceived_ = false;
  bool abandoned_ = false;       // the service went first: holder and service are not touched
  bool refreshOnCount_ = false;  // a recount after a status change: a changed count refreshes the lists
  std::chrono::steady_clock::time_point start_;
};
