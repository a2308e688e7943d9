// CVorlanApp: the process's one container application. The window, tray, menu and
// notification operations come with the window; in the headless mode a command line handed
// over by a second start reaches no phone.
#pragma once

#include <string>

#include "app/shell/ContainerApplicationCommon.h"

class CVorlanApp : public CContainerApplicationCommon {
 public:
  bool ReceiveCommandLine(const std::u16string& text) override;
};
