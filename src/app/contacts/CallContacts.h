// CCallContacts: the contact library's face for calls and remote calls, which the phone
// hands out: the interim contact of a watched party's far end and the contact's API value.
// The lookups of a number and the hidden contacts of the local contact service join with the
// contact services. Application thread only.
#pragma once

#include "app/call/CallContact.h"
#include "app/framework/RefCount.h"

class CCallContacts : public ICallContacts, public CPhoneAwareClass {
 public:
  explicit CCallContacts(CPhone* phone) : CPhoneAwareClass(phone) {}

  // The lookup of owner's number over the ready contact services.
  TRefCountPtr<ICallContactSearch> CreateContactSearch(ICallContact* owner) override;
  TRefCountPtr<ICallContactSearch> CreateChangeContactSearch(ICallContact* owner,
                                                             const std::u16string& accountIdent) override;
  CCallContactRef CreateInterimContact(const CCallContactEntry& entry) override;
  // None without a local contact service, or for an entry without a number.
  CCallContactRef CreateHiddenContact(const CCallContactEntry& entry) override;
  CVariant GetContactValue(ICallContactObject* contact) override;
};
