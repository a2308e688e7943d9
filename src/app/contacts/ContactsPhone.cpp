// The lookups of the phone's contact faces through the phone services.
#include "app/contacts/ContactsPhone.h"

#include "app/contacts/ContactEventHandler.h"
#include "app/features/PhoneServices.h"

// The cast yields null both for a null services pointer and for services lacking this face, so
// callers must test the result.
IContactsPhone* GetContactsPhone(CPhone* phone) { return dynamic_cast<IContactsPhone*>(GetPhoneServices(phone)); }

IContactEventHandler* GetContactEventHandler(CPhone* phone) {
  return dynamic_cast<IContactEventHandler*>(GetPhoneServices(phone));
}

CHistoryService* GetContactHistory(CPhone* phone) {
  IContactsPhone* contacts = GetContactsPhone(phone);
  // Null covers both a missing face and a missing history service.
  return contacts ? contacts->GetContactHistoryService() : nullptr;
}
