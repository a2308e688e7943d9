// CAPIObject: dispatch by name, bindings, user data and change callbacks.
#include "app/framework/APIObject.h"

#include "app/framework/APIProvider.h"
#include "app/framework/APIProviderManager.h"

CAPIObject::CAPIObject(CAPIClass* apiClass) : apiClass_(apiClass) {
  CAPIProviderManager::GetInstance().RegisterObject(this);
}

CAPIObject::~CAPIObject() {
  CAPIProviderManager::GetInstance().UnregisterObject(this);
  bindings_.clear();
}

bool CAPIObject::SetProperty(const std::u16string& name, TAPISetterContext& context) {
  const IAccessorBase* accessor = apiClass_ ? apiClass_->FindProperty(name) : nullptr;
  if (!accessor) return false;
  if (const CIntegerRange* range = accessor->IntegerRange(); range && !TakeIntegerValue(context, *range)) return false;
  return accessor->Set(this, context);
}

bool CAPIObject::GetProperty(const std::u16string& name, TAPIGetterContext& context) {
  const IAccessorBase* accessor = apiClass_ ? apiClass_->FindProperty(name) : nullptr;
  return accessor && accessor->Get(this, context);
}

bool CAPIObject::CallMethod(const std::u16string& name, TAPIMethodContext& context) {
  const IMethodBase* method = apiClass_ ? apiClass_->FindMethod(name) : nullptr;
  if (!method) return false;
  // Every integer argument the class declared is read here, whichever provider called.
  for (const CIntegerArgument& integer : method->IntegerArguments())
    if (!context.TakeIntegerArgument(integer)) return false;
  return method->Call(this, context);
}

IAPIBindingBase* CAPIObject::GetBinding(IAPIProviderBase* provider) {
  auto it = bindings_.find(provider);
  return it == bindings_.end() ? nullptr : it->second.get();
}

void CAPIObject::AddBinding(IAPIProviderBase* provider, IAPIBindingBase* binding) {
  std::unique_ptr<IAPIBindingBase> owned(binding);
  if (!binding) return;
  bindings_.emplace(provider, std::move(owned));
}

void CAPIObject::RemoveBinding(IAPIProviderBase* provider) { bindings_.erase(provider); }

void CAPIObject::AttachModifiedListeners() {
  if (!apiClass_) return;
  for (const auto& [name, accessor] : apiClass_->GetProperties()) {
    if (!accessor->HasModifiable()) continue;
    if (IModifiable* m = accessor->GetModifiable(this)) {
      m->SetListener([this](IModifiable*) { OnPropertyModified(); });
    }
  }
}

void CAPIObject::OnPropertyModified() {
  for (auto& [provider, binding] : bindings_) {
    if (!binding || binding->changeCallback.IsEmpty()) continue;
    std::vector<CVariant> args{CVariant::ScriptHandle(GetIdentity())};
    CAPIProviderManager::GetInstance().ExecuteCallback(provider, binding->changeCallback, args);
  }
}

void CAPIObject::MethodSetUserData(TAPIMethodContext& context) {
  if (context.arguments.size() != 1) {
    context.result = CVariant(eAPIResultWrongArgument);
    return;
  }
  userData_ = context.arguments[0];
  context.result = CVariant(eAPIResultSuccess);
}

void CAPIObject::MethodGetUserData(TAPIMethodContext& context) { context.result = userData_; }

void CAPIObject::MethodSetChangeCallback(TAPIMethodContext& context) {
  if (context.arguments.size() != 1 || context.arguments[0].GetType() != CVariant::SCRIPTOBJECT) {
    context.result = CVariant(eAPIResultWrongArgument);
    return;
  }
  if (IAPIBindingBase* binding = GetBinding(context.provider)) binding->changeCallback = context.arguments[0];
}
