// The address book contact service and the creation of its source over the platform's
// address book; on this platform there is none, so the source stays empty. Application thread.
#include "app/contacts/ContactServiceMac.h"

#include <memory>

#include "app/framework/APIClass.h"
#include "app/framework/AppLog.h"
#include "platform/addressbook/AddressBook.h"
#include "xservice/contact_addressbook/AddressBookSource.h"

namespace {

constexpr char kSource[] = "ContactService";

}  // namespace

XError XContact::CreateAddressBookService(const char16_t* name, uint32_t length, int32_t serviceFlags,
                                          XContact::Service** rpService) {
  std::shared_ptr<addressbook::IAddressBook> book = addressbook::SharedAddressBook();
  XError result = XContact::CreateMacAddressBook(book, name, length, serviceFlags, rpService);
  if (result == 0 && !book) {
    LogApp(kSource, __LINE__, eLogLevelInfo, std::u16string(u"No system address book on this platform"));
  }
  return result;
}

CContactServiceMac::CContactServiceMac(CPhone* phone, Callback registerCallback, Callback unregisterCallback)
    : CContactService(phone, GetContactServiceMacClass(APITypeKey<CContactServiceMac>()), std::move(registerCallback),
                      std::move(unregisterCallback)) {
  CContactService::Reset();
  name = CPropertyString(u"Mac AddressBook Service");
  type.SetValue(ECONTACT_SERVICE_MAC);
  canRemoveService = false;
}

void CContactServiceMac::Initialize() { LogApp(kSource, __LINE__, eLogLevelDebug, LogName() + u" initialized."); }

void CContactServiceMac::CreateXService() {
  const std::u16string& text = GetName();
  XContact::CreateAddressBookService(text.empty() ? nullptr : text.data(), static_cast<uint32_t>(text.size()),
                                     GetServiceFlags(), &xService_);
  CContactService::CreateXService();
}

CAPIClass* GetContactServiceMacClass(uint64_t typeKey) {
  static const std::unique_ptr<CAPIClass> descriptor = [typeKey] {
    auto c = std::make_unique<CAPIClass>(typeKey);
    GetContactServiceBaseClass(c.get());
    AddCommonMethods<CContactServiceMac>(c.get());
    return c;
  }();
  return descriptor.get();
}
