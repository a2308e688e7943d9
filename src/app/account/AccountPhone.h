// IAccountPhone: what an account and its registration handler ask of the phone that owns
// them: the account events with their bookkeeping and the few phone settings they read. The
// accounts sit below the phone library, so they reach it through this face, which the phone
// implements beside IPhoneServices. Application thread only.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "app/account/AccountContactSubscriptions.h"
#include "app/base/PresenceState.h"
#include "app/framework/Property.h"
#include "app/framework/RefCount.h"
#include "app/glue/ControlInterfaces.h"


class CAccount;
class CPhone;
class CSTUNOptions;

class IAccountPhone {
 public:
  // The phone's account list: appending fires "created"; an account it holds is not added twice.
  virtual TRefCountPtr<CAccount> AddAccount(CAccount* account) = 0;
  // The first account that is the same account as account.
  virtual TRefCountPtr<CAccount> FindAccount(const CAccount* account) const = 0;
  // Takes account out of the list ("removed"); a foreign account changes nothing.
  virtual TRefCountPtr<CAccount> RemoveAccount(CAccount* account) = 0;
  // The account of that ident, regardless of letter case; none for an empty ident.
  virtual TRefCountPtr<CAccount> FindAccountByIdent(const std::u16string& ident) = 0;
  // The general option "account": the ident of the default account.
  virtual CPropertyString& GetDefaultAccountSetting() = 0;
  // Whether the phone's start has run.
  virtual bool IsStarted() const = 0;

  // The account events: each fires the "account" callback ("reg_state", "voice_message" or
  // "updated") and does the history and profile bookkeeping of its step.
  virtual void OnAccountRegStateChanged(CAccount* account) = 0;
  virtual void OnAccountRegistering(CAccount* account) = 0;
  virtual void NotifyAccountRegistering(CAccount* account) = 0;
  virtual void OnAccountRegistrationResult(CAccount* account) = 0;
  // A registration that succeeded: "reg_state" goes out first (after the "updated" of the
  // account's history becoming read, when that changes its count), then followUp runs, then
  // the history and profile bookkeeping of the step.
  virtual void OnAccountRegistered(CAccount* account, const std::function<void()>& followUp) = 0;
  virtual void OnAccountRegistrationCanceled(CAccount* account) = 0;
  virtual void OnAccountUnregistering(CAccount* account) = 0;
  virtual void NotifyAccountUnregistering(CAccount* account) = 0;
  virtual void OnAccountUnregistrationResult(CAccount* account) = 0;
  virtual void OnAccountUnregistrationCanceled(CAccount* account) = 0;
  virtual void OnAccountVoiceMessage(CAccount* account, bool changed) = 0;
  virtual void OnAccountUpdated(CAccount* account) = 0;
  // An HTTP phone control request of the account finished (or was refused): fires
  // "http_control_request"; the outcome is in the account's error record.
  virtual void OnAccountHTTPControlRequest(CAccount* account) = 0;

  // A call offered to the account's engine user, whatever the account's state; the phone
  // owns call from here.
  virtual void OnAccountIncomingCall(CAccount* account, XWrapperImp::ICallControl* call, const char* remoteName,
                                     const char* remoteUser, const char* remoteHost, const char* calledUser,
                                     int32_t answerAfter) = 0;
  // A certificate error met by the next registration is reported even when it repeats.
  virtual void ResetLastCertificateErrorMask() = 0;
  // The audio option "disable_dtmf_sounds".
  virtual bool AreDtmfSoundsDisabled() = 0;
  // The contact subscriptions of account (which owns them); none from a phone without contacts.
  virtual std::unique_ptr<IAccountContactSubscriptions> CreateContactSubscriptions(CAccount* /*account*/) {
    return nullptr;
  }
  // The per-user data folder (private to the user), without a final "/".
  virtual std::u16string GetUserDataFolder() = 0;
  // The options root's global STUN options.
  virtual CSTUNOptions& GetGlobalSTUNOptions() = 0;
  // The presence profile's current state.
  virtual ePresenceState_tag GetProfileState() = 0;
  // Starts the search for a contact assigned to account; false when none could start (the
  // answer comes later as the "account" callback).
  virtual bool StartContactAssignedSearch(CAccount* account) { return false; }

 protected:
  ~IAccountPhone() = default;
};

// Null for a null phone, or a phone without this face.
IAccountPhone* GetAccountPhone(CPhone* phone);
