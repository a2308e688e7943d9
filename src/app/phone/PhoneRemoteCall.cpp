// The phone's side of remote calls: the "remote-call" events its subscriptions and remote
// calls announce, and the pick-up of a watched party's call. Application thread.
#include "app/account/Account.h"
#include "app/call/RemoteCall.h"
#include "app/contacts/Contact.h"
#include "app/framework/APIProviderManager.h"
#include "app/phone/Phone.h"

namespace {

void FireRemoteCall(CFeaturePermissionsManager& features, const CVariant& contact, const CVariant& contactPhone,
                    CRemoteCall* remoteCall, const char16_t* name) {
  if (!features.IsFeatureEnabled(u"remote_calls")) return;
  CAPIProviderManager::GetInstance().FireCallback(eAPICallbackRemoteCall,
                                                  {contact, contactPhone, CVariant(remoteCall), CVariant(name)});
}

}  // namespace

void CPhone::OnRemoteCallCreated(const CVariant& contact, const CVariant& contactPhone, CRemoteCall* remoteCall) {
  FireRemoteCall(permissionsManager_, contact, contactPhone, remoteCall, u"created");
}

void CPhone::OnRemoteCallStateChanged(const CVariant& contact, const CVariant& contactPhone, CRemoteCall* remoteCall) {
  FireRemoteCall(permissionsManager_, contact, contactPhone, remoteCall, u"state");
}

void CPhone::OnRemoteCallRemoved(const CVariant& contact, const CVariant& contactPhone, CRemoteCall* remoteCall) {
  FireRemoteCall(permissionsManager_, contact, contactPhone, remoteCall, u"removed");
}

void CPhone::OnRemoteCallContactReplaced(const CVariant& contact, const CVariant& contactPhone,
                                         CRemoteCall* remoteCall) {
  FireRemoteCall(permissionsManager_, contact, contactPhone, remoteCall, u"replaced_contact");
}

TRefCountPtr<CCall> CPhone::TakeRemoteCall(CRemoteCall* remoteCall, const CVariant& userData) {
  if (remoteCall == nullptr) return {};
  const TRefCountPtr<IRemoteCallSubscription> subscription = remoteCall->GetSubscription();
  const TRefCountPtr<CAccount> account = remoteCall->GetAccount();
  if (!subscription || !account) return {};
  TRefCountPtr<CCall> call;
  switch (account->remoteCallsPickupMode.GetValue()) {
    case EACCOUNT_REMOTE_CALLS_PICKUP_MODE_DIRECT: {
      const std::u16string number = account->remoteCallsPickupDirectPrefix.GetValue() + subscription->GetNumber();
      const CCallContactRef contact = CreateContact();
      if (contact) {
        contact->SetNameParts(number, u"", u"");
        contact->AddCallPhone(number, account->ident.GetValue());
      }
      call = MakeCounted<CCall>(this, account.Get(), contact.Get(), number, false);
      break;
    }
    case EACCOUNT_REMOTE_CALLS_PICKUP_MODE_DIALOG_INFO:
      call = MakeCounted<CCall>(this, account.Get(), remoteCall->GetContact(), remoteCall);
      break;
    default: return {};
  }
  if (!call->GetControl()) return {};  // the engine made no call: dropped unannounced
  // A contact of no contact service is only a name: look its number up. Without a contact
  // (the remote call has found none yet) there is nothing to look up.
  if (ICallContactObject* contact = call->GetContact(); contact != nullptr && contact->GetId().empty())
    call->UpdateContactByNumber(contact->GetFirstName(), u"");
  call->SetUserData(userData);
  CallCreateAll(call.Get(), -1);
  return call;
}
