// What both programs (the headless Vorlan5 and the window program) do first in main: the
// process settings and the phone's factory, then the command line as the phone takes it.
// Main thread, before any other thread is made.
#pragma once

#include <vector>

#include "app/framework/Variant.h"

// SIGPIPE ignored, the phone factory installed, the password key and the transcription
// service's address taken from the environment; the arguments as variants.
std::vector<CVariant> PrepareProgram(int argc, char** argv);
