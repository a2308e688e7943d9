// The per-type parts of one stored row beside the call's: the account part of a
// registration or messages-waiting row (CHistoryAccount), the text message of a message row
// (CHistoryMessage) and the file-transfer part of a file-transfer row (CHistoryFileTransfer).
// Each reads its store view at every property read and keeps only its own error object,
// refreshed at each read of its error property. Application thread.
#pragma once

#include "app/base/DetailedError.h"
#include "app/framework/APIObject.h"
#include "app/framework/RefCount.h"
#include "app/history/objects/HistoryCallLists.h"
#include "xservice/history/XHistory.h"

template <class V>
class THistorySummary : public TRefCount, public CAPIObject {
 public:
  THistorySummary(CAPIClass* apiClass, V* view)
      : CAPIObject(apiClass), view_(view), error_(MakeCounted<CDetailedError>()) {}
  V* View() const { return view_.Get(); }
  CDetailedError& Error() { return *error_; }

 private:
  THistoryView<V> view_;
  TRefCountPtr<CDetailedError> error_;  // the same object at every read
};

class CHistoryAccount : public THistorySummary<XHistory::Account> {
 public:
  explicit CHistoryAccount(XHistory::Account* account);
};

class CHistoryMessage : public THistorySummary<XHistory::Message> {
 public:
  explicit CHistoryMessage(XHistory::Message* message);
};

// Nothing in this build records file transfers; the item shows such a row when one exists.
class CHistoryFileTransfer : public THistorySummary<XHistory::FileTransfer> {
 public:
  explicit CHistoryFileTransfer(XHistory::FileTransfer* transfer);
};

CAPIClass* GetHistoryAccountClass(uint64_t typeKey);
CAPIClass* GetHistoryMessageClass(uint64_t typeKey);
CAPIClass* GetHistoryFileTransferClass(uint64_t typeKey);
