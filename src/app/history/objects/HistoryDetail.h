// CHistoryDetail: one stored history row as the user interface reads it: the row's date,
// type, status and current event with its converted value, the row's stored contact fields
// and resolved contact, and the call, message and account items of the row, made on their
// first read and kept. Made anew for every "itemAt" of a history list and for every live
// event of a history filter. Application thread.
#pragma once

#include <cstdint>

#include "app/framework/APIObject.h"
#include "app/framework/RefCount.h"
#include "app/history/HistoryDetailCommon.h"
#include "app/history/objects/HistoryCallLists.h"
#include "xservice/history/XHistory.h"

class CHistoryAccount;
class CHistoryCall;
class CHistoryFilter;
class CHistoryMessage;
class CHistoryService;

class CHistoryDetail : public TRefCount, public CPhoneAwareClass, public CAPIObject, public IHistoryCommonItem {
 public:
  // filter may be null (a list kept after its filter went).
  CHistoryDetail(CPhone* phone, XHistory::History* row, CHistoryService* service, CHistoryFilter* filter);
  ~CHistoryDetail() override;

  XHistory::History* GetRow() const { return row_.Get(); }
  CHistoryFilter* GetFilter() const { return filter_.Get(); }
  CHistoryService* GetService() const { return service_; }
  int32_t GetType() const;
  // The "detailValue" of the row's current event: LONG or STRING by row type and event
  // code; the empty text for an event nobody converts and for a row without current event.
  CVariant GetDetailValue() const;
  // The row's resolved contact (the default one made from the number until the stored one
  // is known); null for rows of other types than call, message and file transfer.
  CVariant GetContactValue();
  CHistoryCall* GetCallSummary();
  CHistoryMessage* GetMessageSummary();
  CHistoryAccount* GetAccountSummary();

  void OnHistoryCommonUpdated() override;
  TRefCount& GetItemCount() override { return *this; }

 private:
  CHistoryDetailCommon* Common() const;

  THistoryView<XHistory::History> row_;
  CHistoryService* service_;  // not counted; the phone's
  TRefCountPtr<CHistoryFilter> filter_;
  TRefCountPtr<CHistoryCall> callSummary_;
  TRefCountPtr<CHistoryMessage> messageSummary_;
  TRefCountPtr<CHistoryAccount> accountSummary_;
};

CAPIClass* GetHistoryDetailClass(uint64_t typeKey);
