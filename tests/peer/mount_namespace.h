// Running a test body in a child inside a mount namespace of its own, for tests that mount
// file systems (a small tmpfs, a read-only bind) under the folders of the code or program
// they run; the mounts end with the child and never show outside it. A body already in a
// child of its own (a network namespace's) enters one with EnterPrivateMountNamespace. The child's exit code is
// the verdict, as in loopback_namespace.h: 0 pass, kNamespaceSkip when the namespace may not
// be made (not root), kThreadedParent when the caller is not the process's only thread, else
// the number of the failing step.
#pragma once

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <string>

#include "peer/loopback_namespace.h"
#include "peer/single_threaded.h"

namespace peertest {

// Moves the calling process into a mount namespace of its own, private all the way down, so
// that a mount made there never propagates back to the host; false when not permitted.
inline bool EnterPrivateMountNamespace() {
  return ::unshare(CLONE_NEWNS) == 0 && ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
}

// Writes folder/filler until the file system under folder has no block left; false when it
// would not fill (no such folder, or it stopped for another reason than ENOSPC).
inline bool FillFileSystem(const std::string& folder) {
  const int fd = ::open((folder + "/filler").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  const std::string block(65536, 'f');
  for (size_t size = block.size(); size > 0; size /= 2)
    while (::write(fd, block.data(), size) == static_cast<ssize_t>(size)) {
    }
  const bool full = errno == ENOSPC;
  ::close(fd);
  return full;
}

inline int InMountNamespace(const std::function<int()>& body) {
  if (!SingleThreaded("InMountNamespace")) return kThreadedParent;
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::alarm(120);  // a hung child fails the case instead of the run
    if (!EnterPrivateMountNamespace()) _exit(kNamespaceSkip);
    _exit(body());
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 100 + WTERMSIG(status);
}

}  // namespace peertest
