// The account's contact subscriptions: made by the phone on first use, subscribed with the
// account's flags once registered, let go when the account stops watching. Application
// thread only.
#include "app/account/Account.h"
#include "app/account/AccountPhone.h"

IAccountContactSubscriptions* CAccount::GetContactSubscriptions() {
  if (!contactSubscriptions) {
    if (IAccountPhone* phone = GetAccountPhone(GetPhone()))
      contactSubscriptions = phone->CreateContactSubscriptions(this);
  }
  return contactSubscriptions.get();
}

bool CAccount::SubscribeContacts() {
  IAccountContactSubscriptions* subscriptions = GetContactSubscriptions();
  return subscriptions && subscriptions->SubscribeAll(static_cast<uint64_t>(GetSubscriptionFlags()));
}

void CAccount::FailTextsAtStop() {
  if (contactSubscriptions) contactSubscriptions->FailTextsAtStop();
}

void CAccount::UnsubscribeContacts() {
  // Nothing to stop when none were ever made.
  if (contactSubscriptions) contactSubscriptions->UnsubscribeAll();
}
