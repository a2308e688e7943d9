// The web process's host: the phone, the page's providers and the messages to the shell.
#include "app/browser/CEF3RenderProcess.h"

#include <glib.h>

#include "app/browser/CEF3APIProvider.h"
#include "app/browser/PhoneMessages.h"
#include "app/browser/WebProcessLink.h"
#include "app/framework/APIProviderManager.h"
#include "app/framework/AppLog.h"
#include "app/framework/TextConvert.h"
#include "app/plugins/ExternalPluginAPIProvider.h"
#include "platform/webkit/web/MainContext.h"

namespace {
constexpr const char* kSource = "CEF3Application";
}  // namespace

CCEF3RenderProcess::CCEF3RenderProcess(PhoneStarter starter) : logger_(eLogLevelDebug), starter_(std::move(starter)) {}

CCEF3RenderProcess::~CCEF3RenderProcess() {
  DestroyScriptProvider();
  DestroyPhone();
  CAPIProviderManager::GetInstance().GetScheduler().Stop();
}

bool CCEF3RenderProcess::PostSchedulerTask() {
  return webkit_web::PostToMainContext([] { CAPIProviderManager::GetInstance().GetScheduler().ExecuteEvents(); });
}

void CCEF3RenderProcess::OnPageCreated() {
  LogApp(kSource, __LINE__, eLogLevelDebug, u"Browser created.");
  CAPIProviderManager& manager = CAPIProviderManager::GetInstance();
  if (!manager.Start(this, this, &CCEF3RenderProcess::PostSchedulerTask)) {
    SendApplicationMessage(u"shutdown", {});
    return;
  }
  if (starter_ && manager.GetRootObject()) {
    starter_(manager.GetRootObject(), logger_);
    phoneStarted_ = true;
  }
  // After the start: the headset plug-ins it runs read the phone's loaded options.
  CreatePluginProvider();
}

void CCEF3RenderProcess::OnWindowObjectCleared(JSCContext* context, const std::string& uri) {
  // The previous window object is gone with this one: so is everything its provider bound.
  DestroyScriptProvider();
  if (uri.empty()) {
    LogApp(kSource, __LINE__, eLogLevelError, u"Browser context created with empty URL.");
    return;
  }
  CreateScriptProvider(context);
}

void CCEF3RenderProcess::OnPageDestroyed() {
  LogApp(kSource, __LINE__, eLogLevelDebug, u"Browser destroyed.");
  DestroyScriptProvider();
  DestroyPhone();
}

void CCEF3RenderProcess::OnViewMessage(const std::string& name, GVariant* parameters) {
  if (!scriptProvider_) return;  // no page context: the message is dropped
  CAPIProviderManager::GetInstance().ForwardToRoot(UTF8ToU16(name), browser::TupleToArguments(parameters));
}

void CCEF3RenderProcess::OnConsoleMessage(int level, const std::string& source, int line, const std::string& text) {
  // For the UI process's page log; the phone's own log does not take the page's lines.
  if (pageHost_)
    pageHost_->SendMessageToView(browser::kConsoleMessageName,
                                 g_variant_new("(isis)", level, source.c_str(), line, text.c_str()));
}

void CCEF3RenderProcess::Log(int level, const std::string& text) { LogApp(kSource, __LINE__, level, UTF8ToU16(text)); }

bool CCEF3RenderProcess::SendApplicationMessage(const std::u16string& name, const std::vector<CVariant>& arguments) {
  if (!pageHost_ || !pageHost_->HasPage()) return false;
  GVariant* tuple = browser::ArgumentsToTuple(arguments);
  if (!tuple) return false;
  return pageHost_->SendMessageToView(U16ToUTF8(name), tuple);
}

bool CCEF3RenderProcess::OnPhoneShutdown() {
  // The phone asks from inside its own call (the page's shutdown(), often from a page callback
  // the phone or the provider is running): ending them here would return into freed objects.
  // The end runs once the call has unwound.
  if (shutdownPending_) return true;
  shutdownPending_ = true;
  std::weak_ptr<bool> alive = alive_;
  if (!webkit_web::PostToMainContext([this, alive] {
        if (!alive.expired()) FinishShutdown();
      }))
    FinishShutdown();
  return true;
}

void CCEF3RenderProcess::FinishShutdown() {
  DestroyScriptProvider();
  if (!pluginProvider_)
    LogApp(kSource, __LINE__, eLogLevelError, u"CExternalPluginAPIProvider already destoryed or not created at all.");
  DestroyPhone();
  SendApplicationMessage(u"shutdown", {});
}

void CCEF3RenderProcess::CreateScriptProvider(JSCContext* context) {
  LogApp(kSource, __LINE__, eLogLevelDebug, u"Creating CEF3APIProvider.");
  scriptProvider_ = std::make_unique<CCEF3APIProvider>();
  scriptProvider_->SetContext(context);
  CAPIProviderManager::GetInstance().AddProvider(scriptProvider_.get());
}

void CCEF3RenderProcess::DestroyScriptProvider() {
  if (!scriptProvider_) return;
  LogApp(kSource, __LINE__, eLogLevelDebug, u"Destroying CEF3APIProvider.");
  CAPIProviderManager::GetInstance().RemoveProvider(scriptProvider_.get());
  scriptProvider_.reset();
}

void CCEF3RenderProcess::CreatePluginProvider() {
  if (pluginProvider_) {
    LogApp(kSource, __LINE__, eLogLevelError, u"CExternalPluginAPIProvider already created.");
    return;
  }
  pluginProvider_ = std::make_unique<CExternalPluginAPIProvider>();
  // Binds every live object, then roots the provider at the phone: its manager starts the
  // enabled plug-ins.
  CAPIProviderManager::GetInstance().AddProvider(pluginProvider_.get());
}

void CCEF3RenderProcess::DestroyPluginProvider() {
  if (!pluginProvider_) return;
  CAPIProviderManager::GetInstance().RemoveProvider(pluginProvider_.get());
  pluginProvider_.reset();
}

void CCEF3RenderProcess::DestroyPhone() {
  // The plug-in manager reads and calls the phone through bindings the phone owns: it stops
  // its plug-ins before they could reach a phone that is gone.
  DestroyPluginProvider();
  CAPIProviderManager::GetInstance().DestroyRootObject();
}
