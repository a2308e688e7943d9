#include "app/shell/VorlanApp.h"

#include "app/framework/AppLog.h"

bool CVorlanApp::ReceiveCommandLine(const std::u16string& /*text*/) {
  LogApp("VorlanApp", __LINE__, eLogLevelInfo,
         u"A command line handed over by a second start is not acted on: the window is not available in this build.");
  return false;
}
