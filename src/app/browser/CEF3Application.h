// CCEF3Application: the browser host. In the UI process (the main program) it makes the web
// context and the main window's web view, serves the page from the skin bundle, relays the
// named messages between the shell and the phone and forwards the process's log lines to the
// phone; in the web process (the extension) it starts the provider manager with the phone and
// gives each page context its JavaScript provider. One instance per process, created with one
// reference; main thread of its process.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/base/DetailedError.h"
#include "app/glue/ShellInterfaces.h"
#include "platform/webkit/ui/BrowserView.h"
#include "platform/webkit/ui/ZipArchive.h"

class AppLogger;

// Whether WebKit is told to paint in software: its own switch for displays without GL
// (WEBKIT_DISABLE_COMPOSITING_MODE set, and not to "0").
bool SoftwarePaintAsked();
// For a window that paints in software: GDK's GL turned off (GDK_GL=disable, unless already
// set), so that GTK's start does not open GLX to choose a visual; that loaded Mesa's
// software driver and LLVM before WebKit's processes were even started. Before gtk_init,
// while the program has one thread.
void LeaveGLForSoftwarePaint();

class CCEF3Application : public IApplication, private webkit_ui::IBrowserEvents {
 public:
  // Context-menu commands: reload the page, show the inspector.
  static constexpr int kCommandReload = 26500;
  static constexpr int kCommandInspector = 26501;

  CCEF3Application();
  ~CCEF3Application() override;
  CCEF3Application(const CCEF3Application&) = delete;
  CCEF3Application& operator=(const CCEF3Application&) = delete;

  // The reference count: a new object holds the creator's one; the last Release deletes it.
  void AddRef();
  void Release();
  bool HasOneRef() const { return references_.load() == 1; }
  bool HasAtLeastOneRef() const { return references_.load() >= 1; }

  // UI process: the log folder and "logfile_cef.txt", the web context, the skin bundle (checked
  // while the engine is bound). No error on success; layer code 1 or 4 to 9 otherwise.
  CDetailedErrorNoAPI Initialize(std::vector<CVariant>& arguments);
  // Reads the skin bundle beside the program into memory; false with `error` filled.
  bool LoadSkin(CDetailedErrorNoAPI& error);
  // The same for a bundle at these paths (the engine must be bound).
  bool LoadSkinFrom(const std::u16string& skinPath, const std::u16string& signaturePath, CDetailedErrorNoAPI& error);
  // A context-menu command; true when it is one of ours.
  bool OnContextMenuCommand(int command);
  // The log sink of the UI process: the line goes to the phone as "onlogmessage".
  void ForwardLogLine(const char* file, int line, int level, const std::u16string& message,
                      const std::u16string& category);
  // Where the page's console lines go; null before Initialize or when the file could not be made.
  const std::u16string& GetLogFilePath() const { return logFilePath_; }
  webkit_ui::BrowserView* GetView() const { return view_.get(); }

  // IPhoneMessageSender
  bool SendPhoneMessage(const std::u16string& name, const std::vector<CVariant>& arguments) override;
  // IApplication
  bool CreateBrowser(void* parentView) override;
  bool CloseBrowser() override;
  void SetEventSink(IContainerApplicationEvent* sink) override { sink_ = sink; }
  bool HasBrowser() override;
  bool HasScriptProvider() override { return false; }  // the provider lives in the web process
  void SetBrowserFocus(bool focus) override;
  void NotifyMoveOrResizeStarted() override {}
  bool LoadURL(const std::u16string& url, const std::u16string& text) override;
  bool ShowDevTools() override;
  bool RunMessageLoop() override;
  bool DoMessageLoopWork() override;
  bool QuitMessageLoop() override;
  void Shutdown() override;
  size_t ReadSkinFile(const std::u16string& name, std::vector<uint8_t>& out) override;

 private:
  // webkit_ui::IBrowserEvents
  void OnMainViewCreated() override;
  void OnViewClosing(bool mainView) override;
  bool OnNavigation(const std::string& currentUri, const std::string& requestUri) override;
  bool OnNewWindow(const std::string& uri) override;
  bool OnSkinRequest(const std::string& uri, const std::string& path, std::vector<uint8_t>& bytes,
                     std::string& mimeType) override;
  void OnPageMessage(const std::string& name, GVariant* parameters) override;
  void OnLoadFinished(const std::string& uri, const std::string& error) override;
  void OnWebProcessTerminated(int reason) override;

  // A link of a scheme the view does not load: only http, https and mailto go to the desktop.
  void OpenExternally(const std::string& uri);
  void WriteConsoleLine(GVariant* parameters);
  // A line of the host's own in "logfile_cef.txt".
  void WriteLogFile(const std::string& text);

  std::unique_ptr<AppLogger> logger_;  // the process's logger, level 5
  bool initialised_ = false;
  IContainerApplicationEvent* sink_ = nullptr;  // the shell's phone application; not owned
  std::unique_ptr<webkit_ui::BrowserView> view_;
  std::unique_ptr<webkit_ui::ZipArchive> archive_;  // the skin bundle once loaded
  // Messages for the phone before the first page is loaded: the phone takes messages only while
  // a page context exists, and the start's command line must not be lost to that.
  struct PendingMessage {
    std::string name;
    GVariant* tuple;  // owned
  };
  std::vector<PendingMessage> pending_;
  bool pageLoaded_ = false;
  std::u16string logFilePath_;
  FILE* logFile_ = nullptr;  // "logfile_cef.txt", the page's console lines
  std::thread::id mainThread_;
  // Cleared when the object goes, so log lines posted from other threads find no host.
  std::shared_ptr<std::atomic<CCEF3Application*>> self_;
  std::atomic<int32_t> references_{0};
};

// A new host with one reference, which belongs to the caller.
CCEF3Application* CreateCEF3Application();
