// CHistoryServiceAPI: the phone's history service as the user interface sees it (the phone
// property "historyService"): "addFilter" makes a history filter and keeps it in the
// service's lists, "removeFilter" lets one go, "deleteAllHistory" deletes every row. A
// member of the phone beside the service it shows. Application thread.
#pragma once

#include "app/framework/APIObject.h"
#include "app/framework/RefCount.h"

class CHistoryService;

class CHistoryServiceAPI : public TRefCount, public CAPIObject, public CPhoneAwareClass {
 public:
  CHistoryServiceAPI(CPhone* phone, CHistoryService* service);

  CHistoryService* GetService() const { return service_; }

  void APIAddFilter(TAPIMethodContext& context);
  void APIRemoveFilter(TAPIMethodContext& context);
  void APIDeleteAllHistory(TAPIMethodContext& context);
  // Every row deleted at once, the lists grouped by contact searched again; false without a
  // store or when the store refused.
  bool DeleteAllHistory();

 private:
  CHistoryService* service_;  // not counted; the phone's, which outlives this object's use
};

CAPIClass* GetHistoryServiceClass(uint64_t typeKey);
