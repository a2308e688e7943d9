// CContactServiceMac: the contact service of the system address book, a read-only source
// (it can search and keeps middle names; it adds, updates and removes nothing). It cannot
// be removed but can be disabled. This platform has no system address book: the source is
// ready and every search ends with no contacts. The service list is its only creator.
// Application thread.
#pragma once

#include "app/contacts/ContactService.h"

class CContactServiceMac : public CContactService {
 public:
  CContactServiceMac(CPhone* phone, Callback registerCallback, Callback unregisterCallback);
  ~CContactServiceMac() override = default;

  // Logs "initialized" once, for a service the list creates (not one read from the file).
  void Initialize();
  void CreateXService() override;
};

CAPIClass* GetContactServiceMacClass(uint64_t typeKey);

namespace XContact {
// The address book source: capabilities 33 (search, middle name). Where the system has no
// address book it delivers nothing and says so once in the log. Same results as the other
// source factories.
XError CreateAddressBookService(const char16_t* name, uint32_t length, int32_t serviceFlags, Service** rpService);
}  // namespace XContact
