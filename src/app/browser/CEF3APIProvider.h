// CCEF3APIProvider: the API provider of one page's JavaScript context (the main frame's
// window object in the web process). It gives every API object its JavaScript object there,
// publishes the phone as "vorlanAPI" on the global object, keeps the page's 25 named
// callbacks and runs the page's functions the application holds. One JSCClass per API class
// carries the properties as accessors; method functions are made once per class and name.
// Web process main thread; ExecuteCallback alone may be called from any thread.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "app/framework/APIProvider.h"
#include "app/framework/PhoneBase.h"

typedef struct _JSCClass JSCClass;
typedef struct _JSCContext JSCContext;
typedef struct _JSCValue JSCValue;

class CCEF3UserData;
class CV8Accessor;
class CV8Handler;

class CCEF3APIProvider : public IAPIProvider {
 public:
  CCEF3APIProvider();
  ~CCEF3APIProvider() override;
  CCEF3APIProvider(const CCEF3APIProvider&) = delete;
  CCEF3APIProvider& operator=(const CCEF3APIProvider&) = delete;

  // The page's context; set once, right after construction (a reference is taken).
  void SetContext(JSCContext* context);
  JSCContext* GetContext() const { return context_; }

  IAPIBindingBase* CreateBinding(CAPIClass* apiClass, CAPIObject* object) override;
  bool FireCallback(uint32_t kind, const std::vector<CVariant>& arguments) override;
  bool ExecuteCallback(const CVariant& callback, const std::vector<CVariant>& arguments) override;
  void SetRootObject(IPhoneBase* root) override;

  // For the bindings: the class of an API class in this context (registered on first use),
  // the shared method function of a class and name (not counted), and the user data of the
  // JavaScript objects made here.
  JSCClass* ClassFor(CAPIClass* apiClass);
  JSCValue* MethodFunction(uint64_t typeKey, const std::u16string& name);
  void RegisterObjectValue(JSCValue* value, CCEF3UserData* userData);
  void UnregisterObjectValue(JSCValue* value);
  // The user data of an API object's JavaScript object of this provider, or null.
  const CCEF3UserData* FindUserData(JSCValue* value) const;

 private:
  // The page's writes of the class's properties, as functions on the prototype of anchor,
  // an instance of the class.
  void InstallSetters(JSCValue* anchor, CAPIClass* apiClass);
  // The prototype of anchor's class, held for as long as this provider lives.
  void KeepPrototype(JSCValue* anchor);

  JSCContext* context_ = nullptr;                    // counted
  CV8Accessor* accessor_ = nullptr;                  // counted; also by every property of the classes
  CV8Handler* handler_ = nullptr;                    // counted; also by every method function
  JSCValue* methodFactory_ = nullptr;                // counted; makes a method function around a native one
  JSCValue* setterInstaller_ = nullptr;              // counted; puts a class's property setters in place
  JSCValue* prototypeOf_ = nullptr;                  // counted; Object.getPrototypeOf
  std::vector<JSCValue*> prototypes_;                // counted; one per class in classes_
  std::unordered_map<uint64_t, JSCClass*> classes_;  // owned by the context
  // Per class type key and method name; counted values.
  std::unordered_map<uint64_t, std::unordered_map<std::u16string, JSCValue*>> functionCache_;
  std::unordered_map<JSCValue*, CCEF3UserData*> objectValues_;  // held by the bindings
  uint64_t groupKey_;  // the scheduler group of the callbacks delegated to the main thread
};
