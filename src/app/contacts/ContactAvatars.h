// CContactAvatar and CContactAvatars: a contact's avatar images as API objects, read and
// written straight through the contact's store record, found by index or by custom type.
// Application thread only.
#pragma once

#include <string>

#include "app/contacts/ContactItems.h"

class CContactAvatar : public TContactItem<XContact::Avatar> {
 public:
  CContactAvatar(CPhone* phone, XContact::Avatar* cursor);
};

class CContactAvatars : public TContactItems<CContactAvatar, XContact::Avatar, &XContact::Contact::GetAvatar,
                                             &XContact::Contact::AddAvatar> {
 public:
  CContactAvatars(CPhone* phone, CContact* contact);
  // The first avatar whose custom type is exactly customType; null when none is.
  TRefCountPtr<CContactAvatar> ItemByCustomType(const std::u16string& customType) const;
  void APIItemByCustomType(TAPIMethodContext& context);
};

CAPIClass* GetContactAvatarClass(uint64_t typeKey);
CAPIClass* GetContactAvatarsClass(uint64_t typeKey);
