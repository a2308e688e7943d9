// The benchmark's own web-process module, loaded beside ours: in every main frame's window
// object it puts "anchor", an instance of a bare JavaScriptCore class whose one property's
// getter returns a constant, the cheapest native property a page can read.
#include <webkit2/webkit-web-extension.h>

namespace {

int gAnchorInstance = 0;

JSCValue* ConstantGetter(gpointer, gpointer) { return jsc_value_new_number(jsc_context_get_current(), 42); }

void OnWindowObjectCleared(WebKitScriptWorld* world, WebKitWebPage*, WebKitFrame* frame, gpointer) {
  if (!webkit_frame_is_main_frame(frame)) return;
  JSCContext* context = webkit_frame_get_js_context_for_script_world(frame, world);
  JSCClass* bare = jsc_context_register_class(context, "BenchAnchor", nullptr, nullptr, nullptr);
  jsc_class_add_property(bare, "value", JSC_TYPE_VALUE, G_CALLBACK(ConstantGetter), nullptr, nullptr, nullptr);
  JSCValue* anchor = jsc_value_new_object(context, &gAnchorInstance, bare);
  jsc_context_set_value(context, "anchor", anchor);
  g_object_unref(anchor);
  g_object_unref(context);
}

}  // namespace

extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize(WebKitWebExtension*) {
  g_signal_connect(webkit_script_world_get_default(), "window-object-cleared", G_CALLBACK(OnWindowObjectCleared),
                   nullptr);
}
