// The extension's page, its window objects, its requests and its messages.
#include "platform/webkit/web/WebPageHost.h"

#include <webkit2/webkit-web-extension.h>

#include "platform/webkit/web/MainContext.h"

namespace webkit_web {
namespace {

std::string Text(const char* text) { return text ? text : ""; }

void OnPageCreated(WebKitWebExtension*, WebKitWebPage* page, gpointer data) {
  static_cast<CWebPageHost*>(data)->PageCreated(page);
}

void OnPageFinalized(gpointer data, GObject*) { static_cast<CWebPageHost*>(data)->PageGone(); }

void OnWindowObjectCleared(WebKitScriptWorld* world, WebKitWebPage* page, WebKitFrame* frame, gpointer data) {
  auto* host = static_cast<CWebPageHost*>(data);
  if (page != host->GetPage() || !webkit_frame_is_main_frame(frame)) return;
  JSCContext* context = webkit_frame_get_js_context_for_script_world(frame, world);
  host->GetEvents()->OnWindowObjectCleared(context, Text(webkit_frame_get_uri(frame)));
  g_object_unref(context);
}

// The page's resources come from the skin's own scheme; a "file" address could only read the
// disk, so every one is cancelled, whoever asks for it.
gboolean OnSendRequest(WebKitWebPage*, WebKitURIRequest* request, WebKitURIResponse*, gpointer data) {
  const std::string uri = Text(webkit_uri_request_get_uri(request));
  if (g_ascii_strncasecmp(uri.c_str(), "file:", 5) != 0) return FALSE;
  static_cast<CWebPageHost*>(data)->GetEvents()->Log(2, "Refused a file request of the page: " + uri);
  return TRUE;
}

gboolean OnUserMessage(WebKitWebPage*, WebKitUserMessage* message, gpointer data) {
  static_cast<CWebPageHost*>(data)->GetEvents()->OnViewMessage(Text(webkit_user_message_get_name(message)),
                                                               webkit_user_message_get_parameters(message));
  return TRUE;
}

// Deprecated by WebKit for the view's own console signal, which WebKitGTK 4.1 no longer has:
// the web process is the only place the page's console lines can be seen.
void OnConsoleMessage(WebKitWebPage*, WebKitConsoleMessage* message, gpointer data) {
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  static_cast<CWebPageHost*>(data)->GetEvents()->OnConsoleMessage(
      static_cast<int>(webkit_console_message_get_level(message)), Text(webkit_console_message_get_source_id(message)),
      static_cast<int>(webkit_console_message_get_line(message)), Text(webkit_console_message_get_text(message)));
  G_GNUC_END_IGNORE_DEPRECATIONS
}

}  // namespace

CWebPageHost::CWebPageHost(WebKitWebExtension* extension, IWebPageEvents* events)
    : extension_(extension), events_(events) {
  MarkMainContextThread();
  g_signal_connect(extension_, "page-created", G_CALLBACK(OnPageCreated), this);
  worldHandler_ = g_signal_connect(webkit_script_world_get_default(), "window-object-cleared",
                                   G_CALLBACK(OnWindowObjectCleared), this);
}

CWebPageHost::~CWebPageHost() {
  g_signal_handlers_disconnect_by_data(extension_, this);
  if (worldHandler_) g_signal_handler_disconnect(webkit_script_world_get_default(), worldHandler_);
  if (page_) {
    g_signal_handlers_disconnect_by_data(page_, this);
    g_object_weak_unref(G_OBJECT(page_), OnPageFinalized, this);
  }
}

void CWebPageHost::PageCreated(WebKitWebPage* page) {
  if (hadPage_) {
    // Popups share the web process but not the phone: only the first page is the skin.
    events_->Log(4, "A further page of the web process is not bound to the phone.");
    return;
  }
  hadPage_ = true;
  page_ = page;
  g_object_weak_ref(G_OBJECT(page_), OnPageFinalized, this);
  g_signal_connect(page_, "send-request", G_CALLBACK(OnSendRequest), this);
  g_signal_connect(page_, "user-message-received", G_CALLBACK(OnUserMessage), this);
  g_signal_connect(page_, "console-message-sent", G_CALLBACK(OnConsoleMessage), this);
  events_->OnPageCreated();
}

void CWebPageHost::PageGone() {
  page_ = nullptr;
  events_->OnPageDestroyed();
}

bool CWebPageHost::SendMessageToView(const std::string& name, GVariant* parameters) {
  if (!page_) {
    if (parameters) g_variant_unref(g_variant_ref_sink(parameters));
    return false;
  }
  WebKitUserMessage* message = webkit_user_message_new(name.c_str(), parameters);
  webkit_web_page_send_message_to_view(page_, message, nullptr, nullptr, nullptr);
  return true;
}

}  // namespace webkit_web
