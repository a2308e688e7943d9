// The desktop session's autostart entries (XDG Autostart Specification): one desktop entry in
// $XDG_CONFIG_HOME/autostart starts the program with the session. Any thread; no state.
#pragma once

#include <string>

namespace platform::xdg {

// The folder of the user's autostart entries.
std::string AutostartFolder();
// Writes (or rewrites) the entry `fileName` that runs executable, with option (letters,
// digits and '-' only) when one is given; false when it cannot. The autostart folder and the
// config folder above it are made writable by the user alone, here and on a removal.
bool AddAutostartEntry(const std::string& fileName, const std::string& displayName, const std::string& executable,
                       const std::string& option = "");
// Removes every entry whose program is executable; entries of other programs stay. Answers
// the number removed.
int RemoveAutostartEntries(const std::string& executable);
// The program of an entry's Exec line: its first word, desktop-entry quoting undone.
std::string ExecProgram(const std::string& execValue);
// The Exec value that runs executable with no arguments, quoted as desktop entries need.
std::string QuoteExecProgram(const std::string& executable);

}  // namespace platform::xdg
