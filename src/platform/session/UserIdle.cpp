// User idle time over libX11 and libXss loaded at run time.
#include "platform/session/UserIdle.h"

#include <X11/Xlib.h>
#include <X11/extensions/scrnsaver.h>
#include <dlfcn.h>

#include <cstdlib>

namespace platform {

namespace {

struct XApi {
  void* x11 = nullptr;
  void* xss = nullptr;
  Display* (*openDisplay)(const char*) = nullptr;
  int (*closeDisplay)(Display*) = nullptr;
  int (*free)(void*) = nullptr;
  Window (*defaultRootWindow)(Display*) = nullptr;
  Bool (*queryExtension)(Display*, int*, int*) = nullptr;
  XScreenSaverInfo* (*allocInfo)() = nullptr;
  Status (*queryInfo)(Display*, Drawable, XScreenSaverInfo*) = nullptr;
  bool ok = false;

  XApi() {
    x11 = dlopen("libX11.so.6", RTLD_NOW | RTLD_LOCAL);
    xss = dlopen("libXss.so.1", RTLD_NOW | RTLD_LOCAL);
    if (!x11 || !xss) return;
    openDisplay = reinterpret_cast<decltype(openDisplay)>(dlsym(x11, "XOpenDisplay"));
    closeDisplay = reinterpret_cast<decltype(closeDisplay)>(dlsym(x11, "XCloseDisplay"));
    free = reinterpret_cast<decltype(free)>(dlsym(x11, "XFree"));
    defaultRootWindow = reinterpret_cast<decltype(defaultRootWindow)>(dlsym(x11, "XDefaultRootWindow"));
    queryExtension = reinterpret_cast<decltype(queryExtension)>(dlsym(xss, "XScreenSaverQueryExtension"));
    allocInfo = reinterpret_cast<decltype(allocInfo)>(dlsym(xss, "XScreenSaverAllocInfo"));
    queryInfo = reinterpret_cast<decltype(queryInfo)>(dlsym(xss, "XScreenSaverQueryInfo"));
    ok = openDisplay && closeDisplay && free && defaultRootWindow && queryExtension && allocInfo && queryInfo;
  }
};

const XApi& Api() {
  static const XApi api;  // libraries stay loaded for the process
  return api;
}

}  // namespace

int64_t GetUserIdleSeconds() {
  const char* display = std::getenv("DISPLAY");
  if (!display || !*display) return kIdleUnknown;
  const XApi& x = Api();
  if (!x.ok) return kIdleUnknown;
  Display* d = x.openDisplay(display);
  if (!d) return kIdleUnknown;
  int64_t result = kIdleUnknown;
  int eventBase = 0;
  int errorBase = 0;
  if (x.queryExtension(d, &eventBase, &errorBase)) {
    XScreenSaverInfo* info = x.allocInfo();
    if (info) {
      if (x.queryInfo(d, x.defaultRootWindow(d), info)) result = static_cast<int64_t>(info->idle / 1000);
      x.free(info);
    }
  }
  x.closeDisplay(d);
  return result;
}

}  // namespace platform
