// CContactGroup and CContactGroups: the groups a contact belongs to as API objects, read and
// written straight through the contact's store record. Application thread only.
#pragma once

#include "app/contacts/ContactItems.h"

class CContactGroup : public TContactItem<XContact::Group> {
 public:
  CContactGroup(CPhone* phone, XContact::Group* cursor);
};

class CContactGroups
    : public TContactItems<CContactGroup, XContact::Group, &XContact::Contact::GetGroup, &XContact::Contact::AddGroup> {
 public:
  CContactGroups(CPhone* phone, CContact* contact);
};

CAPIClass* GetContactGroupClass(uint64_t typeKey);
CAPIClass* GetContactGroupsClass(uint64_t typeKey);
