// bench_browser_binding: the cost of the page binding against the cheapest native property a
// JavaScriptCore class can have. In one script context: 100,000 reads of a bare JSCClass's
// property whose getter returns a constant (the anchor), 100,000 reads of the test phone's
// property through the binding, and 100,000 calls of its method with two arguments; the
// script measures with performance.now() or Date.now(), this program prints the ratios.
// Aims: reads at most 3x the anchor, calls at most 4x.
#include <jsc/jsc.h>

#include <cstdio>
#include <memory>

#include "BindingObjects.h"
#include "app/browser/CEF3APIProvider.h"
#include "app/browser/CEF3RenderProcess.h"
#include "platform/webkit/web/MainContext.h"

namespace {

JSCValue* ConstantGetter(gpointer, gpointer) { return jsc_value_new_number(jsc_context_get_current(), 42); }

double Measure(JSCContext* context, const char* loopBody) {
  char script[512];
  std::snprintf(
      script, sizeof script,
      "(function () { var now = (typeof performance !== 'undefined') ? function () { return performance.now(); }"
      " : Date.now; var sink = 0; var t0 = now(); for (var i = 0; i < 100000; i++) { %s } var t1 = now();"
      " globalThis.sink = sink; return t1 - t0; })()",
      loopBody);
  JSCValue* value = jsc_context_evaluate(context, script, -1);
  const double ms = value ? jsc_value_to_double(value) : -1;
  if (value) g_object_unref(value);
  return ms;
}

}  // namespace

int main() {
  using binding_test::TestRoot;
  webkit_web::MarkMainContextThread();
  CAPIProviderManager& manager = CAPIProviderManager::GetInstance();
  SetPhoneFactory([](IApplicationMessageSender*) -> IPhoneBase* { return new TestRoot(); });
  if (!manager.Start(nullptr, nullptr, &CCEF3RenderProcess::PostSchedulerTask)) return 1;
  JSCContext* context = jsc_context_new();
  auto provider = std::make_unique<CCEF3APIProvider>();
  provider->SetContext(context);
  manager.AddProvider(provider.get());

  static int anchorInstance = 0;
  JSCClass* bare = jsc_context_register_class(context, "BenchAnchor", nullptr, nullptr, nullptr);
  jsc_class_add_property(bare, "value", JSC_TYPE_VALUE, G_CALLBACK(ConstantGetter), nullptr, nullptr, nullptr);
  JSCValue* anchor = jsc_value_new_object(context, &anchorInstance, bare);
  jsc_context_set_value(context, "anchor", anchor);

  // Warm both paths once so that neither pays for the first compilation.
  Measure(context, "sink += anchor.value; sink += vorlanAPI.number; vorlanAPI.count(1, 2);");
  const double anchorMs = Measure(context, "sink += anchor.value;");
  const double readMs = Measure(context, "sink += vorlanAPI.number;");
  const double callMs = Measure(context, "sink += vorlanAPI.count(1, 2);");
  std::printf("anchor reads   %8.2f ms\n", anchorMs);
  std::printf("binding reads  %8.2f ms  %.2fx the anchor (aim: at most 3x)\n", readMs, readMs / anchorMs);
  std::printf("binding calls  %8.2f ms  %.2fx the anchor (aim: at most 4x)\n", callMs, callMs / anchorMs);

  g_object_unref(anchor);
  manager.RemoveProvider(provider.get());
  provider.reset();
  manager.DestroyRootObject();
  manager.GetScheduler().Stop();
  g_object_unref(context);
  return 0;
}
