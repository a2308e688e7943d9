// Property reads and writes, method calls and the two value conversions of the page binding.
#include "app/browser/V8Values.h"

#include <jsc/jsc.h>

#include <cmath>
#include <ctime>

#include "app/browser/CEF3APIProvider.h"
#include "app/framework/APIProviderManager.h"
#include "app/framework/AppLog.h"
#include "app/framework/TextConvert.h"

namespace {
constexpr const char* kSource = "CEF3APIProvider";

JSCValue* Undefined(JSCContext* context) { return jsc_value_new_undefined(context); }

// Milliseconds since 1970 as the local time of their whole second.
CVariant DateText(JSCValue* date) {
  JSCValue* time = jsc_value_object_invoke_method(date, "getTime", G_TYPE_NONE);
  const double ms = time ? jsc_value_to_double(time) : NAN;
  if (time) g_object_unref(time);
  if (!std::isfinite(ms)) return CVariant(u"");
  const time_t seconds = static_cast<time_t>(std::floor(ms / 1000.0));
  struct tm local {};
  char text[80] = {0};
  if (!localtime_r(&seconds, &local) || std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local) == 0)
    return CVariant(u"");
  return CVariant(UTF8ToU16(text));
}

// A counted page value; the CVariant holds the only reference.
CVariant WrapPageValue(JSCValue* value, CCEF3APIProvider* provider) {
  // Counted before the CVariant sees it: it takes a reference only of a counted object.
  TRefCountPtr<CCEF3BindingManagerRefCountedHelper> helper =
      MakeCounted<CCEF3BindingManagerRefCountedHelper>(value, provider);
  return CVariant(helper.Get());
}

}  // namespace

bool CV8ProviderLink::Release() {
  if (count_.fetch_sub(1, std::memory_order_acq_rel) != 1) return false;
  delete this;
  return true;
}

IAPIObjectBase* CV8ProviderLink::FindReceiver(const CCEF3UserData* userData, std::u16string& exceptionText) const {
  if (!provider_) {
    exceptionText = kProviderDestroyedText;
    return nullptr;
  }
  // The record names the object by identity: an object destroyed meanwhile is not found,
  // where its address would lead into freed memory.
  const uint64_t identity = userData ? userData->GetIdentity() : 0;
  CAPIObject* object = identity ? CAPIProviderManager::GetInstance().FindLiveObject(identity) : nullptr;
  if (!object) {
    exceptionText = kNoUserDataText;
    return nullptr;
  }
  return object;
}

bool CV8Accessor::Get(const std::u16string& name, const CCEF3UserData* receiver, JSCContext* context, JSCValue*& result,
                      std::u16string& exceptionText) {
  result = nullptr;
  IAPIObjectBase* object = FindReceiver(receiver, exceptionText);
  if (!object) {
    result = Undefined(context);
    return false;
  }
  TAPIGetterContext getter(GetProvider());
  object->GetProperty(name, getter);
  result = VariantToJS(getter.result, GetProvider(), context);
  if (!getter.errorText.empty()) {
    exceptionText = getter.errorText;
    return false;
  }
  return true;
}

bool CV8Accessor::Set(const std::u16string& name, const CCEF3UserData* receiver, JSCValue* value,
                      std::u16string& exceptionText) {
  IAPIObjectBase* object = FindReceiver(receiver, exceptionText);
  if (!object) return false;
  TAPISetterContext setter(GetProvider(), JSToVariant(value, GetProvider()));
  object->SetProperty(name, setter);
  if (!setter.errorText.empty()) {
    exceptionText = setter.errorText;
    return false;
  }
  return true;
}

bool CV8Handler::Execute(const std::u16string& name, JSCValue* receiver, const std::vector<JSCValue*>& arguments,
                         JSCContext* context, JSCValue*& result, std::u16string& exceptionText) {
  result = nullptr;
  CCEF3APIProvider* provider = GetProvider();
  IAPIObjectBase* object = FindReceiver(provider ? provider->FindUserData(receiver) : nullptr, exceptionText);
  if (!object) {
    result = Undefined(context);
    return false;
  }
  std::vector<CVariant> converted;
  converted.reserve(arguments.size());
  for (JSCValue* argument : arguments) converted.push_back(JSToVariant(argument, provider));
  TAPIMethodContext method(provider, std::move(converted));
  object->CallMethod(name, method);
  // The method may have ended this provider (a reload from inside a call): its conversion
  // then gives undefined.
  result = VariantToJS(method.result, GetProvider(), context);
  if (!method.errorText.empty()) {
    exceptionText = method.errorText;
    return false;
  }
  return true;
}

CVariant JSToVariant(JSCValue* value, CCEF3APIProvider* provider) {
  if (!value) return CVariant();
  if (jsc_value_is_object(value)) {
    if (jsc_value_object_is_instance_of(value, "Date")) return DateText(value);
    const CCEF3UserData* userData = provider ? provider->FindUserData(value) : nullptr;
    if (userData) {
      const uint64_t identity = userData->GetIdentity();
      if (identity && CAPIProviderManager::GetInstance().FindLiveObject(identity))
        return CVariant::ScriptHandle(identity);
    }
    return WrapPageValue(value, provider);
  }
  if (jsc_value_is_number(value)) {
    const double number = jsc_value_to_double(value);
    if (std::isfinite(number) && number == std::trunc(number) && number >= INT32_MIN && number <= INT32_MAX &&
        !(number == 0 && std::signbit(number)))
      return CVariant::FromLong(static_cast<int32_t>(number));
    return CVariant::FromDouble(number);
  }
  if (jsc_value_is_boolean(value)) return CVariant::FromBool(jsc_value_to_boolean(value));
  if (jsc_value_is_string(value)) {
    char* text = jsc_value_to_string(value);
    CVariant converted(UTF8ToU16(text ? text : ""));
    g_free(text);
    return converted;
  }
  return CVariant();
}

namespace {

// The page value of an object the CVariant holds a reference to, or null.
JSCValue* HeldObjectValue(const CVariant& value, CCEF3APIProvider* provider) {
  TRefCount* held = value.GetObject().Get();
  if (!held) return nullptr;
  if (auto* helper = dynamic_cast<CCEF3BindingManagerRefCountedHelper*>(held)) return helper->GetValue();
  auto* object = dynamic_cast<CAPIObject*>(held);
  auto* binding = object && provider ? dynamic_cast<CCEF3APIBinding*>(object->GetBinding(provider)) : nullptr;
  return binding ? binding->GetValue() : nullptr;
}

}  // namespace

JSCValue* ScriptObjectValue(const CVariant& value, CCEF3APIProvider* provider) {
  if (value.GetType() != CVariant::SCRIPTOBJECT) return nullptr;
  // A page value is held by the CVariant itself; an API object named only by its identity is
  // looked up among the live objects, never taken from the number.
  if (JSCValue* held = HeldObjectValue(value, provider)) return held;
  if (!provider || value.GetNumber() == 0) return nullptr;
  CAPIObject* object = CAPIProviderManager::GetInstance().FindLiveObject(value.GetNumber());
  if (!object) return nullptr;
  auto* binding = dynamic_cast<CCEF3APIBinding*>(object->GetBinding(provider));
  return binding ? binding->GetValue() : nullptr;
}

JSCValue* ConstantToJS(const CVariant& value, CCEF3APIProvider* provider, JSCContext* context) {
  switch (value.GetType()) {
    case CVariant::LONG:
      return jsc_value_new_number(context, static_cast<int32_t>(static_cast<uint32_t>(value.GetNumber())));
    case CVariant::SIZE: return jsc_value_new_number(context, static_cast<uint32_t>(value.GetNumber()));
    case CVariant::STRING: return jsc_value_new_string(context, U16ToUTF8(value.GetText()).c_str());
    case CVariant::BOOLEAN: return jsc_value_new_boolean(context, value.GetNumber() != 0);
    case CVariant::DOUBLE: return jsc_value_new_number(context, value.GetDouble());
    case CVariant::SCRIPTOBJECT: {
      // Constants are set while the manager binds under its lock: only an object the
      // constant holds can be reached then.
      JSCValue* object = HeldObjectValue(value, provider);
      return object ? JSC_VALUE(g_object_ref(object)) : nullptr;
    }
    default: return nullptr;
  }
}

JSCValue* VariantToJS(const CVariant& value, CCEF3APIProvider* provider, JSCContext* context) {
  if (value.GetType() == CVariant::STRING) {
    const std::u16string& text = value.GetText();
    return jsc_value_new_string(context, U16ToUTF8(text.substr(0, text.find(u'\0'))).c_str());
  }
  if (value.GetType() == CVariant::SCRIPTOBJECT) {
    if (JSCValue* object = ScriptObjectValue(value, provider)) return JSC_VALUE(g_object_ref(object));
  } else if (JSCValue* converted = ConstantToJS(value, provider, context)) {
    return converted;
  }
  if (value.GetType() == CVariant::SCRIPTOBJECT)
    LogApp(kSource, __LINE__, eLogLevelWarning,
           Concat(u"A script object without a JavaScript value in this page became undefined: ", value.GetNumber()));
  return Undefined(context);
}
