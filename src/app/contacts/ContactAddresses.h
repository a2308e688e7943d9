// CContactAddress and CContactAddresses: a contact's postal addresses as API objects, read and
// written straight through the contact's store record (the list is a member of its contact,
// an address holds its store cursor). Application thread only.
#pragma once

#include "app/contacts/ContactItems.h"

class CContactAddress : public TContactItem<XContact::Address> {
 public:
  CContactAddress(CPhone* phone, XContact::Address* cursor);
};

class CContactAddresses : public TContactItems<CContactAddress, XContact::Address, &XContact::Contact::GetAddress,
                                               &XContact::Contact::AddAddress> {
 public:
  CContactAddresses(CPhone* phone, CContact* contact);
};

CAPIClass* GetContactAddressClass(uint64_t typeKey);
CAPIClass* GetContactAddressesClass(uint64_t typeKey);
