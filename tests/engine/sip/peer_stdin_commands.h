// The command side of a peer engine process (zrtp_call_peer, msrp_chat_peer): the lines the
// test writes to its stdin, waited for at most a few milliseconds a pass so that the peer's
// own loop keeps polling the engine's events. Its one thread only.
#pragma once

#include <poll.h>
#include <unistd.h>

#include <string>

namespace sipenginetest {

class StdinCommands {
 public:
  // Takes what stdin holds, waiting at most waitMs; false once it closed (the test went away).
  bool Poll(int waitMs = 10) {
    pollfd in{STDIN_FILENO, POLLIN, 0};
    if (::poll(&in, 1, waitMs) <= 0) return true;
    char buffer[256];
    const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
    if (n <= 0) return false;
    pending_.append(buffer, static_cast<size_t>(n));
    return true;
  }
  // The next whole line, without its line feed; false when none is complete yet.
  bool Next(std::string& command) {
    const size_t end = pending_.find('\n');
    if (end == std::string::npos) return false;
    command = pending_.substr(0, end);
    pending_.erase(0, end + 1);
    return true;
  }

 private:
  std::string pending_;
};

}  // namespace sipenginetest
