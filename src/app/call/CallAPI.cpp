#include <memory>

#include "app/call/Call.h"

// The framework's common methods; the call's properties, methods and constants join here.
CAPIClass* GetCallClass(uint64_t typeKey) {
  static const std::unique_ptr<CAPIClass> apiClass = [typeKey] {
    auto c = std::make_unique<CAPIClass>(typeKey);
    AddCommonMethods<CCall>(c.get());
    return c;
  }();
  return apiClass.get();
}
