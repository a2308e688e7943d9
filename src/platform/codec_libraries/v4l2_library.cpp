// The libv4l2 functions the camera calls, forwarded to the library opened on the first (the
// first camera opened). Without the library a call fails as a failed system call does (-1,
// errno ENOSYS).
#include <libv4l2.h>
#include <sys/mman.h>

#include <cerrno>
#include <cstdarg>

#include "platform/lazy_library/lazy_library.h"

namespace qtx::platform {
namespace {
LazyLibrary& V4l2() {
  static LazyLibrary library("libv4l2", {"libv4l2.so.0", "libv4l2.so"});
  return library;
}

}  // namespace
}  // namespace qtx::platform

extern "C" {

int v4l2_fd_open(int fd, int v4l2_flags) {
  static const auto entry = qtx::platform::EntryOf<decltype(&v4l2_fd_open)>(qtx::platform::V4l2(), "v4l2_fd_open");
  if (!entry) errno = ENOSYS;
  return entry ? entry(fd, v4l2_flags) : -1;
}

int v4l2_close(int fd) {
  static const auto entry = qtx::platform::EntryOf<decltype(&v4l2_close)>(qtx::platform::V4l2(), "v4l2_close");
  if (!entry) errno = ENOSYS;
  return entry ? entry(fd) : -1;
}

// Every request the camera makes passes one pointer.
int v4l2_ioctl(int fd, unsigned long int request, ...) {
  static const auto entry = qtx::platform::EntryOf<decltype(&v4l2_ioctl)>(qtx::platform::V4l2(), "v4l2_ioctl");
  va_list arguments;
  va_start(arguments, request);
  void* argument = va_arg(arguments, void*);
  va_end(arguments);
  if (!entry) {
    errno = ENOSYS;
    return -1;
  }
  return entry(fd, request, argument);
}

void* v4l2_mmap(void* start, size_t length, int prot, int flags, int fd, int64_t offset) {
  static const auto entry = qtx::platform::EntryOf<decltype(&v4l2_mmap)>(qtx::platform::V4l2(), "v4l2_mmap");
  if (!entry) errno = ENOSYS;
  return entry ? entry(start, length, prot, flags, fd, offset) : MAP_FAILED;
}

int v4l2_munmap(void* start, size_t length) {
  static const auto entry = qtx::platform::EntryOf<decltype(&v4l2_munmap)>(qtx::platform::V4l2(), "v4l2_munmap");
  if (!entry) errno = ENOSYS;
  return entry ? entry(start, length) : -1;
}

}  // extern "C"
