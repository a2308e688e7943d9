// CContactService: the base of every contact service (an address book the phone reads). One
// object stands for one source: it owns the source's XService service while enabled, keeps
// its run-time state and last error, reports state changes as "contact-service" events,
// restarts a failed source on a timer, knows the source's capabilities, resolves the dial
// and presence accounts of its contacts, keeps the searches running on it and creates new
// contacts in it. The kinds create their source in CreateXService. Application thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <string>

#include "app/account/OptionEnums.h"
#include "app/framework/APIObject.h"
#include "app/framework/Persistent.h"
#include "app/framework/Property.h"
#include "app/framework/PropertyEnum.h"
#include "app/framework/RefCount.h"
#include "xservice/contact/XContact.h"

class CAccount;
class CContact;
class CContactSearch;

// No row of the type table: the type of a service before its kind sets one.
constexpr eContactServiceType_t ECONTACT_SERVICE_NONE = static_cast<eContactServiceType_t>(11);

enum eContactServiceState_t : int32_t {
  ECONTACT_SERVICE_STATE_UNKNOWN = 0,
  ECONTACT_SERVICE_STATE_INITIALIZED = 1,
  ECONTACT_SERVICE_STATE_CONNECTING = 2,
  ECONTACT_SERVICE_STATE_READY = 3,
  ECONTACT_SERVICE_STATE_RECONNECT = 4,
};

enum eContactServiceError_t : int32_t {
  ECONTACT_SERVICE_ERROR_NONE = 0,
  ECONTACT_SERVICE_ERROR_LOGIN = 1,
  ECONTACT_SERVICE_ERROR_RESOLVE = 2,
  ECONTACT_SERVICE_ERROR_CONNECT = 3,
  ECONTACT_SERVICE_ERROR_TIMEOUT = 4,
  ECONTACT_SERVICE_ERROR_UNSUPPORTED = 5,
  ECONTACT_SERVICE_ERROR_INVALID_PARAMETERS = 6,
  ECONTACT_SERVICE_ERROR_GENERIC = 7,
};

enum eContactServiceAuthorizationState_t : int32_t {
  ECONTACT_SERVICE_AUTHORIZATION_STATE_NONE = 0,
  ECONTACT_SERVICE_AUTHORIZATION_STATE_PENDING = 1,
  ECONTACT_SERVICE_AUTHORIZATION_STATE_OBTAINING_TOKENS = 2,
  ECONTACT_SERVICE_AUTHORIZATION_STATE_DONE = 3,
};

using CPropertyContactServiceType =
    TPropertyTextEnum<CPropertyContactServiceTypeStrings, eContactServiceType_t, static_cast<eContactServiceType_t>(0)>;
using CPropertyContactServiceMapping =
    TPropertyTextEnum<CPropertyContactServiceAccountMappingTypeStrings, XContact::AccountMappingType,
                      static_cast<XContact::AccountMappingType>(0)>;

class CContactService : public TRefCount,
                        public CPersistent,
                        public CAPIObject,
                        public CPhoneAwareClass,
                        public IResettable {
 public:
  // The list's functions that attach the service's source to the contact list view and
  // detach it again; their results are not used.
  using Callback = std::function<bool(CContactService*)>;

  // For the kinds: the phone, the kind's API class, the register and unregister functions.
  CContactService(CPhone* phone, CAPIClass* apiClass, Callback registerCallback, Callback unregisterCallback);
  // A service of no kind and no source that only names itself (contacts made in memory and
  // the contact objects' own rows use it).
  CContactService(std::u16string ident, std::u16string name);
  ~CContactService() override;

  const std::u16string& GetIdent() const { return ident.GetValue(); }
  const std::u16string& GetName() const { return name.GetValue(); }
  // Two services are the same service when their idents are equal.
  bool IsSameService(const CContactService* other) const { return other != nullptr && other->GetIdent() == GetIdent(); }
  bool operator==(const CContactService& other) const { return GetIdent() == other.GetIdent(); }
  bool operator!=(const CContactService& other) const { return !(*this == other); }

  // The kinds' operations.
  virtual int GetServiceFlags();
  virtual int StartAuthorization() { return 0; }
  virtual int FinishAuthorization() { return 0; }
  virtual void OnStatusChanged(int32_t status);
  // Application thread, once a status the source reported is handled: "state" reads it.
  virtual void OnStatusHandled(int32_t /*status*/) {}
  virtual void SetError(uint32_t error);
  // The error a source that became ready leaves: none, unless the kind knows better.
  virtual int32_t ErrorWhenReady() const { return ECONTACT_SERVICE_ERROR_NONE; }
  virtual void CreateXService();
  virtual void Apply(bool force);
  void Persist(PropertyBag& bag, bool save) override;
  void Reset() override;
  using CPersistent::Persist;

  // The list lets the service go (the phone's options reload, or the phone goes): a job
  // that still holds the service acts no more on the phone or the list.
  void DetachFromList();
  void SetState(int32_t state);
  int32_t GetState() const { return state_; }
  int32_t GetError() const { return error_; }
  bool Register();
  bool Unregister();
  void StartRestartTimer();
  void StopRestartTimer();
  bool IsRestartTimerArmed() const { return restartArmed_; }
  // How long a restart waits: restartInterval seconds, at least one second.
  std::chrono::seconds RestartDelay() const;
  // Runs the status job: what a source's report means for the service's state.
  void HandleStatus(int32_t status);

  // A new contact in the source (the caller's reference), or null when none can be made.
  TRefCountPtr<CContact> CreateContact();
  int32_t GetAccountMappingType() const;
  void SetAccountMappingType(int32_t value);
  int32_t GetPresenceAccountMappingType() const;
  void SetPresenceAccountMappingType(int32_t value);
  std::u16string ResolveAccountID() const;
  std::u16string ResolvePresenceAccountID() const;
  TRefCountPtr<CAccount> ResolveAccount() const;
  TRefCountPtr<CAccount> ResolvePresenceAccount() const;
  void OnAccountRemoved(CAccount* account);
  // Subscribes the phones of this service's contacts whose presence account is account;
  // false (nothing started) unless the service is ready.
  bool SubscribeAccountContacts(CAccount* account);

  // The running-search registry, by the search's ident.
  bool Search(CContactSearch* search, XContact::Filter* filter, int32_t limit);
  bool SearchIdent(CContactSearch* search, const std::u16string& contactId);
  bool RemoveSearch(CContactSearch* search);
  void CancelSearches();

  XContact::Service* GetXService() const { return xService_; }
  bool IsSubscribed() const { return subscribed; }
  void SetSubscribed(bool on) { subscribed = on; }
  int32_t GetAuthorizationState() const { return authorizationState_; }
  bool IsSafeMode() const;
  std::u16string LogName() const;  // "Contact service (<name>)"
  // The history rows' common details let go of the contacts of this service.
  void ResetHistoryContacts();
  // The same once the source made anew has come up (ready or failed), when it is due.
  void ResetPendingHistoryContacts();

  // Settings (API names and keys in the API class and Persist).
  CPropertyIdent ident;
  CPropertyString name;
  CPropertyContactServiceType type;
  CPropertyBoolean enabled;
  CPropertyContactServiceMapping accountMappingType;
  CPropertyString accountID;
  CPropertyContactServiceMapping presenceAccountMappingType;
  CPropertyString presenceAccountID;
  CPropertyIntegerBase<int> limit;
  CPropertyBoolean hideContactsWithoutName;
  CPropertyBoolean hideContactsWithoutPhone;
  CPropertyIntegerBase<int> restartInterval;

  // Capabilities: the six content flags come from the source; the three permissions are
  // the kind's.
  bool canSearchContacts = false;
  bool canUpdateContacts = false;
  bool canAddContacts = false;
  bool canRemoveContacts = false;
  bool canSaveMiddleName = false;
  bool canSaveCustomFlags = false;
  bool canRemoveService = true;
  bool canDisableService = true;
  bool canSubscribePresence = true;
  bool subscribed = false;  // true while the list has the source attached to the contact manager

 protected:
  XContact::Service* xService_ = nullptr;  // one reference; null while disabled or before Apply
  int32_t authorizationState_ = ECONTACT_SERVICE_AUTHORIZATION_STATE_NONE;

 private:
  struct RunningSearch {
    TRefCountPtr<CContactSearch> search;
    XCommon::Control* query = nullptr;  // one reference; releasing it ends the search
  };
  void ReleaseXService();
  void FireEvent(const char16_t* text);
  void OnRestartTimer();
  void RefreshAccountsAndSubscribe(bool subscribe);
  void RefreshAccountPhones();
  void SubscribeAllAccounts();

  int32_t state_ = ECONTACT_SERVICE_STATE_UNKNOWN;
  int32_t error_ = ECONTACT_SERVICE_ERROR_NONE;
  Callback registerCallback_;
  Callback unregisterCallback_;
  bool restartArmed_ = false;
  uint64_t restartEvent_ = 0;
  int32_t sourceFlags_ = 0;           // GetServiceFlags() when xService_ was made
  bool historyResetPending_ = false;  // the history rows still show contacts of the last source
  std::map<std::u16string, RunningSearch> searches_;
};

// Adds the members every contact-service kind shares to its class descriptor.
void GetContactServiceBaseClass(CAPIClass* apiClass);
