// The phone's API class (PhoneClass.h).
#include "app/phone/PhoneClass.h"

#include <memory>

#include "app/framework/APIObject.h"
#include "app/phone/Phone.h"

CAPIClass* GetPhoneClass(uint64_t typeKey) {
  static std::unique_ptr<CAPIClass> owner;
  if (owner) return owner.get();
  owner = std::make_unique<CAPIClass>(typeKey);
  // The presence profile, read-only: clients set its own "state".
  owner->AddProperty(u"optionsProfile", new CAccessorCustom<CPhone>(
                                            [](CPhone& phone, TAPIGetterContext& ctx) {
                                              ctx.result = CVariant::ScriptHandle(phone.GetOptions().profile.GetIdentity());
                                              return true;
                                            },
                                            nullptr));
  AddCommonMethods<CPhone>(owner.get());
  return owner.get();
}
