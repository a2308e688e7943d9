// CAPIObject: the base of every object a provider can show. It ties the object to its class
// descriptor, keeps one binding per provider and a user-data value, dispatches properties
// and methods by name, and registers with the provider manager for its whole life.
// Application thread only.
#pragma once

#include <memory>
#include <string>
#include <unordered_map>

#include "app/framework/APIClass.h"
#include "app/framework/Variant.h"

class IAPIBindingBase;

class IAPIObjectBase : public IVariantAPIObjectBase {
 public:
  virtual bool SetProperty(const std::u16string& name, TAPISetterContext& context) = 0;
  virtual bool GetProperty(const std::u16string& name, TAPIGetterContext& context) = 0;
  virtual bool CallMethod(const std::u16string& name, TAPIMethodContext& context) = 0;
  virtual IAPIBindingBase* GetBinding(IAPIProviderBase* provider) = 0;
};

class CAPIObject : public IAPIObjectBase {
 public:
  explicit CAPIObject(CAPIClass* apiClass);
  ~CAPIObject() override;
  CAPIObject(const CAPIObject&) = delete;
  CAPIObject& operator=(const CAPIObject&) = delete;

  bool SetProperty(const std::u16string& name, TAPISetterContext& context) override;
  bool GetProperty(const std::u16string& name, TAPIGetterContext& context) override;
  bool CallMethod(const std::u16string& name, TAPIMethodContext& context) override;
  IAPIBindingBase* GetBinding(IAPIProviderBase* provider) override;

  // The object owns the binding; an existing binding for the provider is kept.
  void AddBinding(IAPIProviderBase* provider, IAPIBindingBase* binding);
  void RemoveBinding(IAPIProviderBase* provider);
  void SetUserData(const CVariant& value) { userData_ = value; }
  const CVariant& GetUserData() const { return userData_; }
  CAPIClass* GetAPIClass() const { return apiClass_; }
  // The SCRIPTOBJECT identity of this object: its own for the run, never another's.
  uint64_t GetIdentity() const { return GetVariantIdentity(); }
  // Reports later writes of the descriptor's modifiable properties to the change callbacks.
  void AttachModifiedListeners();

  // The three methods every class function registers.
  void MethodSetUserData(TAPIMethodContext& context);
  void MethodGetUserData(TAPIMethodContext& context);
  void MethodSetChangeCallback(TAPIMethodContext& context);

 private:
  void OnPropertyModified();
  CAPIClass* apiClass_;  // shared by all instances; not owned
  CVariant userData_;
  std::unordered_map<IAPIProviderBase*, std::unique_ptr<IAPIBindingBase>> bindings_;
};

// Registers "setUserData", "getUserData" and "setChangeCallback" for class C.
template <class C>
void AddCommonMethods(CAPIClass* apiClass) {
  apiClass->AddMethod(u"setUserData", new CMethod<C>(&CAPIObject::MethodSetUserData));
  apiClass->AddMethod(u"getUserData", new CMethod<C>(&CAPIObject::MethodGetUserData));
  apiClass->AddMethod(u"setChangeCallback", new CMethod<C>(&CAPIObject::MethodSetChangeCallback));
}
