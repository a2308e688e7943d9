// The program as the desktop's handler of sip, sips, tel and callto links: a desktop entry of
// ours in $XDG_DATA_HOME/applications whose Exec line hands the link over as "--dial" (a
// running instance gets it through the single-instance hand-over), made the default for the
// four schemes with xdg-mime. Main thread; no state.
#pragma once

#include <string>
#include <vector>

namespace platform::xdg {

// The desktop entry's file name.
extern const char* const kUrlHandlerEntry;
// "x-scheme-handler/sip" and the other three.
const std::vector<std::string>& UrlHandlerMimeTypes();

// The folder of the user's desktop entries.
std::string ApplicationsFolder();
// The user's list of default applications.
std::string MimeAppsListFile();

// Writes the entry for executable and makes it the default handler; false when the entry
// cannot be written or xdg-mime fails.
bool RegisterUrlSchemeHandler(const std::string& executable);
// Removes the entry and our defaults (other programs' defaults stay); false when a file
// cannot be changed.
bool UnregisterUrlSchemeHandler();

}  // namespace platform::xdg
