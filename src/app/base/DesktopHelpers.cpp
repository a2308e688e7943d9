// Login items, URL opening and the alert on the XDG desktop.
#include "app/base/DesktopHelpers.h"

#include <cstdio>
#include <utility>

#include "app/base/CommonPaths.h"
#include "app/base/Execute.h"
#include "app/framework/AppLog.h"
#include "app/framework/TextConvert.h"
#include "platform/xdg/Autostart.h"
#include "platform/xdg/UrlOpener.h"

namespace {
constexpr char kAutostartFile[] = "vorlan5.desktop";
constexpr char kAutostartName[] = "Vorlan5";
// The desktop starts its autostart entries in a graphical session, where a display is always
// reachable: the session starts the window, as a start with no option does.
constexpr char kAutostartOption[] = "";
}  // namespace

void AddLoginItem() {
  std::string executable = U16ToUTF8(GetLauncherPath());
  if (executable.empty()) return;
  std::string why;
  if (platform::xdg::AddAutostartEntry(kAutostartFile, kAutostartName, executable, kAutostartOption, &why)) {
    LogApp("DesktopHelpers", __LINE__, eLogLevelInfo,
           u"Autostart entry vorlan5.desktop written: the program starts at login (the general option "
           u"\"start_with_os\" switches it off).");
  } else {
    LogApp("DesktopHelpers", __LINE__, eLogLevelError,
           Concat(u"The autostart entry vorlan5.desktop was not written: ", UTF8ToU16(why), u"."));
  }
}

std::u16string LoginItemRefusal() {
  const std::string why = platform::xdg::AutostartRefusal();
  if (why.empty()) return {};
  LogApp("DesktopHelpers", __LINE__, eLogLevelError,
         Concat(u"Start with the session is refused: ", UTF8ToU16(why), u"."));
  return UTF8ToU16(why);
}

void RemoveLoginItem() {
  std::string executable = U16ToUTF8(GetLauncherPath());
  if (executable.empty()) return;
  if (platform::xdg::RemoveAutostartEntries(executable) > 0)
    LogApp("DesktopHelpers", __LINE__, eLogLevelInfo,
           u"Autostart entry removed: the program no longer starts at login.");
}

bool OpenURL(const std::u16string& text) {
  std::string url = platform::xdg::TrimBlanksAndTabs(U16ToUTF8(text));
  if (!platform::xdg::IsAbsoluteUrl(url)) return false;
  // The URL is one argument of the opener: ";", "$(...)" or quotes in it are no commands.
  return qtx::Execute(UTF8ToU16(platform::xdg::UrlOpenerProgram()), {UTF8ToU16(url)}, false, [](int) {});
}

namespace {
std::function<void(const std::u16string&)>& AlertPresenter() {
  static std::function<void(const std::u16string&)> presenter;
  return presenter;
}
}  // namespace

void SetAlertPresenter(std::function<void(const std::u16string& message)> presenter) {
  AlertPresenter() = std::move(presenter);
}

void ShowAlert(const std::u16string& title, const std::u16string& message) {
  if (AlertPresenter()) {
    AlertPresenter()(message);
    return;
  }
  std::string line = U16ToUTF8(message);
  line += '\n';
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}
