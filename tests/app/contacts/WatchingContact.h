// A contact of the subscription tests: named first, with one phone entry number whose
// presence account is account, subscribed at once. Over an in-memory record of service when
// one is given, else a contact of the phone. Test thread only.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "app/account/Account.h"
#include "app/contacts/Contact.h"
#include "xservice/contact/InPlace.h"

namespace contacttest {

inline TRefCountPtr<CContact> WatchingContact(CPhone* phone, CAccount* account, const std::u16string& first,
                                              const std::u16string& number, CContactService* service = nullptr) {
  TRefCountPtr<CContact> contact;
  if (service) {
    XContact::Contact* record = nullptr;
    EXPECT_EQ(XContact::CreateContact(&record), 0);
    contact = MakeCounted<CContact>(phone, record, service, false);
    record->Release();
  } else {
    contact = MakeCounted<CContact>(phone, false);
  }
  contact->SetNameParts(first, u"", u"");
  contact->AddCallPhone(number, account->ident.GetValue());
  CContactPhone* entry = contact->GetPhones()[0];
  entry->SetPresenceAccountMappingType(ECONTACT_PHONE_ACCOUNT_CUSTOM);
  entry->SetPresenceAccountId(account->ident.GetValue());
  contact->GetPhones().SubscribeAll();
  return contact;
}

}  // namespace contacttest
