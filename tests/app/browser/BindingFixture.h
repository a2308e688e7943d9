// A page's script context without a web view: a JavaScriptCore context of the test's own with
// a JavaScript provider over it, registered with the process's provider manager, whose root
// object is a small test phone with a child of each kind. The test thread is the main
// context's thread; the scheduler's jobs run while the test turns the main context.
#pragma once

#include <glib.h>
#include <gtest/gtest.h>
#include <jsc/jsc.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/browser/CEF3APIProvider.h"
#include "app/browser/CEF3RenderProcess.h"
#include "app/framework/APIProviderManager.h"
#include "app/framework/TextConvert.h"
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
  bool Initialize(IPhoneBaseEvents*) override { return true; }
  void Shutdown() override {}
  void ApplyOptions() override {}
  void OnApplicationMessage(const std::u16string& name, const std::vector<CVariant>& arguments) override {
    messages.push_back(name);
  }

  static CAPIClass* Class();

  std::u16string text = u"hello";
  CVariant stored;
  TRefCountPtr<TestChild> child;
  TRefCountPtr<TestChild> other;
  std::vector<std::u16string> messages;
  std::thread::id callbackThread;  // where "whereAmI" last ran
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
  value(u"child", [](TestRoot& r) { return r.child ? CVariant(r.child.Get()) : CVariant(); });
  value(u"other", [](TestRoot& r) { return CVariant(r.other.Get()); });
  c->AddProperty(u"text", new CAccessorBasic<TestRoot, std::u16string>(&TestRoot::text));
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
  method(u"isChild", [](TestRoot& r, TAPIMethodContext& m) {
    m.result = CVariant::FromBool(m.arguments.size() == 1 && m.arguments[0].GetType() == CVariant::SCRIPTOBJECT &&
                                  r.child && m.arguments[0].GetNumber() == r.child->GetIdentity());
  });
  method(u"throwing", [](TestRoot&, TAPIMethodContext& m) {
    m.result = CVariant(1);
    m.errorText = u"method failed";
  });
  method(u"destroyChild", [](TestRoot& r, TAPIMethodContext&) { r.child.Reset(); });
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
  method(u"whereAmI", [](TestRoot& r, TAPIMethodContext&) { r.callbackThread = std::this_thread::get_id(); });
  AddCommonMethods<TestRoot>(c);
  return c;
}

// The provider manager's phone is the test root for as long as the fixture lives.
class BindingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    webkit_web::MarkMainContextThread();
    SetPhoneFactory([](IApplicationMessageSender*) -> IPhoneBase* { return new TestRoot(); });
    ASSERT_TRUE(manager().Start(nullptr, nullptr, &CCEF3RenderProcess::PostSchedulerTask));
    root_ = dynamic_cast<TestRoot*>(manager().GetRootObject());
    ASSERT_NE(root_, nullptr);
    context_ = jsc_context_new();
    AddProvider();
  }
  void TearDown() override {
    RemoveProvider();
    manager().DestroyRootObject();
    manager().GetScheduler().Stop();
    // Idle tasks still queued (a scheduler poke) run here, before the next test.
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    g_object_unref(context_);
  }

  static CAPIProviderManager& manager() { return CAPIProviderManager::GetInstance(); }

  void AddProvider() {
    provider_ = std::make_unique<CCEF3APIProvider>();
    provider_->SetContext(context_);
    manager().AddProvider(provider_.get());
  }
  void RemoveProvider() {
    if (!provider_) return;
    manager().RemoveProvider(provider_.get());
    provider_.reset();
  }

  // The script's value as text, or "EXC:" and the message of what it threw.
  std::string Eval(const std::string& script) {
    JSCValue* value = jsc_context_evaluate(context_, script.c_str(), -1);
    std::string text;
    if (JSCException* exception = jsc_context_get_exception(context_)) {
      text = std::string("EXC:") + jsc_exception_get_message(exception);
      jsc_context_clear_exception(context_);
    } else {
      char* s = jsc_value_to_string(value);
      text = s ? s : "";
      g_free(s);
    }
    if (value) g_object_unref(value);
    return text;
  }

  // Turns the main context until done answers true; false after a generous limit.
  static bool RunUntil(const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!done()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      g_main_context_iteration(nullptr, FALSE);
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
  }

  TestRoot* root_ = nullptr;
  JSCContext* context_ = nullptr;
  std::unique_ptr<CCEF3APIProvider> provider_;
};

}  // namespace binding_test
