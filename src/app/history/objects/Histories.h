// CHistories: the rows one history search delivered, in delivery order, as the user
// interface reads them ("count", "itemAt"); each "itemAt" makes a new detail item. The
// history filter makes one per search and hands its result list to the store. The list
// links its filter weakly (the filter holds the list): once the filter is gone the items it
// makes have no filter. Application thread.
#pragma once

#include <cstdint>

#include "app/framework/APIObject.h"
#include "app/framework/RefCount.h"
#include "app/history/HistoryListFilter.h"
#include "xservice/history/XHistory.h"

class CHistoryDetail;
class CHistoryFilter;
class CHistoryService;

class CHistories : public TRefCount, public CAPIObject, public CPhoneAwareClass {
 public:
  // handler gets every report of the search (the result list holds it); filter is linked
  // weakly; service makes the items' common details.
  CHistories(CPhone* phone, XHistory::Handler* handler, CHistoryFilter* filter, CHistoryService* service);
  ~CHistories() override;

  XHistory::Manager* GetManager() const { return manager_; }
  uint32_t GetCount() const;
  // A new item for the row at index (one reference for the caller), or null.
  CHistoryDetail* CreateItem(uint32_t index);
  void APIItemAt(TAPIMethodContext& context);
  // The common details of the rows whose contact select accepts, each row registering a new
  // item with its common (forced) so that the coming contact change reaches it.
  void CollectDetailCommons(const std::function<bool(CHistoryDetailCommon&)>& select, HistoryCommonSet& commons);

 private:
  XHistory::Manager* manager_ = nullptr;  // counted
  TWeakPtr<CHistoryFilter> filter_;
  CHistoryService* service_;  // not counted; the phone's
};

CAPIClass* GetHistoriesClass(uint64_t typeKey);
