// The account list's operations over every account: registration, option application and
// the queries the profile and the phone ask. Accounts are visited in list order; each one is
// held while it is called, since a call may drop the list's own reference.
#include "app/accounts/Accounts.h"

#include <algorithm>

#include "app/account/AccountPhone.h"
#include "app/base/HTTPRequestAsync.h"
#include "app/framework/APIProviderManager.h"
#include "app/framework/PersistentParser.h"
#include "app/framework/PropertyBag.h"
#include "app/framework/UpDown.h"

void CAccounts::RegisterAll(bool clearProfileWish) {
  for (const TRefCountPtr<CAccount>& held : Snapshot()) {
    if (clearProfileWish && held->registrationWish != CAccount::eWishNeverRegister)
      held->registrationWish = CAccount::eWishRegister;
    held->Register(clearProfileWish);
  }
}

void CAccounts::UnregisterAll(bool setProfileWish) {
  for (const TRefCountPtr<CAccount>& held : Snapshot()) {
    if (setProfileWish && held->registrationWish != CAccount::eWishNeverRegister)
      held->registrationWish = CAccount::eWishUnregisteredByProfile;
    held->Unregister();
  }
}

void CAccounts::StartExitUnregistrations() {
  for (const TRefCountPtr<CAccount>& held : Snapshot()) {
    if (!held->userControl || !held->IsRegistered()) continue;
    // The watched contacts' subscriptions end while the binding still stands.
    held->UnsubscribeContacts();
    held->userControl->Unregister();
  }
}

void CAccounts::FailTextsAtStop() {
  for (const TRefCountPtr<CAccount>& held : Snapshot()) held->FailTextsAtStop();
}

void CAccounts::PublishPresenceAll(ePresenceState_tag presence) {
  for (const TRefCountPtr<CAccount>& held : Snapshot()) held->PublishPresence(presence);
}

void CAccounts::SubscribeContactsAll(uint64_t flags) {
  for (const TRefCountPtr<CAccount>& held : Snapshot())
    if (IAccountContactSubscriptions* subscriptions = held->GetContactSubscriptions())
      subscriptions->SubscribeAll(flags);
}

void CAccounts::UnsubscribeContactsAll() {
  for (const TRefCountPtr<CAccount>& held : Snapshot()) held->UnsubscribeContacts();
}

bool CAccounts::EndsProbeRun(CProbeAccount& ended, bool success) {
  const bool othersRun = std::any_of(probes_.begin(), probes_.end(),
                                     [&](const CProbeAccount& probe) { return &probe != &ended && probe.IsRunning(); });
  // An IAX2 registration may wait on a server that never answers it: the SIP probe's end,
  // which comes within its attempts' time, is the run's then.
  if (!success && othersRun && ended.GetProtocol() != EACCOUNT_PROTOCOL_SIP) return false;
  for (CProbeAccount& probe : probes_)
    if (&probe != &ended) probe.Cancel();
  return true;
}

void CAccounts::UpdateOptionsAll(bool force) {
  for (const TRefCountPtr<CAccount>& held : Snapshot()) held->UpdateOptions(force);
}

TRefCountPtr<CAccount> CAccounts::CreateAccount(const std::u16string& name, eAccountProtocol_tag protocol,
                                                const AccountInitParams& settings, eUserTransport_tag transport,
                                                IAPIProviderBase* provider) {
  IAccountPhone* phone = GetAccountPhone(GetPhone());
  if (!phone) return {};
  auto* created = new CAccount(GetPhone(), name, protocol, settings, transport);
  created->AddRef();
  const TRefCountPtr<CAccount> account = TRefCountPtr<CAccount>::Adopt(created);
  if (const TRefCountPtr<CAccount> existing = phone->FindAccount(account.Get())) {
    if (provider)
      CAPIProviderManager::GetInstance().FireCallbackOn(
          provider, eAPICallbackAccount,
          {CVariant(existing.Get()), CVariant(u"already_exists"), CVariant(existing->detailedError.Get())});
    return {};
  }
  return phone->AddAccount(account.Get());
}

bool CAccounts::AddAccountsFromURL(const std::u16string& url) {
  IAccountPhone* phone = GetAccountPhone(GetPhone());
  if (!phone || !CHTTPRequestAsync::IsAllowedURL(url)) return false;
  CXMLParser document;
  CUpDown transfer(nullptr);
  if (transfer.Get(url, document, u"", u"", 1) != 200) return false;
  // The document has the options file's layout: any root, an "accounts" child.
  CPropertyBag root(document, u"", false);
  CAccounts loaded(GetPhone());
  loaded.Persist(root, u"accounts", false, false);
  for (const TRefCountPtr<CAccount>& account : loaded.Snapshot())
    if (!phone->FindAccount(account.Get())) phone->AddAccount(account.Get());
  // Emptied before it goes, so that its destruction touches no added account.
  loaded.Clear();
  return true;
}

TRefCountPtr<CAccount> CAccounts::CreateAccountFromTemplate(const std::u16string& name, const std::u16string& username,
                                                            const std::u16string& password, PropertyBag& bag) {
  IAccountPhone* phone = GetAccountPhone(GetPhone());
  if (!phone || !bag.IsValid()) return {};
  const std::vector<PersistentItem> templates = bag.GetChildren(u"account");
  if (templates.empty()) return {};
  auto* created = new CAccount(GetPhone());
  created->AddRef();
  const TRefCountPtr<CAccount> account = TRefCountPtr<CAccount>::Adopt(created);
  CPropertyBag element(templates.front(), false);
  account->Persist(element, false);
  account->ident = CPropertyIdent(account->ident.GetValue() + username);
  account->name = CPropertyString(name);
  account->username = CPropertyString(username);
  account->password = CPropertyPassword(password);
  return phone->AddAccount(account.Get());
}

CCodecs* CAccounts::NewAccountCodecs() {
  if (!GetPhone()) return nullptr;
  if (!newAccountCodecs_) {
    newAccountCodecs_ = std::make_unique<CCodecs>(GetPhone());
    newAccountCodecs_->KeepOneSelected();
  } else {
    newAccountCodecs_->Reset();
  }
  return newAccountCodecs_.get();
}

bool CAccounts::IsAnyRegistrationWanted() const {
  return std::any_of(begin(), end(), [](const TRefCountPtr<CAccount>& a) {
    return a->registrationWish != CAccount::eWishNeverRegister;
  });
}

bool CAccounts::IsAnyRegistered() const {
  return std::any_of(begin(), end(), [](const TRefCountPtr<CAccount>& a) { return a->IsRegistered(); });
}

bool CAccounts::IsAnyRegistering() const {
  return std::any_of(begin(), end(), [](const TRefCountPtr<CAccount>& a) { return a->IsRegistering(); });
}

bool CAccounts::HasMessages() const {
  return std::any_of(begin(), end(), [](const TRefCountPtr<CAccount>& a) { return a->hasMessages.GetValue(); });
}

int64_t CAccounts::GetNewMessagesTotal() const {
  int64_t total = 0;
  for (const TRefCountPtr<CAccount>& a : *this) total += a->newMessages.GetValue();
  return total;
}
