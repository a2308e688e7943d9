// The history delete filter; see HistoryDeleteFilter.h.
#include "app/history/HistoryDeleteFilter.h"

#include <chrono>

#include "app/framework/AppLog.h"
#include "app/history/HistoryService.h"
#include "xservice/history/XHistory.h"

namespace {

const char kSource[] = "HistoryDeleteFilter";

void Debug(int line, const std::u16string& text) { LogApp(kSource, line, eLogLevelDebug, text); }

}  // namespace

// The store filter may be null afterwards (no store, or the store refused), so every method that
// uses it checks first. The user data is a bare pointer back to this object and counts nothing.
CHistoryDeleteFilter::CHistoryDeleteFilter(CHistoryService& service, const std::u16string& name)
    : name_(name), service_(service) {
  if (name_.GetValue().empty()) name_.Generate();
  filter_ = service_.CreateFilter();
  if (filter_) filter_->SetUserData(this);
}

CHistoryDeleteFilter::~CHistoryDeleteFilter() {
  if (!filter_) return;
  // Cleared before the release: the release gives up only this object's reference, and a filter
  // still held elsewhere would otherwise keep a pointer to a destroyed object.
  filter_->SetUserData(nullptr);
  filter_->Release();
}

bool CHistoryDeleteFilter::AddCriterion(int32_t kind, const std::u16string& text) {
  if (kind != eAccountEvents && kind != eContact) return false;
  auto failed = [&] {
    LogApp(kSource, __LINE__, eLogLevelError,
           Concat(u"History deletion filter (", GetName(), u") failed to have criterion ", text));
    return false;
  };
  if (!filter_) return failed();
  const auto length = static_cast<uint32_t>(text.size());
  if (kind == eAccountEvents) {
    // The type is set before the account, so after a failed SetAccount the filter already selects
    // the rows of every account. A caller that gets false must not go on to Delete, as
    // DeleteOldAccountEvents shows.
    if (filter_->AddType(XHistory::kTypeAccount) != 0) return failed();
    if (!text.empty() && filter_->SetAccount(text.data(), length) != 0) return failed();
  } else if (!text.empty() && filter_->SetContact(text.data(), length) != 0) {
    return failed();
  }
  Debug(__LINE__, Concat(u"History deletion filter (", GetName(), u") added: ", text));
  return true;
}

bool CHistoryDeleteFilter::AddTimeInterval(const ptime& from, const ptime& till) {
  // A special time has no text that compares with the rows' dates ("+infinity" would sort
  // before every date): refused, so that the caller deletes nothing instead of too much.
  if (!filter_ || from.is_special() || till.is_special()) return false;
  // Named locals, because the setters get only a pointer and a length, and both texts are used
  // again in the log line.
  const std::u16string fromText = CHistoryService::TimeText(from);
  const std::u16string tillText = CHistoryService::TimeText(till);
  if (filter_->SetFrom(fromText.data(), static_cast<uint32_t>(fromText.size())) != 0) return false;
  if (filter_->SetTill(tillText.data(), static_cast<uint32_t>(tillText.size())) != 0) return false;
  Debug(__LINE__, Concat(u"History deletion filter (", GetName(), u") had time interval added (", fromText, u" - ",
                         tillText, u")."));
  return true;
}

bool CHistoryDeleteFilter::Delete(int32_t groupMode, int32_t count, bool keepNewest) {
  const auto start = std::chrono::steady_clock::now();
  // A null filter stops the evaluation here and counts as a failed delete; 0 from the store means
  // success.
  const bool deleted = filter_ && filter_->Delete(nullptr, count, keepNewest, true) == 0;
  if (!deleted) {
    LogApp(kSource, __LINE__, eLogLevelError,
           Concat(u"History deletion filter (", GetName(), u") failed to delete stuff."));
  } else {
    Debug(__LINE__, Concat(u"History deletion filter (", GetName(), u") deleted stuff."));
    if (groupMode != 0) {
      Debug(__LINE__, Concat(u"History filter refresh request because of a history deletion grouped by (",
                             std::to_string(groupMode), u")."));
      // This only queues the mode: the service refreshes the lists from a scheduled event, after
      // this method has returned. A failed delete or mode 0 asks for nothing.
      service_.RequestFilterRefresh(groupMode);
    }
  }
  // Measured for failures too, on a steady clock that changes of the system time do not disturb.
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
  Debug(__LINE__, Concat(u"History delete entries elapsed time = ", std::to_string(ms.count()), u"ms"));
  return deleted;
}
