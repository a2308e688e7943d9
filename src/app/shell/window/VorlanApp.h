// CVorlanApp: the window program's one container application. It owns the browser host, the
// phone application and the main window and carries out the phone's window, tray, notification, dialog and link-handler
// requests; its timer serves later starts and the auto-away state, armed only for when either
// may need it, so that an idle window sleeps; the close button and quit requests go through
// the shutdown hand-shake with the phone. Main thread only.
#pragma once

#include <atomic>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "app/shell/ContainerApplicationCommon.h"
#include "app/shell/ContainerWindow.h"

typedef struct _GtkWidget GtkWidget;

namespace gtk_shell {
class MainWindow;
class NotificationCentre;
class TrayMenu;
}  // namespace gtk_shell

class CVorlanApp : public IContainerWindow, public CContainerApplicationCommon {
 public:
  static constexpr int kDefaultWidth = 410;
  static constexpr int kDefaultHeight = 590;
  // The smallest content size at which the page works, at a text scale of 1: the window
  // declares it, times the text scale, as its minimum until the API sets one.
  static constexpr int kPageMinWidth = 560;
  static constexpr int kPageMinHeight = 400;
  static constexpr unsigned kAttentionSeconds = 10;

  CVorlanApp();
  // The window, tray and notifications, then the phone application, then the browser host's
  // reference.
  ~CVorlanApp() override;

  // Creates the browser host and the phone application and initialises the host (skin
  // bundle, web context). True when the caller goes on with the window; status 1 (the cause
  // written to standard error) when the host could not be initialised.
  bool InitBrowser(std::vector<CVariant>& arguments, bool gpuProcess, command_line::ExitCode& status);

  // The main window (800 x 600 at x 300, top of the work area) with the browser created in
  // it; false without a display or a browser host.
  bool CreateApplication();
  // The windowed program once the browser host is initialised: the window is created at the
  // first turn of the host's message loop, the timer armed, the loop run until the browser
  // has closed, then the host shut down. 0, or 1 when no window could be made (no display).
  int RunWindowed();
  // Arms the timer on the main loop (its first tick in 0.5 s), and a watch on the
  // single-instance endpoint's listener.
  void StartTimer();
  // One tick: serves the single-instance endpoint, reports an auto-away change, then arms the
  // next tick: in 0.5 s while away or while a later start is being served, else once the
  // time-out could be passed.
  void DoTimer();
  // The delay of the next tick after DoTimer, in milliseconds; 0 when none is armed.
  unsigned GetNextTickMilliseconds() const { return nextTick_; }
  // A new time-out takes effect at the next tick, armed anew.
  void SetAutoAwayTime(int32_t seconds) override;
  // The close button: true when the window may close.
  bool WindowShouldClose();
  // A quit request (SIGINT, SIGTERM, the session): the phone is asked first unless quitting is
  // under way or nobody receives the shell's events; then the message loop ends.
  void Terminate(bool systemShuttingDown);
  // SIGINT or SIGTERM, from any thread: ends the headless loop, or takes the window's quit path
  // on the main loop.
  void RequestStop();
  // Where the timer reads the user's idle seconds (the session's by default).
  void SetIdleSource(std::function<int64_t()> source) { idleSource_ = std::move(source); }
  gtk_shell::MainWindow* GetMainWindow() const { return window_.get(); }
  gtk_shell::TrayMenu* GetTrayMenu() const { return tray_.get(); }

  // IContainerWindow
  bool SetWindowSize(int width, int height) override;
  bool SetWindowMinSize(int width, int height) override;
  bool SetWindowMaxSize(int width, int height) override;
  bool SetWindowCaption(const std::u16string& caption) override;
  bool Minimize() override;
  bool Maximize() override;
  bool Restore() override;
  bool Show() override;
  bool Hide() override;
  bool RequestAttention() override;
  bool SetAlwaysOnTop(bool onTop) override;

  // IContainerApplication
  IContainerWindow* GetContainerWindow() override { return this; }
  bool AttractUser(bool bringToFront, bool requestAttention) override;
  // Shows the open (flags bit 0), save (bit 1) or folder (bit 2) dialog, several files with
  // bit 9; the chosen paths, joined by ";", go to OnFileDialogResult. Flags naming no kind
  // report the empty result at once and answer false.
  bool OpenFileDialog(const std::u16string& title, const std::u16string& filter, const std::u16string& folder,
                      const std::u16string& label, unsigned flags) override;
  // The dialog on screen, or null.
  GtkWidget* GetFileDialog() const { return fileDialog_; }
  // False without showing anything when checkForFocus is set and the window has the focus, or
  // when no notification service took it; clicking it restores the window.
  bool ShowNotification(const std::u16string& title, const std::u16string& message, int64_t popupId,
                        int64_t autoCloseTime, bool nativePopups, bool checkForFocus) override;
  // Closes the notification on screen when it was shown for popupId.
  bool HideNotification(int64_t popupId) override;
  // Makes this program the desktop's handler of sip, sips, tel and callto links, or stops it,
  // on a thread of its own (xdg-mime runs a shell script for each link type, for a few
  // hundred milliseconds): the window goes on drawing meanwhile. Requests run one after
  // another in the order asked; the log says how each ended. True when the request was taken.
  bool RegisterProtocolHandler(bool enable) override;
  // Waits until every link-handler request asked so far has run.
  void AwaitLinkHandler();
  // The tray: false before the window (and with it the tray) exists.
  bool AddMenuItem(unsigned id, const std::u16string& caption, unsigned parentId, bool isCheckButton) override;
  bool AddMenuSeparator() override;
  bool RemoveMenuItem(unsigned id) override;
  bool EnableMenuItem(unsigned id, bool enable) override;
  // A check state is not kept: check entries look like plain ones.
  bool CheckMenuItem(unsigned id, bool check) override;
  // path names a file of the skin bundle; trailing "/" do not count.
  bool LoadMenuItemImage(unsigned id, const std::u16string& path) override;
  bool ClearMenu() override;
  bool LoadTrayIcon(const std::u16string& path) override;
  bool SetTrayTooltip(const std::u16string& text) override;

  int GetWidth() const { return width_; }
  int GetHeight() const { return height_; }

 protected:
  // The single-instance check (not for a browser subprocess's "--type" start), then the host.
  bool StartWindowMode(std::vector<CVariant>& arguments, const CCommandLineParserMain& parser,
                       command_line::ExitCode& status) override;

 private:
  void ApplySizeLimits();
  // The timer's next tick in milliseconds, replacing an armed one.
  void ArmTick(unsigned milliseconds);
  // The bytes of a skin file, trailing "/" of path dropped; empty when there is none.
  std::vector<uint8_t> ReadSkin(const std::u16string& path) const;

  int width_ = kDefaultWidth;  // the stored content size
  int height_ = kDefaultHeight;
  int minWidth_ = kDefaultWidth;
  int minHeight_ = kDefaultHeight;
  bool minAsked_ = false;  // the API set the minimum size
  int maxWidth_ = 0;  // 0 x 0: no maximum
  int maxHeight_ = 0;
  class CCEF3Application* browserHost_ = nullptr;  // one reference, released last
  std::unique_ptr<class CPhoneApplication> phoneApplication_;
  std::unique_ptr<gtk_shell::MainWindow> window_;
  std::unique_ptr<gtk_shell::TrayMenu> tray_;  // made with the window
  std::unique_ptr<gtk_shell::NotificationCentre> notifications_;
  std::function<int64_t()> idleSource_;
  GtkWidget* fileDialog_ = nullptr;  // the last dialog shown while it is open, owned by GTK
  unsigned timerSource_ = 0;         // the main loop's next tick, 0 when not armed
  unsigned nextTick_ = 0;            // its delay in milliseconds
  unsigned listenerWatch_ = 0;       // the watch on the single-instance listener, 0 when none
  int64_t servingUntil_ = 0;         // monotonic microseconds: a later start is served until then
  std::atomic<bool> windowed_{false};  // RunWindowed's loop runs
  std::shared_future<void> linkHandlerJob_;  // the last link-handler request, waited for at the end
};
