// CGenericPhone: a minimal phone that drives the engine through the glue alone (no API
// objects, browser or RPC server). On construction it starts the engine, registers one SIP
// account and publishes presence for it; afterwards it answers that account's registration
// and presence-subscription events. A harness for the engine and the glue: it stays abstract,
// and a test program derives from it, supplies the host operations and calls PollEvents from
// its own loop. Application thread only.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "app/glue/HandlerInterfaces.h"
#include "app/glue/LibraryWrapper.h"
#include "app/glue/ShellInterfaces.h"

struct GenericPhoneAccount {
  std::string user;
  std::string password;
  std::string server;  // host or host:port of the registrar
};

class CGenericPhone : public XWrapperImp::IPhoneHandler,
                      public XWrapperImp::ICallHandler,
                      public XWrapperImp::IUserHandler,
                      public XWrapperImp::IPeerHandler,
                      public IContainerApplicationEvent,
                      public IApplication {
 public:
  static constexpr uint16_t kSipPort = 5061;
  static constexpr int kIaxPort = 1978;

  explicit CGenericPhone(const GenericPhoneAccount& account);
  ~CGenericPhone() override;

  // Delivers the engine's queued events on the calling thread.
  void PollEvents();
  XWrapperImp::IUserControl* UserControl() const { return user_; }

  // IUserHandler
  void OnRegistered(const char* uri, int32_t, int32_t) override;
  void OnIncomingCall(XWrapperImp::ICallControl* call, const char*, const char*, const char*, const char*,
                      int32_t) override;
  void OnSubscriptionRequest(XWrapperImp::ISubsControl* subscription, const char*, const char*, const char*) override;
  // IContainerApplicationEvent: the harness has no shell, so its events change nothing.
  void OnApplicationStarted() override {}
  void OnProcessMessage(const std::u16string&, const std::vector<CVariant>&) override {}
  void OnMenuClick(int, bool) override {}
  void OnTrayBalloonClick(int, int) override {}
  void OnFileDialogResult(const std::u16string&) override {}
  void OnAudioDeviceDetected(bool, const std::u16string&) override {}
  void OnCommandLine(const std::vector<CVariant>&) override {}
  void OnPowerSuspend() override {}
  void OnPowerResume() override {}
  void OnAutoAway(bool) override {}
  // IApplication: no browser.
  bool CreateBrowser(void*) override { return false; }
  bool CloseBrowser() override { return true; }
  void SetEventSink(IContainerApplicationEvent*) override {}
  bool HasBrowser() override { return false; }
  bool HasScriptProvider() override { return false; }
  void SetBrowserFocus(bool) override {}
  void NotifyMoveOrResizeStarted() override {}
  bool LoadURL(const std::u16string&, const std::u16string&) override { return false; }
  bool ShowDevTools() override { return false; }
  bool RunMessageLoop() override { return false; }
  bool DoMessageLoopWork() override { return false; }
  bool QuitMessageLoop() override { return false; }
  void Shutdown() override {}
  size_t ReadSkinFile(const std::u16string&, std::vector<uint8_t>& out) override {
    out.clear();
    return 0;
  }

 private:
  XWrapperImp::IUserControl* user_ = nullptr;  // the test account, null when its creation failed
  // Accepted presence subscriptions: owned, since releasing one ends the subscription.
  std::vector<XWrapperImp::ISubsControl*> subscriptions_;
  AppLogger logger_;
  CLibraryWrapper wrapper_;
};
