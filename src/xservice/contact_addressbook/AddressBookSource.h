// XContactMac::MacAddressBook: the system address book as a read-only contact source. It
// keeps no copy: every search and lookup reads all persons afresh on the source's worker
// thread, turns each into a contact and keeps those that match. Without an address book
// every search completes with no contacts and the source stays ready.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/addressbook/AddressBook.h"
#include "xservice/contact/Builder.h"
#include "xservice/contact/Service.h"

namespace XContactMac {

class MacAddressBook : public XContactImp::Service {
 public:
  class Query;

  MacAddressBook(std::shared_ptr<addressbook::IAddressBook> book, std::string id, int32_t serviceFlags);
  ~MacAddressBook() override;

  XError Search(XContactImp::Query* query, int32_t limit, XContact::Handler* handler,
                XCommon::Control** rpControl) override;
  XError Lookup(const char16_t* id, uint32_t length, XContact::Handler* handler, XCommon::Control** rpControl) override;

  // The phone type a number label gives (compared without regard to case), or custom.
  static int32_t PhoneType(const std::u16string& label);

 private:
  void Scan(Query* query);                                           // worker thread
  void ReadPerson(Query* query, const addressbook::Person& person);  // worker thread

  const std::shared_ptr<addressbook::IAddressBook> book_;  // null: no address book
  const std::string id_;                                   // the service's identifier, UTF-8
};

// One running search (a query) or lookup (an identifier).
class MacAddressBook::Query : public XContactImp::QueryControl {
 public:
  Query(MacAddressBook* source, XContactImp::Query* query, std::u16string id, XContact::Handler* handler,
        int32_t limit);
  void Run();

 private:
  MacAddressBook* book_;  // the control holds the source
};

}  // namespace XContactMac

namespace XContact {
// The address book source (capabilities 33: search, middle name), ready from the start, its
// worker running; book null where the system has none. id is the service's identifier.
XError CreateMacAddressBook(std::shared_ptr<addressbook::IAddressBook> book, const char16_t* id, uint32_t length,
                            int32_t serviceFlags, Service** rpService);
}  // namespace XContact
