// The plug-in provider, its bindings and script objects.
#include "app/plugins/ExternalPluginAPIProvider.h"

#include "app/framework/APIProviderManager.h"
#include "app/framework/AppLog.h"
#include "app/framework/PhoneBase.h"
#include "app/framework/TextConvert.h"
#include "app/plugins/ExternalPluginManager.h"

namespace {
constexpr const char* kSource = "ExternalPluginAPIProvider";
// Script handles of this provider carry this tag in their top bits, so that a number another
// provider handed out is not taken for one of them.
constexpr uint64_t kHandleTag = 0x5650'4c00'0000'0000ull;
}  // namespace

bool CItemAtCallback::Invoke(const std::vector<CVariant>& arguments) {
  if (called_) return false;
  called_ = true;
  code_ = arguments.empty() ? -1 : static_cast<int32_t>(arguments[0].GetLong());
  if (arguments.size() > 1) value_ = arguments[1];
  return true;
}

CVariant CItemAtCallback::TakeValue() {
  if (!called_) throw std::out_of_range("itemAt did not call back");
  if (code_ != 0) throw std::out_of_range(std::to_string(code_));
  return value_;
}

CVariant CExternalPluginAPIBinding::GetProperty(const std::u16string& name) const {
  TAPIGetterContext context(provider_);
  if (object_ == nullptr || !object_->GetProperty(name, context)) return {};
  return context.result;
}

CExternalPluginAPIBinding* CExternalPluginAPIBinding::GetObjectProperty(const std::u16string& name) const {
  CVariant value = GetProperty(name);
  if (value.GetType() != CVariant::SCRIPTOBJECT) return nullptr;
  return provider_->FindBinding(value);
}

CExternalPluginAPIBinding* CExternalPluginAPIBinding::GetObjectByPath(const std::vector<std::u16string>& names) {
  CExternalPluginAPIBinding* current = this;
  for (const std::u16string& name : names) {
    current = current->GetObjectProperty(name);
    if (current == nullptr) return nullptr;
  }
  return current;
}

CVariant CExternalPluginAPIBinding::CallMethod(const std::u16string& name, std::vector<CVariant> arguments) {
  TAPIMethodContext context(provider_, std::move(arguments));
  const bool known = object_ != nullptr && object_->CallMethod(name, context);
  if (!known || !context.errorText.empty())
    throw CExternalPluginAPIMethodCallFailedException(U16ToUTF8(context.errorText));
  return context.result;
}

void CExternalPluginAPIBinding::SetChangeCallback(const CVariant& scriptObject) {
  CallMethod(u"setChangeCallback", {scriptObject});
}

CExternalPluginAPIProvider::CExternalPluginAPIProvider() : stub_(std::make_shared<CStubScriptObject>()) {
  entries_.fill(stub_);
}

CExternalPluginAPIProvider::~CExternalPluginAPIProvider() {
  // The manager first: it stops every plug-in process while the bindings still exist.
  manager_.reset();
  entries_.fill(nullptr);
  stub_.reset();
}

IAPIBindingBase* CExternalPluginAPIProvider::CreateBinding(CAPIClass* /*apiClass*/, CAPIObject* object) {
  return new CExternalPluginAPIBinding(this, object);
}

bool CExternalPluginAPIProvider::FireCallback(uint32_t kind, const std::vector<CVariant>& arguments) {
  if (kind >= entries_.size()) return false;
  std::shared_ptr<CExternalPluginScriptObject> entry = entries_[kind];
  if (!entry) return true;
  // A failed call action ends the handling of this event only, never the phone.
  try {
    entry->Invoke(arguments);
  } catch (const std::exception& e) {
    LogApp(kSource, __LINE__, eLogLevelError,
           Concat(u"External plugin handling of callback ", static_cast<unsigned long long>(kind), u" failed: ",
                  UTF8ToU16(e.what())));
  }
  return true;
}

bool CExternalPluginAPIProvider::ExecuteCallback(const CVariant& callback, const std::vector<CVariant>& arguments) {
  if (callback.GetType() != CVariant::SCRIPTOBJECT) return false;
  auto found = scriptObjects_.find(callback.GetNumber());
  if (found == scriptObjects_.end()) return false;
  std::shared_ptr<CExternalPluginScriptObject> object = found->second.lock();
  if (!object) return false;
  try {
    object->Invoke(arguments);
  } catch (const std::exception& e) {
    LogApp(kSource, __LINE__, eLogLevelError, Concat(u"External plugin callback failed: ", UTF8ToU16(e.what())));
  }
  return true;
}

void CExternalPluginAPIProvider::SetRootObject(IPhoneBase* root) { SetRoot(root); }

bool CExternalPluginAPIProvider::SetRoot(CAPIObject* root) {
  CExternalPluginAPIBinding* binding = FindBinding(root);
  if (binding == nullptr) return false;
  root_ = binding;
  std::unique_ptr<CExternalPluginManager> next;
  try {
    next = std::make_unique<CExternalPluginManager>(this, binding);
  } catch (const std::exception& e) {
    LogApp(kSource, __LINE__, eLogLevelError, Concat(u"External plugin manager not started: ", UTF8ToU16(e.what())));
    return false;
  }
  // The new plug-ins run before the previous manager stops its own.
  std::unique_ptr<CExternalPluginManager> previous = std::move(manager_);
  manager_ = std::move(next);
  previous.reset();
  manager_->ClaimCallbacks();
  return true;
}

CExternalPluginAPIBinding* CExternalPluginAPIProvider::FindBinding(const CAPIObject* object) {
  if (object == nullptr || !CAPIProviderManager::GetInstance().IsObjectAlive(object)) return nullptr;
  return dynamic_cast<CExternalPluginAPIBinding*>(const_cast<CAPIObject*>(object)->GetBinding(this));
}

CExternalPluginAPIBinding* CExternalPluginAPIProvider::FindBinding(const CVariant& value) {
  if (value.GetType() != CVariant::SCRIPTOBJECT) return nullptr;
  return FindBinding(CAPIProviderManager::GetInstance().FindLiveObject(value.GetNumber()));
}

CVariant CExternalPluginAPIProvider::Register(const std::shared_ptr<CExternalPluginScriptObject>& object) {
  const uint64_t handle = kHandleTag | nextHandle_++;
  scriptObjects_[handle] = object;
  return CVariant::ScriptHandle(handle);
}

void CExternalPluginAPIProvider::Unregister(const CVariant& handle) { scriptObjects_.erase(handle.GetNumber()); }

void CExternalPluginAPIProvider::SetCallbackEntry(uint32_t kind, std::shared_ptr<CExternalPluginScriptObject> object) {
  if (kind < entries_.size()) entries_[kind] = object ? std::move(object) : stub_;
}
