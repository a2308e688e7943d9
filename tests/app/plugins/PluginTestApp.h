// The application thread of the plug-in rows (the framework's scheduler thread of the tests).
#pragma once

#include <atomic>
#include <functional>

#include "app/framework/SchedulerThread.h"
#include "app/plugins/process/TestPluginHost.h"

namespace plugin_test {

using app_test::gApp;
using app_test::OnAppThread;

}  // namespace plugin_test
