// The desktop's settings manager for a test's display, as a desktop runs one (an XSETTINGS
// manager: the owner of the _XSETTINGS_S0 selection, its settings in the _XSETTINGS_SETTINGS
// property of its window), holding integer settings ("Net/CursorBlink" and the like) that a
// test sets and changes while GTK runs on the display. Its own connection to the display;
// test thread only.
#pragma once

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <cstdint>
#include <map>
#include <string>

namespace platform_test {

class XSettingsManager {
 public:
  // On the display DISPLAY names; ok() is false when it could not be opened.
  XSettingsManager() {
    display_ = XOpenDisplay(nullptr);
    if (!display_) return;
    const ::Window root = DefaultRootWindow(display_);
    window_ = XCreateSimpleWindow(display_, root, 0, 0, 1, 1, 0, 0, 0);
    selection_ = XInternAtom(display_, "_XSETTINGS_S0", False);
    property_ = XInternAtom(display_, "_XSETTINGS_SETTINGS", False);
  }
  ~XSettingsManager() {
    if (display_) XCloseDisplay(display_);  // the selection and the window go with the connection
  }
  XSettingsManager(const XSettingsManager&) = delete;
  XSettingsManager& operator=(const XSettingsManager&) = delete;

  bool ok() const { return display_ != nullptr; }

  // The settings as they are now, each changed one under a new serial; the first call takes
  // the selection and tells the clients there is a manager.
  void Set(const std::map<std::string, int>& values) {
    if (!display_) return;
    ++serial_;
    for (const auto& [name, value] : values) {
      auto& held = settings_[name];
      if (held.changed == 0 || held.value != value) held = {value, serial_};
    }
    const std::string data = Encode();
    XChangeProperty(display_, window_, property_, property_, 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(data.data()), static_cast<int>(data.size()));
    if (!announced_) {
      announced_ = true;
      const ::Window root = DefaultRootWindow(display_);
      XSetSelectionOwner(display_, selection_, window_, CurrentTime);
      XEvent event{};
      event.xclient.type = ClientMessage;
      event.xclient.window = root;
      event.xclient.message_type = XInternAtom(display_, "MANAGER", False);
      event.xclient.format = 32;
      event.xclient.data.l[0] = CurrentTime;
      event.xclient.data.l[1] = static_cast<long>(selection_);
      event.xclient.data.l[2] = static_cast<long>(window_);
      XSendEvent(display_, root, False, StructureNotifyMask, &event);
    }
    XFlush(display_);
  }

 private:
  struct Setting {
    int value = 0;
    uint32_t changed = 0;  // the serial it last changed under
  };

  // The property's form: byte order, serial, count, then each setting (type 0, an integer:
  // its name padded to four bytes, the serial of its last change, its value).
  std::string Encode() const {
    std::string out;
    const auto card32 = [&](uint32_t v) { out.append(reinterpret_cast<const char*>(&v), 4); };
    const uint32_t one = 1;
    out += *reinterpret_cast<const char*>(&one) == 1 ? '\0' : '\1';  // LSBFirst, MSBFirst
    out.append(3, '\0');
    card32(serial_);
    card32(static_cast<uint32_t>(settings_.size()));
    for (const auto& [name, setting] : settings_) {
      out += '\0';
      out += '\0';
      const uint16_t length = static_cast<uint16_t>(name.size());
      out.append(reinterpret_cast<const char*>(&length), 2);
      out += name;
      out.append((4 - name.size() % 4) % 4, '\0');
      card32(setting.changed);
      card32(static_cast<uint32_t>(setting.value));
    }
    return out;
  }

  Display* display_ = nullptr;
  ::Window window_ = 0;
  Atom selection_ = 0, property_ = 0;
  std::map<std::string, Setting> settings_;
  uint32_t serial_ = 0;
  bool announced_ = false;
};

}  // namespace platform_test
