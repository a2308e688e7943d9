// The MSRP options and their API class.
#include "app/options/MSRPOptions.h"

#include <memory>

namespace {
constexpr int kDefaultMSRPPort = 2855;  // RFC 4975 §19.2
}

CAPIClass* GetMSRPOptionsClass(uint64_t typeKey) {
  static const std::unique_ptr<CAPIClass> apiClass = [typeKey] {
    auto c = std::make_unique<CAPIClass>(typeKey);
    c->AddProperty(u"port", new CAccessorBasic<CMSRPOptions, CPropertyIntegerBase<int>>(&CMSRPOptions::port));
    c->AddMethod(u"apply", new CMethod<CMSRPOptions>(&CMSRPOptions::APIApply));
    AddCommonMethods<CMSRPOptions>(c.get());
    return c;
  }();
  return apiClass.get();
}

CMSRPOptions::CMSRPOptions() : CAPIObject(GetMSRPOptionsClass(APITypeKey<CMSRPOptions>())), port(0) {
  Reset();
  AttachModifiedListeners();  // API writes reach the change callbacks
}

void CMSRPOptions::Persist(PropertyBag& bag, bool save) {
  port.Persist(bag, u"port", save, false);
  CPersistent::Persist(bag, save);
}

void CMSRPOptions::Reset() { port = CPropertyIntegerBase<int>(kDefaultMSRPPort); }

void CMSRPOptions::APIApply(TAPIMethodContext&) {}
