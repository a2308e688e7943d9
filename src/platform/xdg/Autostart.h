// The desktop session's autostart entries (XDG Autostart Specification): one desktop entry in
// $XDG_CONFIG_HOME/autostart starts the program with the session. Any thread; no state.
#pragma once

#include <string>

namespace platform::xdg {

// The folder of the user's autostart entries.
std::string AutostartFolder();
// Why the entry cannot be written now, empty when it can: the config folder and the autostart
// folder in it, those that are there, must be folders of the user's own (no link) that no one
// else may write. Those missing are made the user's alone (0700); none is ever changed.
std::string AutostartRefusal();
// Writes (or rewrites) the entry `fileName` that runs executable, with option (letters,
// digits and '-' only) when one is given; false, with why in refusal, when it cannot (the
// folders as AutostartRefusal wants them, checked through the descriptors written into).
bool AddAutostartEntry(const std::string& fileName, const std::string& displayName, const std::string& executable,
                       const std::string& option = "", std::string* refusal = nullptr);
// Removes every entry whose program is executable; entries of other programs stay. Answers
// the number removed.
int RemoveAutostartEntries(const std::string& executable);
// The program of an entry's Exec line: its first word, desktop-entry quoting undone.
std::string ExecProgram(const std::string& execValue);
// The Exec value that runs executable with no arguments, quoted as desktop entries need.
std::string QuoteExecProgram(const std::string& executable);

}  // namespace platform::xdg
