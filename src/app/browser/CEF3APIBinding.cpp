// JavaScript objects of API objects and page values kept in CVariants.
#include "app/browser/CEF3APIBinding.h"

#include <jsc/jsc.h>

#include "app/browser/CEF3APIProvider.h"
#include "app/browser/V8Values.h"
#include "app/framework/AppLog.h"
#include "app/framework/TextConvert.h"

namespace {
constexpr const char* kSource = "CEF3APIBinding";
}  // namespace

bool CCEF3UserData::Release() {
  if (count_.fetch_sub(1, std::memory_order_acq_rel) != 1) return false;
  delete this;
  return true;
}

CCEF3APIBinding::CCEF3APIBinding(JSCContext* context, CCEF3APIProvider* provider, CAPIClass* apiClass,
                                 CAPIObject* object)
    : provider_(provider) {
  if (!context || !provider || !apiClass || !object) return;
  JSCClass* jsClass = provider->ClassFor(apiClass);
  if (!jsClass) return;
  context_ = JSC_CONTEXT(g_object_ref(context));
  userData_ = new CCEF3UserData(object->GetIdentity());
  userData_->AddRef();  // the binding's
  userData_->AddRef();  // the JavaScript object's, released by the class when it is collected
  value_ = jsc_value_new_object(context_, userData_, jsClass);
  for (const auto& constant : apiClass->GetConstants()) {
    JSCValue* converted = ConstantToJS(constant.second, provider, context_);
    if (!converted) {
      LogApp(kSource, __LINE__, eLogLevelDebug,
             Concat(u"Constant not set, it has no JavaScript value: ", constant.first));
      continue;
    }
    jsc_value_object_set_property(value_, U16ToUTF8(constant.first).c_str(), converted);
    g_object_unref(converted);
  }
  for (const auto& method : apiClass->GetMethods()) {
    JSCValue* function = provider->MethodFunction(apiClass->GetTypeKey(), method.first);
    if (function) jsc_value_object_set_property(value_, U16ToUTF8(method.first).c_str(), function);
  }
  provider->RegisterObjectValue(value_, userData_);
}

CCEF3APIBinding::CCEF3APIBinding(JSCValue* value) {
  if (value) value_ = JSC_VALUE(g_object_ref(value));
}

CCEF3APIBinding::~CCEF3APIBinding() {
  if (userData_) {
    // A JavaScript object the page still holds no longer leads to the API object.
    userData_->Clear();
    if (provider_ && value_) provider_->UnregisterObjectValue(value_);
    userData_->Release();
  }
  if (value_) g_object_unref(value_);
  if (context_) g_object_unref(context_);
}
