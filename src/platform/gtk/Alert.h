// The modal alert of the window shell: a GTK message dialog with the message and one OK
// button, run until the user dismisses it. Main thread, with the display open.
#pragma once

#include <string>

namespace gtk_shell {

// Blocks until the dialog is dismissed; the message is UTF-8.
void RunAlert(const std::string& message);

}  // namespace gtk_shell
