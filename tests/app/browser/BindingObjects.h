// The API objects of the binding's tests and benchmark: a small test phone (constants of every
// kind, read-only and writable properties, methods that echo, fail or fire callbacks) with two
// children of one class. Application thread. The web-view tests' module makes it the phone of
// a web process too.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/framework/APIProviderManager.h"
#include "platform/webkit/web/MainContext.h"

namespace binding_test {

class TestChild : public TRefCount, public CAPIObject {
 public:
  explicit TestChild(std::u16string name) : CAPIObject(Class()), name_(std::move(name)) {}
  static CAPIClass* Class() {
    static std::unique_ptr<CAPIClass> owner;
    if (owner) return owner.get();
    owner = std::make_unique<CAPIClass>(APITypeKey<TestChild>());
    owner->AddProperty(u"name", NewReadOnlyAccessor<TestChild>([](TestChild& c) { return CVariant(c.name_); }));
    owner->AddMethod(u"hello", new CMethod<TestChild>([](TestChild& c, TAPIMethodContext& context) {
                       context.result = CVariant(u"hello " + c.name_);
                     }));
    AddCommonMethods<TestChild>(owner.get());
    return owner.get();
  }

 private:
  std::u16string name_;
};

class TestRoot : public IPhoneBase {
 public:
  TestRoot() : IPhoneBase(Class()) {
    child = MakeCounted<TestChild>(u"first");
    other = MakeCounted<TestChild>(u"second");
  }
  ~TestRoot() override = default;
  bool Initialize(IPhoneBaseEvents* phoneEvents) override {
    events = phoneEvents;
    return true;
  }
  void Shutdown() override {
    if (events) events->OnPhoneShutdown();
  }
  void ApplyOptions() override {}
  void OnApplicationMessage(const std::u16string& name, const std::vector<CVariant>& arguments) override {
    messages.push_back(name);
  }

  static CAPIClass* Class();

  std::u16string text = u"hello";
  CPropertyIntegerBase<int32_t> counter{3};  // a 32-bit setting, as the options hold them
  CVariant stored;
  TRefCountPtr<TestChild> child;
  TRefCountPtr<TestChild> other;
  std::vector<std::u16string> messages;
  std::thread::id callbackThread;  // where "whereAmI" last ran
  IPhoneBaseEvents* events = nullptr;  // the host's, when it started this phone
};

inline CAPIClass* TestRoot::Class() {
  static std::unique_ptr<CAPIClass> owner;
  if (owner) return owner.get();
  owner = std::make_unique<CAPIClass>(APITypeKey<TestRoot>());
  CAPIClass* c = owner.get();
  c->AddConstant(u"C_LONG", CVariant(-2));
  c->AddConstant(u"C_WIDE", CVariant::FromLong((int64_t{1} << 32) + 3));
  c->AddConstant(u"C_SIZE", CVariant::FromSize((uint64_t{1} << 32) + 9));
  c->AddConstant(u"C_TEXT", CVariant(u"text"));
  c->AddConstant(u"C_BOOL", CVariant::FromBool(true));
  c->AddConstant(u"C_DOUBLE", CVariant::FromDouble(2.5));
  c->AddConstant(u"C_EMPTY", CVariant());
  c->AddConstant(u"C_POINTER", CVariant::FromPointer(c));
  c->AddConstant(u"C_ORPHAN", CVariant::ScriptHandle(0x1234));  // no live object has it
  auto value = [c](const char16_t* name, std::function<CVariant(TestRoot&)> read) {
    c->AddProperty(name, NewReadOnlyAccessor<TestRoot>(std::move(read)));
  };
  value(u"number", [](TestRoot&) { return CVariant(-5); });
  value(u"big", [](TestRoot&) { return CVariant::FromLong((int64_t{1} << 32) + 1); });
  value(u"size", [](TestRoot&) { return CVariant::FromSize((uint64_t{1} << 32) + 7); });
  value(u"flag", [](TestRoot&) { return CVariant::FromBool(true); });
  value(u"ratio", [](TestRoot&) { return CVariant::FromDouble(1.5); });
  value(u"nul", [](TestRoot&) { return CVariant(std::u16string(u"ab\0cd", 5)); });
  value(u"pointer", [](TestRoot& r) { return CVariant::FromPointer(&r); });
  value(u"orphan", [](TestRoot&) { return CVariant::ScriptHandle(0x1234); });
  // Where the caller's script runs: true on the main context's thread.
  value(u"onMainContext", [](TestRoot&) { return CVariant::FromBool(webkit_web::IsOnMainContextThread()); });
  value(u"child", [](TestRoot& r) { return r.child ? CVariant(r.child.Get()) : CVariant(); });
  value(u"other", [](TestRoot& r) { return r.other ? CVariant(r.other.Get()) : CVariant(); });
  c->AddProperty(u"text", new CAccessorBasic<TestRoot, std::u16string>(&TestRoot::text));
  c->AddProperty(u"counter", new CAccessorBasic<TestRoot, CPropertyIntegerBase<int32_t>>(&TestRoot::counter));
  c->AddProperty(u"stored", new CAccessorCustom<TestRoot>(
                                [](TestRoot& r, TAPIGetterContext& context) {
                                  context.result = r.stored;
                                  return true;
                                },
                                [](TestRoot& r, TAPISetterContext& context) {
                                  r.stored = context.value;
                                  return true;
                                }));
  c->AddProperty(u"failing", new CAccessorCustom<TestRoot>(
                                 [](TestRoot&, TAPIGetterContext& context) {
                                   context.result = CVariant(7);
                                   context.errorText = u"getter failed";
                                   return true;
                                 },
                                 [](TestRoot&, TAPISetterContext& context) {
                                   context.errorText = u"setter failed";
                                   return true;
                                 }));
  auto method = [c](const char16_t* name, std::function<void(TestRoot&, TAPIMethodContext&)> body) {
    c->AddMethod(name, new CMethod<TestRoot>(std::move(body)));
  };
  method(u"echo", [](TestRoot&, TAPIMethodContext& m) {
    if (!m.arguments.empty()) m.result = m.arguments[0];
  });
  method(u"typeOf", [](TestRoot&, TAPIMethodContext& m) {
    std::u16string all;
    for (const CVariant& a : m.arguments) all += (all.empty() ? u"" : u" ") + a.ToString();
    m.result = CVariant(all);
  });
  method(u"count", [](TestRoot&, TAPIMethodContext& m) { m.result = CVariant(static_cast<int>(m.arguments.size())); });
  // pick(n): n, a 32-bit argument.
  method(u"pick", [](TestRoot&, TAPIMethodContext& m) {
    int32_t n = 0;
    if (m.IntegerArgument(0, n)) m.result = CVariant(n);
  });
  method(u"isChild", [](TestRoot& r, TAPIMethodContext& m) {
    m.result = CVariant::FromBool(m.arguments.size() == 1 && m.arguments[0].GetType() == CVariant::SCRIPTOBJECT &&
                                  r.child && m.arguments[0].GetNumber() == r.child->GetIdentity());
  });
  method(u"throwing", [](TestRoot&, TAPIMethodContext& m) {
    m.result = CVariant(1);
    m.errorText = u"method failed";
  });
  method(u"destroyChild", [](TestRoot& r, TAPIMethodContext&) { r.child.Reset(); });
  // Every object of the children's class gone, or a new child of that name.
  method(u"destroyChildren", [](TestRoot& r, TAPIMethodContext&) {
    r.child.Reset();
    r.other.Reset();
  });
  method(u"newChild", [](TestRoot& r, TAPIMethodContext& m) {
    if (!m.CheckArgumentsOrFail(1, {CVariant::STRING})) return;
    r.child = MakeCounted<TestChild>(m.arguments[0].GetText());
  });
  method(u"registerCallback", [](TestRoot&, TAPIMethodContext& m) {
    if (!m.CheckArgumentsOrFail(2, {CVariant::STRING, CVariant::SCRIPTOBJECT})) return;
    auto* provider = dynamic_cast<IAPIProvider*>(m.provider);
    m.result = CVariant(provider && provider->SetCallback(m.arguments[0].GetText(), m.arguments[1]) ? 0 : 1);
  });
  // fire(kind, ...arguments): every provider's callback of that kind, on this thread.
  method(u"fire", [](TestRoot&, TAPIMethodContext& m) {
    std::vector<CVariant> rest(m.arguments.begin() + 1, m.arguments.end());
    CAPIProviderManager::GetInstance().FireCallback(static_cast<uint32_t>(m.arguments[0].GetLong()), rest);
  });
  // fireElsewhere(kind, ...arguments): as "fire", from a thread of its own, over before the call returns.
  method(u"fireElsewhere", [](TestRoot&, TAPIMethodContext& m) {
    if (m.arguments.empty()) return;
    const auto kind = static_cast<uint32_t>(m.arguments[0].GetLong());
    const std::vector<CVariant> rest(m.arguments.begin() + 1, m.arguments.end());
    std::thread([kind, &rest] { CAPIProviderManager::GetInstance().FireCallback(kind, rest); }).join();
  });
  // shutdown(): asks the host to end the phone, as the real phone's does.
  method(u"shutdown", [](TestRoot& r, TAPIMethodContext&) { r.Shutdown(); });
  method(u"whereAmI", [](TestRoot& r, TAPIMethodContext&) { r.callbackThread = std::this_thread::get_id(); });
  AddCommonMethods<TestRoot>(c);
  return c;
}

}  // namespace binding_test
