// Where the recordings of a "recordPath" go, or why that text names no folder they may use.
// No state; any thread.
#pragma once

#include <string>

struct TRecordingFolder {
  std::u16string folder;   // without a trailing "/"; empty when refused
  std::u16string refusal;  // why the text is refused; empty when taken
};

// "" and "/" are the data folder; "~" and "~/..." the home folder, as in a shell; an absolute path as it
// stands; any other the data folder's (the working folder is wherever the program happened to
// be started). Refused, saying why: a ".." component (the engine opens no such file), "~name"
// (another user's home), a control character and "~" while homeFolder is empty (HOME empty or
// not set: no folder is the home). dataFolder and homeFolder may end in "/".
TRecordingFolder ResolveRecordingFolder(const std::u16string& recordPath, const std::u16string& dataFolder,
                                        const std::u16string& homeFolder);
