// The API class model driven by name through a fake provider: every accessor kind, methods
// with wrong arguments (result codes 2 and 3), script callbacks, change callbacks, held
// objects, the provider manager's bindings and the testing-only test class.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "TestSupport.h"
#include "app/framework/APIProviderManager.h"
#include "app/framework/APITestClass.h"

namespace {

struct FakeBinding : IAPIBindingBase {};

class FakeProvider : public IAPIProvider {
 public:
  explicit FakeProvider(bool remote = false) : remote_(remote) {}
  IAPIBindingBase* CreateBinding(CAPIClass*, CAPIObject*) override {
    ++created;
    return new FakeBinding;
  }
  bool FireCallback(uint32_t kind, const std::vector<CVariant>& args) override {
    if (callbacks_[kind].GetType() != CVariant::SCRIPTOBJECT) return false;
    fired.emplace_back(kind, args);
    return true;
  }
  bool ExecuteCallback(const CVariant& callback, const std::vector<CVariant>& args) override {
    if (callback.GetType() != CVariant::SCRIPTOBJECT) return false;
    executed.emplace_back(callback, args);
    return true;
  }
  void SetRootObject(IPhoneBase* r) override {
    root = r;
    ++rootCalls;
  }
  bool IsRemoteControl() const override { return remote_; }

  // Driving objects by name, as a binding technology would.
  std::pair<bool, CVariant> Get(CAPIObject& o, const std::u16string& name) {
    TAPIGetterContext ctx(this);
    bool ok = o.GetProperty(name, ctx);
    return {ok, ctx.result};
  }
  bool Set(CAPIObject& o, const std::u16string& name, const CVariant& v) {
    TAPISetterContext ctx(this, v);
    return o.SetProperty(name, ctx);
  }
  std::pair<bool, CVariant> Call(CAPIObject& o, const std::u16string& name, std::vector<CVariant> args = {}) {
    TAPIMethodContext ctx(this, args);
    bool ok = o.CallMethod(name, ctx);
    return {ok, ctx.result};
  }

  int created = 0;
  int rootCalls = 0;
  IPhoneBase* root = nullptr;
  std::vector<std::pair<uint32_t, std::vector<CVariant>>> fired;
  std::vector<std::pair<CVariant, std::vector<CVariant>>> executed;

 private:
  bool remote_;
};

// A small class of its own: read-only and write-only basic accessors and reported changes.
class CSample : public TRefCount, public CAPIObject {
 public:
  CSample();
  int counter = 3;
  int secret = 0;
  CPropertyIntegerBase<int> level{0};
  CPropertyString label;
};

CAPIClass* GetSampleClass(uint64_t key) {
  static std::unique_ptr<CAPIClass> owner;
  if (owner) return owner.get();
  owner = std::make_unique<CAPIClass>(key);
  owner->AddProperty(u"counter", new CAccessorBasic<CSample, int>(&CSample::counter, eAccessReadOnly));
  owner->AddProperty(u"secret", new CAccessorBasic<CSample, int>(&CSample::secret, eAccessWriteOnly));
  owner->AddProperty(u"level", new CAccessorBasic<CSample, CPropertyIntegerBase<int>>(&CSample::level));
  owner->AddProperty(u"level", new CAccessorBasic<CSample, int>(&CSample::counter));  // second: ignored
  owner->AddProperty(u"label", new CAccessorBasic<CSample, CPropertyString>(&CSample::label));
  AddCommonMethods<CSample>(owner.get());
  return owner.get();
}

CSample::CSample() : CAPIObject(GetSampleClass(APITypeKey<CSample>())) { AttachModifiedListeners(); }

template <class T>
struct Counted {
  explicit Counted(T* t) : object(t) {}
  ~Counted() {
    if (object) object->Release();
  }
  T* operator->() { return object; }
  T& operator*() { return *object; }
  T* object;
};

class ApiTest : public ::testing::Test {
 protected:
  void SetUp() override {
    CAPITestClass::SetTestingMode(true);
    CAPIProviderManager::GetInstance().AddProvider(&provider);
  }
  void TearDown() override {
    CAPIProviderManager::GetInstance().RemoveProvider(&provider);
    CAPITestClass::SetTestingMode(false);
  }
  CAPITestClass* NewTest() { return CAPITestClass::Create(&provider); }
  FakeProvider provider;
};

TEST_F(ApiTest, NewTestObjectReadsItsDefaults) {
  Counted<CAPITestClass> t(NewTest());
  ASSERT_NE(t.object, nullptr);
  struct Row {
    const char16_t* name;
    CVariant expected;
  } rows[] = {
      {u"ident", CVariant(u"identifier")},  {u"string", CVariant(u"test_string")},
      {u"testString", CVariant(u"test_string")}, {u"enum", CVariant::FromLong(0)},
      {u"propertyEnum", CVariant::FromLong(0)},  {u"propertyTextEnum", CVariant::FromLong(0)},
      {u"propertyInteger", CVariant::FromLong(0)}, {u"propertyBoolean", CVariant::FromBool(false)},
      {u"propertyString", CVariant(u"")},
  };
  for (const Row& r : rows) {
    auto [ok, value] = provider.Get(*t, r.name);
    EXPECT_TRUE(ok) << U16ToUTF8(r.name);
    EXPECT_TRUE(value == r.expected) << U16ToUTF8(r.name) << " " << U16ToUTF8(value.ToString());
  }
  const auto& constants = t->GetAPIClass()->GetConstants();
  ASSERT_EQ(constants.size(), 1u);
  EXPECT_EQ(constants[0].first, u"constant");
  EXPECT_TRUE(constants[0].second == CVariant(56));
  EXPECT_EQ(t->textEnumProperty.GetText(), u"test_value1");
}

TEST_F(ApiTest, SettersReadThePartOfTheValueTheyNeed) {
  Counted<CAPITestClass> t(NewTest());
  struct Row {
    const char16_t* name;
    CVariant in;
    CVariant out;
  } rows[] = {
      {u"int32", CVariant::FromLong(-7), CVariant::FromLong(-7)},
      {u"boolean", CVariant::FromLong(5), CVariant::FromBool(true)},
      {u"int64", CVariant::FromSize(uint64_t{1} << 40), CVariant::FromLong(int64_t{1} << 40)},
      {u"sizet", CVariant::FromLong(9), CVariant::FromSize(9)},
      {u"double", CVariant::FromDouble(2.5), CVariant::FromDouble(2.5)},
      {u"enum", CVariant::FromLong(7), CVariant::FromLong(7)},
      {u"propertyEnum", CVariant::FromLong(1), CVariant::FromLong(1)},
      {u"propertyInteger", CVariant::FromLong(-3), CVariant::FromLong(-3)},
      {u"propertyBoolean", CVariant::FromLong(2), CVariant::FromBool(true)},
      {u"propertyString", CVariant(u"x\u00e9"), CVariant(u"x\u00e9")},
      {u"ident", CVariant(u"mine"), CVariant(u"mine")},
  };
  for (const Row& r : rows) {
    EXPECT_TRUE(provider.Set(*t, r.name, r.in)) << U16ToUTF8(r.name);
    auto [ok, value] = provider.Get(*t, r.name);
    EXPECT_TRUE(ok && value == r.out) << U16ToUTF8(r.name) << " " << U16ToUTF8(value.ToString());
  }
  // A LONG set into a double is not converted: its bits are taken as they are.
  provider.Set(*t, u"double", CVariant::FromLong(1));
  EXPECT_NE(t->doubleValue, 1.0);

  EXPECT_TRUE(provider.Set(*t, u"propertyTextEnum", CVariant::FromLong(1)));
  EXPECT_EQ(t->textEnumProperty.GetText(), u"test_value2");
  // A text enum takes the numbers of its table only: another (past its end, negative, one whose
  // low 32 bits name a row, a text, a truth value) was kept with an empty text, which a save
  // wrote and the next load read as the default.
  for (const CVariant& value : {CVariant::FromLong(5), CVariant::FromLong(2), CVariant::FromLong(-1),
                                CVariant::FromLong((int64_t{1} << 32) + 1), CVariant::FromSize((uint64_t{1} << 32) + 1),
                                CVariant(u"1"), CVariant::FromBool(true)}) {
    EXPECT_FALSE(provider.Set(*t, u"propertyTextEnum", value)) << U16ToUTF8(value.ToString());
    EXPECT_TRUE(provider.Get(*t, u"propertyTextEnum").second == CVariant::FromLong(1));
    EXPECT_EQ(t->textEnumProperty.GetText(), u"test_value2");
  }
  EXPECT_TRUE(provider.Set(*t, u"propertyTextEnum", CVariant::FromSize(0)));
  EXPECT_EQ(t->textEnumProperty.GetText(), u"test_value1");

  EXPECT_TRUE(provider.Set(*t, u"testString", CVariant(u"a")));
  EXPECT_TRUE(provider.Get(*t, u"string").second == CVariant(u"a"));
  EXPECT_TRUE(provider.Set(*t, u"string", CVariant(u"b")));
  EXPECT_TRUE(provider.Get(*t, u"testString").second == CVariant(u"b"));

  // Names are exact; a getter-only custom accessor refuses writes.
  EXPECT_FALSE(provider.Set(*t, u"Ident", CVariant(u"x")));
  EXPECT_FALSE(provider.Get(*t, u"STRING").first);
  EXPECT_FALSE(provider.Set(*t, u"RefCountedIAPIObject", CVariant(u"x")));
  auto missing = provider.Get(*t, u"nothing");
  EXPECT_FALSE(missing.first);
  EXPECT_TRUE(missing.second.IsEmpty());
}

// Every integer kind takes the numbers its type holds and refuses, with its range as the
// reason, one past them, which was stored as its low bits (2^32+5 as 5): the value stays.
TEST_F(ApiTest, AnIntegerPastItsTypesRangeIsRefusedWithTheRange) {
  Counted<CAPITestClass> t(NewTest());
  constexpr int64_t k31 = int64_t{1} << 31;
  const std::u16string int32Range = u"the value must be a whole number from -2147483648 to 2147483647";
  const std::u16string int64Range =
      u"the value must be a whole number from -9223372036854775808 to 9223372036854775807";
  const std::u16string unsignedRange = u"the value must be a whole number from 0 to 18446744073709551615";
  struct Row {
    const char16_t* name;
    CVariant in;
    const std::u16string* refused;  // the reason; nullptr: taken
  };
  const Row rows[] = {
      {u"int32", CVariant::FromLong(k31 - 1), nullptr},
      {u"int32", CVariant::FromLong(k31), &int32Range},
      {u"int32", CVariant::FromLong((int64_t{1} << 32) + 5), &int32Range},
      {u"int32", CVariant::FromLong(-k31), nullptr},
      {u"int32", CVariant::FromLong(-k31 - 1), &int32Range},
      {u"int32", CVariant::FromSize(uint64_t{1} << 63), &int32Range},
      {u"propertyInteger", CVariant::FromLong(k31 - 1), nullptr},
      {u"propertyInteger", CVariant::FromLong(k31), &int32Range},
      {u"propertyInteger", CVariant::FromLong((int64_t{1} << 32) + 5), &int32Range},
      {u"propertyInteger", CVariant::FromLong(-k31 - 1), &int32Range},
      {u"int64", CVariant::FromLong((int64_t{1} << 32) + 5), nullptr},
      {u"int64", CVariant::FromLong(INT64_MIN), nullptr},
      {u"int64", CVariant::FromSize(uint64_t{1} << 63), &int64Range},
      {u"sizet", CVariant::FromLong((int64_t{1} << 32) + 5), nullptr},
      {u"sizet", CVariant::FromSize(uint64_t{1} << 63), nullptr},
      {u"sizet", CVariant::FromLong(-1), &unsignedRange},
      {u"sizet", CVariant::FromLong(-k31 - 1), &unsignedRange},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(U16ToUTF8(r.name) + " " + U16ToUTF8(r.in.ToString()));
    ASSERT_TRUE(provider.Set(*t, r.name, CVariant::FromLong(7)));
    const CVariant before = provider.Get(*t, r.name).second;
    TAPISetterContext context(&provider, r.in);
    const bool taken = t->SetProperty(r.name, context);
    EXPECT_EQ(taken, r.refused == nullptr);
    if (r.refused) {
      EXPECT_EQ(U16ToUTF8(context.errorText), U16ToUTF8(*r.refused));
      EXPECT_TRUE(provider.Get(*t, r.name).second == before);
    } else {
      EXPECT_EQ(provider.Get(*t, r.name).second.GetNumber(), r.in.GetNumber());
    }
  }
}

// A real is taken by an integer kind only as the whole number it is (the page hands its numbers
// past 32 bits over as reals, whose bits were stored as another number: 2^32+5 as 5242880, 1.5
// as 0): one its type holds is stored as that number, one past the range or with a fraction
// is refused with the range and the value stays.
TEST_F(ApiTest, ARealIsTakenByAnIntegerOnlyAsTheWholeNumberItIs) {
  Counted<CAPITestClass> t(NewTest());
  const std::u16string int32Range = u"the value must be a whole number from -2147483648 to 2147483647";
  const std::u16string unsignedRange = u"the value must be a whole number from 0 to 18446744073709551615";
  struct Row {
    const char16_t* name;
    double in;
    int64_t stored;                 // what "get" reads when taken
    const std::u16string* refused;  // the reason; nullptr: taken
  };
  const Row rows[] = {
      {u"int32", 2147483647.0, 2147483647, nullptr},
      {u"int32", -2147483648.0, -2147483648LL, nullptr},
      {u"int32", -0.0, 0, nullptr},
      {u"int32", 2147483648.0, 0, &int32Range},
      {u"int32", 4294967301.0, 0, &int32Range},
      {u"int32", 1.5, 0, &int32Range},
      {u"int32", 1e300, 0, &int32Range},
      {u"propertyInteger", 4294967301.0, 0, &int32Range},
      {u"propertyInteger", 12.0, 12, nullptr},
      {u"int64", 1e18, 1000000000000000000LL, nullptr},
      {u"sizet", -1.0, 0, &unsignedRange},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(U16ToUTF8(r.name) + " " + std::to_string(r.in));
    ASSERT_TRUE(provider.Set(*t, r.name, CVariant::FromLong(7)));
    TAPISetterContext context(&provider, CVariant::FromDouble(r.in));
    const bool taken = t->SetProperty(r.name, context);
    EXPECT_EQ(taken, r.refused == nullptr);
    EXPECT_EQ(U16ToUTF8(context.errorText), r.refused ? U16ToUTF8(*r.refused) : "");
    EXPECT_EQ(provider.Get(*t, r.name).second.GetLong(), r.refused ? 7 : r.stored);
  }
}

// A method's integer argument is one its type holds: a number one past the range, or a real
// with a fraction, fails the call (the method goes no further) with the argument's range as
// the reason, where its low bits were taken for another number; a whole real reads as itself.
TEST_F(ApiTest, AnIntegerArgumentPastItsRangeFailsTheCallWithTheRange) {
  Counted<CAPITestClass> t(NewTest());
  constexpr int64_t k31 = int64_t{1} << 31;
  int32_t seen = 0;
  uint16_t index = 0;
  bool ran = false;
  CMethod<CAPITestClass> method([&](CAPITestClass&, TAPIMethodContext& c) {
    if (!c.IntegerArgument(0, seen) || !c.IntegerArgument(1, index)) return;
    ran = true;
    c.result = CVariant(0);
  });
  const std::string int32Range = "argument 1 must be a whole number from -2147483648 to 2147483647";
  const std::string uint16Range = "argument 2 must be a whole number from 0 to 65535";
  struct Row {
    CVariant first;
    CVariant second;
    const std::string* refused;  // nullptr: the method ran
    int32_t reads;
  };
  const Row rows[] = {
      {CVariant::FromLong(k31 - 1), CVariant::FromLong(65535), nullptr, 2147483647},
      {CVariant::FromLong(-k31), CVariant::FromLong(0), nullptr, -2147483647 - 1},
      {CVariant::FromLong(k31), CVariant::FromLong(0), &int32Range, 0},
      {CVariant::FromLong(-k31 - 1), CVariant::FromLong(0), &int32Range, 0},
      {CVariant::FromLong((int64_t{1} << 32) + 5), CVariant::FromLong(0), &int32Range, 0},
      {CVariant::FromSize(uint64_t{1} << 63), CVariant::FromLong(0), &int32Range, 0},
      {CVariant::FromDouble(4294967301.0), CVariant::FromLong(0), &int32Range, 0},
      {CVariant::FromDouble(2.5), CVariant::FromLong(0), &int32Range, 0},
      {CVariant::FromDouble(-7.0), CVariant::FromLong(1), nullptr, -7},
      {CVariant::FromLong(5), CVariant::FromLong(65536), &uint16Range, 0},
      {CVariant::FromLong(5), CVariant::FromLong(-1), &uint16Range, 0},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(U16ToUTF8(r.first.ToString()) + " " + U16ToUTF8(r.second.ToString()));
    TAPIMethodContext context(&provider, std::vector<CVariant>{r.first, r.second});
    ran = false;
    seen = 0;
    EXPECT_EQ(method.Call(t.object, context), r.refused == nullptr);
    EXPECT_EQ(ran, r.refused == nullptr);
    EXPECT_EQ(U16ToUTF8(context.errorText), r.refused ? *r.refused : "");
    if (r.refused == nullptr) {
      EXPECT_EQ(seen, r.reads);
    }
  }
}

TEST_F(ApiTest, ChildObjectIsSharedAndInert) {
  Counted<CAPITestClass> t(NewTest());
  auto first = provider.Get(*t, u"RefCountedIAPIObject").second;
  auto second = provider.Get(*t, u"RefCountedIAPIObject").second;
  ASSERT_EQ(first.GetType(), CVariant::SCRIPTOBJECT);
  EXPECT_TRUE(first == second);
  EXPECT_TRUE(first.GetObject().IsHeld());
  CAPIObject* child = CAPIProviderManager::GetInstance().FindLiveObject(first.GetNumber());
  ASSERT_NE(child, nullptr);
  EXPECT_EQ(child->GetAPIClass(), t->GetAPIClass());  // one descriptor for both classes
  auto got = provider.Get(*child, u"anything");
  EXPECT_TRUE(got.first);
  EXPECT_TRUE(got.second.IsEmpty());
  EXPECT_TRUE(provider.Set(*child, u"int32", CVariant(3)));
  EXPECT_FALSE(provider.Call(*child, u"test").first);
  EXPECT_FALSE(provider.Call(*child, u"setUserData", {CVariant(1)}).first);
}

TEST_F(ApiTest, MethodArgumentChecks) {
  Counted<CAPITestClass> t(NewTest());
  CVariant f = CVariant::ScriptHandle(77);
  struct Row {
    const char16_t* method;
    std::vector<CVariant> args;
    CVariant result;
  } rows[] = {
      {u"closureTest", {CVariant::FromLong(7)}, CVariant(2)},
      {u"closureTest", {}, CVariant(2)},
      {u"closureTest", {CVariant(u"7"), f}, CVariant(3)},
      {u"closureTest", {CVariant::FromLong(7), CVariant::FromLong(7)}, CVariant(3)},
      {u"dereference", {}, CVariant(2)},
      {u"dereference", {CVariant::FromLong(1)}, CVariant(3)},
      {u"setUserData", {}, CVariant(3)},
      {u"setUserData", {CVariant(1), CVariant(2)}, CVariant(3)},
      {u"setChangeCallback", {CVariant(u"f")}, CVariant(3)},
      {u"setChangeCallback", {}, CVariant(3)},
  };
  for (const Row& r : rows) {
    auto [ok, result] = provider.Call(*t, r.method, r.args);
    EXPECT_TRUE(ok) << U16ToUTF8(r.method);
    EXPECT_TRUE(result == r.result) << U16ToUTF8(r.method) << " " << U16ToUTF8(result.ToString());
  }
  EXPECT_TRUE(provider.executed.empty());

  auto closure = provider.Call(*t, u"closureTest", {CVariant::FromLong(7), f, CVariant(u"extra")});
  EXPECT_TRUE(closure.second.IsEmpty());
  ASSERT_EQ(provider.executed.size(), 1u);
  EXPECT_TRUE(provider.executed[0].first == f);
  ASSERT_EQ(provider.executed[0].second.size(), 1u);
  EXPECT_TRUE(provider.executed[0].second[0] == CVariant::FromLong(7));

  EXPECT_TRUE(provider.Call(*t, u"dereference", {CVariant::ScriptHandle(1)}).second.IsEmpty());
  EXPECT_FALSE(provider.Call(*t, u"noSuchMethod").first);
}

TEST_F(ApiTest, UserDataKeepsTheLastAcceptedValue) {
  Counted<CAPITestClass> t(NewTest());
  EXPECT_TRUE(provider.Call(*t, u"setUserData", {CVariant(u"kept")}).second == CVariant(0));
  provider.Call(*t, u"setUserData", {CVariant(u"a"), CVariant(u"b")});
  EXPECT_TRUE(provider.Call(*t, u"getUserData", {CVariant(9)}).second == CVariant(u"kept"));
  EXPECT_TRUE(provider.Call(*t, u"setUserData", {CVariant()}).second == CVariant(0));
  EXPECT_TRUE(provider.Call(*t, u"getUserData").second.IsEmpty());
}

TEST_F(ApiTest, BasicAccessorAccessModes) {
  Counted<CSample> s([] {
    auto* p = new CSample();
    p->AddRef();
    return p;
  }());
  auto ro = provider.Get(*s, u"counter");
  EXPECT_TRUE(ro.first && ro.second == CVariant::FromLong(3));
  EXPECT_FALSE(provider.Set(*s, u"counter", CVariant(9)));
  EXPECT_EQ(s->counter, 3);
  auto wo = provider.Get(*s, u"secret");
  EXPECT_FALSE(wo.first);
  EXPECT_TRUE(wo.second.IsEmpty());
  EXPECT_TRUE(provider.Set(*s, u"secret", CVariant(9)));
  EXPECT_EQ(s->secret, 9);
  EXPECT_TRUE(provider.Set(*s, u"level", CVariant(4)));
  EXPECT_EQ(s->level.GetValue(), 4);  // the first accessor registered under the name
  EXPECT_EQ(s->counter, 3);
}

TEST_F(ApiTest, ChangeCallbackRunsOncePerModification) {
  Counted<CSample> s([] {
    auto* p = new CSample();
    p->AddRef();
    return p;
  }());
  FakeProvider other;
  CAPIProviderManager::GetInstance().AddProvider(&other);
  s->level.ResetModified();
  s->label.ResetModified();
  CVariant first = CVariant::ScriptHandle(5), second = CVariant::ScriptHandle(6);
  EXPECT_TRUE(provider.Call(*s, u"setChangeCallback", {first}).second.IsEmpty());
  provider.Call(*s, u"setChangeCallback", {second});  // replaces the first

  provider.Set(*s, u"level", CVariant(1));
  ASSERT_EQ(provider.executed.size(), 1u);
  EXPECT_TRUE(provider.executed[0].first == second);
  ASSERT_EQ(provider.executed[0].second.size(), 1u);
  EXPECT_EQ(provider.executed[0].second[0].GetNumber(), s->GetIdentity());
  EXPECT_FALSE(provider.executed[0].second[0].GetObject().IsHeld());
  provider.Set(*s, u"level", CVariant(2));  // still modified: nothing reported
  EXPECT_EQ(provider.executed.size(), 1u);
  s->level.ResetModified();
  provider.Set(*s, u"level", CVariant(2));  // the same value still counts as a write
  EXPECT_EQ(provider.executed.size(), 2u);
  EXPECT_TRUE(other.executed.empty());
  CAPIProviderManager::GetInstance().RemoveProvider(&other);
}

TEST_F(ApiTest, HeldObjectsPerProvider) {
  Counted<CAPITestClass> t(NewTest());
  CAPIActiveObjects active;
  FakeProvider other;
  CAPIProviderManager::GetInstance().AddProvider(&other);
  CVariant ref(t.object);
  EXPECT_EQ(t->GetRefCount(), 2);
  EXPECT_TRUE(provider.Call(active, u"addObject", {ref}).second == CVariant(0));
  EXPECT_TRUE(provider.Call(active, u"addObject", {ref}).second == CVariant(0));
  EXPECT_EQ(t->GetRefCount(), 4);
  EXPECT_TRUE(provider.Get(active, u"count").second == CVariant::FromSize(2));
  EXPECT_TRUE(other.Get(active, u"count").second == CVariant::FromSize(0));
  EXPECT_TRUE(provider.Call(active, u"removeObject", {ref}).second == CVariant(0));
  EXPECT_TRUE(provider.Get(active, u"count").second == CVariant::FromSize(1));
  EXPECT_TRUE(other.Call(active, u"removeObject", {ref}).second == CVariant(1));
  EXPECT_TRUE(provider.Call(active, u"addObject", {CVariant(u"x")}).second == CVariant(3));
  EXPECT_TRUE(provider.Call(active, u"addObject", {}).second == CVariant(2));
  // A number that names no live object is refused, never taken for an object.
  EXPECT_TRUE(provider.Call(active, u"addObject", {CVariant::ScriptHandle(0x1000)}).second == CVariant(3));
  EXPECT_TRUE(provider.Call(active, u"addObject", {CVariant::ScriptHandle(0)}).second == CVariant(3));
  EXPECT_FALSE(provider.Set(active, u"count", CVariant(1)));
  provider.heldObjects.clear();
  EXPECT_EQ(t->GetRefCount(), 2);
  CAPIProviderManager::GetInstance().RemoveProvider(&other);
}

// A bounded consumer: pins and kept objects share the bound, a refused call says why, a
// place let go is free again, and what is still kept is let go, newest first, when the
// consumer goes.
TEST_F(ApiTest, HeldObjectsStopAtTheBoundAndWhatIsKeptGoesWithTheConsumer) {
  Counted<CAPITestClass> t(NewTest());
  CAPIActiveObjects active;
  CVariant ref(t.object);
  provider.holdLimit = 3;
  const auto pin = [&] {
    std::vector<CVariant> args{ref};
    TAPIMethodContext ctx(&provider, args);
    EXPECT_TRUE(active.CallMethod(u"addObject", ctx));
    return std::make_pair(ctx.result.GetNumber(), ctx.refusal);
  };
  std::vector<int> letGo;
  EXPECT_EQ(pin().first, 0);
  EXPECT_EQ(pin().first, 0);
  provider.KeepUntilEnd(7, [&] { letGo.push_back(7); });
  EXPECT_EQ(provider.HeldCount(), 3u);
  const auto refused = pin();
  EXPECT_EQ(refused.first, 1);
  EXPECT_NE(refused.second.find(u"Limit reached: this connection holds 3 objects"), std::u16string::npos);
  EXPECT_EQ(t->GetRefCount(), 4);  // the refused pin took no reference
  EXPECT_TRUE(provider.Call(active, u"removeObject", {ref}).second == CVariant(0));
  EXPECT_EQ(pin().first, 0);
  provider.ForgetKept(7);
  EXPECT_TRUE(pin().second.empty());
  EXPECT_TRUE(letGo.empty());
  provider.heldObjects.clear();
  provider.ForgetKept(7);  // none left: nothing happens

  auto gone = std::make_unique<FakeProvider>();
  gone->KeepUntilEnd(1, [&] { letGo.push_back(1); });
  gone->KeepUntilEnd(2, [&] { letGo.push_back(2); });
  gone->KeepUntilEnd(3, [&] { letGo.push_back(3); });
  gone->ForgetKept(2);
  gone.reset();
  EXPECT_EQ(letGo, (std::vector<int>{3, 1}));
}

TEST_F(ApiTest, TestClassOnlyInTestingModeAndNeverForRemoteControl) {
  FakeProvider remote(true);
  EXPECT_EQ(CAPITestClass::Create(&remote), nullptr);
  CAPITestClass::SetTestingMode(false);
  EXPECT_EQ(CAPITestClass::Create(&provider), nullptr);
  CAPITestClass::SetTestingMode(true);
  CAPITestClass* t = CAPITestClass::Create(&provider);
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->GetRefCount(), 1);
  t->Release();
}

TEST_F(ApiTest, SuicideLeavesNoHolderWithADestroyedObject) {
  CAPITestClass* t = NewTest();
  uint64_t identity = t->GetIdentity();
  CVariant result;
  {
    auto r = provider.Call(*t, u"suicide");
    result = r.second;
  }
  ASSERT_EQ(result.GetType(), CVariant::SCRIPTOBJECT);
  EXPECT_TRUE(result.GetObject().IsHeld());
  EXPECT_EQ(CAPIProviderManager::GetInstance().FindLiveObject(identity), nullptr);
  EXPECT_FALSE(provider.Get(*t, u"ident").first);
  t->Release();       // the creator's reference
  result = CVariant();  // the last holder: the object goes now
}

TEST_F(ApiTest, ReleaseMethodDropsOneReference) {
  CAPITestClass* t = NewTest();
  t->AddRef();
  auto r = provider.Call(*t, u"release");
  EXPECT_TRUE(r.second == CVariant(0));
  EXPECT_EQ(t->GetRefCount(), 1);
  t->Release();
}

// What the API reference reads from a descriptor without an object: whether a read and a
// write can succeed, and the value type where the accessor fixes it.
TEST(ApiModel, AccessorsTellAccessAndTypeWithoutAnObject) {
  const CAPIClass* c = GetSampleClass(APITypeKey<CSample>());
  const CAccessorCustom<CSample> getterOnly([](CSample&, TAPIGetterContext&) { return true; }, nullptr);
  const CAccessorCustom<CSample> setterOnly(nullptr, [](CSample&, TAPISetterContext&) { return true; });
  const CAccessorBasic<CSample, bool> flag(nullptr);
  const CAccessorBasic<CSample, std::u16string> text(nullptr, eAccessReadOnly);
  const struct {
    const char* what;
    const IAccessorBase* accessor;
    bool canGet, canSet;
    int32_t type;
  } cases[] = {
      {"read-only int", c->FindProperty(u"counter"), true, false, CVariant::LONG},
      {"write-only int", c->FindProperty(u"secret"), false, true, CVariant::LONG},
      {"integer property", c->FindProperty(u"level"), true, true, CVariant::LONG},
      {"string property", c->FindProperty(u"label"), true, true, CVariant::STRING},
      {"bool", &flag, true, true, CVariant::BOOLEAN},
      {"read-only text", &text, true, false, CVariant::STRING},
      {"custom getter only", &getterOnly, true, false, CVariant::EMPTY},
      {"custom setter only", &setterOnly, false, true, CVariant::EMPTY},
  };
  for (const auto& k : cases) {
    ASSERT_NE(k.accessor, nullptr) << k.what;
    EXPECT_EQ(k.accessor->CanGet(), k.canGet) << k.what;
    EXPECT_EQ(k.accessor->CanSet(), k.canSet) << k.what;
    EXPECT_EQ(k.accessor->ValueType(), k.type) << k.what;
  }
}

TEST(ApiModel, CheckArgumentsTable) {
  struct Row {
    std::vector<CVariant> args;
    size_t count;
    std::initializer_list<int32_t> types;
    int expected;
  } rows[] = {
      {{}, 0, {}, 0},
      {{}, 1, {CVariant::SCRIPTOBJECT}, 2},
      {{CVariant(u"s")}, 1, {CVariant::SCRIPTOBJECT}, 3},
      {{CVariant::ScriptHandle(1), CVariant(u"s")}, 1, {CVariant::SCRIPTOBJECT}, 0},
      {{CVariant(u"s"), CVariant::ScriptHandle(1)}, 2, {CVariant::STRING, CVariant::SCRIPTOBJECT}, 0},
      {{CVariant::FromLong(1)}, 2, {CVariant::LONG, CVariant::SCRIPTOBJECT}, 2},
  };
  for (auto& r : rows) {
    std::vector<CVariant> args = r.args;
    TAPIMethodContext ctx(nullptr, args);
    EXPECT_TRUE(args.empty());
    EXPECT_EQ(ctx.CheckArguments(r.count, r.types), r.expected);
  }
}

TEST(ApiModel, SetCallbackMatchesNamesWithoutCase) {
  LogCapture log;
  FakeProvider p;
  struct Row {
    const char16_t* name;
    int kind;
  } rows[] = {{u"phone", 0}, {u"Phone", 0}, {u"PHONE", 0}, {u"narvio-service", 23}, {u"call-summary", 24}};
  for (const Row& r : rows) {
    EXPECT_TRUE(p.SetCallback(r.name, CVariant::ScriptHandle(r.kind + 100)));
    EXPECT_EQ(p.GetCallback(r.kind).GetNumber(), static_cast<uint64_t>(r.kind + 100));
  }
  EXPECT_FALSE(p.SetCallback(u"phones", CVariant(1)));
  EXPECT_TRUE(log.Contains("APIProvider : Failed to set callback phones"));
  EXPECT_TRUE(p.SetCallback(u"call", CVariant(u"not a function")));
  EXPECT_FALSE(p.FireCallback(1, {CVariant(u"x")}));
}

class FakePhone : public IPhoneBase {
 public:
  explicit FakePhone(int* destroyed) : IPhoneBase(&Class()), destroyed_(destroyed) {}
  static CAPIClass& Class() {
    static CAPIClass c(APITypeKey<FakePhone>());
    return c;
  }
  ~FakePhone() override { ++*destroyed_; }
  bool Initialize(IPhoneBaseEvents* e) override {
    initialised = true;
    return true;
  }
  void Shutdown() override {}
  void ApplyOptions() override {}
  void OnApplicationMessage(const std::u16string& name, const std::vector<CVariant>&) override { messages.push_back(name); }
  bool initialised = false;
  std::vector<std::u16string> messages;

 private:
  int* destroyed_;
};

TEST(ProviderManager, BindingsRootAndCallbacks) {
  auto& manager = CAPIProviderManager::GetInstance();
  LogCapture log;
  const CAPIObject* dead = nullptr;
  {
    FakeProvider early;
    manager.AddProvider(&early);
    EXPECT_EQ(early.rootCalls, 1);
    EXPECT_EQ(early.root, nullptr);
    CAPIActiveObjects a;
    EXPECT_EQ(early.created, 1);
    EXPECT_NE(a.GetBinding(&early), nullptr);
    FakeProvider late;
    manager.AddProvider(&late);
    EXPECT_NE(a.GetBinding(&late), nullptr);
    manager.RemoveProvider(&late);
    EXPECT_EQ(a.GetBinding(&late), nullptr);
    EXPECT_TRUE(manager.IsObjectAlive(&a));
    early.SetCallback(u"phone", CVariant::ScriptHandle(1));
    EXPECT_TRUE(manager.FireCallback(0, {CVariant(u"reg_state")}));
    ASSERT_EQ(early.fired.size(), 1u);
    EXPECT_EQ(early.fired[0].second[0].GetText(), u"reg_state");
    manager.RemoveProvider(&early);
    dead = &a;
  }
  EXPECT_FALSE(manager.IsObjectAlive(dead));
  EXPECT_FALSE(manager.FireCallback(0, {}));  // no provider left to take it
  alignas(CAPIObject) unsigned char never[sizeof(CAPIObject)] = {};
  EXPECT_FALSE(manager.IsObjectAlive(reinterpret_cast<CAPIObject*>(never)));
  IAPIProviderBase bare;
  EXPECT_FALSE(manager.ExecuteCallback(&bare, CVariant::ScriptHandle(1), {}));
  EXPECT_FALSE(manager.FireCallbackOn(&bare, 0, {}));

  // Start without a phone factory fails after starting the scheduler; with one it succeeds.
  EXPECT_FALSE(manager.Start(nullptr, nullptr, [] { return true; }));
  EXPECT_TRUE(log.Contains("Provider Manager : failed to create phone instance."));
  int destroyed = 0;
  FakePhone* phone = nullptr;
  SetPhoneFactory([&](IApplicationMessageSender*) { return phone = new FakePhone(&destroyed); });
  EXPECT_TRUE(manager.Start(nullptr, nullptr, [] { return true; }));
  ASSERT_NE(phone, nullptr);
  EXPECT_TRUE(phone->initialised);
  manager.ForwardToRoot(u"onmenuclick", {});
  EXPECT_EQ(phone->messages.size(), 1u);
  manager.DestroyRootObject();
  manager.DestroyRootObject();
  EXPECT_EQ(destroyed, 1);
  manager.ForwardToRoot(u"onmenuclick", {});
  SetPhoneFactory(nullptr);
}

// The registry's look-ups by object and by identity stay true while objects come and go in any
// order, also when a new object takes the place a freed one had.
TEST(ProviderManager, TheLiveRegistryFollowsObjectsFreedAndMadeInAnyOrder) {
  auto& manager = CAPIProviderManager::GetInstance();
  std::vector<std::unique_ptr<CAPIActiveObjects>> objects;
  for (int i = 0; i < 300; ++i) objects.push_back(std::make_unique<CAPIActiveObjects>());
  std::vector<std::pair<const CAPIObject*, uint64_t>> freed;
  for (size_t i = 0; i < objects.size(); i += 3) {
    freed.emplace_back(objects[i].get(), objects[i]->GetIdentity());
    objects[i].reset();
  }
  for (const auto& [object, identity] : freed) {
    EXPECT_FALSE(manager.IsObjectAlive(object));
    EXPECT_EQ(manager.FindLiveObject(identity), nullptr);
  }
  // New objects of the same size land where freed ones were, and take none of their numbers:
  // a client that kept a freed one's number is told it is gone, not handed the newer object.
  size_t samePlace = 0;
  for (size_t i = 0; i < objects.size(); i += 3) objects[i] = std::make_unique<CAPIActiveObjects>();
  for (const auto& object : objects) {
    EXPECT_TRUE(manager.IsObjectAlive(object.get()));
    EXPECT_EQ(manager.FindLiveObject(object->GetIdentity()), object.get());
    EXPECT_EQ(CVariant(object.get()).GetNumber(), object->GetIdentity());
    for (const auto& [place, identity] : freed) {
      EXPECT_NE(object->GetIdentity(), identity);
      samePlace += place == object.get() ? 1 : 0;
    }
  }
#ifndef __SANITIZE_ADDRESS__
  // (AddressSanitizer keeps freed memory back a while: nothing lands there then.)
  EXPECT_GT(samePlace, 0u) << "no new object was made where a freed one was";
#endif
  for (const auto& [object, identity] : freed) EXPECT_EQ(manager.FindLiveObject(identity), nullptr);
  FakeProvider late;
  manager.AddProvider(&late);
  for (const auto& object : objects) EXPECT_NE(object->GetBinding(&late), nullptr);
  manager.RemoveProvider(&late);
  for (const auto& object : objects) EXPECT_EQ(object->GetBinding(&late), nullptr);
  const uint64_t last = objects.back()->GetIdentity();
  objects.clear();
  EXPECT_EQ(manager.FindLiveObject(last), nullptr);
}

// The process has one engine binding: a phone destroyed after its successor was made would
// take the successor's binding with it, so the old phone goes first.
TEST(ProviderManager, NewPhoneReplacesTheOldOneAfterItIsGone) {
  auto& manager = CAPIProviderManager::GetInstance();
  int destroyed = 0;
  std::vector<int> destroyedWhenMade;
  SetPhoneFactory([&](IApplicationMessageSender*) {
    destroyedWhenMade.push_back(destroyed);
    return new FakePhone(&destroyed);
  });
  EXPECT_TRUE(manager.Start(nullptr, nullptr, [] { return true; }));
  EXPECT_TRUE(manager.Start(nullptr, nullptr, [] { return true; }));
  EXPECT_EQ(destroyedWhenMade, (std::vector<int>{0, 1}));
  manager.DestroyRootObject();
  EXPECT_EQ(destroyed, 2);
  SetPhoneFactory(nullptr);
}

}  // namespace

// A provider that, in its turn of an event, removes a provider (itself or another) from the
// manager; the others still have their turn once each, the removed one none after its removal.
class RemovingProvider : public FakeProvider {
 public:
  bool FireCallback(uint32_t kind, const std::vector<CVariant>& args) override {
    ++turns;
    if (removes) CAPIProviderManager::GetInstance().RemoveProvider(removes);
    removes = nullptr;
    return FakeProvider::FireCallback(kind, args);
  }
  IAPIProvider* removes = nullptr;
  int turns = 0;
};

TEST(ProviderManager, AProviderRemovedInAnEventsTurnLeavesEveryOtherItsTurnOnce) {
  auto& manager = CAPIProviderManager::GetInstance();
  struct Row {
    const char* name;
    int remover;                 // the provider that removes one in its turn
    int removed;                 // the one it removes
    std::vector<int> turns;      // the turns each provider had
  };
  const Row rows[] = {
      {"the first removes itself", 0, 0, {1, 1, 1, 1}},
      {"the second removes itself", 1, 1, {1, 1, 1, 1}},
      {"the last removes itself", 3, 3, {1, 1, 1, 1}},
      {"the first removes the third", 0, 2, {1, 1, 0, 1}},
      {"the third removes the first", 2, 0, {1, 1, 1, 1}},
      {"the second removes the next", 1, 2, {1, 1, 0, 1}},
  };
  for (const bool told : {false, true}) {
    for (const Row& row : rows) {
      SCOPED_TRACE(std::string(row.name) + (told ? ", each turn told" : ""));
      std::vector<std::unique_ptr<RemovingProvider>> providers;
      for (int i = 0; i < 4; ++i) {
        providers.push_back(std::make_unique<RemovingProvider>());
        providers.back()->SetCallback(u"phone", CVariant::ScriptHandle(1));
        manager.AddProvider(providers.back().get());
      }
      providers[static_cast<size_t>(row.remover)]->removes = providers[static_cast<size_t>(row.removed)].get();
      int befores = 0, afters = 0;
      const bool taken =
          told ? manager.FireCallback(0, {CVariant(u"reg_state")}, [&](IAPIProviderBase&) { ++befores; },
                                      [&](IAPIProviderBase*, bool) { ++afters; })
               : manager.FireCallback(0, {CVariant(u"reg_state")});
      EXPECT_TRUE(taken);
      std::vector<int> turns;
      for (const auto& provider : providers) turns.push_back(provider->turns);
      EXPECT_EQ(turns, row.turns);
      if (told) {
        EXPECT_EQ(befores, 4 - (row.turns[static_cast<size_t>(row.removed)] == 0 ? 1 : 0));
        EXPECT_EQ(afters, befores);
      }
      // Swept once the walk was done: the next event reaches the three left, once each.
      EXPECT_TRUE(manager.FireCallback(0, {CVariant(u"reg_state")}));
      int left = 0;
      for (size_t i = 0; i < providers.size(); ++i) {
        const int again = providers[i]->turns - turns[i];
        EXPECT_EQ(again, static_cast<int>(i) == row.removed ? 0 : 1) << "provider " << i;
        left += again;
      }
      EXPECT_EQ(left, 3);
      for (const auto& provider : providers) manager.RemoveProvider(provider.get());
    }
  }
}
