// The address book contact service and, on this platform, its source: an in-memory source
// that stays empty, since there is no system address book to read. Application thread.
#include "app/contacts/ContactServiceMac.h"

#include <memory>

#include "app/framework/APIClass.h"
#include "app/framework/AppLog.h"
#include "xservice/contact/InPlace.h"

namespace {

constexpr char kSource[] = "ContactService";
constexpr int32_t kAddressBookCapabilities = 1 | 32;  // search, middle name

}  // namespace

XError XContact::CreateAddressBookService(const char16_t*, uint32_t, int32_t serviceFlags,
                                          XContact::Service** rpService) {
  if (!XCommon::Installed()) return -7;
  if (!rpService || *rpService) return -1;
  auto* source = new XContactImp::InPlace(serviceFlags, kAddressBookCapabilities);
  source->Start("Address book");
  source->SetError(0);  // nothing to connect to: the source works from the start
  LogApp(kSource, __LINE__, eLogLevelInfo, std::u16string(u"No system address book on this platform"));
  *rpService = source;  // the source's first reference
  return 0;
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
