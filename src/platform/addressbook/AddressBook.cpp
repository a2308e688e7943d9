// Linux desktops keep no address book of the system's own, so there is nothing to read.
#include "platform/addressbook/AddressBook.h"

namespace addressbook {

std::shared_ptr<IAddressBook> SharedAddressBook() { return nullptr; }

}  // namespace addressbook
