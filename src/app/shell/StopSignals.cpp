#include "app/shell/StopSignals.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

namespace {
constexpr char kStopByte = 's';
constexpr char kQuitByte = 'q';  // the watcher's own end, written by the destructor
constexpr int kSignals[] = {SIGINT, SIGTERM};

volatile sig_atomic_t g_writeFd = -1;

extern "C" void OnStopSignal(int) {
  const int saved = errno;
  const int fd = g_writeFd;
  if (fd >= 0) {
    // A full pipe already holds a stop request.
    [[maybe_unused]] ssize_t written = ::write(fd, &kStopByte, 1);
  }
  errno = saved;
}
}  // namespace

CStopSignals::CStopSignals(std::function<void()> stop) : stop_(std::move(stop)) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return;
  ::fcntl(fds[1], F_SETFL, O_NONBLOCK);  // the handler never blocks
  readFd_ = fds[0];
  g_writeFd = fds[1];
  struct sigaction action {};
  action.sa_handler = OnStopSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  installed_ = true;
  for (int signal : kSignals) installed_ = ::sigaction(signal, &action, nullptr) == 0 && installed_;
  watcher_ = std::thread([this] { Watch(); });
}

CStopSignals::~CStopSignals() {
  struct sigaction action {};
  action.sa_handler = SIG_DFL;
  sigemptyset(&action.sa_mask);
  for (int signal : kSignals) ::sigaction(signal, &action, nullptr);
  const int writeFd = g_writeFd;
  if (watcher_.joinable()) {
    // Blocking write: the watcher drains the pipe, so the quit byte always gets in.
    ::fcntl(writeFd, F_SETFL, 0);
    [[maybe_unused]] ssize_t written = ::write(writeFd, &kQuitByte, 1);
    watcher_.join();
  }
  g_writeFd = -1;
  if (writeFd >= 0) ::close(writeFd);
  if (readFd_ >= 0) ::close(readFd_);
}

void CStopSignals::Watch() {
  for (;;) {
    char byte = 0;
    const ssize_t got = ::read(readFd_, &byte, 1);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0 || byte == kQuitByte) return;
    if (stop_) stop_();
  }
}
