// CWebPageHost: the web-process extension's view of WebKit. It follows the first page the web
// process creates (later pages, such as popups, are only logged), reports each new window
// object of that page's main frame in the default script world, the page's end and the
// messages the view sends to the page; it sends messages to the view and refuses every
// "file" request of the page, so no file of the disk is ever served to it. Main thread.
#pragma once

#include <cstdint>
#include <string>

typedef struct _WebKitWebExtension WebKitWebExtension;
typedef struct _WebKitWebPage WebKitWebPage;
typedef struct _JSCContext JSCContext;
typedef struct _GVariant GVariant;

namespace webkit_web {

// The folder beside the program that holds the extension; the UI process hands it to WebKit.
inline constexpr char kWebExtensionFolder[] = "web-extensions";

class IWebPageEvents {
 public:
  virtual ~IWebPageEvents() = default;
  virtual void OnPageCreated() = 0;
  // A new window object of the main frame (load or reload); context is the frame's default
  // world, uri the frame's address (empty while it has none). The previous one is gone.
  virtual void OnWindowObjectCleared(JSCContext* context, const std::string& uri) = 0;
  virtual void OnPageDestroyed() = 0;
  // A message from the view; parameters is its tuple, or null.
  virtual void OnViewMessage(const std::string& name, GVariant* parameters) = 0;
  // A console line of the page: WebKit's level, the script's address, its line and the text.
  virtual void OnConsoleMessage(int level, const std::string& source, int line, const std::string& text) = 0;
  // A line for the log (level 2 error, 4 info, 5 debug).
  virtual void Log(int level, const std::string& text) = 0;
};

class CWebPageHost {
 public:
  // Connects to the extension's signals; events is not owned and outlives the host.
  CWebPageHost(WebKitWebExtension* extension, IWebPageEvents* events);
  ~CWebPageHost();
  CWebPageHost(const CWebPageHost&) = delete;
  CWebPageHost& operator=(const CWebPageHost&) = delete;

  bool HasPage() const { return page_ != nullptr; }
  // Sends name with parameters (a tuple, floating or not; null for none) to the view; false
  // without a page.
  bool SendMessageToView(const std::string& name, GVariant* parameters);

  // Signal handlers (C linkage trampolines call these).
  void PageCreated(WebKitWebPage* page);
  void PageGone();
  WebKitWebPage* GetPage() const { return page_; }
  IWebPageEvents* GetEvents() const { return events_; }

 private:
  WebKitWebExtension* extension_;
  IWebPageEvents* events_;
  WebKitWebPage* page_ = nullptr;  // the first page; WebKit owns it, a weak reference clears this
  bool hadPage_ = false;           // a first page was seen: later pages are not followed
  unsigned long worldHandler_ = 0;
};

}  // namespace webkit_web
