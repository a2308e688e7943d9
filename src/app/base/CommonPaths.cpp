// Common paths over the XDG base directories and /proc/self/exe.
#include "app/base/CommonPaths.h"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <mutex>

#include "app/framework/AppLog.h"
#include "app/framework/PersistentParser.h"
#include "platform/xdg/XdgPaths.h"

namespace {
constexpr const char* kSource = "CommonPaths";

std::string HomeUtf8() { return U16ToUTF8(GetHomeFolder()); }

std::mutex gApplicationFolderLock;
std::u16string& ApplicationFolderSetting() {
  static std::u16string* const folder = new std::u16string;  // outlives every thread that asks
  return *folder;
}

// Creates path and its missing parents as 0700 (XDG Base Directory Specification: folders it
// creates are private), then makes the folder itself private if it was not: the data folder
// holds the options file, certificates and logs of this user.
bool CreatePrivateFolder(const std::string& path) {
  std::error_code ec;
  std::filesystem::path p(path);
  std::filesystem::path built;
  for (const auto& part : p) {
    built /= part;
    if (built == built.root_path() || built.empty()) continue;
    if (::mkdir(built.c_str(), 0700) != 0 && errno != EEXIST) return false;
  }
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
  if (st.st_uid == ::geteuid() && (st.st_mode & 077) != 0) ::chmod(path.c_str(), st.st_mode & 0700);
  return true;
}

bool IsFile(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}
}  // namespace

std::u16string JoinPath(const std::u16string& base, const std::u16string& component) {
  return AppendPathComponent(TrimTrailingSeparators(base, u'/'), component, u'/');
}

std::u16string CutLastPathComponent(const std::u16string& path) {
  std::u16string trimmed = TrimTrailingSeparators(path, u'/');
  size_t slash = trimmed.find_last_of(u'/');
  if (slash == std::u16string::npos || slash == 0) return {};
  return trimmed.substr(0, slash);
}

std::u16string GetTemporaryFolder() {
  std::string text;
  bool set = false;
  for (const char* name : {"TMPDIR", "TMP", "TEMP"}) {
    text = platform::xdg::GetEnv(name, &set);
    if (set) break;
  }
  if (text.empty()) text = platform::xdg::SystemTemporaryFolder();
  return UTF8ToU16(text);
}

std::u16string GetHomeFolder() {
  bool set = false;
  std::string home = platform::xdg::GetEnv("HOME", &set);
  if (!set) {
    LogApp(kSource, __LINE__, eLogLevelError, u"Can't find user's HOME, using current directory.");
    home = ".";
  }
  if (home.empty() || home.back() != '/') home += '/';
  return UTF8ToU16(home);
}

std::u16string GetKnownHomeFolder() {
  bool set = false;
  const std::string home = platform::xdg::GetEnv("HOME", &set);
  return set ? UTF8ToU16(home) : std::u16string();
}

std::u16string GetUserDataFolder() {
  return TrimTrailingSeparators(UTF8ToU16(platform::xdg::DataHome(HomeUtf8())), u'/');
}

std::u16string GetUserDataPath(const std::u16string& name) {
  std::u16string path = JoinPath(GetUserDataFolder(), name);
  if (!name.empty() && !CreatePrivateFolder(U16ToUTF8CString(path)))
    LogApp(kSource, __LINE__, eLogLevelError, Concat(u"Could not create the data folder ", path));
  return path;
}

std::u16string GetUserCachePath(const std::u16string& name) {
  return JoinPath(UTF8ToU16(platform::xdg::CacheHome(HomeUtf8())), name);
}

std::u16string GetExecutablePath() { return UTF8ToU16(platform::xdg::ExecutablePath()); }
std::u16string GetApplicationFolder() {
  {
    std::lock_guard<std::mutex> lock(gApplicationFolderLock);
    if (!ApplicationFolderSetting().empty()) return ApplicationFolderSetting();
  }
  return CutLastPathComponent(GetExecutablePath());
}

std::u16string GetLauncherPath() { return JoinPath(GetApplicationFolder(), u"Vorlan5"); }

void SetApplicationFolder(const std::u16string& folder) {
  std::lock_guard<std::mutex> lock(gApplicationFolderLock);
  ApplicationFolderSetting() = TrimTrailingSeparators(folder, u'/');
}

std::u16string GetPluginLibraryPath(const std::u16string& fileName) {
  return JoinPath(JoinPath(GetApplicationFolder(), u"Plugins"), fileName);
}

std::u16string GetHelperProgramPath() { return JoinPath(GetApplicationFolder(), u"Vorlan5Helper"); }

std::u16string GetThirdPartyPluginFolder() { return UTF8ToU16(platform::xdg::VendorPluginFolder()); }

bool CreateFolderPath(const std::u16string& path) {
  if (path.empty()) return false;
  std::error_code ec;
  std::filesystem::path p(U16ToUTF8CString(path));
  std::filesystem::create_directories(p, ec);
  if (ec) return false;
  return std::filesystem::is_directory(p, ec);
}

std::u16string GetFrontmostApplicationExecutablePath() { return {}; }
std::u16string GetFrontmostApplicationBundlePath() { return {}; }
std::u16string GetMainBundlePath() { return GetApplicationFolder(); }

std::u16string GetBundleResourcePath(const std::u16string& name, const std::u16string& type,
                                     const std::u16string& subfolder) {
  std::u16string folder = GetApplicationFolder();
  if (folder.empty()) {
    LogApp(kSource, __LINE__, eLogLevelError, u"Application bundle is inaccessible.");
    return {};
  }
  std::u16string file = type.empty() ? name : Concat(name, u".", type);
  for (const std::u16string& root : {folder, UTF8ToU16(platform::xdg::InstalledShareFolder())}) {
    std::u16string base = subfolder.empty() ? root : JoinPath(root, subfolder);
    std::u16string candidate = JoinPath(base, file);
    if (IsFile(U16ToUTF8CString(candidate))) return candidate;
  }
  return {};
}
