// The account as the key of its history: the history operations and the new-history count,
// whose changes are logged and announced as the account event "updated". Here, beside the
// account's record, because the count's operations are virtual: the account's table of
// them lives in this library. Application thread only.
#include "app/accounts/Account.h"
#include "app/framework/APIProviderManager.h"
#include "app/framework/AppLog.h"

namespace {
constexpr char kSource[] = "Account";
}  // namespace

// The history store does not exist in this build: no filter can start, so each operation
// answers false and the count stays as it is.
bool CAccount::QueryHistoryNewCount() { return false; }
bool CAccount::DeleteHistory() { return false; }
bool CAccount::ChangeHistoryStatus(int32_t) { return false; }

void CAccount::Increment() {
  if (historyNewCount_ == -1) {
    SetCount(1);
    QueryHistoryNewCount();
    return;
  }
  SetCount(historyNewCount_ + 1);
}

void CAccount::Decrement() {
  // Never below 0 through here: an uncounted or empty count is counted again instead.
  if (historyNewCount_ > 0) {
    SetCount(historyNewCount_ - 1);
    return;
  }
  QueryHistoryNewCount();
}

bool CAccount::SetCount(int32_t count) {
  if (count == historyNewCount_) return false;
  LogApp(kSource, __LINE__, eLogLevelDebug,
         Concat(u"Account = ", name.GetValue(), u" history new count updated from ", historyNewCount_, u" to ",
                count));
  historyNewCount_ = count;
  // The phone's "updated" event, fired to every provider.
  CAPIProviderManager::GetInstance().FireCallback(
      eAPICallbackAccount, {CVariant(this), CVariant(u"updated"), CVariant(detailedError.Get())});
  return true;
}
