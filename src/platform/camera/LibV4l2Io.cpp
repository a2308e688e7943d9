// Video4Linux2 nodes through libv4l2.

#include <errno.h>
#include <fcntl.h>
#include <libv4l2.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include "platform/camera/V4l2Io.h"

namespace platform {

int LibV4l2Io::Open(const std::string& path, std::string* why) {
  // Non-blocking: a FIFO or a node another program holds must not stall the enumeration.
  const int fd = ::open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    if (why) *why = std::strerror(errno);
    return -1;
  }
  struct stat info {};
  if (::fstat(fd, &info) != 0 || !S_ISCHR(info.st_mode)) {
    ::close(fd);
    if (why) *why = "not a character device";
    return -1;
  }
  if (::v4l2_fd_open(fd, 0) < 0) {
    if (why) *why = std::strerror(errno);
    ::close(fd);
    return -1;
  }
  return fd;
}

void LibV4l2Io::Close(int fd) { ::v4l2_close(fd); }

int LibV4l2Io::Ioctl(int fd, unsigned long request, void* argument) {
  int result = 0;
  do {
    result = ::v4l2_ioctl(fd, request, argument);
  } while (result < 0 && errno == EINTR);
  return result;
}

void* LibV4l2Io::Map(int fd, size_t length, int64_t offset) {
  void* start = ::v4l2_mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_SHARED, fd, offset);
  return start == MAP_FAILED ? nullptr : start;
}

void LibV4l2Io::Unmap(void* start, size_t length) { ::v4l2_munmap(start, length); }

int LibV4l2Io::Wait(int fd, int wake, int timeoutMs) {
  pollfd entries[2] = {{fd, POLLIN, 0}, {wake, POLLIN, 0}};
  const int ready = ::poll(entries, 2, timeoutMs);
  if (ready < 0) return errno == EINTR ? 0 : -1;
  if (entries[1].revents != 0) return 2;
  if (entries[0].revents & (POLLERR | POLLHUP | POLLNVAL)) return -1;
  return ready > 0 ? 1 : 0;
}

}  // namespace platform
