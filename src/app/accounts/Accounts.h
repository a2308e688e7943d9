// CAccounts: the phone's ordered account list, a member of the options root, persisted as
// the section "accounts" of Config.xml (one "account" element per account, in list order).
// The list-wide operations that reach the engine users (registration, option application)
// are in Accounts.cpp, its API class (GetAccountsClass, which the options root hands to the
// constructor) in AccountsAPI.cpp. The list also owns the two account probes, one per
// protocol. Application thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "app/account/Account.h"
#include "app/account/ProbeAccount.h"
#include "app/framework/AppLog.h"
#include "app/framework/Property.h"
#include "app/framework/RefCount.h"
#include "app/framework/RefCountPtrVector.h"

class CSTUNOptions;

class CAccounts : public TPhoneAwarePersistentRefCountPtrVector<CAccount>, public CAPIObject {
 public:
  // globalSTUN is the options root's global STUN options, which the root constructs after
  // this list; null outside an options root. apiClass: the list's API class (none for a
  // list no provider sees).
  explicit CAccounts(CPhone* phone = nullptr, CSTUNOptions* globalSTUN = nullptr, CAPIClass* apiClass = nullptr)
      : TPhoneAwarePersistentRefCountPtrVector<CAccount>(phone), CAPIObject(apiClass), globalSTUN_(globalSTUN) {
    // Filled once and never changed: each probe keeps its identity while the list lives.
    probes_.reserve(2);
    probes_.emplace_back(phone, EACCOUNT_PROTOCOL_SIP);
    probes_.emplace_back(phone, EACCOUNT_PROTOCOL_IAX);
    for (CProbeAccount& probe : probes_)
      probe.SetOutcomeGate([this](CProbeAccount& ended, bool success) { return EndsProbeRun(ended, success); });
  }
  ~CAccounts() override = default;
  CAccounts(const CAccounts&) = delete;
  CAccounts& operator=(const CAccounts&) = delete;

  using CPersistent::Persist;
  // The accounts as repeated "account" children; loading appends to what the list holds.
  void Persist(PropertyBag& bag, bool save) override { PersistItems(bag, u"account", save, {}); }

  // Assigns stun (null: no server) to every account that takes the default STUN server.
  virtual void AssignDefaultSTUNServer(XWrapperImp::ISTUNControl* stun) {
    for (const TRefCountPtr<CAccount>& account : *this) {
      if (!account->TakesDefaultSTUNServer()) continue;
      LogApp("Accounts", __LINE__, eLogLevelDebug,
             Concat(stun ? u"Assigning default STUN server to account " : u"Removing default STUN server from account ",
                    account->name.GetValue()));
      account->AssignSTUNServer(stun);
    }
  }
  // The SIP probe, then the IAX2 probe.
  std::vector<CProbeAccount>& GetProbes() { return probes_; }
  // Abandons both probes' runs; their engine controls are released.
  void CancelProbes() {
    for (CProbeAccount& probe : probes_) probe.Cancel();
  }
  // Whether a probe's end is the end of the probes' run, which ends once: a success ends the
  // other probe's run, and so does the SIP probe's failure (its attempts end within seconds);
  // the IAX2 probe's failure is kept back while the SIP probe still runs. Two ends of one run,
  // "success" then "failed", told the client nothing.
  bool EndsProbeRun(CProbeAccount& ended, bool success);
  // The global STUN options of the options root.
  virtual CSTUNOptions* GetGlobalSTUNOptions() { return globalSTUN_; }

  // Engine side (Accounts.cpp).
  // With clearProfileWish every wish but "never" becomes "register"; then every account is
  // asked to register (explicitly with the flag).
  void RegisterAll(bool clearProfileWish);
  // With setProfileWish every wish but "never" becomes "unregistered by the profile"; then
  // every account is asked to unregister.
  void UnregisterAll(bool setProfileWish);
  // At the exit: every registered account ends its contacts' subscriptions and its engine
  // user starts its un-REGISTER, and nothing else happens (no state, history or options
  // file); removing the user later sends no second one. Called before the stores close,
  // whose disk syncs would delay it.
  void StartExitUnregistrations();
  // At the exit: every account's texts still awaiting their answers are stored as not sent.
  void FailTextsAtStop();
  // Every account publishes the presence (those registered with publishing switched on).
  void PublishPresenceAll(ePresenceState_tag presence);
  // Every account's contact subscriptions subscribe with flags (registered accounts only),
  // or all of them end theirs.
  void SubscribeContactsAll(uint64_t flags);
  void UnsubscribeContactsAll();
  // Every account applies its options to its engine user.
  void UpdateOptionsAll(bool force);
  void Apply(bool force) { UpdateOptionsAll(force); }

  // A new account from entered data, added to the phone's list; none when the list holds
  // the same account already, which provider (when given) then hears of as "already_exists".
  // Its options are not applied here.
  TRefCountPtr<CAccount> CreateAccount(const std::u16string& name, eAccountProtocol_tag protocol,
                                       const AccountInitParams& settings, eUserTransport_tag transport,
                                       IAPIProviderBase* provider);

  // The accounts of an "accounts" element of the XML document an http or https URL gives,
  // added unless the list holds the same account; false for another scheme or any reply
  // but 200. Blocks until the transfer ends.
  bool AddAccountsFromURL(const std::u16string& url);

  // A new account loaded from the first "account" child of bag, its ident followed by
  // username and with the given name and credentials, added to the phone's list; none when
  // bag holds no "account". Its options are not applied here.
  TRefCountPtr<CAccount> CreateAccountFromTemplate(const std::u16string& name, const std::u16string& username,
                                                   const std::u16string& password, PropertyBag& bag);

  // The codec list a new account starts with, built again with its defaults at each call, so
  // that a form for an account not made yet can list and change it; null without a phone.
  // Like an account's own, its last selected codec stays.
  CCodecs* NewAccountCodecs();

  bool IsAnyRegistrationWanted() const;
  bool IsAnyRegistered() const;
  bool IsAnyRegistering() const;
  bool HasMessages() const;
  int64_t GetNewMessagesTotal() const;

 private:
  // The accounts with one reference each: a call may drop the list's own.
  std::vector<TRefCountPtr<CAccount>> Snapshot() const { return items_; }

  CSTUNOptions* globalSTUN_;                   // not owned
  std::unique_ptr<CCodecs> newAccountCodecs_;  // made at the first NewAccountCodecs
  // Destroyed before the accounts.
  std::vector<CProbeAccount> probes_;
};
