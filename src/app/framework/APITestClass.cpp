// The test API class and its descriptor.
#include "app/framework/APITestClass.h"

#include <atomic>

#include "app/framework/APIProviderManager.h"
#include "app/framework/Tools.h"

namespace {
std::atomic<bool> g_testingMode{false};
}

const TEnumTuples& CPropertyTestTextENUMStrings::ENUMTuples() {
  static const TEnumTuples table = {{u"test_value1", 0}, {u"test_value2", 1}};
  return table;
}

CAPITestClass2::CAPITestClass2() : CAPIObject(GetTestClass(APITypeKey<CAPITestClass>())) {}

void CAPITestClass::SetTestingMode(bool on) { g_testingMode.store(on); }
bool CAPITestClass::IsTestingMode() { return g_testingMode.load(); }

CAPITestClass* CAPITestClass::Create(IAPIProviderBase* provider) {
  if (!IsTestingMode()) return nullptr;
  auto* p = dynamic_cast<IAPIProvider*>(provider);
  if (p && p->IsRemoteControl()) return nullptr;
  auto* object = new CAPITestClass();
  object->AddRef();
  return object;
}

CAPITestClass::CAPITestClass() : CAPIObject(GetTestClass(APITypeKey<CAPITestClass>())) {
  auto* c = new CAPITestClass2();
  c->AddRef();
  child = TRefCountPtr<CAPITestClass2>(c);
  c->Release();  // child now holds the only reference
  identifier = u"identifier";
  text = u"test_string";
}

// child, the last member, is released first.
CAPITestClass::~CAPITestClass() = default;

bool CAPITestClass::SetProperty(const std::u16string& name, TAPISetterContext& context) {
  if (dead_) return false;
  if (name == u"ident") {
    identifier = context.value.GetText();
    return true;
  }
  return CAPIObject::SetProperty(name, context);
}

bool CAPITestClass::GetProperty(const std::u16string& name, TAPIGetterContext& context) {
  if (dead_) return false;
  if (name == u"ident") {
    context.result = CVariant(identifier);
    return true;
  }
  return CAPIObject::GetProperty(name, context);
}

void CAPITestClass::ReleaseMethod(TAPIMethodContext& context) {
  context.result = CVariant(0);
  TRefCount::Release();
}

void CAPITestClass::ClosureTest(TAPIMethodContext& context) {
  if (dead_ || !context.CheckArgumentsOrFail(2, {CVariant::LONG, CVariant::SCRIPTOBJECT})) return;
  std::vector<CVariant> args{context.arguments[0]};
  CAPIProviderManager::GetInstance().ExecuteCallback(context.provider, context.arguments[1], args);
}

void CAPITestClass::Crash(TAPIMethodContext&) { CrashNow(); }

void CAPITestClass::Suicide(TAPIMethodContext& context) {
  if (dead_) return;
  context.result = CVariant(this);
  // Ended without freeing: the object leaves the live registry and refuses every call, and
  // its memory goes with the last reference, so no holder is left with a destroyed object.
  dead_ = true;
  child.Reset();
  CAPIProviderManager::GetInstance().UnregisterObject(this);
}

void CAPITestClass::Dereference(TAPIMethodContext& context) {
  if (dead_) return;
  context.CheckArgumentsOrFail(1, {CVariant::SCRIPTOBJECT});
}

CAPIClass* GetTestClass(uint64_t typeKey) {
  static std::unique_ptr<CAPIClass> owner;
  if (owner) return owner.get();
  owner = std::make_unique<CAPIClass>(typeKey);
  CAPIClass* c = owner.get();
  using T = CAPITestClass;
  c->AddConstant(u"constant", CVariant(56));
  c->AddProperty(u"ident", new CAccessorCustom<T>(
                               [](T& t, TAPIGetterContext& ctx) {
                                 ctx.result = CVariant(t.identifier);
                                 return true;
                               },
                               nullptr));
  c->AddProperty(u"boolean", new CAccessorBasic<T, bool>(&T::flag));
  c->AddProperty(u"int32", new CAccessorBasic<T, int32_t>(&T::int32Value));
  c->AddProperty(u"int64", new CAccessorBasic<T, int64_t>(&T::int64Value));
  c->AddProperty(u"string", new CAccessorBasic<T, std::u16string>(&T::text));
  c->AddProperty(u"sizet", new CAccessorBasic<T, uint64_t>(&T::sizeValue));
  c->AddProperty(u"double", new CAccessorBasic<T, double>(&T::doubleValue));
  c->AddProperty(u"enum", new CAccessorCustom<T>(
                              [](T& t, TAPIGetterContext& ctx) {
                                ctx.result = CVariant::FromLong(static_cast<int64_t>(static_cast<uint32_t>(t.plainEnum)));
                                return true;
                              },
                              [](T& t, TAPISetterContext& ctx) {
                                t.plainEnum = static_cast<eTestENUM_tag>(static_cast<uint32_t>(ctx.value.GetNumber()));
                                return true;
                              }));
  c->AddProperty(u"propertyEnum", new CAccessorBasic<T, decltype(T::enumProperty)>(&T::enumProperty));
  c->AddProperty(u"propertyTextEnum", new CAccessorBasic<T, decltype(T::textEnumProperty)>(&T::textEnumProperty));
  c->AddProperty(u"propertyInteger", new CAccessorBasic<T, CPropertyIntegerBase<int>>(&T::integerProperty));
  c->AddProperty(u"propertyBoolean", new CAccessorBasic<T, CPropertyBoolean>(&T::booleanProperty));
  c->AddProperty(u"propertyString", new CAccessorBasic<T, CPropertyString>(&T::stringProperty));
  c->AddProperty(u"RefCountedIAPIObject", new CAccessorCustom<T>(
                                              [](T& t, TAPIGetterContext& ctx) {
                                                ctx.result = CVariant(t.child.Get());
                                                return true;
                                              },
                                              nullptr));
  c->AddProperty(u"testString", new CAccessorCustom<T>(
                                    [](T& t, TAPIGetterContext& ctx) {
                                      ctx.result = CVariant(t.text);
                                      return true;
                                    },
                                    [](T& t, TAPISetterContext& ctx) {
                                      t.text = ctx.value.GetText();
                                      return true;
                                    }));
  c->AddMethod(u"release", new CMethod<T>(&T::ReleaseMethod));
  c->AddMethod(u"closureTest", new CMethod<T>(&T::ClosureTest));
  c->AddMethod(u"crash", new CMethod<T>(&T::Crash));
  c->AddMethod(u"suicide", new CMethod<T>(&T::Suicide));
  c->AddMethod(u"dereference", new CMethod<T>(&T::Dereference));
  c->AddMethod(u"test", new CMethod<T>(&T::Test));
  AddCommonMethods<T>(c);
  return c;
}
