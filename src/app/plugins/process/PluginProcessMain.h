// The plug-in process's entry: reads "plugin-port", "plugin-id" and "debug-plugin", connects
// back to the host and serves it. Its result is the process's exit status: 0 stopped or the
// connection ended, 6 an exception (among them "Cannot connect"), 7 no connection within
// 30 s, 8 no "plugin-port", 9 no "plugin-id". Main thread only.
#pragma once

class CCommandLineParser;

int PluginProcessMain(const CCommandLineParser& options);
