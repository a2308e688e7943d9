// The history count filter; see HistoryCountFilter.h.
#include "app/history/HistoryCountFilter.h"

#include "app/framework/AppLog.h"
#include "app/framework/TextConvert.h"
#include "app/history/HistoryNewCount.h"
#include "app/history/HistoryService.h"

namespace {

const char kSource[] = "HistoryCountFilter";

void Debug(int line, const std::u16string& text) { LogApp(kSource, line, eLogLevelDebug, text); }
void Error(int line, const std::u16string& text) { LogApp(kSource, line, eLogLevelError, text); }

}  // namespace

CHistoryCountFilter::CHistoryCountFilter(CHistoryService& service, CHistoryNewCount& holder, const std::u16string& name)
    : service_(service), holder_(holder), holderCount_(dynamic_cast<TRefCount*>(&holder)), name_(name),
      start_(std::chrono::steady_clock::now()) {
  if (holderCount_) holderCount_->AddRef();
  filter_ = holder_.CreateNewCountFilter();
  service_.AddCountFilter(this);
}

CHistoryCountFilter::~CHistoryCountFilter() {
  if (!abandoned_) service_.RemoveCountFilter(this);
  DropFilter();
  if (holderCount_) holderCount_->Release();
}

std::u16string CHistoryCountFilter::Id() const { return UTF8ToU16(std::to_string(reinterpret_cast<uintptr_t>(this))); }

int64_t CHistoryCountFilter::ElapsedMs() const {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start_);
  return ms.count() < 0 ? 0 : ms.count();
}

void CHistoryCountFilter::Abandon() {
  // The store may let go of this object later on its worker, after the service: nothing of
  // the application is touched from then on, and the owner is released here.
  abandoned_ = true;
  searching_ = false;
  service_.RemoveCountFilter(this);
  TRefCount* holder = holderCount_;
  holderCount_ = nullptr;
  DropFilter();
  if (holder) holder->Release();
}

void CHistoryCountFilter::DropFilter() {
  if (filter_) filter_->Release();
  filter_ = nullptr;
}

bool CHistoryCountFilter::Search(int32_t groupMode) {
  if (!filter_ || abandoned_) {
    Error(__LINE__, Concat(u"Count filter (", Id(), u") (", name_, u") search failed because there is no filter."));
    return false;
  }
  if (searching_) {
    Debug(__LINE__,
          Concat(u"Count filter (", Id(), u") (", name_, u") search failed because it is already searching."));
    return false;
  }
  start_ = std::chrono::steady_clock::now();
  if (filter_->Search(this, 1, groupMode) != 0) {
    Error(__LINE__, Concat(u"Count filter (", Id(), u") (", name_, u") search failed."));
    return false;
  }
  Debug(__LINE__, Concat(u"Count filter (", Id(), u") (", name_, u") search started."));
  groupMode_ = groupMode;
  searching_ = true;
  return true;
}

void CHistoryCountFilter::OnHistoryAddedDetail(XHistory::History* row, XHistory::Service*, XHistory::Filter*) {
  if (!searching_ || !row) return;
  countReceived_ = true;
  int32_t count = -1;
  row->GetGroupCount(&count);
  if (holder_.SetNewCount(count) && refreshOnCount_) RequestRefresh(u"status change");
}

void CHistoryCountFilter::OnSearchCompleted(XHistory::Service*, XHistory::Filter*) {
  if (abandoned_) return;
  searching_ = false;
  Debug(__LINE__, Concat(u"Count filter (", Id(), u") (", name_, u") search finished."));
  Debug(__LINE__, Concat(u"Count filter (", Id(), u") elapsed time = ", std::to_string(ElapsedMs()), u"ms"));
  if (!countReceived_ && holder_.SetNewCount(0) && refreshOnCount_) RequestRefresh(u"status change");
  DropFilter();
}

void CHistoryCountFilter::OnSearchCanceled(XHistory::Service*, XHistory::Filter*) {
  if (abandoned_) return;
  searching_ = false;
  Debug(__LINE__, Concat(u"Change filter (", Id(), u") (", name_, u") search canceled."));
  DropFilter();
}

void CHistoryCountFilter::RequestRefresh(const char16_t* why) {
  Debug(__LINE__, Concat(u"History filter refresh request because of a history ", why, u" grouped by (",
                         std::to_string(groupMode_), u")."));
  service_.RequestFilterRefresh(groupMode_);
}

bool CHistoryCountFilter::ChangeStatus(int32_t status, int32_t groupMode) {
  if (!filter_ || abandoned_) {
    Error(__LINE__, Concat(u"Count filter (", Id(), u") (", name_, u") search failed because there is no filter."));
    return false;
  }
  if (searching_) {
    Error(__LINE__, Concat(u"Change filter (", Id(), u") (", name_, u") status failed because it is already working."));
    return false;
  }
  XHistory::History* values = service_.CreateHistory(XHistory::kTypeUnknown);
  if (!values) return false;
  values->SetStatus(status);
  start_ = std::chrono::steady_clock::now();
  const XError changed = filter_->ChangeStatus(values, nullptr);
  values->Release();
  if (changed != 0) {
    Error(__LINE__, Concat(u"Change filter (", Id(), u") (", name_, u") status failed."));
    return false;
  }
  Debug(__LINE__, Concat(u"Change filter (", Id(), u") (", name_, u") status started."));
  Debug(__LINE__, Concat(u"Change filter (", Id(), u") elapsed time = ", std::to_string(ElapsedMs()), u"ms"));
  groupMode_ = groupMode;
  // Only READ leaves no new row of the owner; after any other status the owner's rows are
  // counted again, and the lists refresh once that count has changed.
  if (status != XHistory::kStatusRead) {
    refreshOnCount_ = true;
    Search(groupMode);
    return true;
  }
  if (holder_.SetNewCount(0)) RequestRefresh(u"status change");
  return true;
}
