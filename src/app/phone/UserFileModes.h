// The modes of the files of the data folder that an older version left readable by others:
// Config.xml and Config.bak (which hold the access tokens in clear) and the debug logs of
// earlier starts. The phone narrows them to the user's alone once a process, at its start;
// the stores, the current log and every save already make their files so. Application thread.
#pragma once

#include "app/phone/ApplicationPaths.h"

// Takes group and others' bits off each such file, with an info line for each; the number
// narrowed. Links and anything but a regular file are left alone.
int NarrowUserFiles(const ApplicationPaths& paths);
