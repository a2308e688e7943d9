// The window mode's program: the headless program links none of the window's libraries
// (GTK, WebKitGTK, the tray and the notifications, more than half of what the window loads),
// so a start that asks for the window becomes the window program beside it, same process,
// same arguments and environment. Main thread, before anything else runs.
#pragma once

#include <string>

// "Vorlan5-window" in the folder of the running executable; empty when that is unknown.
std::string WindowProgramPath();
// Replaces this process with the window program. Returns only when it could not: the cause
// written to standard error, status 1.
int ExecWindowProgram(char** argv);
