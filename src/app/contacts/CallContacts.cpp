// CCallContacts (CallContacts.h). Application thread only.
#include "app/contacts/CallContacts.h"

#include "app/contacts/Contact.h"
#include "app/contacts/ContactSearchCall.h"

TRefCountPtr<ICallContactSearch> CCallContacts::CreateContactSearch(ICallContact* owner) {
  if (!owner) return {};
  return MakeCounted<CContactSearchCall>(GetPhone(), owner)->GetLink();
}

CCallContactRef CCallContacts::CreateInterimContact(const CCallContactEntry& entry) {
  const TRefCountPtr<CContact> contact = MakeCounted<CContact>(GetPhone(), true);
  contact->SetNameParts(entry.firstName, u"", u"");
  contact->AddCallPhone(entry.number, entry.accountIdent);
  return CCallContactRef(contact.Get());
}

CCallContactRef CCallContacts::CreateHiddenContact(const CCallContactEntry&) { return {}; }

CVariant CCallContacts::GetContactValue(ICallContactObject* contact) {
  return contact ? contact->GetAPIValue() : CVariant::Make(CVariant::SCRIPTOBJECT, 0);
}
