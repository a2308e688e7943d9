// CHistoryFilter: one history list of the user interface. It holds a store filter with the
// criteria, runs them as a background search ("apply") into a new result list
// ("histories"), and while no search runs tells the user interface of rows the store adds or
// changes that match ("history_added", "history_added_detail"). It can delete what matches
// and change the status of what matches. Made by the history service's "addFilter".
// Application thread; the store reads the criteria on its worker while a search runs, so
// every change of them is refused meanwhile.
#pragma once

#include <cstdint>
#include <string>

#include "app/framework/APIObject.h"
#include "app/framework/LocalTime.h"
#include "app/framework/Property.h"
#include "app/framework/RefCount.h"
#include "app/history/HistoryHandlerHelper.h"
#include "app/history/HistoryListFilter.h"

class CHistories;
class CHistoryHandler;
class CHistoryService;

class CHistoryFilter : public CAPIObject,
                       public XRefCountHistoryHandlerHelper,
                       public CPhoneAwareClass,
                       public IHistoryListFilter {
 public:
  // service must hold its store (it hands out no filter object otherwise).
  CHistoryFilter(CPhone* phone, CHistoryService* service);
  ~CHistoryFilter() override;

  const std::u16string& GetIdent() const { return ident_.GetValue(); }
  CHistories* GetHistories() const { return results_; }
  XHistory::Filter* GetStoreFilter() const { return storeFilter_; }
  int32_t GetGroupMode() const { return groupMode_; }
  int32_t GetLimit() const { return limit_; }
  bool IsBusy() const { return busy_; }

  // Starts a search into a new result list; false while one runs or when the store refused.
  bool Start(int32_t groupMode, int32_t limit);
  // Deletes every row the criteria select, at once; false when the store refused.
  bool Delete();
  // Sets status on every row the criteria select, at once; false for status 0, while a
  // search runs, or when the store refused.
  bool ChangeStatus(int32_t status);
  // The "contactIdent" text: hexadecimal UTF-8 of the prefix, a blank and the criterion.
  std::u16string GetContactIdent() const;
  bool SetContactIdent(const std::u16string& hex);

  // IHistoryListFilter.
  TRefCount& GetListCount() override { return *this; }
  int32_t GetListGroupMode() const override { return groupMode_; }
  bool Refresh() override;
  void CollectDetailCommons(const std::function<bool(CHistoryDetailCommon&)>& select,
                            HistoryCommonSet& commons) override;
  void ForgetService() override { service_ = nullptr; }

  void OnSearchStarted(XHistory::Service* service, XHistory::Filter* filter) override;
  void OnSearchCompleted(XHistory::Service* service, XHistory::Filter* filter) override;
  void OnSearchCanceled(XHistory::Service* service, XHistory::Filter* filter) override;
  void OnHistoryAdded(XHistory::History* row, XHistory::Service* service, XHistory::Filter* filter) override;
  void OnHistoryAddedDetail(XHistory::History* row, XHistory::Service* service, XHistory::Filter* filter) override;
  void OnHistoryUpdated(XHistory::History* row, XHistory::Service* service, XHistory::Filter* filter) override;
  void OnHistoryReleased(XHistory::History* row, XHistory::Service* service, XHistory::Filter* filter) override;
  void OnHistoryDeleted(XHistory::History*, XHistory::Service*, XHistory::Filter*) override {}

  void APIApply(TAPIMethodContext& context);
  void APICancel(TAPIMethodContext& context);
  void APIAddType(TAPIMethodContext& context);
  void APIChangeStatus(TAPIMethodContext& context);
  void APIDelete(TAPIMethodContext& context);
  void APIPresetMissedCalls(TAPIMethodContext& context);
  void APIPresetAllContactEntries(TAPIMethodContext& context);

 private:
  void Fire(const CVariant& data, const char16_t* event);
  void FireRow(XHistory::History* row, XHistory::Service* store, const char16_t* event);
  bool ShuttingDown() const;
  void EndRun();
  std::u16string RunText() const;

  CPropertyIdent ident_;
  XHistory::Filter* storeFilter_ = nullptr;    // counted; holds the criteria
  XHistory::Service* store_ = nullptr;         // counted; the one the subscription is on
  CHistoryService* service_;                   // not counted; the phone's
  CHistoryHandler* subscription_ = nullptr;    // counted; the store's subscription holds one too
  CHistories* results_ = nullptr;              // counted; the last search's list
  CHistoryHandler* resultsHandler_ = nullptr;  // counted; the bridge of results_
  int32_t groupMode_ = 0;
  int32_t limit_ = 0;
  bool busy_ = false;
  std::u16string contactPrefix_;  // the first part of "contactIdent"; never sent to the store
  ptime runStart_;
};

CAPIClass* GetHistoryFilterClass(uint64_t typeKey);
