// The account as the key of its history: the history operations and the new-history count,
// whose changes are logged and announced as the account event "updated". Application
// thread only.
#include "app/account/Account.h"
#include "app/features/PhoneServices.h"
#include "app/framework/APIProviderManager.h"
#include "app/framework/AppLog.h"
#include "app/history/HistoryCountFilter.h"
#include "app/history/HistoryDeleteFilter.h"
#include "app/history/HistoryService.h"
#include "xservice/history/XHistory.h"

namespace {
constexpr char kSource[] = "Account";
}  // namespace

namespace {

// The phone's history service while it has a store, else null.
CHistoryService* HistoryOf(CPhone* phone) {
  IPhoneServices* services = GetPhoneServices(phone);
  CHistoryService* history = services ? services->GetHistoryService() : nullptr;
  return history && history->HasStore() ? history : nullptr;
}

}  // namespace

// An account without an ident names no rows of its own: its filters would select the rows
// of every account, so none of these start.
XHistory::Filter* CAccount::CreateNewCountFilter() {
  CHistoryService* history = HistoryOf(GetPhone());
  const std::u16string& id = ident.GetValue();
  if (!history || id.empty()) return nullptr;
  XHistory::Filter* filter = history->CreateFilter();
  if (!filter) return nullptr;
  filter->AddType(XHistory::kTypeAccount);
  filter->SetAccount(id.data(), static_cast<uint32_t>(id.size()));
  filter->SetStatus(XHistory::kStatusNew);
  return filter;
}

bool CAccount::QueryHistoryNewCount() {
  CHistoryService* history = HistoryOf(GetPhone());
  if (!history) return false;
  TRefCountPtr<CHistoryCountFilter> count = MakeCounted<CHistoryCountFilter>(*history, *this, name.GetValue());
  return count->Search(XHistory::kGroupAccount);
}

bool CAccount::DeleteHistory() {
  CHistoryService* history = HistoryOf(GetPhone());
  if (!history || ident.GetValue().empty()) return false;
  CHistoryDeleteFilter* filter = history->CreateDeleteFilter(ident.GetValue());
  const bool deleted = filter->AddCriterion(CHistoryDeleteFilter::eAccountEvents, ident.GetValue()) &&
                       filter->Delete(XHistory::kGroupAccount, 0, false);
  filter->Release();
  return deleted;
}

bool CAccount::ChangeHistoryStatus(int32_t status) {
  CHistoryService* history = HistoryOf(GetPhone());
  if (!history) return false;
  TRefCountPtr<CHistoryCountFilter> count = MakeCounted<CHistoryCountFilter>(*history, *this, name.GetValue());
  return count->ChangeStatus(status, XHistory::kGroupAccount);
}

void CAccount::IncrementNewCount() {
  if (historyNewCount_ == -1) {
    SetNewCount(1);
    QueryHistoryNewCount();
    return;
  }
  SetNewCount(historyNewCount_ + 1);
}

void CAccount::DecrementNewCount() {
  // Never below 0 through here: an uncounted or empty count is counted again instead.
  if (historyNewCount_ > 0) {
    SetNewCount(historyNewCount_ - 1);
    return;
  }
  QueryHistoryNewCount();
}

bool CAccount::SetNewCount(int32_t count) {
  if (count == historyNewCount_) return false;
  LogApp(kSource, __LINE__, eLogLevelDebug,
         Concat(u"Account = ", name.GetValue(), u" history new count updated from ", historyNewCount_, u" to ", count));
  historyNewCount_ = count;
  // The phone's "updated" event, fired to every provider.
  CAPIProviderManager::GetInstance().FireCallback(
      eAPICallbackAccount, {CVariant(this), CVariant(u"updated"), CVariant(detailedError.Get())});
  return true;
}
