// The web context, the main view, popups and the skin scheme over WebKitGTK 4.1.
#include "platform/webkit/ui/BrowserView.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>

namespace webkit_ui {
namespace {

gboolean OnDecidePolicy(WebKitWebView* view, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                        gpointer data);
GtkWidget* OnCreate(WebKitWebView* view, WebKitNavigationAction* action, gpointer data);
gboolean OnContextMenu(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*, WebKitHitTestResult* hit, gpointer) {
  if (KeepsContextMenu(webkit_hit_test_result_context_is_editable(hit))) return FALSE;
  webkit_context_menu_remove_all(menu);
  return TRUE;  // nothing to show
}

std::vector<std::string> DragTargets(GdkDragContext* drag) {
  std::vector<std::string> names;
  for (GList* it = gdk_drag_context_list_targets(drag); it; it = it->next) {
    gchar* name = gdk_atom_name(GDK_POINTER_TO_ATOM(it->data));
    names.emplace_back(name ? name : "");
    g_free(name);
  }
  return names;
}

gboolean OnDragMotion(GtkWidget*, GdkDragContext* drag, gint, gint, guint time, gpointer) {
  if (!RefusesDrag(DragTargets(drag))) return FALSE;
  gdk_drag_status(drag, static_cast<GdkDragAction>(0), time);
  return TRUE;
}

gboolean OnDragDrop(GtkWidget*, GdkDragContext* drag, gint, gint, guint time, gpointer) {
  if (!RefusesDrag(DragTargets(drag))) return FALSE;
  gtk_drag_finish(drag, FALSE, FALSE, time);
  return TRUE;
}

constexpr char kHeldKeys[] = "vorlan-held-keys";

// A key pressed or released in the window while its main view is not yet shown: held on the
// view, for the field its page focuses. The window is shown before the page can be, and its
// keys had no widget to go to.
gboolean HoldKey(GtkWidget*, GdkEventKey* key, gpointer view) {
  if (gtk_widget_get_visible(GTK_WIDGET(view))) return FALSE;
  auto* held = static_cast<GPtrArray*>(g_object_get_data(G_OBJECT(view), kHeldKeys));
  if (!held) {
    held = g_ptr_array_new_with_free_func(reinterpret_cast<GDestroyNotify>(gdk_event_free));
    g_object_set_data_full(G_OBJECT(view), kHeldKeys, held, reinterpret_cast<GDestroyNotify>(g_ptr_array_unref));
  }
  g_ptr_array_add(held, gdk_event_copy(reinterpret_cast<GdkEvent*>(key)));
  return TRUE;
}

// The main view on screen from the end (or failure) of its first load on, with the keyboard's
// focus: the window was shown without a widget to take it, so the keys went nowhere until a
// Tab or a click gave it one, while the page's own focus was already on its first field. The
// keys held meanwhile go to the view in the order typed, as if typed now.
void ShowOnceLoaded(WebKitWebView* view) {
  if (gtk_widget_get_visible(GTK_WIDGET(view))) return;
  gtk_widget_show(GTK_WIDGET(view));
  gtk_widget_grab_focus(GTK_WIDGET(view));
  auto* held = static_cast<GPtrArray*>(g_object_steal_data(G_OBJECT(view), kHeldKeys));
  if (!held) return;
  GdkWindow* target = gtk_widget_get_window(GTK_WIDGET(view));
  for (guint i = 0; i < held->len; ++i) {
    auto* key = static_cast<GdkEventKey*>(g_ptr_array_index(held, i));
    if (target && key->window != target) {
      if (key->window) g_object_unref(key->window);
      key->window = GDK_WINDOW(g_object_ref(target));
    }
    gtk_widget_event(GTK_WIDGET(view), reinterpret_cast<GdkEvent*>(key));
  }
  g_ptr_array_unref(held);
}

struct ViewLink {
  BrowserView* owner;
  IBrowserEvents* events;
};

}  // namespace

bool KeepsContextMenu(bool editable) { return editable; }

bool RefusesDrag(const std::vector<std::string>& targets) {
  for (const std::string& target : targets) {
    if (target == "_NETSCAPE_URL" || target == "text/x-moz-url" || target == "application/x-moz-url") return true;
  }
  return false;
}

BrowserView::BrowserView(IBrowserEvents& events) : events_(events) {}

BrowserView::~BrowserView() {
  for (GtkWidget* window : popups_) gtk_widget_destroy(window);
  popups_.clear();
  if (mainView_) {
    g_signal_handlers_disconnect_by_data(mainView_, this);
    gtk_widget_destroy(GTK_WIDGET(mainView_));
    mainView_ = nullptr;
  }
  if (context_) g_object_unref(context_);
}

bool BrowserView::Initialize(const ContextSettings& settings) {
  if (context_) return false;
  // WebKit's context makes widgets of its own: without a display GTK would abort the process.
  if (!gtk_init_check(nullptr, nullptr)) return false;
  noAcceleration_ = settings.noAcceleration;
  // An ephemeral store: the page keeps nothing on disk between starts.
  WebKitWebsiteDataManager* data = webkit_website_data_manager_new_ephemeral();
  webkit_website_data_manager_set_network_proxy_settings(data, WEBKIT_NETWORK_PROXY_MODE_NO_PROXY, nullptr);
  // Every navigation stays in the one web process that holds the phone.
  context_ = WEBKIT_WEB_CONTEXT(g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "website-data-manager", data,
                                             "process-swap-on-cross-site-navigation-enabled", FALSE, nullptr));
  g_object_unref(data);
  webkit_web_context_set_sandbox_enabled(context_, FALSE);
  webkit_web_context_set_cache_model(context_, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  if (!settings.extensionsFolder.empty()) {
    webkit_web_context_set_web_extensions_directory(context_, settings.extensionsFolder.c_str());
  }
  if (!settings.extensionsData.empty())
    webkit_web_context_set_web_extensions_initialization_user_data(
        context_, g_variant_new_string(settings.extensionsData.c_str()));
  if (!settings.skinScheme.empty()) {
    webkit_web_context_register_uri_scheme(
        context_, settings.skinScheme.c_str(),
        [](WebKitURISchemeRequest* request, gpointer self) {
          auto* events = static_cast<IBrowserEvents*>(self);
          std::vector<uint8_t> bytes;
          std::string mimeType;
          const char* uri = webkit_uri_scheme_request_get_uri(request);
          const char* path = webkit_uri_scheme_request_get_path(request);
          if (!events->OnSkinRequest(uri ? uri : "", path ? path : "", bytes, mimeType)) {
            GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "Not in the skin");
            webkit_uri_scheme_request_finish_error(request, error);
            g_error_free(error);
            return;
          }
          GBytes* body = g_bytes_new(bytes.data(), bytes.size());
          GInputStream* stream = g_memory_input_stream_new_from_bytes(body);
          webkit_uri_scheme_request_finish(request, stream, static_cast<gint64>(bytes.size()), mimeType.c_str());
          g_object_unref(stream);
          g_bytes_unref(body);
        },
        &events_, nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context_);
    webkit_security_manager_register_uri_scheme_as_secure(security, settings.skinScheme.c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, settings.skinScheme.c_str());
  }
  return true;
}

void BrowserView::Connect(WebKitWebView* view, bool mainView) {
  WebKitSettings* settings = webkit_web_view_get_settings(view);
  webkit_settings_set_enable_developer_extras(settings, TRUE);
  if (noAcceleration_) {
    webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  }
  g_signal_connect(view, "decide-policy", G_CALLBACK(OnDecidePolicy), this);
  g_signal_connect(view, "create", G_CALLBACK(OnCreate), this);
  g_signal_connect(view, "context-menu", G_CALLBACK(OnContextMenu), this);
  g_signal_connect(view, "drag-motion", G_CALLBACK(OnDragMotion), this);
  g_signal_connect(view, "drag-drop", G_CALLBACK(OnDragDrop), this);
  g_signal_connect(view, "close", G_CALLBACK(+[](WebKitWebView* closing, gpointer self) {
                     static_cast<BrowserView*>(self)->ViewClosed(closing);
                   }),
                   this);
  if (!mainView) return;
  g_signal_connect(view, "web-process-terminated",
                   G_CALLBACK(+[](WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer self) {
                     static_cast<BrowserView*>(self)->events_.OnWebProcessTerminated(static_cast<int>(reason));
                   }),
                   this);
  g_signal_connect(view, "load-changed", G_CALLBACK(+[](WebKitWebView* loaded, WebKitLoadEvent event, gpointer data) {
                     auto* self = static_cast<BrowserView*>(data);
                     const char* uri = webkit_web_view_get_uri(loaded);
                     if (event == WEBKIT_LOAD_FINISHED) ShowOnceLoaded(loaded);
                     if (event == WEBKIT_LOAD_COMMITTED) self->committedUri_ = uri ? uri : "";
                     if (event == WEBKIT_LOAD_FINISHED) self->events_.OnLoadFinished(uri ? uri : "", "");
                   }),
                   this);
  g_signal_connect(
      view, "load-failed",
      G_CALLBACK(+[](WebKitWebView* failed, WebKitLoadEvent, gchar* uri, GError* error, gpointer self) -> gboolean {
        ShowOnceLoaded(failed);
        static_cast<BrowserView*>(self)->events_.OnLoadFinished(uri ? uri : "", error ? error->message : "failed");
        return FALSE;
      }),
      this);
  g_signal_connect(view, "user-message-received",
                   G_CALLBACK(+[](WebKitWebView*, WebKitUserMessage* message, gpointer self) -> gboolean {
                     const char* name = webkit_user_message_get_name(message);
                     static_cast<BrowserView*>(self)->events_.OnPageMessage(
                         name ? name : "", webkit_user_message_get_parameters(message));
                     return TRUE;
                   }),
                   this);
}

bool BrowserView::CreateMainView(GtkWidget* parent) {
  if (!context_ || mainView_ || !parent || !GTK_IS_CONTAINER(parent)) return false;
  mainView_ = WEBKIT_WEB_VIEW(webkit_web_view_new_with_context(context_));
  Connect(mainView_, true);
  gtk_widget_set_hexpand(GTK_WIDGET(mainView_), TRUE);
  gtk_widget_set_vexpand(GTK_WIDGET(mainView_), TRUE);
  gtk_container_add(GTK_CONTAINER(parent), GTK_WIDGET(mainView_));
  GtkWidget* window = gtk_widget_get_toplevel(parent);
  if (GTK_IS_WINDOW(window)) {
    // Connected for as long as the view lives.
    g_signal_connect_object(window, "key-press-event", G_CALLBACK(HoldKey), mainView_, static_cast<GConnectFlags>(0));
    g_signal_connect_object(window, "key-release-event", G_CALLBACK(HoldKey), mainView_, static_cast<GConnectFlags>(0));
  }
  // Shown once its page has loaded (ShowOnceLoaded), not now: WebKit draws a view by waiting
  // on this thread for the web process's first picture, up to half a second, and until the
  // page has loaded that picture cannot come: the web process's start and the page's files
  // (served on this thread) wait for the same loop.
  events_.OnMainViewCreated();
  return true;
}

void BrowserView::ViewClosed(WebKitWebView* view) {
  if (view == mainView_) {
    events_.OnViewClosing(true);
    g_signal_handlers_disconnect_by_data(mainView_, this);
    mainView_ = nullptr;
    gtk_widget_destroy(GTK_WIDGET(view));
    return;
  }
  GtkWidget* window = gtk_widget_get_toplevel(GTK_WIDGET(view));
  auto it = std::find(popups_.begin(), popups_.end(), window);
  if (it == popups_.end()) return;
  events_.OnViewClosing(false);
  popups_.erase(it);
  g_signal_handlers_disconnect_by_data(view, this);
  gtk_widget_destroy(window);
}

bool BrowserView::LoadURI(const std::string& uri) {
  if (!mainView_) return false;
  webkit_web_view_load_uri(mainView_, uri.c_str());
  return true;
}

std::string BrowserView::GetURI() const { return mainView_ ? committedUri_ : std::string(); }

bool BrowserView::SendMessageToPage(const std::string& name, GVariant* parameters) {
  GVariant* owned = parameters ? g_variant_ref_sink(parameters) : nullptr;
  if (mainView_) {
    webkit_web_view_send_message_to_page(mainView_, webkit_user_message_new(name.c_str(), owned), nullptr, nullptr,
                                         nullptr);
  }
  if (owned) g_variant_unref(owned);
  return mainView_ != nullptr;
}

bool BrowserView::TryClose() {
  if (!mainView_) return true;
  webkit_web_view_try_close(mainView_);
  return mainView_ == nullptr;
}

bool BrowserView::Reload() {
  if (!mainView_) return false;
  webkit_web_view_reload(mainView_);
  return true;
}

bool BrowserView::StopLoading() {
  if (!mainView_) return false;
  webkit_web_view_stop_loading(mainView_);
  return true;
}

bool BrowserView::ShowInspector() {
  if (!mainView_) return false;
  webkit_web_inspector_show(webkit_web_view_get_inspector(mainView_));
  return true;
}

bool BrowserView::SetFocus(bool focus) {
  if (!mainView_) return false;
  if (focus) gtk_widget_grab_focus(GTK_WIDGET(mainView_));
  return true;
}

void BrowserView::RunLoop() { gtk_main(); }
void BrowserView::QuitLoop() {
  if (gtk_main_level() > 0) gtk_main_quit();
}
bool BrowserView::DoLoopWork() { return g_main_context_iteration(nullptr, TRUE); }

namespace {

gboolean OnDecidePolicy(WebKitWebView* view, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                        gpointer data) {
  auto* self = static_cast<BrowserView*>(data);
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;  // WebKit's own handling
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  WebKitURIRequest* request = webkit_navigation_action_get_request(action);
  const char* target = request ? webkit_uri_request_get_uri(request) : nullptr;
  const std::string uri = target ? target : "";
  bool allow = false;
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    allow = self->Events().OnNewWindow(uri);
  } else if (view == self->GetMainView()) {
    allow = self->Events().OnNavigation(self->GetURI(), uri);
  } else {
    allow = self->Events().OnNavigation("", uri);  // a popup's own navigations
  }
  if (allow) {
    webkit_policy_decision_use(decision);
  } else {
    webkit_policy_decision_ignore(decision);
  }
  return TRUE;
}

GtkWidget* OnCreate(WebKitWebView* view, WebKitNavigationAction*, gpointer data) {
  return static_cast<BrowserView*>(data)->CreatePopup(view);
}

}  // namespace

GtkWidget* BrowserView::CreatePopup(WebKitWebView* related) {
  // Popups from the page are created, each in a window of its own, shown when WebKit says so.
  WebKitWebView* popup = WEBKIT_WEB_VIEW(webkit_web_view_new_with_related_view(related));
  Connect(popup, false);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 800, 600);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(popup));
  popups_.insert(popups_.begin(), window);
  g_signal_connect(popup, "ready-to-show", G_CALLBACK(+[](WebKitWebView* shown, gpointer) {
                     gtk_widget_show_all(gtk_widget_get_toplevel(GTK_WIDGET(shown)));
                   }),
                   nullptr);
  return GTK_WIDGET(popup);
}

}  // namespace webkit_ui
