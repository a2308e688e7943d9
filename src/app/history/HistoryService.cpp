// The history service; see HistoryService.h.
#include "app/history/HistoryService.h"

#include <boost/date_time/posix_time/posix_time.hpp>

#include <chrono>
#include <climits>
#include <system_error>

#include "app/base/DetailedError.h"
#include "app/framework/APIProviderManager.h"
#include "app/framework/AppLog.h"
#include "app/framework/Variant.h"
#include "app/history/HistoryCountFilter.h"
#include "app/history/HistoryDeleteFilter.h"
#include "app/history/HistoryDetailCommon.h"
#include "app/history/HistoryErrorRecord.h"
#include "app/history/HistoryEventColumns.h"
#include "app/history/HistoryHandlerHelper.h"
#include "app/history/HistoryLeftUnfinished.h"
#include "app/options/HistoryOptions.h"
#include "xservice/history/XHistory.h"

namespace {

const char kSource[] = "HistoryService";

constexpr uint32_t kAccountRowsKeptDays = 7;

void Debug(int line, const std::u16string& text) { LogApp(kSource, line, eLogLevelDebug, text); }

std::u16string Utf16(const std::string& s) { return std::u16string(s.begin(), s.end()); }

void SetText(XHistory::Contact* contact, XError (XHistory::Contact::*set)(const char16_t*, uint32_t),
             const std::u16string& text) {
  if (!text.empty()) (contact->*set)(text.data(), static_cast<uint32_t>(text.size()));
}

int64_t ElapsedMs(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

class CHistoryService::ReleaseWatcher : public XRefCountHistoryHandlerHelper {
 public:
  explicit ReleaseWatcher(CHistoryService* service) : service_(service) {}
  void Forget() { service_ = nullptr; }
  void OnSearchStarted(XHistory::Service*, XHistory::Filter*) override {}
  void OnSearchCompleted(XHistory::Service*, XHistory::Filter*) override {}
  void OnSearchCanceled(XHistory::Service*, XHistory::Filter*) override {}
  void OnHistoryAdded(XHistory::History*, XHistory::Service*, XHistory::Filter*) override {}
  void OnHistoryAddedDetail(XHistory::History*, XHistory::Service*, XHistory::Filter*) override {}
  void OnHistoryUpdated(XHistory::History*, XHistory::Service*, XHistory::Filter*) override {}
  void OnHistoryReleased(XHistory::History* row, XHistory::Service*, XHistory::Filter*) override {
    if (service_) service_->ReleaseHistoryUserData(row);
  }
  void OnHistoryDeleted(XHistory::History*, XHistory::Service*, XHistory::Filter*) override {}
  void OnWritesHeld(XHistory::Service*, int32_t held) override {
    if (service_) service_->OnWritesHeld(held);
  }

 private:
  CHistoryService* service_;
};

CHistoryService::CHistoryService(CPhone* phone) : phone_(phone), timerGroup_(NewTimerGroupKey()) {}

CHistoryService::~CHistoryService() {
  // An open nobody waited for: its store goes unused. Waited for first: the open's end posts
  // the finish of the start, which goes with the other events of the group.
  if (opening_.valid()) {
    const Opened opened = opening_.get();
    if (opened.store) opened.store->Release();
  }
  RemoveTimerEventsByGroup(timerGroup_);
  pendingGroupModes_.clear();
  // Last first; a filter may be held elsewhere still (the user interface, a running search).
  while (!listFilters_.empty()) {
    IHistoryListFilter* filter = listFilters_.back();
    listFilters_.pop_back();
    filter->ForgetService();
    filter->GetListCount().Release();
  }
  // A recount's report would never come: its filter is let go here instead, which lets the
  // store release the count filter and the count filter its owner.
  const std::set<CHistoryCountFilter*> counting = countFilters_;
  for (CHistoryCountFilter* filter : counting) {
    if (!countFilters_.count(filter)) continue;
    filter->AddRef();
    filter->Abandon();
    filter->Release();
  }
  countFilters_.clear();
  if (watcher_) {
    // Unsubscribing reports the rows nobody holds any more, which releases their details.
    store_->Unsubscribe(watcher_, watchFilter_);
    watcher_->Forget();
    watcher_->Release();
    watchFilter_->Release();
  }
  // Rows still held elsewhere (a call that outlives the phone's history) keep a pointer
  // nobody reads once the service is gone.
  for (CHistoryDetailCommon* common : commons_) common->Release();
  commons_.clear();
  if (store_) store_->Release();
}

std::u16string CHistoryService::TimeText(const ptime& time) {
  if (time.is_special()) return {};
  return Utf16(boost::posix_time::to_iso_extended_string(time));
}

std::u16string CHistoryService::Now() { return TimeText(GetLocalTimeNow()); }

void CHistoryService::Start(const std::u16string& path, const CHistoryOptions* options,
                            std::function<bool()> hasCalls) {
  if (store_ || opening_.valid()) return;
  options_ = options;
  hasCalls_ = std::move(hasCalls);
  path_ = path;
  // The file is made or checked (SQLite's open, the write-ahead log, the schema) beside the
  // application thread, which meanwhile goes on with the phone's start and the page's load:
  // on a busy disk that open took a tenth of a second and more. Every use waits for it.
  auto open = [path] {
    Opened opened;
    opened.result = XHistory::CreateService(path.data(), static_cast<uint32_t>(path.size()), &opened.store);
    // Before any search reads them: the texts an earlier run (ended by a crash or a kill)
    // left awaiting their answer read failed, where they read as delivered.
    if (opened.result == 0 && opened.store) opened.textsLeft = FinishTextsLeftUnanswered(opened.store, Now());
    // So are the calls it left in talk, which read as established and of length 0.
    if (opened.result == 0 && opened.store) opened.callsLeft = EndCallsLeftInTalk(opened.store, Now());
    return opened;
  };
  try {
    opening_ = std::async(std::launch::async, [this, open] {
      Opened opened = open();
      // The rest of the start (the purge of old account rows writes to the file) follows at
      // once on the application thread, also when nothing uses the history before.
      CAPIProviderManager::GetInstance().GetScheduler().AddEventIn([this] { Store(); }, std::chrono::milliseconds(0),
                                                                   timerGroup_, u"Finish the history's start");
      return opened;
    });
  } catch (const std::system_error&) {
    FinishStart(open());  // no thread to be had: opened here, as before
  }
}

XHistory::Service* CHistoryService::Store() const {
  // The start's rest runs on the application thread; a const caller only waits for it.
  if (opening_.valid()) const_cast<CHistoryService*>(this)->FinishStart(opening_.get());
  return store_;
}

void CHistoryService::FinishStart(Opened opened) {
  if (opened.result != 0 || !opened.store) {
    if (opened.store) opened.store->Release();
    LogApp(kSource, __LINE__, eLogLevelError,
           Concat(u"History store cannot be opened (", std::to_string(opened.result), u"): ", path_));
    return;
  }
  store_ = opened.store;
  store_->SetUserData(this);
  if (opened.textsLeft > 0)
    Debug(__LINE__, Concat(u"History: ", std::to_string(opened.textsLeft),
                           u" texts an earlier run left awaiting their answer read failed."));
  if (opened.callsLeft > 0)
    Debug(__LINE__,
          Concat(u"History: ", std::to_string(opened.callsLeft), u" calls an earlier run left in talk read ended."));
  watchFilter_ = CreateFilter();
  if (watchFilter_) {
    watcher_ = new ReleaseWatcher(this);
    watcher_->AddRef();
    if (store_->Subscribe(watcher_, watchFilter_) != 0) {
      watcher_->Release();
      watcher_ = nullptr;
      watchFilter_->Release();
      watchFilter_ = nullptr;
    }
  }
  DeleteOldAccountEvents();
  entryCount_ = CountEntries();
  TrimTimer();
}

void CHistoryService::OnWritesHeld(int32_t held) {
  // Told to the person and the client ("phone" "history_save", as "options_save" tells a
  // save of the settings): only the debug log said a row was lost.
  const std::u16string text =
      held > 0 ? Concat(u"The history could not be stored: the disk refused it (full?); ", std::to_string(held),
                        u" writes are kept and stored once the disk takes them")
               : std::u16string();
  LogApp(kSource, __LINE__, held > 0 ? eLogLevelError : eLogLevelDebug,
         held > 0 ? text : std::u16string(u"History: the writes the disk refused are stored now."));
  CAPIProviderManager::GetInstance().FireCallback(
      eAPICallbackPhone, {CVariant(u"history_save"), CVariant(text), CVariant::FromLong(held > 0 ? 1 : 0)});
  if (held > 0 && !retryScheduled_) RetryHeldWrites();
}

void CHistoryService::RetryHeldWrites() {
  retryScheduled_ = false;
  int32_t held = 0;
  if (!store_ || store_->GetHeldWrites(&held) != 0 || held == 0) return;
  // Written again with the next save too; this one comes for a phone that saves nothing more.
  store_->CommitWrites();
  if (store_->GetHeldWrites(&held) != 0 || held == 0) return;
  retryScheduled_ = true;
  CAPIProviderManager::GetInstance().GetScheduler().AddEventIn([this] { RetryHeldWrites(); },
                                                               std::chrono::seconds(kRetryHeldSeconds), timerGroup_,
                                                               u"Store the history writes the disk refused");
}

void CHistoryService::DeleteOldAccountEvents() {
  CHistoryDeleteFilter* filter = CreateDeleteFilter(u"");
  // The earliest date of the time library, then a week before now.
  const ptime from(boost::gregorian::date(1400, 1, 1));
  const ptime till = GetLocalTimeNow() - boost::posix_time::hours(24 * kAccountRowsKeptDays);
  // Without its criteria the delete would take every account row, or every row: it runs
  // only with both.
  if (filter->AddCriterion(CHistoryDeleteFilter::eAccountEvents, u"") && filter->AddTimeInterval(from, till)) {
    filter->Delete(XHistory::kGroupAccount, 0, false);
  }
  filter->Release();
}

CHistoryDeleteFilter* CHistoryService::CreateDeleteFilter(const std::u16string& name) {
  auto* filter = new CHistoryDeleteFilter(*this, name);
  filter->AddRef();
  return filter;
}

int32_t CHistoryService::CountEntries() {
  if (!Store()) return 0;
  const auto start = std::chrono::steady_clock::now();
  int32_t count = 0;
  if (store_->GetCount(&count) != 0) count = 0;
  const auto ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
  Debug(__LINE__, Concat(u"History count entries elapsed time = ", std::to_string(ms), u"ms"));
  return count;
}

void CHistoryService::TrimHistory() {
  if (!Store() || !options_) return;
  // Signed, over the clamped threshold: a failed count is 0 and never trims.
  const int64_t threshold = options_->GetTrimThreshold();
  if (static_cast<int64_t>(entryCount_) <= threshold) return;
  if (hasCalls_ && hasCalls_()) return;
  CHistoryDeleteFilter* filter = CreateDeleteFilter(u"");
  filter->Delete(XHistory::kGroupContact, options_->GetLimit(), true);
  filter->Release();
  entryCount_ = CountEntries();
}

void CHistoryService::TrimTimer() {
  TrimHistory();
  CAPIProviderManager::GetInstance().GetScheduler().AddEvent([this] { TrimTimer(); },
                                                             GetLocalTimeNow() + boost::posix_time::hours(1),
                                                             timerGroup_, u"Delete history above the time limit");
}

void CHistoryService::RequestFilterRefresh(int32_t mode) {
  pendingGroupModes_.insert(mode);
  // One refresh for a burst: each contact saved (a copied import saves thousands) asked for
  // one, and every one searched the store again for each list grouped by contact.
  // The first runs at once; while requests keep coming, at most one every gather interval.
  if (refreshScheduled_) return;
  refreshScheduled_ = true;
  const auto since = std::chrono::steady_clock::now() - lastRefresh_;
  const auto gather = std::chrono::milliseconds(kRefreshGatherMilliseconds);
  const auto wait = since >= gather ? std::chrono::milliseconds(0)
                                    : std::chrono::duration_cast<std::chrono::milliseconds>(gather - since);
  CAPIProviderManager::GetInstance().GetScheduler().AddEventIn([this] { RefreshPendingFilters(); }, wait, timerGroup_,
                                                               u"");
}

void CHistoryService::RefreshPendingFilters() {
  refreshScheduled_ = false;
  lastRefresh_ = std::chrono::steady_clock::now();
  const std::set<int32_t> modes = std::move(pendingGroupModes_);
  pendingGroupModes_.clear();
  for (int32_t mode : modes) {
    Debug(__LINE__, Concat(u"History refreshing filters grouped by (", std::to_string(mode), u")."));
    // A copy, each held: a refresh may reach the user interface, which may remove filters.
    std::vector<TRefCountPtr<TRefCount>> held;
    const std::vector<IHistoryListFilter*> filters = listFilters_;
    for (IHistoryListFilter* filter : filters) held.emplace_back(&filter->GetListCount());
    for (IHistoryListFilter* filter : filters) {
      if (filter->GetListGroupMode() == mode) filter->Refresh();
    }
  }
}

void CHistoryService::AddListFilter(IHistoryListFilter* filter) {
  if (!filter) return;
  filter->GetListCount().AddRef();
  listFilters_.push_back(filter);
}

bool CHistoryService::RemoveListFilter(IHistoryListFilter* filter) {
  bool found = false;
  for (auto at = listFilters_.begin(); at != listFilters_.end();) {
    if (*at != filter) {
      ++at;
      continue;
    }
    at = listFilters_.erase(at);
    filter->GetListCount().Release();
    found = true;
  }
  return found;
}

void CHistoryService::ResetCommonDetails(const std::u16string& what,
                                         const std::function<bool(CHistoryDetailCommon&)>& select) {
  Debug(__LINE__, Concat(u"History started resetting common details for ", what, u"."));
  HistoryCommonSet commons;
  std::vector<TRefCountPtr<TRefCount>> held;
  const std::vector<IHistoryListFilter*> filters = listFilters_;
  for (IHistoryListFilter* filter : filters) held.emplace_back(&filter->GetListCount());
  for (IHistoryListFilter* filter : filters) filter->CollectDetailCommons(select, commons);
  for (auto& [common, kept] : commons) common->SetContactFromDetail();
  Debug(__LINE__, Concat(u"History finished resetting common details for ", what, u"."));
}

CHistoryService::Step::Step(const CHistoryService& service) : store_(service.Store()) {
  if (!store_) return;
  store_->AddRef();
  store_->BeginWrites();
}

CHistoryService::Step::~Step() {
  if (!store_) return;
  store_->EndWrites();
  store_->Release();
}

void CHistoryService::CommitWrites() {
  if (Store()) store_->CommitWrites();
}

XHistory::Filter* CHistoryService::CreateFilter() {
  if (!Store()) return nullptr;
  XHistory::Filter* filter = nullptr;
  return store_->CreateFilter(&filter) == 0 ? filter : nullptr;
}

XHistory::History* CHistoryService::CreateHistory(int32_t type) {
  if (!Store()) return nullptr;
  XHistory::History* row = nullptr;
  return store_->CreateHistory(type, &row) == 0 ? row : nullptr;
}

void CHistoryService::UpdateHistoryCommon(XHistory::History* row, const std::u16string& number,
                                          const std::u16string& account, const std::u16string& contact,
                                          const std::u16string& provider) {
  if (!row) return;
  // Inside a step: the save's statements go to the store's worker (a call's contact found
  // late comes here on its own).
  const Step step(*this);
  XHistory::Contact* fields = nullptr;
  if (row->QueryContact(&fields) != 0) return;
  SetText(fields, &XHistory::Contact::SetPhone, number);
  SetText(fields, &XHistory::Contact::SetAccount, account);
  SetText(fields, &XHistory::Contact::SetContact, contact);
  SetText(fields, &XHistory::Contact::SetProvider, provider);
  fields->Release();
  const auto start = std::chrono::steady_clock::now();
  row->Save();
  Debug(__LINE__, Concat(u"History add/update elapsed time = ", std::to_string(ElapsedMs(start)), u"ms"));
}

void CHistoryService::UpdateHistoryCommon(XHistory::History* row, const std::u16string& number,
                                          const std::u16string& account, IHistoryContact* contact,
                                          const std::u16string& provider) {
  if (!row) return;
  const std::u16string stored = contact ? contact->GetHistoryStoreIdent() : std::u16string();
  const std::u16string kept = contact ? contact->GetHistoryKeptIdent() : std::u16string();
  UpdateHistoryCommon(row, number, account, stored.empty() ? kept : stored, provider);
  if (!contact || stored.empty() || !contact->HasContactService()) return;
  void* data = nullptr;
  if (row->GetUserData(&data) == 0 && data) static_cast<CHistoryDetailCommon*>(data)->SetContact(contact);
}

CHistoryDetailCommon* CHistoryService::GetOrCreateDetailCommon(XHistory::History* row, const std::u16string& number) {
  if (!row) return nullptr;
  void* data = nullptr;
  if (row->GetUserData(&data) == 0 && data) return static_cast<CHistoryDetailCommon*>(data);
  auto* common = new CHistoryDetailCommon(phone_, number);
  common->AddRef();
  if (row->SetUserData(common) != 0) {
    common->Release();
    return nullptr;
  }
  commons_.insert(common);
  return common;
}

void CHistoryService::ReleaseHistoryUserData(XHistory::History* row) {
  void* data = nullptr;
  if (!row || row->GetUserData(&data) != 0 || !data) return;
  auto* common = static_cast<CHistoryDetailCommon*>(data);
  // Only what this service attached is detached and released here.
  if (!commons_.erase(common)) return;
  row->SetUserData(nullptr);
  common->Release();
}

void CHistoryService::WriteEvent(XHistory::History* row, uint32_t code, const CVariant& value,
                                 const CDetailedErrorNoAPI* error, const char16_t* what) {
  const eHistoryColumn column = HistoryEventColumn(code);
  XHistory::Detail* detail = nullptr;
  if (row->GetDetail(&detail) == 0) {
    const std::u16string now = Now();
    detail->SetDate(now.data(), static_cast<uint32_t>(now.size()));
    detail->SetEvent(static_cast<int32_t>(code));
    const std::u16string text = value.GetType() == CVariant::STRING ? value.GetText() : value.ToString();
    switch (column) {
      case eHistoryColumn::kInteger: detail->SetInteger(value.GetLong()); break;
      case eHistoryColumn::kString: detail->SetString(text.data(), static_cast<uint32_t>(text.size())); break;
      case eHistoryColumn::kMapped: detail->SetMapped(text.data(), static_cast<uint32_t>(text.size())); break;
      case eHistoryColumn::kNone: break;
    }
    detail->Release();
  }
  if (error) {
    XHistory::Error* stored = nullptr;
    if (row->GetError(&stored) == 0) {
      const std::u16string now = Now();
      stored->SetDate(now.data(), static_cast<uint32_t>(now.size()));
      StoreHistoryError(stored, *error);
      stored->Release();
    }
  }
  const auto start = std::chrono::steady_clock::now();
  row->Save();
  Debug(__LINE__, Concat(u"History add ", what, u" elapsed time = ", std::to_string(ElapsedMs(start)), u"ms"));
}

void CHistoryService::AddCallEvent(IHistoryCall& call, uint32_t code, const CVariant& value,
                                   const CDetailedErrorNoAPI* error, bool markNew, XHistory::History** kept) {
  if (kept) *kept = nullptr;
  if (!Store() || call.IsAutoRejected()) return;
  const Step step(*this);
  XHistory::History* row = call.GetHistoryRow();
  XHistory::History* event = nullptr;
  if (!row) {
    row = CreateHistory(XHistory::kTypeCall);
    if (!row) return;
    call.KeepHistoryRow(row);
    const std::u16string created = call.GetHistoryCreationTime();
    row->SetDate(created.data(), static_cast<uint32_t>(created.size()));
    row->SetStatus(markNew ? XHistory::kStatusNew : XHistory::kStatusRead);
    GetOrCreateDetailCommon(row, call.GetHistoryNumber());
    UpdateHistoryCommon(row, call.GetHistoryNumber(), call.GetHistoryAccount(), call.GetHistoryContact(),
                        call.GetHistoryProvider());
    ++entryCount_;
    row->AddRef();
    event = row;
  } else if (row->CreateSubEvent(&event) != 0) {
    return;
  }
  WriteEvent(event, code, value, error, u"call");
  if (kept) *kept = event;
  else event->Release();
}

void CHistoryService::RewriteEvent(XHistory::History* event, uint32_t code, const CDetailedErrorNoAPI* error) {
  if (!event || !Store()) return;
  const Step step(*this);
  XHistory::Detail* detail = nullptr;
  if (event->GetDetail(&detail) != 0) return;
  detail->SetEvent(static_cast<int32_t>(code));
  detail->Release();
  if (error && error->IsError()) {
    XHistory::Error* stored = nullptr;
    if (event->GetError(&stored) == 0) {
      const std::u16string now = Now();
      stored->SetDate(now.data(), static_cast<uint32_t>(now.size()));
      StoreHistoryError(stored, *error);
      stored->Release();
    }
  }
  event->Save();
}

void CHistoryService::RewriteEventValue(XHistory::History* event, int64_t value) {
  if (!event || !Store()) return;
  const Step step(*this);
  XHistory::Detail* detail = nullptr;
  if (event->GetDetail(&detail) != 0) return;
  const std::u16string now = Now();
  detail->SetDate(now.data(), static_cast<uint32_t>(now.size()));
  detail->SetInteger(value);
  detail->Release();
  event->Save();
}

void CHistoryService::RewriteEventError(XHistory::History* event, const CDetailedErrorNoAPI& error) {
  if (!event || !Store()) return;
  const Step step(*this);
  XHistory::Error* stored = nullptr;
  if (event->GetError(&stored) != 0) return;
  StoreHistoryError(stored, error);
  stored->Release();
  const auto start = std::chrono::steady_clock::now();
  event->Save();
  Debug(__LINE__, Concat(u"History rewrite of an event's error elapsed time = ", std::to_string(ElapsedMs(start)), u"ms"));
}

void CHistoryService::DiscardCallRow(IHistoryCall& call) {
  XHistory::History* row = call.GetHistoryRow();
  if (!row) return;
  // The row was counted when it was made.
  row->Delete();
  if (entryCount_ > 0) --entryCount_;
  call.KeepHistoryRow(nullptr);
}

void CHistoryService::AddMessageEvent(IHistoryMessage& message, const std::u16string& contact, uint32_t code,
                                      const CVariant& value, const CDetailedErrorNoAPI* error, bool markNew,
                                      XHistory::History** kept) {
  if (kept) *kept = nullptr;
  if (!Store()) return;
  const Step step(*this);
  XHistory::History* row = message.GetHistoryRow(contact);
  XHistory::History* event = nullptr;
  if (!row) {
    row = CreateHistory(XHistory::kTypeMessage);
    if (!row) return;
    message.KeepHistoryRow(contact, row);
    const std::u16string now = Now();
    row->SetDate(now.data(), static_cast<uint32_t>(now.size()));
    row->SetStatus(markNew ? XHistory::kStatusNew : XHistory::kStatusRead);
    if (CHistoryDetailCommon* common = GetOrCreateDetailCommon(row, message.GetHistoryPeer())) {
      common->SetTextMessage(&message);
    }
    row->Save();
    ++entryCount_;
    row->AddRef();
    event = row;
  } else if (row->CreateSubEvent(&event) != 0) {
    return;
  }
  // Only a record that holds an error is stored for a message (codes 0, 16, 200 are none).
  WriteEvent(event, code, value, error && error->IsError() ? error : nullptr, u"message");
  if (kept)
    *kept = event;
  else
    event->Release();
}

void CHistoryService::AddAccountEvent(IHistoryAccount& account, uint32_t code, const CVariant& value,
                                      const CDetailedErrorNoAPI* error, bool markNew) {
  if (!Store()) return;
  const Step step(*this);
  XHistory::History* row = account.GetHistoryRow();
  XHistory::History* event = nullptr;
  if (row) {
    if (markNew) {
      row->SetStatus(XHistory::kStatusNew);
      row->Save();
    }
    if (row->CreateSubEvent(&event) != 0) return;
  } else {
    row = CreateHistory(XHistory::kTypeAccount);
    if (!row) return;
    account.KeepHistoryRow(row);
    const std::u16string now = Now();
    row->SetDate(now.data(), static_cast<uint32_t>(now.size()));
    row->SetStatus(markNew ? XHistory::kStatusNew : XHistory::kStatusRead);
    row->Save();
    ++entryCount_;
    row->AddRef();
    event = row;
  }
  // Only a record that holds an error is stored for an account (codes 0, 16, 200 are none).
  WriteEvent(event, code, value, error && error->IsError() ? error : nullptr, u"account");
  event->Release();
}
