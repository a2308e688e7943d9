// The result manager: collects the rows reported to it, for the application's history
// lists to read by index, and passes every report on. Application thread only.
#pragma once

#include <utility>
#include <vector>

#include "xservice/common/RefCount.h"
#include "xservice/history/XHistory.h"

namespace XHistoryImp {

class Manager : public XCommonImp::TRefCount<XCommonImp::CRefCount, XHistory::Manager> {
 public:
  explicit Manager(XHistory::Handler* inner);
  ~Manager() override;

  void OnSearchStarted(XHistory::Service* service, XHistory::Filter* filter) override;
  void OnSearchCompleted(XHistory::Service* service, XHistory::Filter* filter) override;
  void OnSearchCanceled(XHistory::Service* service, XHistory::Filter* filter) override;
  void OnHistoryAdded(XHistory::History* row, XHistory::Service* service, XHistory::Filter* filter) override;
  void OnHistoryAddedDetail(XHistory::History* row, XHistory::Service* service, XHistory::Filter* filter) override;
  void OnHistoryUpdated(XHistory::History* row, XHistory::Service* service, XHistory::Filter* filter) override;
  void OnHistoryReleased(XHistory::History* row, XHistory::Service* service, XHistory::Filter* filter) override;
  void OnHistoryDeleted(XHistory::History* row, XHistory::Service* service, XHistory::Filter* filter) override;
  XError GetCount(int32_t* count) override;
  XError GetAt(uint32_t index, XHistory::History** rpHistory, XHistory::Service** rpService) override;

 private:
  void Collect(XHistory::History* row, XHistory::Service* service, XHistory::Filter* filter);

  std::vector<std::pair<XHistory::History*, XHistory::Service*>> results_;  // both counted
  XHistory::Handler* inner_;                                                // counted, or null
};

}  // namespace XHistoryImp
