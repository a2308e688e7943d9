// IContainerApplication: what the phone side asks of the process's container application.
// Declared with the settings the container keeps and the hand-over of a command line; the
// shell issue adds the window, tray, menu and notification operations. Main thread only.
#pragma once

#include <cstdint>
#include <string>

class IContainerApplication {
 public:
  virtual ~IContainerApplication() = default;
  // With minimise on close, closing the main window minimises it; with hide to tray as well,
  // it hides it.
  virtual bool IsMinimizeOnClose() const = 0;
  virtual void SetMinimizeOnClose(bool on) = 0;
  virtual bool IsHideToTray() const = 0;
  virtual void SetHideToTray(bool on) = 0;
  // Seconds without input after which the user counts as away.
  virtual int32_t GetAutoAwayTime() const = 0;
  virtual void SetAutoAwayTime(int32_t seconds) = 0;
  // A command line a second start handed over: its arguments joined by line feeds.
  virtual bool ReceiveCommandLine(const std::u16string& text) = 0;
};
