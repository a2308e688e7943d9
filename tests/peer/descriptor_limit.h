// Descriptor limits of the test process for the lifetime of an object: none left free (as a
// flood of connections would leave it), or room for at least so many (rows that hold more
// descriptors than a default soft limit of 1024 allows). Test thread only.
#pragma once

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <vector>

namespace peertest {

// The soft limit drops to the highest descriptor in use and the gaps below it are filled.
// Descriptors made before it stay usable.
class NoMoreDescriptors {
 public:
  NoMoreDescriptors() {
    ::getrlimit(RLIMIT_NOFILE, &saved_);
    int highest = 0;
    for (int fd = 0; fd < static_cast<int>(std::min<rlim_t>(saved_.rlim_cur, 65536)); ++fd) {
      if (::fcntl(fd, F_GETFD) != -1) highest = fd;
    }
    Limit(highest + 1);
  }
  // Only descriptors below `limit` could be handed out, and they are all taken: closing one
  // at or above it (a socket another thread uses) gives nothing back to the process.
  explicit NoMoreDescriptors(int limit) {
    ::getrlimit(RLIMIT_NOFILE, &saved_);
    Limit(limit);
  }
  ~NoMoreDescriptors() {
    for (int fd : fillers_) ::close(fd);
    ::setrlimit(RLIMIT_NOFILE, &saved_);
  }
  NoMoreDescriptors(const NoMoreDescriptors&) = delete;
  NoMoreDescriptors& operator=(const NoMoreDescriptors&) = delete;

 private:
  void Limit(int limit) {
    rlimit low = saved_;
    low.rlim_cur = static_cast<rlim_t>(limit);
    ::setrlimit(RLIMIT_NOFILE, &low);
    // Gaps below the limit would still be handed out: fill them.
    for (int fd = ::dup(0); fd >= 0; fd = ::dup(0)) fillers_.push_back(fd);
  }

  rlimit saved_{};
  std::vector<int> fillers_;
};

// Raises the soft limit to at least `wanted` descriptors when the hard limit allows; ok()
// says whether it does (a row skips otherwise).
class DescriptorsAtLeast {
 public:
  explicit DescriptorsAtLeast(rlim_t wanted) {
    ::getrlimit(RLIMIT_NOFILE, &saved_);
    if (saved_.rlim_cur != RLIM_INFINITY && saved_.rlim_cur >= wanted) {
      ok_ = true;
      return;
    }
    if (saved_.rlim_max != RLIM_INFINITY && saved_.rlim_max < wanted) return;
    rlimit raised = saved_;
    raised.rlim_cur = wanted;
    ok_ = raised_ = ::setrlimit(RLIMIT_NOFILE, &raised) == 0;
  }
  ~DescriptorsAtLeast() {
    if (raised_) ::setrlimit(RLIMIT_NOFILE, &saved_);
  }
  DescriptorsAtLeast(const DescriptorsAtLeast&) = delete;
  DescriptorsAtLeast& operator=(const DescriptorsAtLeast&) = delete;
  bool ok() const { return ok_; }

 private:
  rlimit saved_{};
  bool ok_ = false;
  bool raised_ = false;
};

}  // namespace peertest
