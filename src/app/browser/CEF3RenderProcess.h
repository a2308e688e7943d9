// CCEF3RenderProcess: the browser host's part in WebKit's web process, where the phone lives.
// When the first page is created it starts the provider manager (which creates the phone)
// and has the phone started as in the headless program, then adds the headset plug-in host's
// provider (the only process that has one); each new window object of the page's main frame
// gets a JavaScript provider of its own (ending the previous one); it relays the messages
// between the phone and the shell and answers the phone's end. The scheduler's jobs run as
// tasks on the web process's main context. Web process main thread.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/framework/PhoneBase.h"
#include "app/glue/LibraryWrapper.h"
#include "platform/webkit/web/WebPageHost.h"

class CCEF3APIProvider;
class CExternalPluginAPIProvider;

class CCEF3RenderProcess : public webkit_web::IWebPageEvents,
                           public IApplicationMessageSender,
                           public IPhoneBaseEvents {
 public:
  // Called with the new phone once the manager made it; starts it (options, engine, the
  // JSON-RPC server). The logger is the process's, for the phone's diagnostics.
  using PhoneStarter = std::function<void(IPhoneBase* phone, AppLogger& logger)>;

  explicit CCEF3RenderProcess(PhoneStarter starter);
  ~CCEF3RenderProcess() override;
  CCEF3RenderProcess(const CCEF3RenderProcess&) = delete;
  CCEF3RenderProcess& operator=(const CCEF3RenderProcess&) = delete;

  // The page side of WebKit this host works through; not owned.
  void SetPageHost(webkit_web::CWebPageHost* pageHost) { pageHost_ = pageHost; }
  bool HasScriptProvider() const { return scriptProvider_ != nullptr; }
  CCEF3APIProvider* GetScriptProvider() const { return scriptProvider_.get(); }
  CExternalPluginAPIProvider* GetPluginProvider() const { return pluginProvider_.get(); }

  void OnPageCreated() override;
  void OnWindowObjectCleared(JSCContext* context, const std::string& uri) override;
  void OnPageDestroyed() override;
  void OnViewMessage(const std::string& name, GVariant* parameters) override;
  void OnConsoleMessage(int level, const std::string& source, int line, const std::string& text) override;
  void Log(int level, const std::string& text) override;

  bool SendApplicationMessage(const std::u16string& name, const std::vector<CVariant>& arguments) override;
  bool OnPhoneShutdown() override;

  // Runs the scheduler's due jobs on the main context; the scheduler's thread calls it.
  static bool PostSchedulerTask();

 private:
  void CreateScriptProvider(JSCContext* context);
  void DestroyScriptProvider();
  void CreatePluginProvider();
  void DestroyPluginProvider();
  // The phone goes; the plug-in host first, whose manager holds the phone's bindings.
  void DestroyPhone();
  // The phone's end asked for: the providers and the phone go, then the shell is told.
  void FinishShutdown();

  AppLogger logger_;
  PhoneStarter starter_;
  webkit_web::CWebPageHost* pageHost_ = nullptr;
  std::unique_ptr<CCEF3APIProvider> scriptProvider_;            // of the page's current window object
  std::unique_ptr<CExternalPluginAPIProvider> pluginProvider_;  // from the first page to the phone's end
  bool phoneStarted_ = false;
  bool shutdownPending_ = false;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);  // expires with this host: a posted end is dropped
};
