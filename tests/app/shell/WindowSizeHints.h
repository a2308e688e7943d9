// The smallest size the main window declares to the window manager, read as a window manager
// reads it. Included last: X11's macros would clash with the names of the other headers.
#pragma once

#include <string>

#include "app/shell/WindowedProgram.h"

// Last: X11's macros would clash with the names above.
#include <X11/Xutil.h>
#include <gdk/gdkx.h>

namespace windowed {

// The main window's WM_NORMAL_HINTS' smallest width and height; false when it declares none.
inline bool DeclaredMinimum(int& width, int& height) {
  const std::string id = WindowedProgram::MainWindowId();
  if (id.empty()) return false;
  XSizeHints hints{};
  long supplied = 0;
  Display* x = gdk_x11_get_default_xdisplay();
  if (!XGetWMNormalHints(x, std::stoul(id), &hints, &supplied) || !(hints.flags & PMinSize)) return false;
  width = hints.min_width;
  height = hints.min_height;
  return true;
}

}  // namespace windowed
