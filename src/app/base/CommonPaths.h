// Where things are: the temporary, home, data and cache folders, the executable and its
// folder, plug-in and resource paths; and creating a folder chain. Free functions; each call
// reads the environment afresh. The one setting, the application folder, is made once at
// start. Any thread.
#pragma once

#include <string>

std::u16string GetTemporaryFolder();
// Always ends with "/"; "./" (and one error line) when HOME is not set.
std::u16string GetHomeFolder();
// HOME as it is set; empty when it is empty or not set, where GetHomeFolder falls back to "/"
// or the working folder.
std::u16string GetKnownHomeFolder();
// The per-user data root ($XDG_DATA_HOME or ~/.local/share), without a trailing "/".
std::u16string GetUserDataFolder();
// The data root joined with name. A non-empty name's folder is created private to the user
// (0700), with any missing parent, and an existing one is made private.
std::u16string GetUserDataPath(const std::u16string& name);
std::u16string GetUserCachePath(const std::u16string& name);
std::u16string GetExecutablePath();
// The program a user, a desktop entry or a link starts ("Vorlan5" in the application folder):
// it serves the headless mode itself and hands the window mode to the window program beside
// it, so the autostart entry and the link handler name it whichever process writes them (the
// window program, or WebKit's web process where the phone lives).
std::u16string GetLauncherPath();
// The executable's folder, or the folder SetApplicationFolder named.
std::u16string GetApplicationFolder();
// For a process whose executable is another program's (WebKit's web process, where the phone
// lives): names the main program's folder, where the plug-ins, the helper and the resources
// are. An empty folder goes back to the executable's own.
void SetApplicationFolder(const std::u16string& folder);
std::u16string GetPluginLibraryPath(const std::u16string& fileName);
// The helper program beside the executable ("Vorlan5Helper"): it hosts the plug-in processes.
std::u16string GetHelperProgramPath();
std::u16string GetThirdPartyPluginFolder();
// False for an empty path or when the file system refuses; an existing folder is success.
bool CreateFolderPath(const std::u16string& path);
// No frontmost-application notion on this desktop: both are empty.
std::u16string GetFrontmostApplicationExecutablePath();
std::u16string GetFrontmostApplicationBundlePath();
// The folder the program runs from; empty when the executable cannot be found.
std::u16string GetMainBundlePath();
// A resource beside the executable, else in the installed share folder: subfolder/name,
// with "." and type appended when type is not empty. Empty when there is none.
std::u16string GetBundleResourcePath(const std::u16string& name, const std::u16string& type,
                                     const std::u16string& subfolder);

// base joined with component by "/" (trailing "/" of base stripped first).
std::u16string JoinPath(const std::u16string& base, const std::u16string& component);
// Everything before the last "/" that is not the first character; empty when none.
std::u16string CutLastPathComponent(const std::u16string& path);
