// Opening the display for the window shell. Main thread.
#pragma once

namespace gtk_shell {

// Initialises GTK on $DISPLAY once; false (every time) when no display opens.
bool InitDisplay();

// Runs pending main-loop work without blocking; true when something ran.
bool RunPendingEvents();

}  // namespace gtk_shell
