// Running a test body in a child inside a network namespace of its own with only loopback
// up, for tests that take fixed ports. The child's exit code is the verdict: 0 pass,
// kNamespaceSkip when the namespace may not be made, kThreadedParent when the caller is not
// this process's only thread (see single_threaded.h), else the number of the failing step
// (CHILD_CHECK prints which).
#pragma once

#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <functional>

#include "peer/single_threaded.h"

namespace peertest {

constexpr int kNamespaceSkip = 77;
constexpr int kThreadedParent = 76;

inline int InLoopbackNamespace(const std::function<int()>& body) {
  if (!SingleThreaded("InLoopbackNamespace")) return kThreadedParent;
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::alarm(120);  // a hung child fails the case instead of the run
    if (::unshare(CLONE_NEWNET) != 0 || std::system("ip link set lo up >/dev/null 2>&1") != 0) _exit(kNamespaceSkip);
    _exit(body());
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 100 + WTERMSIG(status);
}

// Moves the calling thread, and every thread and child it starts afterwards, into a network
// namespace of its own with only loopback up, for a whole test program whose stand-ins take
// fixed ports: call it before any thread starts (a static initialiser). False when the
// namespace may not be made; the cases then skip.
inline bool EnterLoopbackNamespace() {
  return ::unshare(CLONE_NEWNET) == 0 && std::system("ip link set lo up >/dev/null 2>&1") == 0;
}

}  // namespace peertest

#define CHILD_CHECK(condition, step)                                    \
  do {                                                                  \
    if (!(condition)) {                                                 \
      std::fprintf(stderr, "step %d failed: %s\n", (step), #condition); \
      return (step);                                                    \
    }                                                                   \
  } while (0)
