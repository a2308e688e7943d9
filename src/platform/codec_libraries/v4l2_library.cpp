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

// A call without the library fails as a failed system call does.
template <typename T>
T Unavailable(T failure) {
  errno = ENOSYS;
  return failure;
}
}  // namespace
}  // namespace qtx::platform

extern "C" {

VORLAN_FORWARD(qtx::platform::V4l2, int, v4l2_fd_open, (int fd, int v4l2_flags), (fd, v4l2_flags),
               qtx::platform::Unavailable(-1))
VORLAN_FORWARD(qtx::platform::V4l2, int, v4l2_close, (int fd), (fd), qtx::platform::Unavailable(-1))
VORLAN_FORWARD(qtx::platform::V4l2, void*, v4l2_mmap,
               (void* start, size_t length, int prot, int flags, int fd, int64_t offset),
               (start, length, prot, flags, fd, offset), qtx::platform::Unavailable(MAP_FAILED))
VORLAN_FORWARD(qtx::platform::V4l2, int, v4l2_munmap, (void* start, size_t length), (start, length),
               qtx::platform::Unavailable(-1))

// Every request the camera makes passes one pointer.
int v4l2_ioctl(int fd, unsigned long int request, ...) {
  static const auto entry = qtx::platform::EntryOf<decltype(&v4l2_ioctl)>(qtx::platform::V4l2(), "v4l2_ioctl");
  va_list arguments;
  va_start(arguments, request);
  void* argument = va_arg(arguments, void*);
  va_end(arguments);
  return entry ? entry(fd, request, argument) : qtx::platform::Unavailable(-1);
}

}  // extern "C"
