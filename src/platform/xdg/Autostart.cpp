// Autostart entries as the XDG Autostart and Desktop Entry specifications describe them.
#include "platform/xdg/Autostart.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/xdg/XdgPaths.h"

namespace platform::xdg {
namespace {

// The value of the Exec key of the [Desktop Entry] group; empty when there is none.
std::string ReadExecValue(const std::filesystem::path& file) {
  std::ifstream in(file);
  std::string line;
  bool inMainGroup = false;
  while (std::getline(in, line)) {
    if (!line.empty() && line[0] == '[') {
      inMainGroup = line == "[Desktop Entry]";
      continue;
    }
    if (inMainGroup && line.rfind("Exec=", 0) == 0) return line.substr(5);
  }
  return {};
}

// A missing folder made the user's alone (0700) whatever the umask: what runs at the user's
// login must be changeable by no one else. One already there is left as the user keeps it.
bool MakeOwnFolder(const std::filesystem::path& folder) {
  if (::mkdir(folder.c_str(), S_IRWXU) == 0) return ::chmod(folder.c_str(), S_IRWXU) == 0;
  return errno == EEXIST;
}

// Each missing folder above path and path itself, made as MakeOwnFolder makes them.
bool MakeOwnFolders(const std::filesystem::path& path) {
  std::filesystem::path made;
  for (const std::filesystem::path& part : path) {
    made /= part;
    if (!MakeOwnFolder(made)) return false;
  }
  return true;
}

constexpr char kOnlyOwnFolders[] =
    ": the entry is written only into a folder of the user's own that no one else can write";

// Why a folder the entry relies on cannot take it; empty when it can: a link (whoever put it
// there chooses where the entry goes), no folder, another user's, or one that others may write
// (they could replace what runs at the user's login). status: the folder's own, not followed.
std::string FolderRefusal(const char* what, const std::string& folder, const struct stat& status) {
  char mode[8];
  std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(status.st_mode & 07777));
  const std::string named = std::string("the ") + what + " " + folder;
  if (S_ISLNK(status.st_mode)) return named + " is a link" + kOnlyOwnFolders;
  if (!S_ISDIR(status.st_mode)) return named + " is no folder" + kOnlyOwnFolders;
  if (status.st_uid != ::geteuid()) return named + " belongs to another user" + kOnlyOwnFolders;
  if ((status.st_mode & (S_IWGRP | S_IWOTH)) != 0)
    return named + " may be written by others (mode " + mode + ")" + kOnlyOwnFolders;
  return {};
}

// The folder's descriptor, opened without following a link, so that what was checked is what
// is written into; -1 with why when it cannot take the entry.
int OpenOwnFolder(int at, const char* what, const std::string& folder, const char* name, std::string& why) {
  const int fd = ::openat(at, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  struct stat status {};
  if (fd < 0 || ::fstat(fd, &status) != 0) {
    const int error = errno;
    if (fd >= 0) ::close(fd);
    // A link (or what is no folder) refuses the open: told as what it is.
    if (::fstatat(at, name, &status, AT_SYMLINK_NOFOLLOW) == 0 && !FolderRefusal(what, folder, status).empty())
      why = FolderRefusal(what, folder, status);
    else
      why = std::string("the ") + what + " " + folder + " cannot be opened: " + std::strerror(error);
    return -1;
  }
  why = FolderRefusal(what, folder, status);
  if (why.empty()) return fd;
  ::close(fd);
  return -1;
}

// The config folder without the slashes a setting may end it with: a trailing slash would
// make the open follow a link in its place.
std::string ConfigFolder() {
  std::string folder = ConfigHome(HomeWithSlash());
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  return folder;
}

// A new file of text, the user's alone (0600) whatever the umask, as an entry the session
// runs must be.
bool WriteOwnFile(int folder, const std::string& name, const std::string& text) {
  const int fd = ::openat(folder, name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, S_IRUSR | S_IWUSR);
  if (fd < 0) return false;
  bool written = ::fchmod(fd, S_IRUSR | S_IWUSR) == 0;
  for (size_t at = 0; written && at < text.size();) {
    const ssize_t n = ::write(fd, text.data() + at, text.size() - at);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) written = false;
    else at += static_cast<size_t>(n);
  }
  return ::close(fd) == 0 && written;
}

}  // namespace

std::string AutostartFolder() { return ConfigFolder() + "/autostart"; }

std::string AutostartRefusal() {
  const std::string config = ConfigFolder(), folder = AutostartFolder();
  struct stat status {};
  // A folder still to be made is made the user's alone.
  if (::lstat(config.c_str(), &status) != 0) return {};
  if (std::string why = FolderRefusal("config folder", config, status); !why.empty()) return why;
  if (::lstat(folder.c_str(), &status) != 0) return {};
  return FolderRefusal("autostart folder", folder, status);
}

std::string QuoteExecProgram(const std::string& executable) {
  // Desktop Entry Specification, "The Exec key": inside double quotes the characters
  // '"', '`', '$' and '\' take a backslash; '%' is doubled so it is no field code.
  std::string out = "\"";
  for (char c : executable) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') out += '\\';
    if (c == '%') out += '%';
    out += c;
  }
  out += '"';
  // The string escape rules apply to the whole value first: a backslash is written twice.
  std::string escaped;
  for (char c : out) {
    if (c == '\\') escaped += '\\';
    escaped += c;
  }
  return escaped;
}

std::string ExecProgram(const std::string& execValue) {
  // Undo the string-value escapes, then read the first (possibly quoted) word.
  std::string value;
  for (size_t i = 0; i < execValue.size(); ++i) {
    if (execValue[i] == '\\' && i + 1 < execValue.size()) {
      char n = execValue[++i];
      value += n == 's' ? ' ' : n == 'n' ? '\n' : n == 't' ? '\t' : n == 'r' ? '\r' : n;
    } else {
      value += execValue[i];
    }
  }
  size_t i = value.find_first_not_of(' ');
  if (i == std::string::npos) return {};
  std::string word;
  if (value[i] == '"') {
    for (++i; i < value.size() && value[i] != '"'; ++i) {
      if (value[i] == '\\' && i + 1 < value.size()) ++i;
      word += value[i];
    }
  } else {
    for (; i < value.size() && value[i] != ' '; ++i) word += value[i];
  }
  std::string unescaped;
  for (size_t k = 0; k < word.size(); ++k) {
    if (word[k] == '%' && k + 1 < word.size() && word[k + 1] == '%') ++k;
    unescaped += word[k];
  }
  return unescaped;
}

bool AddAutostartEntry(const std::string& fileName, const std::string& displayName, const std::string& executable,
                       const std::string& option, std::string* refusal) {
  std::string why;
  const bool written = [&] {
    if (fileName.empty() || fileName.find('/') != std::string::npos || fileName[0] == '.' || executable.empty()) {
      why = "no file name or no program to start";
      return false;
    }
    // The option is written as it stands, so it may hold nothing the Exec key would read apart.
    if (option.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789-") !=
        std::string::npos) {
      why = "the option holds more than letters, digits and '-'";
      return false;
    }
    const std::string config = ConfigFolder();
    if (!MakeOwnFolders(config)) {
      why = "the config folder " + config + " cannot be made: " + std::strerror(errno);
      return false;
    }
    const int configFd = OpenOwnFolder(AT_FDCWD, "config folder", config, config.c_str(), why);
    if (configFd < 0) return false;
    const std::string folder = config + "/autostart";
    if (::mkdirat(configFd, "autostart", S_IRWXU) == 0) {
      (void)::fchmodat(configFd, "autostart", S_IRWXU, 0);  // the umask may have taken bits
    } else if (errno != EEXIST) {
      why = "the autostart folder " + folder + " cannot be made: " + std::strerror(errno);
      ::close(configFd);
      return false;
    }
    const int fd = OpenOwnFolder(configFd, "autostart folder", folder, "autostart", why);
    ::close(configFd);
    if (fd < 0) return false;
    std::ostringstream entry;
    entry << "[Desktop Entry]\nType=Application\nName=" << displayName << "\nExec=" << QuoteExecProgram(executable)
          << (option.empty() ? "" : " " + option) << "\nX-GNOME-Autostart-enabled=true\n";
    // Written beside the entry and renamed over it, so a session starting meanwhile never
    // reads half an entry.
    const std::string temporary = "." + fileName + ".tmp";
    bool done = WriteOwnFile(fd, temporary, entry.str()) && ::renameat(fd, temporary.c_str(), fd, fileName.c_str()) == 0;
    if (!done) {
      why = "the entry cannot be written into " + folder + ": " + std::strerror(errno);
      ::unlinkat(fd, temporary.c_str(), 0);
    }
    ::close(fd);
    return done;
  }();
  if (refusal) *refusal = written ? std::string() : why;
  return written;
}

int RemoveAutostartEntries(const std::string& executable) {
  std::error_code ec;
  int removed = 0;
  std::filesystem::directory_iterator it(AutostartFolder(), ec), end;
  for (; !ec && it != end; it.increment(ec)) {
    const std::filesystem::path& file = it->path();
    if (file.extension() != ".desktop") continue;
    if (ExecProgram(ReadExecValue(file)) != executable) continue;
    std::error_code removeError;
    if (std::filesystem::remove(file, removeError)) ++removed;
  }
  return removed;
}

}  // namespace platform::xdg
