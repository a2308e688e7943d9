// The IAX options and their API class.
#include "app/options/IAXOptions.h"

#include <memory>

#include "app/glue/EngineTable.h"
#include "engine/core/proto_type.h"

namespace {
constexpr int kDefaultIAXPort = 4569;  // RFC 5456 §3
}

CAPIClass* GetIAXOptionsClass(uint64_t typeKey) {
  static const std::unique_ptr<CAPIClass> apiClass = [typeKey] {
    auto c = std::make_unique<CAPIClass>(typeKey);
    c->AddProperty(u"port", new CAccessorBasic<CIAXOptions, CPropertyIntegerBase<int>>(&CIAXOptions::port));
    c->AddProperty(u"useRandomPort", new CAccessorBasic<CIAXOptions, CPropertyBoolean>(&CIAXOptions::use_random_port));
    c->AddProperty(u"openedPort", new CAccessorCustom<CIAXOptions>(
                                      [](CIAXOptions& o, TAPIGetterContext& ctx) {
                                        ctx.result = CVariant::FromLong(o.OpenedPort());
                                        return true;
                                      },
                                      nullptr));
    c->AddMethod(u"apply", new CMethod<CIAXOptions>(&CIAXOptions::APIApply));
    AddCommonMethods<CIAXOptions>(c.get());
    return c;
  }();
  return apiClass.get();
}

CIAXOptions::CIAXOptions()
    : CAPIObject(GetIAXOptionsClass(APITypeKey<CIAXOptions>())), port(0), use_random_port(false) {
  Reset();
  AttachModifiedListeners();  // API writes reach the change callbacks
}

void CIAXOptions::Persist(PropertyBag& bag, bool save) {
  port.Persist(bag, u"port", save, false);
  use_random_port.Persist(bag, u"use_random_port", save, false);
  CPersistent::Persist(bag, save);
}

void CIAXOptions::Reset() {
  port = CPropertyIntegerBase<int>(kDefaultIAXPort);
  use_random_port = CPropertyBoolean(true);
}

void CIAXOptions::Apply(bool) {}

void CIAXOptions::APIApply(TAPIMethodContext&) {}

int CIAXOptions::OpenedPort() const {
  // Whatever the entry answers (it fails while no IAX2 manager runs), the preset 0 stands
  // unless it wrote a port.
  int running = 0;
  XWrapperImp::Engine().IsCallManagerRunning(static_cast<int>(qtx::PROTO_IAX), &running);
  return running;
}
