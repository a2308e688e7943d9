// The phone's account list and account events: adding and removing accounts, the lookups,
// and the registration steps the accounts' handlers report, each fired to every provider as
// the "account" callback with (account, event, the account's error record).
#include "app/accounts/Account.h"
#include "app/framework/TextConvert.h"
#include "app/phone/Phone.h"

TRefCountPtr<CAccount> CPhone::AddAccount(CAccount* account) {
  TRefCountPtr<CAccount> held(account);
  if (!account || options_.accounts.Contains(account)) return held;
  // The local contact service's presence account and the contact subscriptions are set up
  // here once they exist.
  options_.accounts.Append(held);
  account->FireAccountEvent(u"created");
  return held;
}

TRefCountPtr<CAccount> CPhone::RemoveAccount(CAccount* account) {
  TRefCountPtr<CAccount> held(account);
  // A foreign account keeps its history and fires nothing.
  if (!account || !options_.accounts.Contains(account)) return held;
  if (accountCache_.Get() == account) accountCache_.Reset();
  options_.accounts.Remove(account);
  account->DeleteHistory();
  // The account's contact-service mappings are dropped here once the contact services exist.
  account->FireAccountEvent(u"removed");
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

// The history rows of each attempt join these steps once the history store exists. A
// registration attempt that failed (at once or at its end) counts as new history, whose
// "updated" comes before "reg_state". Every step but the start of an attempt lets the
// profile follow the accounts; an unregistration's start lets it do so before the event.
void CPhone::FireRegStateAndFollow(CAccount* account) {
  account->FireAccountEvent(u"reg_state");
  options_.profile.UpdateFromAccounts();
}
void CPhone::OnAccountRegStateChanged(CAccount* account) { FireRegStateAndFollow(account); }
void CPhone::OnAccountRegistering(CAccount* account) {
  if (account->detailedError->IsError()) account->Increment();
  account->FireAccountEvent(u"reg_state");
}
void CPhone::NotifyAccountRegistering(CAccount* account) { account->FireAccountEvent(u"reg_state"); }
void CPhone::OnAccountRegistrationResult(CAccount* account) {
  if (account->detailedError->IsError()) account->Increment();
  FireRegStateAndFollow(account);
}
void CPhone::OnAccountRegistrationCanceled(CAccount* account) { FireRegStateAndFollow(account); }
void CPhone::OnAccountUnregistering(CAccount* account) {
  options_.profile.UpdateFromAccounts();
  account->FireAccountEvent(u"reg_state");
}
void CPhone::NotifyAccountUnregistering(CAccount* account) { account->FireAccountEvent(u"reg_state"); }
void CPhone::OnAccountUnregistrationResult(CAccount* account) { FireRegStateAndFollow(account); }
void CPhone::OnAccountUnregistrationCanceled(CAccount* account) { FireRegStateAndFollow(account); }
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
