// The UI process's side of WebKitGTK for the browser host: one web context (its web process
// holds the phone, so navigations never swap processes), the main web view inside the shell's
// window, the popups the page opens, the skin's URI scheme and the user messages to and from
// the page. What the host decides (navigations, resources, messages) it asks through
// IBrowserEvents. GTK main thread only.
#pragma once

#include <glib.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

typedef struct _GtkWidget GtkWidget;
typedef struct _WebKitWebContext WebKitWebContext;
typedef struct _WebKitWebView WebKitWebView;

namespace webkit_ui {

class IBrowserEvents {
 public:
  virtual ~IBrowserEvents() = default;
  // The main view exists in its parent (the first view; popups do not count).
  virtual void OnMainViewCreated() = 0;
  // A view is about to go; the main view's end quits the loop the host runs.
  virtual void OnViewClosing(bool mainView) = 0;
  // A navigation of the main view from currentUri (empty before the first load) to requestUri;
  // true lets it go ahead.
  virtual bool OnNavigation(const std::string& currentUri, const std::string& requestUri) = 0;
  // The page asks for a new window at uri; true creates it (a popup view in a window of its own).
  virtual bool OnNewWindow(const std::string& uri) = 0;
  // A request of the skin scheme: the bytes and type served, or false (the request fails).
  virtual bool OnSkinRequest(const std::string& uri, const std::string& path, std::vector<uint8_t>& bytes,
                             std::string& mimeType) = 0;
  // A user message of the main view's page; parameters may be null.
  virtual void OnPageMessage(const std::string& name, GVariant* parameters) = 0;
  // The main view finished loading uri, or failed to (error text given).
  virtual void OnLoadFinished(const std::string& uri, const std::string& error) = 0;
  // The web process of the main view ended (crash, kill or memory limit).
  virtual void OnWebProcessTerminated(int reason) = 0;
};

struct ContextSettings {
  std::string skinScheme;        // served through OnSkinRequest
  std::string extensionsFolder;  // where the web-process extension is found
  std::string extensionsData;    // a text handed to the extension when it starts, if any
  bool noAcceleration = false;   // software painting (virtual displays without GL)
};

// The context-menu rule: everything goes unless the click was in an editable field.
bool KeepsContextMenu(bool editable);
// The drag rule: a dragged link (a browser's URL targets) is refused; files and text are not.
bool RefusesDrag(const std::vector<std::string>& targets);

class BrowserView {
 public:
  explicit BrowserView(IBrowserEvents& events);
  ~BrowserView();
  BrowserView(const BrowserView&) = delete;
  BrowserView& operator=(const BrowserView&) = delete;

  // Makes the context: no process swaps, no sandbox (the phone needs devices and sockets), no
  // proxy, an ephemeral data store, the skin scheme marked secure and CORS-enabled. Once;
  // false without a display (no view can be made then).
  bool Initialize(const ContextSettings& settings);
  // Creates the main view filling parent (a GtkContainer), shown once its first page has
  // loaded; the keys typed in parent's window until then are held for it, in order. False
  // without a context or when a main view exists.
  bool CreateMainView(GtkWidget* parent);
  bool HasMainView() const { return mainView_ != nullptr; }
  bool LoadURI(const std::string& uri);
  // The address the main view shows (its last committed load); empty before the first one.
  std::string GetURI() const;
  // Sends a user message to the main view's page; false without a main view. Takes one
  // reference of parameters (floating or not) either way.
  bool SendMessageToPage(const std::string& name, GVariant* parameters);
  // Asks the page to close (its "unload" handlers run); true when the view has already gone.
  bool TryClose();
  bool Reload();
  bool StopLoading();
  bool ShowInspector();
  bool SetFocus(bool focus);
  int GetPopupCount() const { return static_cast<int>(popups_.size()); }
  WebKitWebView* GetMainView() const { return mainView_; }
  WebKitWebContext* GetContext() const { return context_; }
  IBrowserEvents& Events() const { return events_; }
  // The page's new window: a view related to `related` (same web process) in a window of its own.
  GtkWidget* CreatePopup(WebKitWebView* related);

  // The GTK main loop the host runs.
  static void RunLoop();
  static void QuitLoop();
  // One iteration without blocking; true when something ran.
  static bool DoLoopWork();

 private:
  void Connect(WebKitWebView* view, bool mainView);
  void ViewClosed(WebKitWebView* view);

  IBrowserEvents& events_;
  WebKitWebContext* context_ = nullptr;  // owned (a reference)
  WebKitWebView* mainView_ = nullptr;    // owned by its parent widget
  std::vector<GtkWidget*> popups_;       // the popups' windows, newest first
  bool noAcceleration_ = false;
  std::string committedUri_;  // WebKit's "uri" already names a load that has only started
};

}  // namespace webkit_ui
