// The page's calls into the API objects and the values between JavaScript and CVariant:
// CV8Accessor serves every property read and write, CV8Handler every method call, both
// finding the API object from the receiver; CCEF3BindingManagerRefCountedHelper carries a page
// value (a callback function, an object, an array) inside a CVariant and gives back the very
// same value. Web process main thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "app/browser/CEF3APIBinding.h"
#include "app/framework/APIObject.h"
#include "app/framework/RefCount.h"

typedef struct _JSCContext JSCContext;
typedef struct _JSCValue JSCValue;

class CCEF3APIProvider;

inline constexpr char16_t kProviderDestroyedText[] = u"The API provider has already been destroyed";
inline constexpr char16_t kNoUserDataText[] =
    u"Unable to get object instance. No user data in the CEFValue or the provider is destroyed";

// What the accessor and the handler share: the provider they serve (not counted; cleared by
// the provider's destructor, as both may outlive it inside the page) and their count.
class CV8ProviderLink {
 public:
  explicit CV8ProviderLink(CCEF3APIProvider* provider) : provider_(provider) {}
  virtual ~CV8ProviderLink() = default;
  void AddRef() { count_.fetch_add(1, std::memory_order_relaxed); }
  bool Release();
  bool HasOneRef() const { return count_.load() == 1; }
  bool HasAtLeastOneRef() const { return count_.load() > 0; }
  CCEF3APIProvider* GetProvider() const { return provider_; }
  void ClearProvider() { provider_ = nullptr; }

 protected:
  // The live API object the receiver's user data names, or null with exceptionText set.
  IAPIObjectBase* FindReceiver(const CCEF3UserData* userData, std::u16string& exceptionText) const;

 private:
  CCEF3APIProvider* provider_;
  std::atomic<int32_t> count_{0};
};

class CV8Accessor : public CV8ProviderLink {
 public:
  using CV8ProviderLink::CV8ProviderLink;
  // The property's value (a new reference, never null); false with exceptionText set when the
  // read failed.
  bool Get(const std::u16string& name, const CCEF3UserData* receiver, JSCContext* context, JSCValue*& result,
           std::u16string& exceptionText);
  bool Set(const std::u16string& name, const CCEF3UserData* receiver, JSCValue* value, std::u16string& exceptionText);
};

class CV8Handler : public CV8ProviderLink {
 public:
  using CV8ProviderLink::CV8ProviderLink;
  // receiver is the call's "this". result as for CV8Accessor::Get.
  bool Execute(const std::u16string& name, JSCValue* receiver, const std::vector<JSCValue*>& arguments,
               JSCContext* context, JSCValue*& result, std::u16string& exceptionText);
};

// A page value inside a CVariant; it lives as long as a CVariant holds it.
class CCEF3BindingManagerRefCountedHelper : public TRefCount, public IAPIObjectBase {
 public:
  CCEF3BindingManagerRefCountedHelper(JSCValue* value, CCEF3APIProvider* provider) : binding_(value) {}
  bool SetProperty(const std::u16string&, TAPISetterContext&) override { return false; }
  bool GetProperty(const std::u16string&, TAPIGetterContext&) override { return false; }
  bool CallMethod(const std::u16string&, TAPIMethodContext&) override { return false; }
  // The same binding whichever provider asks.
  IAPIBindingBase* GetBinding(IAPIProviderBase*) override { return &binding_; }
  JSCValue* GetValue() const { return binding_.GetValue(); }

 private:
  CCEF3APIBinding binding_;
};

// A page value as a CVariant: an API object's JavaScript object as that object (when it is
// still alive), a Date as its local time "%Y-%m-%d %H:%M:%S", an integral number in the
// signed 32-bit range as LONG, any other number as DOUBLE, a boolean, a string; any other
// object, array or function as a page value; undefined and null as EMPTY.
CVariant JSToVariant(JSCValue* value, CCEF3APIProvider* provider);
// A CVariant as a page value (a new reference, never null): LONG and SIZE as their low 32
// bits, STRING up to its first NUL, SCRIPTOBJECT as the object's JavaScript object or the page
// value it carries; EMPTY, POINTER and an object without a JavaScript object of this provider
// as undefined.
JSCValue* VariantToJS(const CVariant& value, CCEF3APIProvider* provider, JSCContext* context);
// A class constant's value as VariantToJS gives it, or null when the constant is not set on
// the object (EMPTY, POINTER, an object the constant does not hold or that has no JavaScript
// object of this provider). Safe under the provider manager's lock.
JSCValue* ConstantToJS(const CVariant& value, CCEF3APIProvider* provider, JSCContext* context);
// The page value a SCRIPTOBJECT stands for in this provider (not counted), or null.
JSCValue* ScriptObjectValue(const CVariant& value, CCEF3APIProvider* provider);
