// CAPITestClass: an API object with one property of every accessor kind, a constant, a child
// object and test methods ("crash" among them), for exercising providers end to end. It is
// created only in testing mode and never for the remote-control provider. Application thread.
#pragma once

#include <cstdint>
#include <string>

#include "app/framework/APIObject.h"
#include "app/framework/APIProvider.h"
#include "app/framework/PropertyEnum.h"
#include "app/framework/RefCount.h"

enum eTestENUM_tag : uint32_t { eTestValue1 = 0, eTestValue2 = 1 };

struct CPropertyTestTextENUMStrings {
  static const TEnumTuples& ENUMTuples();
};

class CAPITestClass2 : public TRefCount, public CAPIObject {
 public:
  CAPITestClass2();
  // Every name succeeds and changes nothing.
  bool SetProperty(const std::u16string& name, TAPISetterContext& context) override { return true; }
  bool GetProperty(const std::u16string& name, TAPIGetterContext& context) override { return true; }
};

class CAPITestClass : public TRefCount, public CAPIObject {
 public:
  // The only way to make one: null unless testing mode is on and the provider is not the
  // remote-control provider. The caller receives the first reference.
  static CAPITestClass* Create(IAPIProviderBase* provider);
  static void SetTestingMode(bool on);
  static bool IsTestingMode();

  ~CAPITestClass() override;
  bool SetProperty(const std::u16string& name, TAPISetterContext& context) override;
  bool GetProperty(const std::u16string& name, TAPIGetterContext& context) override;

  void ReleaseMethod(TAPIMethodContext& context);
  void ClosureTest(TAPIMethodContext& context);
  void Crash(TAPIMethodContext& context);
  void Suicide(TAPIMethodContext& context);
  void Dereference(TAPIMethodContext& context);
  void Test(TAPIMethodContext& context) {}
  bool IsDead() const { return dead_; }

  std::u16string identifier;
  bool flag = false;
  int32_t int32Value = 0;
  int64_t int64Value = 0;
  std::u16string text;
  uint64_t sizeValue = 0;
  double doubleValue = 0.0;
  eTestENUM_tag plainEnum = eTestValue1;
  TPropertyEnum<eTestENUM_tag, eTestValue1> enumProperty{eTestValue1};
  TPropertyTextEnum<CPropertyTestTextENUMStrings, eTestENUM_tag, eTestValue1> textEnumProperty{eTestValue1};
  CPropertyIntegerBase<int> integerProperty{0};
  CPropertyBoolean booleanProperty{false};
  CPropertyString stringProperty;
  TRefCountPtr<CAPITestClass2> child;

 private:
  CAPITestClass();
  bool dead_ = false;  // after "suicide": unregistered, every call refused
};

CAPIClass* GetTestClass(uint64_t typeKey);
