// CCEF3APIBinding: the page's JavaScript object of one API object for one JavaScript provider
// (an instance of the provider's JSCClass for the object's API class, carrying a CCEF3UserData,
// with the class's constants and method functions), or, in its second form, a page value
// that travels inside a CVariant. CCEF3UserData leads from the JavaScript object back to the
// API object; deleting the binding cuts that link. Web process main thread.
#pragma once

#include <atomic>
#include <cstdint>

#include "app/framework/APIObject.h"
#include "app/framework/APIProvider.h"

typedef struct _JSCContext JSCContext;
typedef struct _JSCValue JSCValue;

class CCEF3APIProvider;

// The class instance of an API object's JavaScript object. It holds the object's identity,
// never its address: the object is found among the live objects at each use.
class CCEF3UserData {
 public:
  explicit CCEF3UserData(uint64_t identity) : identity_(identity) {}
  void AddRef() { count_.fetch_add(1, std::memory_order_relaxed); }
  // Deletes the record at 0 and answers true then.
  bool Release();
  bool HasOneRef() const { return count_.load() == 1; }
  bool HasAtLeastOneRef() const { return count_.load() > 0; }
  // 0 once the binding went.
  uint64_t GetIdentity() const { return identity_.load(); }
  void Clear() { identity_.store(0); }

 private:
  ~CCEF3UserData() = default;
  std::atomic<int32_t> count_{0};
  std::atomic<uint64_t> identity_;
};

class CCEF3APIBinding : public IAPIBindingBase {
 public:
  // The JavaScript object of object in the provider's context.
  CCEF3APIBinding(JSCContext* context, CCEF3APIProvider* provider, CAPIClass* apiClass, CAPIObject* object);
  // A page value (function, object, array) kept as it is; takes a reference to it.
  explicit CCEF3APIBinding(JSCValue* value);
  ~CCEF3APIBinding() override;
  CCEF3APIBinding(const CCEF3APIBinding&) = delete;
  CCEF3APIBinding& operator=(const CCEF3APIBinding&) = delete;

  // Not counted for the caller; null when the object has no JavaScript object.
  JSCValue* GetValue() const { return value_; }

 private:
  JSCContext* context_ = nullptr;         // counted; null for a page value
  JSCValue* value_ = nullptr;             // counted
  CCEF3UserData* userData_ = nullptr;     // counted; null for a page value
  CCEF3APIProvider* provider_ = nullptr;  // the provider that owns the object's binding map entry
};
