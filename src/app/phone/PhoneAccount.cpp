// The phone's account list and account events: adding and removing accounts, the lookups,
// and the registration steps the accounts' handlers report, each fired to every provider as
// the "account" callback with (account, event, the account's error record).
#include "app/account/Account.h"
#include "app/call/Call.h"
#include "app/contacts/ContactService.h"
#include "app/framework/AppLog.h"
#include "app/framework/TextConvert.h"
#include "app/framework/Variant.h"
#include "app/history/HistoryRecord.h"
#include "app/phone/Phone.h"
#include "xservice/history/XHistory.h"

namespace {

// The local contact service's presence account becomes account (custom mapping).
void MapLocalPresenceAccount(CContactService& local, const CAccount& account) {
  local.presenceAccountMappingType.SetValue(XContact::kMappingCustom);
  local.presenceAccountID = CPropertyString(account.ident.GetValue());
}

}  // namespace

TRefCountPtr<CAccount> CPhone::AddAccount(CAccount* account) {
  TRefCountPtr<CAccount> held(account);
  if (!account || options_.accounts.Contains(account)) return held;
  // A SIP account added while the local contacts' presence account resolves to none becomes
  // it; the account is not listed yet, so it never counts as resolved itself.
  CContactService* local = options_.contactServices.GetLocalService();
  if (local && !local->ResolvePresenceAccount() && account->protocolType.GetValue() == EACCOUNT_PROTOCOL_SIP)
    MapLocalPresenceAccount(*local, *account);
  // Acts only on a registered account (one added already registered).
  if (IAccountContactSubscriptions* subscriptions = account->GetContactSubscriptions()) subscriptions->SubscribeAll(3);
  options_.accounts.Append(held);
  account->FireAccountEvent(u"created");
  ReportUsage(u"Account", u"Create");
  return held;
}

TRefCountPtr<CAccount> CPhone::RemoveAccount(CAccount* account) {
  TRefCountPtr<CAccount> held(account);
  // A foreign account keeps its history and fires nothing.
  if (!account || !options_.accounts.Contains(account)) return held;
  // Its calls end with it: each holds the account, and with it the engine user, which went
  // on registering for as long as a call lived (one waiting before its INVITE, for ever).
  // The phone's list lacks the calls in conferences: missed, they kept the account, its
  // registration and its handle until the program ended. A conference left with fewer calls
  // goes on as when its members hang up.
  std::vector<TRefCountPtr<CCall>> calls;
  for (const TRefCountPtr<CCall>& call : calls_)
    if (call->GetAccount() == account) calls.push_back(call);
  for (const TRefCountPtr<CConference>& conference : conferences_)
    for (const TRefCountPtr<CCall>& call : conference->GetMembers())
      if (call->GetAccount() == account) calls.push_back(call);
  for (const TRefCountPtr<CCall>& call : calls) call->Hangup();
  // Its contact phones leave their subscriptions (and their contacts' presence follows).
  account->UnsubscribeContacts();
  // No contact service keeps naming it.
  for (const TRefCountPtr<CContactService>& service : options_.contactServices) service->OnAccountRemoved(account);
  if (accountCache_.Get() == account) accountCache_.Reset();
  options_.accounts.Remove(account);
  account->DeleteHistory();
  // The local contacts' presence follows the last SIP account when theirs went.
  CContactService* local = options_.contactServices.GetLocalService();
  if (local && options_.accounts.GetCount() > 0 && !local->ResolvePresenceAccount()) {
    for (size_t i = options_.accounts.GetCount(); i-- > 0;) {
      CAccount* candidate = options_.accounts.GetAt(i);
      if (candidate->protocolType.GetValue() != EACCOUNT_PROTOCOL_SIP) continue;
      MapLocalPresenceAccount(*local, *candidate);
      local->SubscribeAccountContacts(candidate);
      break;
    }
  }
  account->FireAccountEvent(u"removed");
  ReportUsage(u"Account", u"Remove");
  return held;
}

TRefCountPtr<CAccount> CPhone::FindAccountByIdent(const std::u16string& ident) {
  const std::u16string wanted = U16ToLower(ident);
  if (wanted.empty()) return {};
  if (accountCache_ && U16ToLower(accountCache_->ident.GetValue()) == wanted) return accountCache_;
  TRefCountPtr<CAccount> found = options_.FindAccount(ident);
  if (found) accountCache_ = found;
  return found;
}

TRefCountPtr<CAccount> CPhone::FindAccount(const CAccount* account) const {
  if (!account) return {};
  for (const TRefCountPtr<CAccount>& held : options_.accounts)
    if (held->IsSameAccount(*account)) return held;
  return {};
}

bool CPhone::HasAccount(const CAccount* account) const { return account && options_.accounts.Contains(account); }

namespace {

// The refresh of the lists grouped by account after a failed attempt, with the log line
// that names its cause.
void LogAccountRefresh(const char16_t* cause) {
  LogApp("PhoneAccount", __LINE__, eLogLevelDebug,
         Concat(u"History filter refresh request because of an account ", cause, u" grouped by (3)."));
}

// Account event codes of the history and their values.
constexpr uint32_t kRegistration = 0x30001000;
constexpr uint32_t kUnregistration = 0x30001100;
constexpr uint32_t kServer = 0x30001300;
constexpr uint32_t kUsername = 0x30001400;
constexpr int64_t kStarted = 1, kFinished = 2, kCanceled = 3;

// What the history records of an account: the row of its current attempt.
class AccountRecord : public IHistoryAccount {
 public:
  explicit AccountRecord(CAccount* account) : account_(account) {}
  XHistory::History* GetHistoryRow() const override { return account_->historyRow; }
  void KeepHistoryRow(XHistory::History* row) override {
    if (account_->historyRow) account_->historyRow->Release();
    account_->historyRow = row;
  }

 private:
  CAccount* account_;
};

}  // namespace

void CPhone::AddAccountHistory(CAccount* account, uint32_t code, const CVariant& value, bool withError, bool markNew) {
  const bool opens = account->historyRow == nullptr;
  AccountRecord record(account);
  historyService_.AddAccountEvent(record, code, value, withError ? account->detailedError.Get() : nullptr, markNew);
  // A result whose start opened no row (a registration the engine retried or started by
  // itself) opens one here: it names its account as an attempt's row does, or the lists
  // grouped by account would show it under none.
  if (opens && account->historyRow)
    historyService_.UpdateHistoryCommon(account->historyRow, u"", account->ident.GetValue(), u"", u"");
}

void CPhone::CloseAccountHistory(CAccount* account) { AccountRecord(account).KeepHistoryRow(nullptr); }

// One row per attempt: its start, the account, the server and the user name.
void CPhone::OpenAccountHistory(CAccount* account, uint32_t code) {
  CloseAccountHistory(account);
  AddAccountHistory(account, code, CVariant::FromLong(kStarted), false, false);  // names the account
  const int32_t protocol = static_cast<int32_t>(account->protocolType.GetValue());
  if (protocol == 0) AddAccountHistory(account, kServer, CVariant(account->context.GetValue()), false, false);
  if (protocol == 1) AddAccountHistory(account, kServer, CVariant(account->host.GetValue()), false, false);
  AddAccountHistory(account, kUsername, CVariant(account->username.GetValue()), false, false);
}

// A registration attempt that failed (at once or at its end) counts as new history, whose
// "updated" comes before "reg_state". Every step but the start of an attempt lets the
// profile follow the accounts; an unregistration's start lets it do so before the event.
void CPhone::FireRegStateAndFollow(CAccount* account) {
  account->FireAccountEvent(u"reg_state");
  options_.profile.UpdateFromAccounts();
}
void CPhone::OnAccountRegStateChanged(CAccount* account) { FireRegStateAndFollow(account); }
void CPhone::OnAccountRegistering(CAccount* account) {
  const CHistoryService::Step step(historyService_);
  // The row is open before the event goes out: a client's callback may wait on the network,
  // and the phone meanwhile takes the registration's result, which closes this row.
  OpenAccountHistory(account, kRegistration);
  if (account->detailedError->IsError()) {
    AddAccountHistory(account, kRegistration, CVariant::FromLong(kFinished), true, true);
    CloseAccountHistory(account);
    account->IncrementNewCount();
    LogAccountRefresh(u"registering");
    historyService_.RequestFilterRefresh(3);
  }
  account->FireAccountEvent(u"reg_state");
}
void CPhone::NotifyAccountRegistering(CAccount* account) { account->FireAccountEvent(u"reg_state"); }
void CPhone::OnAccountRegistrationResult(CAccount* account) {
  const CHistoryService::Step step(historyService_);
  if (account->detailedError->IsError()) {
    AddAccountHistory(account, kRegistration, CVariant::FromLong(kFinished), true, true);
    historyService_.UpdateHistoryCommon(account->historyRow, u"", account->ident.GetValue(), u"", u"");
    account->IncrementNewCount();
    LogAccountRefresh(u"succesful registeration");
    historyService_.RequestFilterRefresh(3);
  } else {
    // Not after the event: marking the rows read announces the new count ("updated"), which
    // comes first.
    AddAccountHistory(account, kRegistration, CVariant::FromLong(kFinished), true, false);
    account->ChangeHistoryStatus(2);
    CloseAccountHistory(account);
    ReportUsage(u"Account", u"Register");
  }
  FireRegStateAndFollow(account);
}
void CPhone::OnAccountRegistered(CAccount* account, const std::function<void()>& followUp) {
  const CHistoryService::Step step(historyService_);
  // Marking the account's rows read announces a new count ("updated") before the state; a
  // count that is 0 already stays so, and then the marking waits until after the event.
  const bool announcesCount = account->GetHistoryNewCount() != 0;
  if (announcesCount) account->ChangeHistoryStatus(2);
  account->FireAccountEvent(u"reg_state");
  if (followUp) followUp();
  AddAccountHistory(account, kRegistration, CVariant::FromLong(kFinished), true, false);
  if (!announcesCount) account->ChangeHistoryStatus(2);
  CloseAccountHistory(account);
  ReportUsage(u"Account", u"Register");
  options_.profile.UpdateFromAccounts();
}
void CPhone::OnAccountRegistrationCanceled(CAccount* account) {
  const CHistoryService::Step step(historyService_);
  if (account->historyRow) {
    AddAccountHistory(account, kRegistration, CVariant::FromLong(kCanceled), false, false);
    CloseAccountHistory(account);
  }
  FireRegStateAndFollow(account);
}
void CPhone::OnAccountUnregistering(CAccount* account) {
  const CHistoryService::Step step(historyService_);
  OpenAccountHistory(account, kUnregistration);
  if (account->detailedError->IsError()) {
    AddAccountHistory(account, kUnregistration, CVariant::FromLong(kStarted), true, false);
    CloseAccountHistory(account);
  }
  options_.profile.UpdateFromAccounts();
  account->FireAccountEvent(u"reg_state");
}
void CPhone::NotifyAccountUnregistering(CAccount* account) { account->FireAccountEvent(u"reg_state"); }
void CPhone::OnAccountUnregistrationResult(CAccount* account) {
  const CHistoryService::Step step(historyService_);
  if (account->historyRow) {
    const bool failed = account->detailedError->IsError();
    AddAccountHistory(account, kUnregistration, CVariant::FromLong(kFinished), true, failed);
    if (!failed) CloseAccountHistory(account);
  }
  if (!account->detailedError->IsError()) ReportUsage(u"Account", u"Unregister");
  FireRegStateAndFollow(account);
}
void CPhone::OnAccountUnregistrationCanceled(CAccount* account) {
  const CHistoryService::Step step(historyService_);
  if (account->historyRow) {
    AddAccountHistory(account, kUnregistration, CVariant::FromLong(kCanceled), false, false);
    CloseAccountHistory(account);
  }
  FireRegStateAndFollow(account);
}
void CPhone::OnAccountUpdated(CAccount* account) { account->FireAccountEvent(u"updated"); }
void CPhone::OnAccountHTTPControlRequest(CAccount* account) { account->FireAccountEvent(u"http_control_request"); }

void CPhone::OnAccountVoiceMessage(CAccount* account, bool changed) {
  if (changed) account->FireAccountEvent(u"voice_message");
}

void CPhone::OnAccountIncomingCall(CAccount* account, XWrapperImp::ICallControl* call, const char* remoteName,
                                   const char* remoteUser, const char* remoteHost, const char* calledUser,
                                   int32_t answerAfter) {
  CreateIncomingCall(call, account, UTF8ToU16(remoteName ? remoteName : ""), UTF8ToU16(remoteUser ? remoteUser : ""),
                     UTF8ToU16(remoteHost ? remoteHost : ""), UTF8ToU16(calledUser ? calledUser : ""), answerAfter);
}
