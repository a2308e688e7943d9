// The account's registration control: registering, unregistering and cancelling through its
// engine user, and the state of its STUN discovery. The engine's answers reach the account's
// handler (CUser); a request refused here changes nothing but the log.
#include "app/account/Account.h"

#include "app/account/AccountPhone.h"
#include "app/framework/AppLog.h"
#include "app/options/STUNOptions.h"

namespace {
void Log(int line, int level, const std::u16string& text) { LogApp("Account", line, level, text); }
}  // namespace

bool CAccount::Register(bool explicitRequest) {
  const std::u16string suffix = Concat(GetProtocolTypeName(), u":", GetUserAtHost());
  if (!userControl) {
    Log(__LINE__, eLogLevelError,
        Concat(u"Account registering. Account (", name, u") cannot register because it has no user control : ", suffix));
    // The common case through the API: an account added and not applied has no engine user yet.
    if (IsIdentityUnapplied())
      Log(__LINE__, eLogLevelError,
          Concat(u"Account registering. Account (", name,
                 u") is not applied yet: its \"apply\" creates the engine user that registers it."));
    return false;
  }
  if (explicitRequest && registrationWish == eWishNeverRegister) {
    Log(__LINE__, eLogLevelDebug, Concat(u"Account registering. Account doesn't want to register at all. Account = ", name));
    return false;
  }
  if (!explicitRequest && registrationWish != eWishRegister) {
    Log(__LINE__, eLogLevelDebug,
        Concat(u"Account registering. Account doesn't want to register automatically. Account = ", name));
    return false;
  }
  IAccountPhone* phone = GetAccountPhone(GetPhone());
  switch (state.GetValue()) {
    case EACCOUNT_STATE_NOT_REGISTERED:
      if (GetStunDiscoveryState() == eStunWaiting) {
        SetState(EACCOUNT_STATE_WAIT_FOR_NETWORK_DISCOVERY);
        if (phone) phone->OnAccountRegStateChanged(this);
      }
      break;
    case EACCOUNT_STATE_REGISTERING:
      Log(__LINE__, eLogLevelDebug, Concat(u"Account registering. Account already in registering state. Account = ", name));
      return false;
    case EACCOUNT_STATE_REGISTERED:
      Log(__LINE__, eLogLevelDebug, Concat(u"Account registering. Account already registered. Account = ", name));
      return false;
    case EACCOUNT_STATE_CANCELING:
      Log(__LINE__, eLogLevelDebug,
          Concat(u"Account registering. Account already in canceling registration state. Account = ", name));
      return false;
    default:
      break;
  }
  if (phone) phone->ResetLastCertificateErrorMask();
  // Sent even while STUN discovery is pending: the engine user waits for it itself.
  if (userControl->Register(GetRegistrationExpiry()) != 0) {
    Log(__LINE__, eLogLevelDebug, Concat(u"Account (", name, u") failed to start registering: ", suffix));
    ClearDetailedError();
    detailedError->Set(127, u"Failed to start registering", EERROR_LAYER_WRAPPER, 127, 0);
    // The request never left: the caller learns it did not register.
    return false;
  }
  Log(__LINE__, eLogLevelDebug, Concat(u"Account (", name, u") register request : ", suffix));
  return true;
}

bool CAccount::Unregister() {
  const std::u16string suffix = Concat(GetProtocolTypeName(), u":", GetUserAtHost());
  if (!userControl) {
    Log(__LINE__, eLogLevelError,
        Concat(u"Account unregistering. Account (", name, u") cannot unregister because it has no user control : ", suffix));
    return false;
  }
  if (state.GetValue() != EACCOUNT_STATE_REGISTERED) {
    Log(__LINE__, eLogLevelError,
        Concat(u"Account unregistering. Account (", name, u") cannot unregister because it was not registered : ", suffix));
    return false;
  }
  const bool sent = userControl->Unregister() == 0;
  if (sent) {
    // The engine's start of the unregistration tells it (unregistering, with its history
    // row): told here too, the clients heard "registered" once more first.
    Log(__LINE__, eLogLevelDebug, Concat(u"Account unregistering. Account (", name, u") unregistering : ", suffix));
    return true;
  }
  Log(__LINE__, eLogLevelDebug, Concat(u"Account unregistering. Account (", name, u") failed to start unregistering : ", suffix));
  ClearDetailedError();
  detailedError->Set(127, u"Failed to start unregistering", EERROR_LAYER_WRAPPER, 127, 0);
  if (IAccountPhone* phone = GetAccountPhone(GetPhone())) phone->OnAccountUnregistering(this);
  return false;
}

bool CAccount::Cancel(bool explicitRequest) {
  if (!userControl) {
    Log(__LINE__, eLogLevelError,
        Concat(u"Account canceling. Account (", name, u") cannot cancel because it has no user control : ",
               GetProtocolTypeName(), u":", GetUserAtHost()));
    return false;
  }
  if (state.GetValue() == EACCOUNT_STATE_UNREGISTERING) return CancelUnregistration(explicitRequest);
  if (state.GetValue() == EACCOUNT_STATE_REGISTERING) return CancelRegistration(explicitRequest);
  Log(__LINE__, eLogLevelError,
      Concat(u"Account canceling. Account (", name,
             u") cannot cancel because the state is not registering or unregistering : ", GetProtocolTypeName(), u":",
             GetUserAtHost()));
  return false;
}

bool CAccount::CancelRegistration(bool explicitRequest) {
  return SendCancel(EACCOUNT_STATE_REGISTERING, explicitRequest ? eWishNeverRegister : registrationWish, u"registration");
}

bool CAccount::CancelUnregistration(bool explicitRequest) {
  return SendCancel(EACCOUNT_STATE_UNREGISTERING, explicitRequest ? eWishRegister : registrationWish, u"unregistration");
}

// Both halves send the same request: the engine cancels a registration or unregistration in
// progress when asked to unregister.
bool CAccount::SendCancel(eAccountState_tag expected, int32_t wish, const char16_t* what) {
  const std::u16string suffix = Concat(GetProtocolTypeName(), u":", GetUserAtHost());
  if (state.GetValue() != expected) {
    Log(__LINE__, eLogLevelError,
        Concat(u"Account (", name, u") canceling ", what, u" failed because the state was not ",
               expected == EACCOUNT_STATE_REGISTERING ? u"registering : " : u"unregistering : ", suffix));
    return false;
  }
  registrationWish = wish;
  if (!userControl || userControl->Unregister() != 0) {
    Log(__LINE__, eLogLevelError, Concat(u"Account (", name, u") canceling ", what, u" failed : ", suffix));
    return false;
  }
  Log(__LINE__, eLogLevelDebug, Concat(u"Account (", name, u") canceling ", what, u" : ", suffix));
  return true;
}

CAccount::StunDiscoveryState CAccount::GetStunDiscoveryState() const {
  if (protocolType.GetValue() != EACCOUNT_PROTOCOL_SIP) return eStunNotApplicable;
  const int mode = optionsSTUN.mode.GetValue();
  if (mode == eSTUNModeDisabled) return eStunNoStun;
  XWrapperImp::ISTUNControl* control = nullptr;
  const char16_t* which = u"custom";
  if (mode == eSTUNModeCustom) {
    if (optionsSTUN.host.GetValue().empty()) return eStunNoStun;  // an empty host makes no server
    control = optionsSTUN.GetSTUNControl();
  } else {
    IAccountPhone* phone = GetAccountPhone(GetPhone());
    if (!phone) return eStunNoStun;
    const CSTUNOptions& global = phone->GetGlobalSTUNOptions();
    const int globalMode = global.mode.GetValue();
    if (globalMode == eSTUNModeDisabled) return eStunNoStun;
    if (globalMode != eSTUNModeDefault) return eStunNotApplicable;
    if (global.host.GetValue().empty()) return eStunNoStun;
    control = global.GetSTUNControl();
    which = u"global";
  }
  if (control == nullptr || !control->IsEnabled()) {
    Log(__LINE__, eLogLevelDebug, Concat(u"Account ", which, u" STUN server connection failed. Account = ", name));
    return eStunFailed;
  }
  if (control->IsResolved()) {
    Log(__LINE__, eLogLevelDebug, Concat(u"Account ", which, u" STUN discovery finished. Account = ", name));
    return eStunFinished;
  }
  Log(__LINE__, eLogLevelDebug, Concat(u"Account waiting for ", which, u" STUN discovery. Account = ", name));
  return eStunWaiting;
}

bool CAccount::IsStunDiscoveryDone() const {
  if (protocolType.GetValue() != EACCOUNT_PROTOCOL_SIP) return false;
  XWrapperImp::ISTUNControl* control = nullptr;
  const int mode = optionsSTUN.mode.GetValue();
  if (mode == eSTUNModeCustom) {
    control = optionsSTUN.GetSTUNControl();
  } else if (mode == eSTUNModeDefault) {
    IAccountPhone* phone = GetAccountPhone(GetPhone());
    if (!phone || phone->GetGlobalSTUNOptions().mode.GetValue() == eSTUNModeDisabled) return false;
    control = phone->GetGlobalSTUNOptions().GetSTUNControl();
  }
  return control != nullptr && control->IsEnabled() && control->IsResolved();
}
