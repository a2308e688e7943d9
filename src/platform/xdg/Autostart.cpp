// Autostart entries as the XDG Autostart and Desktop Entry specifications describe them.
#include "platform/xdg/Autostart.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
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

// Each missing folder of path made the user's alone (0700) whatever the umask: what runs at
// the user's login must be changeable by no one else. Folders already there are left as the
// user keeps them.
bool MakeOwnFolders(const std::filesystem::path& path) {
  std::filesystem::path made;
  for (const std::filesystem::path& part : path) {
    made /= part;
    if (::mkdir(made.c_str(), S_IRWXU) == 0) {
      if (::chmod(made.c_str(), S_IRWXU) != 0) return false;
    } else if (errno != EEXIST) {
      return false;
    }
  }
  struct stat status {};
  return ::stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

// A folder of the user's own that others may write (an older start made the autostart folder,
// and the config folder above it, under the umask, 0777 under umask 000) is made writable by
// the user alone: anyone who may write either may replace what runs at the user's login. Its
// other bits stay as they were. Opened without following a link and changed through that
// descriptor, so a link in its place (or put there meanwhile) is never followed; what is in the
// folder, other programs' entries among them, is not touched.
void NarrowOwnFolder(const std::filesystem::path& folder) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return;
  struct stat status {};
  if (::fstat(fd, &status) == 0 && S_ISDIR(status.st_mode) && status.st_uid == ::geteuid() &&
      (status.st_mode & (S_IWGRP | S_IWOTH)) != 0)
    (void)::fchmod(fd, status.st_mode & 07777 & ~static_cast<mode_t>(S_IWGRP | S_IWOTH));
  ::close(fd);
}

// The autostart folder and the config folder it lies in, both folders the program makes.
void NarrowAutostartFolders(const std::filesystem::path& folder) {
  NarrowOwnFolder(folder.parent_path());
  NarrowOwnFolder(folder);
}

// A new file of text, the user's alone (0600) whatever the umask, as an entry the session
// runs must be.
bool WriteOwnFile(const std::filesystem::path& path, const std::string& text) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, S_IRUSR | S_IWUSR);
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

std::string AutostartFolder() { return ConfigHome(HomeWithSlash()) + "/autostart"; }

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
                       const std::string& option) {
  if (fileName.empty() || fileName.find('/') != std::string::npos || executable.empty()) return false;
  // The option is written as it stands, so it may hold nothing the Exec key would read apart.
  if (option.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789-") != std::string::npos)
    return false;
  std::error_code ec;
  std::filesystem::path folder = AutostartFolder();
  if (!MakeOwnFolders(folder)) return false;
  NarrowAutostartFolders(folder);
  std::ostringstream entry;
  entry << "[Desktop Entry]\nType=Application\nName=" << displayName << "\nExec=" << QuoteExecProgram(executable)
        << (option.empty() ? "" : " " + option) << "\nX-GNOME-Autostart-enabled=true\n";
  // Written beside the entry and renamed over it, so a session starting meanwhile never
  // reads half an entry.
  std::filesystem::path target = folder / fileName;
  std::filesystem::path temporary = folder / ("." + fileName + ".tmp");
  if (!WriteOwnFile(temporary, entry.str())) {
    std::filesystem::remove(temporary, ec);
    return false;
  }
  std::filesystem::rename(temporary, target, ec);
  if (ec) {
    std::filesystem::remove(temporary, ec);
    return false;
  }
  return true;
}

int RemoveAutostartEntries(const std::string& executable) {
  std::error_code ec;
  int removed = 0;
  NarrowAutostartFolders(AutostartFolder());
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
