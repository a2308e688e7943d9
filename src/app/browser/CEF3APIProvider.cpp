// The page's JavaScript provider: classes, method functions, root object and callbacks.
#include "app/browser/CEF3APIProvider.h"

#include <jsc/jsc.h>

#include <chrono>
#include <cstdio>

#include "app/browser/CEF3APIBinding.h"
#include "app/browser/V8Values.h"
#include "app/framework/APIProviderManager.h"
#include "app/framework/AppLog.h"
#include "app/framework/TextConvert.h"
#include "platform/webkit/web/MainContext.h"

namespace {
constexpr const char* kSource = "CEF3APIProvider";

// A method function: the page's receiver and arguments go to the native function of its
// class and name, so that the receiver, not the function, decides which object is called.
constexpr char kMethodFactory[] = "(function (native) { return function () { return native(this, ...arguments); }; })";
// A property's write: the class's getter stays, the value goes to a native function as the
// page gave it. A class setter would have JavaScriptCore convert the value first, and it
// takes the instance of any class object for a GObject (our instances are not): writing an
// API object into a property ended the web process.
constexpr char kSetterInstaller[] =
    "(function (object, name, native) {"
    "  var prototype = Object.getPrototypeOf(object);"
    "  var getter = Object.getOwnPropertyDescriptor(prototype, name).get;"
    "  Object.defineProperty(prototype, name, {get: getter, set: function (value) { native(this, value); },"
    "                                          configurable: true});"
    "})";

struct TPropertyEntry {
  CV8Accessor* accessor;  // counted
  std::u16string name;
};

struct TMethodEntry {
  CV8Handler* handler;  // counted
  std::u16string name;
};

void ThrowIn(JSCContext* context, const std::u16string& text) { jsc_context_throw(context, U16ToUTF8(text).c_str()); }

JSCValue* GetProperty(gpointer instance, gpointer data) {
  auto* entry = static_cast<TPropertyEntry*>(data);
  JSCContext* context = jsc_context_get_current();
  JSCValue* result = nullptr;
  std::u16string exceptionText;
  if (!entry->accessor->Get(entry->name, static_cast<CCEF3UserData*>(instance), context, result, exceptionText))
    ThrowIn(context, exceptionText);
  return result;
}

// The native half of a property's setter: (receiver, value) as the page gave them.
JSCValue* SetProperty(GPtrArray* arguments, gpointer data) {
  auto* entry = static_cast<TPropertyEntry*>(data);
  JSCValue* receiver = arguments->len > 0 ? static_cast<JSCValue*>(g_ptr_array_index(arguments, 0)) : nullptr;
  JSCValue* value = arguments->len > 1 ? static_cast<JSCValue*>(g_ptr_array_index(arguments, 1)) : nullptr;
  CCEF3APIProvider* provider = entry->accessor->GetProvider();
  const CCEF3UserData* userData = provider && receiver ? provider->FindUserData(receiver) : nullptr;
  std::u16string exceptionText;
  if (!entry->accessor->Set(entry->name, userData, value, exceptionText))
    ThrowIn(jsc_context_get_current(), exceptionText);
  return nullptr;
}

JSCValue* CallMethod(GPtrArray* arguments, gpointer data) {
  auto* entry = static_cast<TMethodEntry*>(data);
  JSCContext* context = jsc_context_get_current();
  JSCValue* receiver = arguments->len > 0 ? static_cast<JSCValue*>(g_ptr_array_index(arguments, 0)) : nullptr;
  std::vector<JSCValue*> rest;
  for (guint i = 1; i < arguments->len; ++i) rest.push_back(static_cast<JSCValue*>(g_ptr_array_index(arguments, i)));
  JSCValue* result = nullptr;
  std::u16string exceptionText;
  if (!entry->handler->Execute(entry->name, receiver, rest, context, result, exceptionText))
    ThrowIn(context, exceptionText);
  return result;
}

void DeletePropertyEntry(gpointer data) {
  auto* entry = static_cast<TPropertyEntry*>(data);
  entry->accessor->Release();
  delete entry;
}

void DeleteMethodEntry(gpointer data) {
  auto* entry = static_cast<TMethodEntry*>(data);
  entry->handler->Release();
  delete entry;
}

void ReleaseUserData(gpointer instance) { static_cast<CCEF3UserData*>(instance)->Release(); }

}  // namespace

CCEF3APIProvider::CCEF3APIProvider()
    : accessor_(new CV8Accessor(this)), handler_(new CV8Handler(this)), groupKey_(NewTimerGroupKey()) {
  accessor_->AddRef();
  handler_->AddRef();
}

CCEF3APIProvider::~CCEF3APIProvider() {
  // The page may keep the objects, and with them the accessor and the handler, beyond this
  // provider: from now on they answer that the provider is gone.
  accessor_->ClearProvider();
  handler_->ClearProvider();
  RemoveTimerEventsByGroup(groupKey_);
  for (auto& perClass : functionCache_)
    for (auto& function : perClass.second) g_object_unref(function.second);
  functionCache_.clear();
  if (methodFactory_) g_object_unref(methodFactory_);
  if (setterInstaller_) g_object_unref(setterInstaller_);
  if (prototypeOf_) g_object_unref(prototypeOf_);
  for (JSCValue* prototype : prototypes_) g_object_unref(prototype);
  prototypes_.clear();
  handler_->Release();
  accessor_->Release();
  // The callbacks go before the context, while the page values they hold can still be let go.
  for (CVariant& callback : callbacks_) callback.Clear();
  if (context_) g_object_unref(context_);
}

void CCEF3APIProvider::SetContext(JSCContext* context) {
  if (context_ || !context) return;
  context_ = JSC_CONTEXT(g_object_ref(context));
}

IAPIBindingBase* CCEF3APIProvider::CreateBinding(CAPIClass* apiClass, CAPIObject* object) {
  if (!context_) return nullptr;
  return new CCEF3APIBinding(context_, this, apiClass, object);
}

bool CCEF3APIProvider::FireCallback(uint32_t kind, const std::vector<CVariant>& arguments) {
  if (kind >= eAPICallbackCount) return false;
  // A copy: the page's function may register another one under the same name meanwhile.
  const CVariant callback = callbacks_[kind];
  if (callback.GetType() != CVariant::SCRIPTOBJECT) return false;
  return ExecuteCallback(callback, arguments);
}

bool CCEF3APIProvider::ExecuteCallback(const CVariant& callback, const std::vector<CVariant>& arguments) {
  if (callback.GetType() != CVariant::SCRIPTOBJECT) return false;
  if (!webkit_web::IsOnMainContextThread()) {
    // The page's engine runs on the main thread only: the call waits there for its turn, with
    // copies of the callback and its arguments as they are now. Removed with this provider.
    CAPIProviderManager::GetInstance().GetScheduler().AddEventIn(
        [this, callback, arguments] { ExecuteCallback(callback, arguments); }, std::chrono::milliseconds(0), groupKey_,
        u"Delegate event to main thread");
    return true;
  }
  if (!context_) return true;
  JSCValue* function = ScriptObjectValue(callback, this);
  if (!function || !jsc_value_is_function(function)) {
    LogApp(kSource, __LINE__, eLogLevelWarning,
           Concat(u"Callback not called: it has no function in this page: ", callback.GetNumber()));
    return true;
  }
  function = JSC_VALUE(g_object_ref(function));
  std::vector<JSCValue*> values;
  values.reserve(arguments.size());
  for (const CVariant& argument : arguments) values.push_back(VariantToJS(argument, this, context_));
  // The page's function may end this provider (a new window object, the phone's end): after
  // the call only what is held here is used.
  JSCContext* context = JSC_CONTEXT(g_object_ref(context_));
  JSCException* before = jsc_context_get_exception(context);
  JSCValue* result = jsc_value_function_callv(function, static_cast<guint>(values.size()), values.data());
  if (result) g_object_unref(result);
  // What the page's function throws is its own affair; it is not left for the next caller.
  if (!before && jsc_context_get_exception(context)) jsc_context_clear_exception(context);
  for (JSCValue* value : values) g_object_unref(value);
  g_object_unref(function);
  g_object_unref(context);
  return true;
}

void CCEF3APIProvider::SetRootObject(IPhoneBase* root) {
  IAPIBindingBase* base = root ? root->GetBinding(this) : nullptr;
  if (!base) {
    LogApp(kSource, __LINE__, eLogLevelError, u"CCEF3APIProvider failed to get the binding of the root object.");
    return;
  }
  auto* binding = dynamic_cast<CCEF3APIBinding*>(base);
  if (!binding) {
    LogApp(kSource, __LINE__, eLogLevelError, u"Failed to cast the root object binding.");
    return;
  }
  if (!binding->GetValue() || !context_) {
    LogApp(kSource, __LINE__, eLogLevelError, u"CCEF3APIProvider failed to set root object.");
    return;
  }
  jsc_context_set_value(context_, "vorlanAPI", binding->GetValue());
}

JSCClass* CCEF3APIProvider::ClassFor(CAPIClass* apiClass) {
  if (!context_ || !apiClass) return nullptr;
  auto found = classes_.find(apiClass->GetTypeKey());
  if (found != classes_.end()) return found->second;
  char name[40];
  std::snprintf(name, sizeof name, "VorlanAPIObject%016llx", static_cast<unsigned long long>(apiClass->GetTypeKey()));
  JSCClass* jsClass = jsc_context_register_class(context_, name, nullptr, nullptr, ReleaseUserData);
  // An instance naming no object, only to reach the class's prototype; it answers like a
  // destroyed object should the page ever get hold of it.
  auto* anchorData = new CCEF3UserData(0);
  anchorData->AddRef();  // the JavaScript object's, released by the class when it is collected
  JSCValue* anchor = jsc_value_new_object(context_, anchorData, jsClass);
  // JavaScriptCore holds a class's prototype only weakly: once no instance of the class is
  // left (the last call hung up), a collection takes it with the accessors on it, and every
  // instance made after that gets a bare prototype whose properties all read undefined. The
  // provider holds it from before the first accessor goes on it.
  KeepPrototype(anchor);
  for (const auto& property : apiClass->GetProperties()) {
    accessor_->AddRef();
    jsc_class_add_property(jsClass, U16ToUTF8(property.first).c_str(), JSC_TYPE_VALUE, G_CALLBACK(GetProperty), nullptr,
                           new TPropertyEntry{accessor_, property.first}, DeletePropertyEntry);
  }
  InstallSetters(anchor, apiClass);
  g_object_unref(anchor);
  classes_.emplace(apiClass->GetTypeKey(), jsClass);
  return jsClass;
}

void CCEF3APIProvider::InstallSetters(JSCValue* anchor, CAPIClass* apiClass) {
  if (apiClass->GetProperties().empty()) return;
  if (!setterInstaller_) setterInstaller_ = jsc_context_evaluate(context_, kSetterInstaller, -1);
  if (!setterInstaller_ || !jsc_value_is_function(setterInstaller_)) {
    LogApp(kSource, __LINE__, eLogLevelError, u"The page's property setters could not be made.");
    return;
  }
  for (const auto& property : apiClass->GetProperties()) {
    accessor_->AddRef();
    JSCValue* native = jsc_value_new_function_variadic(context_, nullptr, G_CALLBACK(SetProperty),
                                                       new TPropertyEntry{accessor_, property.first},
                                                       DeletePropertyEntry, JSC_TYPE_VALUE);
    JSCValue* nameValue = jsc_value_new_string(context_, U16ToUTF8(property.first).c_str());
    JSCValue* done = jsc_value_function_call(setterInstaller_, JSC_TYPE_VALUE, anchor, JSC_TYPE_VALUE, nameValue,
                                             JSC_TYPE_VALUE, native, G_TYPE_NONE);
    if (done) g_object_unref(done);
    g_object_unref(nameValue);
    g_object_unref(native);
  }
}

void CCEF3APIProvider::KeepPrototype(JSCValue* anchor) {
  if (!prototypeOf_) prototypeOf_ = jsc_context_evaluate(context_, "Object.getPrototypeOf", -1);
  JSCValue* prototype = prototypeOf_ && jsc_value_is_function(prototypeOf_)
                            ? jsc_value_function_call(prototypeOf_, JSC_TYPE_VALUE, anchor, G_TYPE_NONE)
                            : nullptr;
  if (!prototype || !jsc_value_is_object(prototype)) {
    LogApp(kSource, __LINE__, eLogLevelError, u"A class's prototype could not be held.");
    if (prototype) g_object_unref(prototype);
    return;
  }
  prototypes_.push_back(prototype);
}

JSCValue* CCEF3APIProvider::MethodFunction(uint64_t typeKey, const std::u16string& name) {
  if (!context_) return nullptr;
  auto& perClass = functionCache_[typeKey];
  auto found = perClass.find(name);
  if (found != perClass.end()) return found->second;
  if (!methodFactory_) methodFactory_ = jsc_context_evaluate(context_, kMethodFactory, -1);
  if (!methodFactory_ || !jsc_value_is_function(methodFactory_)) return nullptr;
  handler_->AddRef();
  JSCValue* native = jsc_value_new_function_variadic(
      context_, nullptr, G_CALLBACK(CallMethod), new TMethodEntry{handler_, name}, DeleteMethodEntry, JSC_TYPE_VALUE);
  JSCValue* function = jsc_value_function_call(methodFactory_, JSC_TYPE_VALUE, native, G_TYPE_NONE);
  g_object_unref(native);
  if (!function || !jsc_value_is_function(function)) {
    if (function) g_object_unref(function);
    return nullptr;
  }
  perClass.emplace(name, function);
  return function;
}

void CCEF3APIProvider::RegisterObjectValue(JSCValue* value, CCEF3UserData* userData) {
  objectValues_[value] = userData;
}

void CCEF3APIProvider::UnregisterObjectValue(JSCValue* value) { objectValues_.erase(value); }

const CCEF3UserData* CCEF3APIProvider::FindUserData(JSCValue* value) const {
  auto found = objectValues_.find(value);
  return found == objectValues_.end() ? nullptr : found->second;
}
