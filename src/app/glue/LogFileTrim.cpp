// The trim of the debug log's files of earlier starts.
#include "app/glue/LogFileTrim.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstring>

namespace {

struct OwnFile {
  std::string name;
  std::string started;  // "YYYY-MM-DD_HH-NN-SS": sorts as the time it names
  bool old = false;
  uint64_t bytes = 0;
};

bool Matches(const std::string& text, const char* pattern) {
  // '9' stands for a digit, every other character for itself.
  const size_t length = std::strlen(pattern);
  if (text.size() != length) return false;
  for (size_t i = 0; i < length; ++i) {
    const bool digit = std::isdigit(static_cast<unsigned char>(text[i])) != 0;
    if (pattern[i] == '9' ? !digit : text[i] != pattern[i]) return false;
  }
  return true;
}

constexpr char kCurrent[] = "logfile_9999-99-99_99-99-99.txt";
constexpr char kOld[] = "logfile_9999-99-99_99-99-99.old.txt";
constexpr size_t kStampAt = 8;
constexpr size_t kStampLength = 19;

}  // namespace

bool IsOwnLogFileName(const std::string& name) { return Matches(name, kCurrent) || Matches(name, kOld); }

std::vector<std::string> TrimLogFiles(const std::string& folder, const std::string& keep, uint64_t reserve,
                                      uint64_t total) {
  std::vector<std::string> removed;
  // Every look and every removal relative to the folder opened once: a path component
  // replaced meanwhile cannot lead elsewhere.
  const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) return removed;
  const int listed = ::dup(dir);
  DIR* stream = listed >= 0 ? ::fdopendir(listed) : nullptr;
  if (!stream) {
    if (listed >= 0) ::close(listed);
    ::close(dir);
    return removed;
  }
  std::vector<OwnFile> files;
  uint64_t sum = 0;
  while (const dirent* entry = ::readdir(stream)) {
    const std::string name = entry->d_name;
    if (name == keep || !IsOwnLogFileName(name)) continue;
    struct stat status {};
    if (::fstatat(dir, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(status.st_mode)) continue;
    OwnFile file{name, name.substr(kStampAt, kStampLength), Matches(name, kOld), static_cast<uint64_t>(status.st_size)};
    sum += file.bytes;
    files.push_back(std::move(file));
  }
  ::closedir(stream);
  std::sort(files.begin(), files.end(), [](const OwnFile& a, const OwnFile& b) {
    if (a.started != b.started) return a.started < b.started;
    return a.old && !b.old;  // a start's rotated file is older than its current one
  });
  for (const OwnFile& file : files) {
    if (sum + reserve <= total) break;
    // Looked at again right before: it must still be a regular file. unlinkat without flags
    // never removes a folder, and removes a link itself, never what it points to.
    struct stat status {};
    if (::fstatat(dir, file.name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(status.st_mode)) continue;
    if (::unlinkat(dir, file.name.c_str(), 0) != 0) continue;
    sum -= std::min(sum, file.bytes);
    removed.push_back(file.name);
  }
  ::close(dir);
  return removed;
}
