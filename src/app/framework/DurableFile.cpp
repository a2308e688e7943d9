// File steps of the document saves: private durable writes, renames and folder syncs.
#include "app/framework/DurableFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <system_error>

namespace durable_file {

namespace {

// Closes the descriptor and keeps the first error seen.
int CloseKeeping(int fd, int error) {
  if (::close(fd) != 0 && error == 0) error = errno;
  return error;
}

}  // namespace

// Private to the user (0600): settings files hold accounts and scrambled passwords, and the
// temporary copy must not be readable by others either. The mode is set on the open file
// too, since O_CREAT leaves the mode of a file left over from an earlier run as it was, and
// the rename would carry it to the settings file.
int WritePrivateFile(const std::string& path, const std::string& bytes, bool& opened) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  opened = fd >= 0;
  if (fd < 0) return errno;
  int error = ::fchmod(fd, S_IRUSR | S_IWUSR) == 0 ? 0 : errno;
  size_t done = 0;
  while (error == 0 && done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      error = errno;
    } else {
      done += static_cast<size_t>(n);
    }
  }
  // Without the sync a crash after the rename could leave the settings file empty.
  if (error == 0 && ::fsync(fd) != 0) error = errno;
  error = CloseKeeping(fd, error);
  if (error != 0) ::unlink(path.c_str());
  return error;
}

int Rename(const std::string& from, const std::string& to) {
  return std::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}

int SyncParentFolder(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return errno;
  int error = ::fsync(fd) == 0 || errno == EINVAL ? 0 : errno;
  return CloseKeeping(fd, error);
}

int ReadWholeFile(const std::string& path, int64_t maxBytes, std::string& bytes) {
  bytes.clear();
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return errno;
  int error = 0;
  char buffer[32768];
  while (true) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      error = errno;
      break;
    }
    if (n == 0) break;
    if (static_cast<int64_t>(bytes.size()) + n > maxBytes) {
      error = EFBIG;
      break;
    }
    bytes.append(buffer, static_cast<size_t>(n));
  }
  return CloseKeeping(fd, error);
}

std::string Reason(int errorNumber) { return std::generic_category().message(errorNumber); }

}  // namespace durable_file
