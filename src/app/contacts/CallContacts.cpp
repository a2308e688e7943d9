// CCallContacts (CallContacts.h). Application thread only.
#include "app/contacts/CallContacts.h"

#include "app/contacts/Contact.h"
#include "app/contacts/ContactSearchCall.h"
#include "app/contacts/ContactSearchCallChangeContact.h"
#include "app/contacts/ContactServices.h"
#include "app/contacts/ContactServicesPhone.h"

// Gives calls their contact lookups and contacts. Both lookup methods wrap a new search object and
// return its link, or nothing without an owner. The creating methods build a contact from a call
// entry, in memory or in the local service, and return a counted reference.
TRefCountPtr<ICallContactSearch> CCallContacts::CreateContactSearch(ICallContact* owner) {
  if (!owner) return {};
  return MakeCounted<CContactSearchCall>(GetPhone(), owner)->GetLink();
}

TRefCountPtr<ICallContactSearch> CCallContacts::CreateChangeContactSearch(ICallContact* owner,
                                                                          const std::u16string& accountIdent) {
  if (!owner) return {};
  return MakeCounted<CContactSearchCallChangeContact>(GetPhone(), owner, accountIdent)->GetLink();
}

CCallContactRef CCallContacts::CreateInterimContact(const CCallContactEntry& entry) {
  // Built over an in-memory record with no service and not saved here; it is created silent.
  const TRefCountPtr<CContact> contact = MakeCounted<CContact>(GetPhone(), true);
  contact->SetNameParts(entry.firstName, u"", u"");
  contact->AddCallPhone(entry.number, entry.accountIdent);
  return CCallContactRef(contact.Get());
}

CCallContactRef CCallContacts::CreateHiddenContact(const CCallContactEntry& entry) {
  IContactServicesPhone* phone = GetContactServicesPhone(GetPhone());
  CContactServices* list = phone ? phone->GetContactServiceList() : nullptr;
  CContactService* local = list ? list->GetLocalService() : nullptr;
  // A missing phone face, service list or local service all end in the same empty reference.
  const TRefCountPtr<CContact> contact = local ? local->CreateContact() : TRefCountPtr<CContact>();
  if (!contact) return {};
  // Set ahead of the save below, so that the first stored state of the record is already hidden.
  contact->SetHidden(true);
  contact->SetNameParts(entry.firstName, u"", u"");
  contact->AddCallPhone(entry.number, entry.accountIdent);
  // A hidden contact without the number could never be found for it again: not stored.
  if (contact->GetPhones().GetCount() == 0) return {};
  contact->SaveNow(false, false);  // a failed save logs itself
  return CCallContactRef(contact.Get());
}

CVariant CCallContacts::GetContactValue(ICallContactObject* contact) {
  // A null contact still answers with a value of the script object type, holding 0.
  return contact ? contact->GetAPIValue() : CVariant::Make(CVariant::SCRIPTOBJECT, 0);
}
