// CRPCAPIBinding: the binding of one API object for one RPC connection's provider. It holds
// the change callback the connection's client set on the object and copies of the object's
// constants and of its property and method names. Application thread only.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "app/framework/APIObject.h"
#include "app/framework/APIProvider.h"
#include "app/framework/PropertyArray.h"

class CRPCAPIBinding : public IAPIBindingBase {
 public:
  CRPCAPIBinding(CAPIClass* apiClass, CAPIObject* object);

  CAPIObject* GetObject() const { return object_; }
  // The constant of that name, or null.
  const CVariant* FindConstant(const std::u16string& name) const;

  // Constant names (in name order), then property names.
  static void ListProperties(const CRPCAPIBinding& binding, TPropertyArray<CPropertyVariant>& names);
  static void ListMethods(const CRPCAPIBinding& binding, TPropertyArray<CPropertyVariant>& names);

 private:
  CAPIObject* object_;  // the bound object; it owns this binding
  std::map<std::u16string, CVariant> constants_;
  std::vector<std::u16string> propertyNames_;
  std::vector<std::u16string> methodNames_;
};

// The binding for provider of the live object whose id (SCRIPTOBJECT number) is given, or
// null: the number is looked up among the live objects before it is used as one.
CRPCAPIBinding* GetRPCBinding(uint64_t objectId, IAPIProviderBase* provider);
