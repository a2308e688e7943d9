// The contact service's life: its state from the source's reports, the restart timer, the
// apply that recreates and registers the source, the account mappings, the running-search
// registry and contact creation. Application thread.
#include "app/contacts/ContactService.h"

#include <algorithm>
#include <utility>

#include "app/account/Account.h"
#include "app/contacts/Contact.h"
#include "app/contacts/ContactSearch.h"
#include "app/contacts/ContactSearchSubscription.h"
#include "app/contacts/ContactServicesPhone.h"
#include "app/contacts/ContactSubscriptions.h"
#include "app/contacts/ContactsPhone.h"
#include "app/features/PhoneServices.h"
#include "app/framework/APIProvider.h"
#include "app/framework/APIProviderManager.h"
#include "app/framework/AppLog.h"
#include "app/framework/LocalTime.h"
#include "app/framework/TextConvert.h"
#include "app/history/HistoryDetailCommon.h"
#include "app/history/HistoryService.h"

namespace {

constexpr char kSource[] = "ContactService";
constexpr int32_t kGroupModeContact = 2;

void Log(const std::u16string& text) { LogApp(kSource, __LINE__, eLogLevelDebug, text); }

const char16_t* StateText(int32_t state) {
  switch (state) {
    case ECONTACT_SERVICE_STATE_INITIALIZED: return u"initialized";
    case ECONTACT_SERVICE_STATE_CONNECTING: return u"connecting";
    case ECONTACT_SERVICE_STATE_READY: return u"ready";
    case ECONTACT_SERVICE_STATE_RECONNECT: return u"restart";
    default: return nullptr;
  }
}

// Network-type errors: the source may come back, so a stop with one of them restarts it.
bool CallsForRestart(int32_t error) {
  return error == ECONTACT_SERVICE_ERROR_RESOLVE || error == ECONTACT_SERVICE_ERROR_CONNECT ||
         error == ECONTACT_SERVICE_ERROR_TIMEOUT || error == ECONTACT_SERVICE_ERROR_GENERIC;
}

CTimerScheduler& Scheduler() { return CAPIProviderManager::GetInstance().GetScheduler(); }

}  // namespace

CContactService::CContactService(CPhone* phone, CAPIClass* apiClass, Callback registerCallback,
                                 Callback unregisterCallback)
    : CAPIObject(apiClass), CPhoneAwareClass(phone), registerCallback_(std::move(registerCallback)),
      unregisterCallback_(std::move(unregisterCallback)) {}

CContactService::CContactService(std::u16string identText, std::u16string nameText)
    : CAPIObject(nullptr), CPhoneAwareClass(nullptr) {
  ident = CPropertyIdent(identText);
  name = CPropertyString(nameText);
}

CContactService::~CContactService() {
  CancelSearches();
  StopRestartTimer();
  // The source's later reports find no service object.
  if (xService_) xService_->SetUserData(nullptr);
  if (GetAPIClass()) Log(LogName() + u" destroyed.");
  ReleaseXService();
}

void CContactService::DetachFromList() {
  CancelSearches();
  StopRestartTimer();
  registerCallback_ = nullptr;
  unregisterCallback_ = nullptr;
  phone_ = nullptr;
  // A job or a client may hold the service a while longer; its source (a store and its
  // file) goes with the list, not with the last holder, which the phone may not outlive.
  if (xService_) xService_->SetUserData(nullptr);
  ReleaseXService();
}

std::u16string CContactService::LogName() const { return u"Contact service (" + GetName() + u")"; }

void CContactService::ResetHistoryContacts() {
  IContactsPhone* phone = GetContactsPhone(GetPhone());
  CHistoryService* history = phone ? phone->GetContactHistoryService() : nullptr;
  if (!history) return;
  // The rows showing a contact of the source about to go show one made from their number.
  history->ResetCommonDetails(u"service (" + GetName() + u")", [this](CHistoryDetailCommon& common) {
    const auto* contact = dynamic_cast<const CContact*>(common.GetContact());
    return contact && contact->GetService() == this;
  });
}

void CContactService::ResetPendingHistoryContacts() {
  if (!historyResetPending_) return;
  historyResetPending_ = false;
  ResetHistoryContacts();
}

bool CContactService::IsSafeMode() const {
  IContactServicesPhone* phone = GetContactServicesPhone(GetPhone());
  return phone && phone->IsContactSafeMode();
}

int CContactService::GetServiceFlags() {
  return (hideContactsWithoutName ? 8 : 0) + (hideContactsWithoutPhone ? 16 : 0);
}

void CContactService::SetError(uint32_t error) {
  if (error <= ECONTACT_SERVICE_ERROR_GENERIC) error_ = static_cast<int32_t>(error);
}

void CContactService::CreateXService() { Log(LogName() + u" created."); }

void CContactService::FireEvent(const char16_t* text) {
  CAPIProviderManager::GetInstance().FireCallback(eAPICallbackContactService, {CVariant(this), CVariant(text)});
}

void CContactService::SetState(int32_t state) {
  if (state == state_) return;
  state_ = state;
  Log(LogName() + u" status changed (" + Int64ToU16(state) + u")");
  if (const char16_t* text = StateText(state)) FireEvent(text);
}

void CContactService::OnStatusChanged(int32_t status) {
  Log(u"History filter refresh request because of a contact service settings change grouped by (" +
      Int64ToU16(kGroupModeContact) + u").");
  IContactsPhone* phone = GetContactsPhone(GetPhone());
  if (CHistoryService* history = phone ? phone->GetContactHistoryService() : nullptr)
    history->RequestFilterRefresh(kGroupModeContact);
  // Never acted on inside the source's own notification: the job runs it later, holding
  // the service.
  TRefCountPtr<CContactService> self(this);
  Scheduler().AddEvent([self, status] { self->HandleStatus(status); }, GetLocalTimeNow(), 0,
                       u"Contact service state change");
}

void CContactService::HandleStatus(int32_t status) {
  if (!GetPhone()) return;
  switch (status) {
    case XContact::kReady:
      SetState(ECONTACT_SERVICE_STATE_READY);
      error_ = ErrorWhenReady();
      StopRestartTimer();
      SubscribeAllAccounts();
      ResetPendingHistoryContacts();
      break;
    case XContact::kConnecting:
      SetState(ECONTACT_SERVICE_STATE_CONNECTING);
      StopRestartTimer();
      break;
    case XContact::kError:
      ResetPendingHistoryContacts();
      if (CallsForRestart(error_)) {
        // It stays in the contact list while it waits: every search ends from it at once
        // with its error, and the restart's apply registers the new source in its place.
        SetState(ECONTACT_SERVICE_STATE_RECONNECT);
        StartRestartTimer();
      } else {
        SetState(ECONTACT_SERVICE_STATE_INITIALIZED);
        StopRestartTimer();
      }
      break;
    default: break;
  }
  OnStatusHandled(status);
}

std::chrono::seconds CContactService::RestartDelay() const {
  // An interval of 0 or below would restart a failing source at once, again and again; the
  // stored value is kept as the user gave it.
  return std::chrono::seconds(std::max(1, restartInterval.GetValue()));
}

void CContactService::StartRestartTimer() {
  StopRestartTimer();
  const ptime due = LocalTimeAfterSeconds(RestartDelay().count());
  // The job holds no reference: the destructor removes it.
  restartEvent_ =
      Scheduler().AddEvent([this] { OnRestartTimer(); }, due, 0, u"Contact service restart timer of " + GetName());
  restartArmed_ = true;
  Log(LogName() + u" restart timer ( " + Int64ToU16(static_cast<int64_t>(restartEvent_)) + u" ) started");
}

void CContactService::StopRestartTimer() {
  if (!restartArmed_) return;
  if (Scheduler().RemoveEvent(restartEvent_))
    Log(LogName() + u" restart timer ( " + Int64ToU16(static_cast<int64_t>(restartEvent_)) + u" ) canceled");
  restartArmed_ = false;
}

void CContactService::OnRestartTimer() {
  Log(LogName() + u" restart timer ( " + Int64ToU16(static_cast<int64_t>(restartEvent_)) + u" ) executed");
  restartArmed_ = false;
  if (state_ == ECONTACT_SERVICE_STATE_RECONNECT) {
    const TRefCountPtr<CContactService> hold(this);
    Apply(true);
  }
}

bool CContactService::Register() {
  if (!registerCallback_) return false;
  SetState(ECONTACT_SERVICE_STATE_CONNECTING);
  const bool attached = registerCallback_(this);
  Log(LogName() + u" registered");
  if (!attached) {
    // Left in "connecting" the service would wait for a source report that never comes.
    Log(LogName() + u" could not be attached to the contact list");
    SetError(ECONTACT_SERVICE_ERROR_GENERIC);
    SetState(ECONTACT_SERVICE_STATE_INITIALIZED);
  }
  return true;
}

bool CContactService::Unregister() {
  if (!unregisterCallback_ || !subscribed) return false;
  unregisterCallback_(this);
  Log(LogName() + u" unregistered");
  StopRestartTimer();
  SetState(ECONTACT_SERVICE_STATE_INITIALIZED);
  return true;
}

void CContactService::ReleaseXService() {
  if (!xService_) return;
  XContact::Service* service = xService_;
  xService_ = nullptr;
  service->Release();
}

void CContactService::Apply(bool force) {
  const TRefCountPtr<CContactService> hold(this);
  const bool enabledChanged = enabled.IsModified();
  // A source takes the hiding flags when it is made: changed, they take effect with a new one
  // (kept, a contact without a name stayed listed until the next start).
  const bool flagsChanged = xService_ && GetServiceFlags() != sourceFlags_;
  const bool rebuild = enabledChanged || flagsChanged || force;
  const bool reregister =
      rebuild || hideContactsWithoutName.IsModified() || hideContactsWithoutPhone.IsModified() || limit.IsModified();
  if (reregister) Unregister();
  bool sourceFailed = false;
  if (rebuild) {
    CancelSearches();
    ReleaseXService();
    if (enabled && !IsSafeMode()) {
      CreateXService();
      sourceFlags_ = GetServiceFlags();
      if (xService_) {
        xService_->SetUserData(this);
        int32_t bits = 1;
        if (xService_->GetCapabilities(&bits) == 0) {
          canSearchContacts = (bits & 1) != 0;
          canUpdateContacts = (bits & 2) != 0;
          canAddContacts = (bits & 4) != 0;
          canRemoveContacts = (bits & 8) != 0;
          canSaveCustomFlags = (bits & 16) != 0;
          canSaveMiddleName = (bits & 32) != 0;
        }
      } else {
        sourceFailed = true;
      }
    }
  }
  if (rebuild) {
    // The rows showing a contact of the source that went look it up again once the new source
    // is ready: told at once, they looked in a source that could not answer yet and showed
    // their number (Chat, History) until the next start. Without a new source they show it.
    historyResetPending_ = xService_ != nullptr;
    if (!historyResetPending_) ResetHistoryContacts();
  }
  if (sourceFailed) {
    // Registering a service without a source would leave it "connecting" for ever.
    Log(LogName() + u" has no source: it could not be created");
    SetError(ECONTACT_SERVICE_ERROR_GENERIC);
    SetState(ECONTACT_SERVICE_STATE_INITIALIZED);
  } else if (reregister && !IsSafeMode() && enabled && registerCallback_) {
    Register();
  }
  if (rebuild) {
    RefreshAccountPhones();
  } else if ((presenceAccountID.IsModified() || presenceAccountMappingType.IsModified()) &&
             state_ == ECONTACT_SERVICE_STATE_READY) {
    RefreshAccountPhones();
    SubscribeAllAccounts();
  }
  enabled.SetModified(false);
  hideContactsWithoutName.SetModified(false);
  hideContactsWithoutPhone.SetModified(false);
  limit.SetModified(false);
  presenceAccountID.SetModified(false);
  presenceAccountMappingType.SetModified(false);
  FireEvent(u"updated");
}

// Every account's subscribed phones of this service's contacts look at their presence
// subscription again.
void CContactService::RefreshAccountPhones() {
  IContactsPhone* phone = GetContactsPhone(GetPhone());
  if (!phone) return;
  for (const TRefCountPtr<CAccount>& account : phone->GetContactAccounts()) {
    if (auto* subscriptions = dynamic_cast<CContactSubscriptions*>(account->GetContactSubscriptions()))
      subscriptions->RefreshServicePhones(this);
  }
}

bool CContactService::SubscribeAccountContacts(CAccount* account) {
  if (!account || state_ != ECONTACT_SERVICE_STATE_READY) return false;
  const TRefCountPtr<CContactSearchSubscription> search = MakeCounted<CContactSearchSubscription>(GetPhone(), account);
  return search->Start(this, 0);
}

// The presence subscriptions of this source's contacts belong to the accounts' contact
// subscriptions; a ready source asks the registered accounts to subscribe through them.
void CContactService::SubscribeAllAccounts() {
  IContactsPhone* phone = GetContactsPhone(GetPhone());
  if (!phone || state_ != ECONTACT_SERVICE_STATE_READY) return;
  for (const TRefCountPtr<CAccount>& account : phone->GetContactAccounts())
    if (account->state.GetValue() == EACCOUNT_STATE_REGISTERED) SubscribeAccountContacts(account.Get());
}

TRefCountPtr<CContact> CContactService::CreateContact() {
  if (!canAddContacts || !enabled || IsSafeMode() || !xService_) return {};
  XContact::Contact* record = nullptr;
  if (xService_->CreateContact(&record) != 0) {
    if (record) record->Release();
    return {};
  }
  TRefCountPtr<CContact> contact = MakeCounted<CContact>(GetPhone(), record, this, false);
  record->Release();
  return contact;
}

int32_t CContactService::GetAccountMappingType() const {
  const int32_t value = accountMappingType.GetValue();
  return value == XContact::kMappingCustom && accountID.GetValue().empty() ? XContact::kMappingDefault : value;
}

void CContactService::SetAccountMappingType(int32_t value) {
  accountMappingType.SetValue(static_cast<XContact::AccountMappingType>(value));
}

int32_t CContactService::GetPresenceAccountMappingType() const {
  const int32_t value = presenceAccountMappingType.GetValue();
  return value == XContact::kMappingCustom && presenceAccountID.GetValue().empty() ? XContact::kMappingNone : value;
}

void CContactService::SetPresenceAccountMappingType(int32_t value) {
  presenceAccountMappingType.SetValue(static_cast<XContact::AccountMappingType>(value));
}

std::u16string CContactService::ResolveAccountID() const {
  const int32_t value = accountMappingType.GetValue();
  if (value == XContact::kMappingCustom && !accountID.GetValue().empty()) return accountID.GetValue();
  if (value == XContact::kMappingDefault || value == XContact::kMappingCustom) {
    IContactsPhone* phone = GetContactsPhone(GetPhone());
    return phone ? phone->GetDefaultAccountIdent() : std::u16string();
  }
  return {};
}

std::u16string CContactService::ResolvePresenceAccountID() const {
  const int32_t value = presenceAccountMappingType.GetValue();
  if (value == XContact::kMappingDefault) {
    IContactsPhone* phone = GetContactsPhone(GetPhone());
    return phone ? phone->GetDefaultAccountIdent() : std::u16string();
  }
  if (value == XContact::kMappingCustom) return presenceAccountID.GetValue();
  return {};
}

TRefCountPtr<CAccount> CContactService::ResolveAccount() const {
  IContactsPhone* phone = GetContactsPhone(GetPhone());
  return phone ? phone->FindContactAccount(ResolveAccountID()) : TRefCountPtr<CAccount>();
}

TRefCountPtr<CAccount> CContactService::ResolvePresenceAccount() const {
  IContactsPhone* phone = GetContactsPhone(GetPhone());
  return phone ? phone->FindContactAccount(ResolvePresenceAccountID()) : TRefCountPtr<CAccount>();
}

void CContactService::OnAccountRemoved(CAccount* account) {
  if (!account) return;
  const std::u16string& removed = account->ident.GetValue();
  bool changed = false;
  if (accountMappingType.GetValue() == XContact::kMappingCustom && accountID.GetValue() == removed) {
    accountMappingType.SetValue(XContact::kMappingDefault);
    accountID = CPropertyString(u"");
    changed = true;
  }
  if (presenceAccountMappingType.GetValue() == XContact::kMappingCustom && presenceAccountID.GetValue() == removed) {
    presenceAccountMappingType.SetValue(XContact::kMappingNone);
    presenceAccountID = CPropertyString(u"");
    changed = true;
  }
  if (changed) FireEvent(u"updated");
}

bool CContactService::Search(CContactSearch* search, XContact::Filter* filter, int32_t limitCount) {
  if (!search || !xService_ || searches_.count(search->GetIdent()) != 0) return false;
  XCommon::Control* query = nullptr;
  if (xService_->Find(filter, limitCount, search->GetHandler(), &query) != 0) {
    if (query) query->Release();
    return false;
  }
  searches_[search->GetIdent()] = RunningSearch{TRefCountPtr<CContactSearch>(search), query};
  return true;
}

bool CContactService::SearchIdent(CContactSearch* search, const std::u16string& contactId) {
  if (!search || !xService_ || searches_.count(search->GetIdent()) != 0) return false;
  XCommon::Control* query = nullptr;
  if (xService_->Lookup(contactId.data(), static_cast<uint32_t>(contactId.size()), search->GetHandler(), &query) != 0) {
    if (query) query->Release();
    return false;
  }
  searches_[search->GetIdent()] = RunningSearch{TRefCountPtr<CContactSearch>(search), query};
  return true;
}

bool CContactService::RemoveSearch(CContactSearch* search) {
  if (!search) return false;
  auto it = searches_.find(search->GetIdent());
  if (it == searches_.end()) return false;
  XCommon::Control* query = it->second.query;
  searches_.erase(it);
  if (query) query->Release();  // ends the search in the source
  return true;
}

void CContactService::CancelSearches() {
  while (!searches_.empty()) {
    const std::u16string key = searches_.begin()->first;
    const TRefCountPtr<CContactSearch> search = searches_.begin()->second.search;
    search->RemoveService(GetIdent());
    // The search may have removed its own entry meanwhile.
    auto it = searches_.find(key);
    if (it == searches_.end()) continue;
    XCommon::Control* query = it->second.query;
    searches_.erase(it);
    if (query) query->Release();
  }
}

IContactServicesPhone* GetContactServicesPhone(CPhone* phone) {
  return dynamic_cast<IContactServicesPhone*>(GetPhoneServices(phone));
}
