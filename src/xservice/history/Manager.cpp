// The result manager; see Manager.h.
#include "xservice/history/Manager.h"

#include "xservice/common/Log.h"
#include "xservice/common/OutParam.h"

namespace XHistoryImp {

// The inner handler may be null, so every forward tests it first; otherwise the reference taken
// here keeps it alive until the destructor.
Manager::Manager(XHistory::Handler* inner) : inner_(inner) {
  if (inner_) inner_->AddRef();
}

Manager::~Manager() {
  if (inner_) inner_->Release();
  // Gives back the two references Collect took for each entry; callers of GetAt hold their own.
  for (auto& [row, service] : results_) {
    row->Release();
    service->Release();
  }
}

void Manager::OnSearchStarted(XHistory::Service* s, XHistory::Filter* f) {
  if (inner_) inner_->OnSearchStarted(s, f);
}
void Manager::OnSearchCompleted(XHistory::Service* s, XHistory::Filter* f) {
  if (inner_) inner_->OnSearchCompleted(s, f);
}
void Manager::OnSearchCanceled(XHistory::Service* s, XHistory::Filter* f) {
  if (inner_) inner_->OnSearchCanceled(s, f);
}
// Both kinds of added report go through Collect, so the inner handler hears of either as
// OnHistoryAddedDetail.
void Manager::OnHistoryAdded(XHistory::History* r, XHistory::Service* s, XHistory::Filter* f) { Collect(r, s, f); }
void Manager::OnHistoryAddedDetail(XHistory::History* r, XHistory::Service* s, XHistory::Filter* f) {
  Collect(r, s, f);
}
void Manager::OnHistoryUpdated(XHistory::History* r, XHistory::Service* s, XHistory::Filter* f) {
  if (inner_) inner_->OnHistoryUpdated(r, s, f);
}
void Manager::OnHistoryReleased(XHistory::History* r, XHistory::Service* s, XHistory::Filter* f) {
  if (inner_) inner_->OnHistoryReleased(r, s, f);
}
// Only forwarded: the entry stays in results_, so the count and the indexes already handed out do
// not shift.
void Manager::OnHistoryDeleted(XHistory::History* r, XHistory::Service* s, XHistory::Filter* f) {
  if (inner_) inner_->OnHistoryDeleted(r, s, f);
}

void Manager::Collect(XHistory::History* row, XHistory::Service* service, XHistory::Filter* filter) {
  // A report lacking its row or service is dropped whole, neither stored nor forwarded.
  if (!row || !service) return;
  row->AddRef();
  service->AddRef();
  // Stored before the forward, so an inner handler that calls GetCount from its callback already
  // finds this row counted. A row reported twice takes two entries, each with its own references.
  results_.emplace_back(row, service);
  if (inner_) inner_->OnHistoryAddedDetail(row, service, filter);
}

XError Manager::GetCount(int32_t* count) {
  if (!count) return XErrorCode::kInvalidArgument;
  *count = static_cast<int32_t>(results_.size());
  return XErrorCode::kOk;
}

XError Manager::GetAt(uint32_t index, XHistory::History** rpHistory, XHistory::Service** rpService) {
  // With three entries, indexes 0 to 2 pass and 3 fails; with none, even 0 fails.
  if (index >= results_.size()) {
    XLOG_ERROR("Out of range");
    return XErrorCode::kFailed;
  }
  auto& [row, service] = results_[index];
  if (XOUT_IS_EMPTY(rpHistory, "rpTarget")) {
    row->AddRef();
    *rpHistory = row;
  }
  if (XOUT_IS_EMPTY(rpService, "rpTarget")) {
    service->AddRef();
    *rpService = service;
  }
  return XErrorCode::kOk;
}

}  // namespace XHistoryImp

namespace XHistory {

XError CreateManager(Handler* handler, Manager** rpManager) {
  if (!XOUT_IS_EMPTY(rpManager, "rpTarget")) return XErrorCode::kInvalidArgument;
  *rpManager = new XHistoryImp::Manager(handler);
  return XErrorCode::kOk;
}

}  // namespace XHistory
