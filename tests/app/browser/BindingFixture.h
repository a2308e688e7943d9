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

#include "BindingObjects.h"
#include "app/browser/CEF3APIProvider.h"
#include "app/browser/CEF3RenderProcess.h"
#include "app/framework/APIProviderManager.h"
#include "app/framework/TextConvert.h"
#include "platform/webkit/web/MainContext.h"

namespace binding_test {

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
