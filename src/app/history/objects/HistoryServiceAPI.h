// CHistoryServiceAPI: the phone's history service as the user interface sees it (the phone
// property "historyService"): "addFilter" makes a history filter and keeps it in the
// service's lists, "removeFilter" lets one go, "deleteAllHistory" deletes every row and then
// the hidden contacts that carried it. A
// member of the phone beside the service it shows. Application thread.
#pragma once

#include "app/framework/APIObject.h"
#include "app/framework/RefCount.h"

class CHiddenContactDeleter;
class CHistoryService;

class CHistoryServiceAPI : public TRefCount, public CAPIObject, public CPhoneAwareClass {
 public:
  CHistoryServiceAPI(CPhone* phone, CHistoryService* service);
  ~CHistoryServiceAPI() override;

  CHistoryService* GetService() const { return service_; }

  void APIAddFilter(TAPIMethodContext& context);
  void APIRemoveFilter(TAPIMethodContext& context);
  void APIDeleteAllHistory(TAPIMethodContext& context);
  // Every row deleted at once, the lists grouped by contact searched again; false without a
  // store or when the store refused.
  bool DeleteAllHistory();
  // The deleter of the hidden contacts of the last "deleteAllHistory", or null.
  CHiddenContactDeleter* GetHiddenContactDeleter() const { return hiddenContactDeleter_.Get(); }

 private:
  CHistoryService* service_;  // not counted; the phone's, which outlives this object's use
  TRefCountPtr<CHiddenContactDeleter> hiddenContactDeleter_;
};

CAPIClass* GetHistoryServiceClass(uint64_t typeKey);
