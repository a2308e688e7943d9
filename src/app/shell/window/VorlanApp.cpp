#include "app/shell/window/VorlanApp.h"

#include <glib-object.h>
#include <glib-unix.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <system_error>

#include "app/base/CommonPaths.h"
#include "app/base/DesktopHelpers.h"
#include "app/browser/CEF3Application.h"
#include "app/framework/AppLog.h"
#include "app/framework/TextConvert.h"
#include "app/framework/Tools.h"
#include "app/shell/PhoneApplication.h"
#include "platform/gtk/Alert.h"
#include "platform/gtk/Display.h"
#include "platform/gtk/FileDialog.h"
#include "platform/gtk/MainWindow.h"
#include "platform/gtk/NotificationCentre.h"
#include "platform/gtk/TrayMenu.h"
#include "platform/session/UserIdle.h"
#include "platform/xdg/UrlSchemeHandler.h"

namespace {
constexpr const char* kSource = "VorlanApp";
constexpr unsigned kTimerMilliseconds = 500;
// How long a later start's connection is served at the short interval after it was accepted
// (its command line comes at once; the acknowledgement follows it).
constexpr int64_t kServingMicroseconds = 10 * 1000 * 1000;
}  // namespace

CVorlanApp::CVorlanApp()
    : notifications_(std::make_unique<gtk_shell::NotificationCentre>()),
      idleSource_([] { return platform::GetUserIdleSeconds(); }) {}

CVorlanApp::~CVorlanApp() {
  AwaitLinkHandler();  // its log lines go through the browser host
  if (window_) SetAlertPresenter(nullptr);
  if (timerSource_) g_source_remove(timerSource_);
  if (listenerWatch_) g_source_remove(listenerWatch_);
  notifications_.reset();
  tray_.reset();
  window_.reset();
  phoneApplication_.reset();
  if (browserHost_) browserHost_->Release();
}

bool CVorlanApp::StartWindowMode(std::vector<CVariant>& arguments, const CCommandLineParserMain& parser,
                                 command_line::ExitCode& status) {
  if (!parser.HasOption("type") && EndsAtSingleInstance(arguments, parser.HasOption("use-vdi"), status)) return false;
  return InitBrowser(arguments, parser.GetOptionValue("type") == u"gpu-process", status);
}

bool CVorlanApp::InitBrowser(std::vector<CVariant>& arguments, bool gpuProcess, command_line::ExitCode& status) {
  // The host and the phone application live as long as this container.
  browserHost_ = CreateCEF3Application();
  SetApplication(browserHost_);
  phoneApplication_ = std::make_unique<CPhoneApplication>(browserHost_, this, arguments);
  SetEventReceivers(phoneApplication_.get(), phoneApplication_.get());
  const CDetailedErrorNoAPI error = browserHost_->Initialize(arguments);
  if (!error.IsError()) return true;
  const std::u16string text = error.text.GetValue();
  LogApp(kSource, __LINE__, eLogLevelWarning, text);
  const int layerCode = error.layerCode.GetValue();
  status = 1;
  if (layerCode == 3) {
    status = 0;
  } else if (!(layerCode == 2 && gpuProcess)) {
    const std::string line = U16ToUTF8(Concat(text, u" (", UTF8ToU16(std::to_string(layerCode)), u") (",
                                              UTF8ToU16(std::to_string(error.systemCode.GetValue())), u")"));
    std::fprintf(stderr, "\n%s\n", line.c_str());
    std::fflush(stderr);
  }
  return false;
}

bool CVorlanApp::CreateApplication() {
  if (window_) return true;
  if (!GetApplication() || !gtk_shell::InitDisplay()) return false;
  window_ = std::make_unique<gtk_shell::MainWindow>("Vorlan5", 800, 600, 300);
  // Below the page's smallest size its header and views were cut with nothing to scroll; a
  // larger text scale draws the same page larger.
  if (!minAsked_) {
    const double scale = gtk_shell::MainWindow::TextScale();
    minWidth_ = static_cast<int>(std::ceil(kPageMinWidth * scale));
    minHeight_ = static_cast<int>(std::ceil(kPageMinHeight * scale));
  }
  ApplySizeLimits();
  // With a display open the alert is a dialog of ours rather than a line nobody reads.
  SetAlertPresenter([](const std::u16string& message) { gtk_shell::RunAlert(U16ToUTF8(message)); });
  window_->SetCloseHandler([this] { return WindowShouldClose(); });
  GetApplication()->CreateBrowser(window_->Content());
  if (!tray_) {
    tray_ = std::make_unique<gtk_shell::TrayMenu>("vorlan5", [this](int32_t id) {
      if (GetApplicationEvent()) GetApplicationEvent()->OnMenuClick(id, false);
    });
  }
  return true;
}

int CVorlanApp::RunWindowed() {
  IApplication* host = GetApplication();
  if (!host) return 1;
  // The links a desktop entry of ours hands over reach ReceiveCommandLine through the
  // single-instance endpoint the timer serves: no handler object to create here.
  struct FirstTurn {
    CVorlanApp* app;
    bool ran = false;
    bool made = false;
  } first{this};
  const guint creation = g_idle_add(
      [](gpointer data) -> gboolean {
        auto* turn = static_cast<FirstTurn*>(data);
        turn->ran = true;
        turn->made = turn->app->CreateApplication();
        // Without a window nobody could ever end the loop.
        if (!turn->made) turn->app->GetApplication()->QuitMessageLoop();
        return G_SOURCE_REMOVE;
      },
      &first);
  StartTimer();
  windowed_ = true;
  host->RunMessageLoop();
  windowed_ = false;
  if (!first.ran) g_source_remove(creation);  // a loop ended before its first turn
  if (timerSource_) g_source_remove(timerSource_);
  timerSource_ = 0;
  if (listenerWatch_) g_source_remove(listenerWatch_);
  listenerWatch_ = 0;
  host->Shutdown();
  if (first.ran && !first.made) {
    LogApp(kSource, __LINE__, eLogLevelError, u"The main window could not be created: no display.");
    std::fprintf(stderr, "\nNo display: the window cannot be shown; start with --start-as-rpc-api-server.\n");
    return 1;
  }
  return 0;
}

void CVorlanApp::RequestStop() {
  StopRPCStandalone();
  if (!windowed_) return;
  g_idle_add(
      [](gpointer self) -> gboolean {
        static_cast<CVorlanApp*>(self)->Terminate(false);
        return G_SOURCE_REMOVE;
      },
      this);
}

void CVorlanApp::StartTimer() {
  if (timerSource_) return;
  ArmTick(kTimerMilliseconds);
  // A later start connects: it is served at once and its connection at the short interval
  // for a while, instead of the endpoint being polled all day.
  const int listener = GetSingleInstanceHandle();
  if (listener >= 0 && !listenerWatch_) {
    listenerWatch_ = g_unix_fd_add(
        listener, G_IO_IN,
        [](int, GIOCondition, gpointer data) -> gboolean {
          auto* self = static_cast<CVorlanApp*>(data);
          self->PollSingleInstance();
          self->servingUntil_ = g_get_monotonic_time() + kServingMicroseconds;
          if (self->nextTick_ > kTimerMilliseconds) self->ArmTick(kTimerMilliseconds);
          return G_SOURCE_CONTINUE;
        },
        this);
  }
}

void CVorlanApp::ArmTick(unsigned milliseconds) {
  if (timerSource_) g_source_remove(timerSource_);
  nextTick_ = milliseconds;
  timerSource_ = g_timeout_add(
      milliseconds,
      [](gpointer data) -> gboolean {
        auto* self = static_cast<CVorlanApp*>(data);
        self->timerSource_ = 0;  // this source ends with the tick; DoTimer arms the next one
        self->DoTimer();
        return G_SOURCE_REMOVE;
      },
      this);
}

void CVorlanApp::DoTimer() {
  PollSingleInstance();
  const int64_t idle = idleSource_ ? idleSource_() : platform::kIdleUnknown;
  // Without an idle source (no display) nobody can tell whether the user is there.
  if (idle != platform::kIdleUnknown && GetAutoAwayState().Update(idle) && GetApplicationEvent()) {
    GetApplicationEvent()->OnAutoAway(GetAutoAwayState().IsAway());
  }
  const int64_t seconds = GetAutoAwayState().SecondsToNextCheck(idle);
  unsigned delay = seconds == 0 ? kTimerMilliseconds : static_cast<unsigned>(std::min<int64_t>(seconds, 3600) * 1000);
  if (g_get_monotonic_time() < servingUntil_) delay = std::min(delay, kTimerMilliseconds);
  ArmTick(delay);
}

void CVorlanApp::SetAutoAwayTime(int32_t seconds) {
  CContainerApplicationCommon::SetAutoAwayTime(seconds);
  if (timerSource_) ArmTick(kTimerMilliseconds);
}

bool CVorlanApp::WindowShouldClose() {
  if (!IsQuitting()) {
    if (IsMinimizeOnClose()) {
      Minimize();
      return false;
    }
    // The window stays until the phone has shut down and sent "shutdown".
    if (GetApplicationEvent() && GetApplicationEvent()->OnCloseWindow()) return false;
  }
  if (!IsQuitting() && GetApplication()) GetApplication()->QuitMessageLoop();
  return true;
}

void CVorlanApp::Terminate(bool systemShuttingDown) {
  if (!IsQuitting() && GetApplicationEvent() && GetApplicationEvent()->OnShutdown(systemShuttingDown)) return;
  if (GetApplication()) GetApplication()->QuitMessageLoop();
}

bool CVorlanApp::SetWindowSize(int width, int height) {
  if (width < 0 || height < 0) return false;
  width_ = std::max(width, minWidth_);
  height_ = std::max(height, minHeight_);
  if (window_) window_->Resize(width_, height_);
  return true;
}

bool CVorlanApp::SetWindowMinSize(int width, int height) {
  minAsked_ = true;
  minWidth_ = width;
  minHeight_ = height;
  ApplySizeLimits();
  return true;
}

bool CVorlanApp::SetWindowMaxSize(int width, int height) {
  if (width == -1) {
    // The monitor's size; the given height does not count.
    width = 0;
    height = 0;
    if (window_) window_->MonitorSize(width, height);
  }
  maxWidth_ = width;
  maxHeight_ = height;
  ApplySizeLimits();
  return true;
}

void CVorlanApp::ApplySizeLimits() {
  if (window_) window_->SetSizeLimits(minWidth_, minHeight_, maxWidth_, maxHeight_);
}

bool CVorlanApp::SetWindowCaption(const std::u16string& caption) {
  if (window_) window_->SetTitle(U16ToUTF8(caption));
  return true;
}

bool CVorlanApp::Minimize() {
  if (IsHideToTray()) return Hide();
  if (window_) window_->Iconify();
  return true;
}

// Nothing to do on this platform: the phone's own layout decides the size.
bool CVorlanApp::Maximize() { return true; }

bool CVorlanApp::Restore() {
  if (!window_) return true;
  window_->Deiconify();
  window_->Present();
  return true;
}

bool CVorlanApp::Show() {
  if (window_) window_->Present();
  return true;
}

bool CVorlanApp::Hide() {
  if (window_) window_->Hide();
  return true;
}

bool CVorlanApp::RequestAttention() {
  if (window_) window_->RequestAttention(kAttentionSeconds);
  return true;
}

bool CVorlanApp::SetAlwaysOnTop(bool onTop) {
  if (!window_) return true;
  if (onTop) window_->Present();
  window_->SetKeepAbove(onTop);
  return true;
}

bool CVorlanApp::AttractUser(bool bringToFront, bool requestAttention) {
  if (bringToFront) Show();
  if (requestAttention) RequestAttention();
  return true;
}

bool CVorlanApp::RegisterProtocolHandler(bool enable) {
  const std::string launcher = U16ToUTF8(GetLauncherPath());
  std::shared_future<void> before = linkHandlerJob_;
  auto job = [enable, launcher, before] {
    if (before.valid()) before.wait();
    const bool done = enable ? platform::xdg::RegisterUrlSchemeHandler(launcher)
                             : platform::xdg::UnregisterUrlSchemeHandler();
    if (!done) {
      LogApp(kSource, __LINE__, eLogLevelError,
             enable ? u"Failed to register the handler of sip, sips, tel and callto links."
                    : u"Failed to unregister the handler of sip, sips, tel and callto links.");
    } else {
      LogApp(kSource, __LINE__, eLogLevelInfo,
             enable ? u"The program is the handler of sip, sips, tel and callto links (the general option "
                      u"\"catch_protocol_requests\" switches it off)."
                    : u"The program is no longer the handler of sip, sips, tel and callto links.");
    }
  };
  try {
    linkHandlerJob_ = std::async(std::launch::async, job).share();
  } catch (const std::system_error&) {
    job();  // no thread to be had: done here, as before
  }
  return true;
}

void CVorlanApp::AwaitLinkHandler() {
  if (linkHandlerJob_.valid()) linkHandlerJob_.wait();
}

bool CVorlanApp::AddMenuItem(unsigned id, const std::u16string& caption, unsigned parentId, bool isCheckButton) {
  return tray_ &&
         tray_->AddItem(static_cast<int32_t>(id), U16ToUTF8(caption), static_cast<int32_t>(parentId), isCheckButton);
}
bool CVorlanApp::AddMenuSeparator() { return tray_ && tray_->AddSeparator(); }
bool CVorlanApp::RemoveMenuItem(unsigned id) { return tray_ && tray_->RemoveItem(static_cast<int32_t>(id)); }
bool CVorlanApp::EnableMenuItem(unsigned id, bool enable) {
  return tray_ && tray_->EnableItem(static_cast<int32_t>(id), enable);
}
bool CVorlanApp::CheckMenuItem(unsigned id, bool check) {
  return tray_ && tray_->CheckItem(static_cast<int32_t>(id), check);
}
bool CVorlanApp::ClearMenu() { return false; }

std::vector<uint8_t> CVorlanApp::ReadSkin(const std::u16string& path) const {
  std::vector<uint8_t> bytes;
  std::u16string name = path;
  while (!name.empty() && name.back() == u'/') name.pop_back();
  if (GetApplication()) GetApplication()->ReadSkinFile(name, bytes);
  return bytes;
}

bool CVorlanApp::LoadMenuItemImage(unsigned id, const std::u16string& path) {
  if (!tray_ || !tray_->Item(static_cast<int32_t>(id))) return false;
  return tray_->SetItemImage(static_cast<int32_t>(id), ReadSkin(path));
}

bool CVorlanApp::LoadTrayIcon(const std::u16string& path) { return tray_ && tray_->SetIcon(ReadSkin(path)); }
bool CVorlanApp::SetTrayTooltip(const std::u16string& text) {
  if (!tray_) return false;
  tray_->SetTooltip(U16ToUTF8(text));
  return true;
}

bool CVorlanApp::ShowNotification(const std::u16string& title, const std::u16string& message, int64_t popupId,
                                  int64_t /*autoCloseTime*/, bool /*nativePopups*/, bool checkForFocus) {
  if (checkForFocus && window_ && window_->IsActive()) return false;
  return notifications_->Show(U16ToUTF8(title), U16ToUTF8(message), popupId, [this] { Restore(); });
}

bool CVorlanApp::HideNotification(int64_t popupId) { return notifications_->Close(popupId); }

bool CVorlanApp::OpenFileDialog(const std::u16string& title, const std::u16string& filter, const std::u16string& folder,
                                const std::u16string& /*label*/, unsigned flags) {
  gtk_shell::FileDialogRequest request;
  if (flags & 1) {
    request.kind = gtk_shell::eFileDialogKind_tag::kOpen;
    request.multiple = (flags & 512) != 0;
  } else if (flags & 2) {
    request.kind = gtk_shell::eFileDialogKind_tag::kSave;
  } else if (flags & 4) {
    request.kind = gtk_shell::eFileDialogKind_tag::kFolder;
  } else {
    if (GetApplicationEvent()) GetApplicationEvent()->OnFileDialogResult(u"");
    return false;
  }
  request.title = U16ToUTF8(title);
  request.types = gtk_shell::FileTypesOfFilter(U16ToUTF8(filter));
  request.folder = U16ToUTF8(folder);
  if (fileDialog_) g_object_remove_weak_pointer(G_OBJECT(fileDialog_), reinterpret_cast<gpointer*>(&fileDialog_));
  fileDialog_ = gtk_shell::ShowFileDialog(window_ ? window_->Window() : nullptr, request,
                                          [this](const std::vector<std::string>& paths) {
                                            std::u16string result;
                                            for (size_t i = 0; i < paths.size(); ++i)
                                              result += (i ? u";" : u"") + UTF8ToU16(paths[i]);
                                            if (GetApplicationEvent())
                                              GetApplicationEvent()->OnFileDialogResult(result);
                                          });
  // Cleared by GTK when the dialog goes, answered or not.
  g_object_add_weak_pointer(G_OBJECT(fileDialog_), reinterpret_cast<gpointer*>(&fileDialog_));
  return true;
}
