// An account as the origin of calls and the publisher of the user's presence: dialling and
// the voicemail check through the phone, presence publication and the subscription flags.
// Application thread only.
#include "app/account/Account.h"
#include "app/account/AccountCallPhone.h"
#include "app/account/AccountPhone.h"
#include "app/base/PresenceState.h"
#include "app/features/PhoneServices.h"
#include "app/framework/AppLog.h"
#include "app/framework/TextConvert.h"

namespace {

constexpr char kSource[] = "Account";

bool IsFeatureEnabled(CPhone* phone, const char16_t* feature) {
  IPhoneServices* services = GetPhoneServices(phone);
  return services != nullptr && services->GetPermissionsManager().IsFeatureEnabled(feature);
}

}  // namespace

IAccountCallPhone* GetAccountCallPhone(CPhone* phone) {
  return dynamic_cast<IAccountCallPhone*>(GetPhoneServices(phone));
}

TRefCountPtr<CCall> CAccount::CreateCall(const std::u16string& number, const CVariant& userData, bool video) {
  if (number.empty()) return {};
  // The phone gives the call its transient contact of the number and looks the number up
  // in the contact services.
  IAccountCallPhone* phone = GetAccountCallPhone(GetPhone());
  if (phone == nullptr) return {};
  return phone->CreateCall(this, nullptr, number, userData, video);
}

TRefCountPtr<CCall> CAccount::CreateCallWithContact(ICallContactObject* contact, const std::u16string& number,
                                                    const CVariant& userData, bool video) {
  if (number.empty()) {
    LogApp(kSource, __LINE__, eLogLevelDebug,
           Concat(u"Attempted to dial an empty-string phone number from account ", name.GetValue()));
    return {};
  }
  IAccountCallPhone* phone = GetAccountCallPhone(GetPhone());
  if (phone == nullptr) return {};
  return phone->CreateCall(this, contact, number, userData, video);
}

TRefCountPtr<CCall> CAccount::CheckVoiceMail(const CVariant& userData) {
  if (!IsFeatureEnabled(GetPhone(), u"voice_mail_check")) return {};
  const std::u16string& own = voicemailCheckExtension.GetValue();
  const std::u16string& number = own.empty() ? voicemailCheckExtensionServer.GetValue() : own;
  if (number.empty()) {
    LogApp(kSource, __LINE__, eLogLevelError, u"Unable to find VoicemailCheckExtension!");
    return {};
  }
  return CreateCall(number, userData, false);
}

void CAccount::PublishPresence(ePresenceState_tag presence) {
  if (IsFeatureEnabled(GetPhone(), u"presence") && userControl && publishPresence &&
      state.GetValue() == EACCOUNT_STATE_REGISTERED) {
    // An invisible user publishes as not open.
    userControl->PublishStatus(IsPresenceStateOnline(presence, true),
                               U16ToUTF8(GetPresenceStateText(presence, true)).c_str());
  }
  if (IAccountContactSubscriptions* subscriptions = GetContactSubscriptions()) subscriptions->SendOwnPresence(presence);
}

int32_t CAccount::GetSubscriptionFlags() const {
  int32_t flags = subscribePresence ? 1 : 0;
  if (useBLF && IsFeatureEnabled(GetPhone(), u"blf")) flags |= 2;
  return flags;
}

bool CAccount::IsContactAssigned() {
  IAccountPhone* phone = GetAccountPhone(GetPhone());
  return phone && phone->StartContactAssignedSearch(this);
}
