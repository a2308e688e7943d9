// IContainerWindow: the main window as the phone's commands reach it through the phone
// application object. Sizes are content sizes in pixels. Main thread only.
#pragma once

#include <string>

class IContainerWindow {
 public:
  virtual ~IContainerWindow() = default;
  // False for a negative size; each dimension is raised to the minimum.
  virtual bool SetWindowSize(int width, int height) = 0;
  virtual bool SetWindowMinSize(int width, int height) = 0;
  // A width of -1 stands for the monitor's size (the height is then ignored).
  virtual bool SetWindowMaxSize(int width, int height) = 0;
  virtual bool SetWindowCaption(const std::u16string& caption) = 0;
  // Hides the window with hide-to-tray on, else iconifies it.
  virtual bool Minimize() = 0;
  virtual bool Maximize() = 0;
  virtual bool Restore() = 0;
  virtual bool Show() = 0;
  virtual bool Hide() = 0;
  // Marks the window urgent for a while.
  virtual bool RequestAttention() = 0;
  virtual bool SetAlwaysOnTop(bool onTop) = 0;
};
