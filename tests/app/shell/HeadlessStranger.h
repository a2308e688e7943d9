// What the rows of a stranger share: a stranger ("bob@127.0.0.1", whom nobody saved) texting
// an account of the program through kamailio, the stranger's SUBSCRIBE to the account's
// presence from a socket of the row's own and what it learns, and the SUBSCRIBEs the program
// sent the stranger. Test thread only.
#pragma once

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include "peer/sip_request.h"

namespace headless {

namespace stranger_detail {

// The value of the first header of the name (lower case) or its compact form in message, "".
inline std::string Header(const std::string& message, const std::string& name, const std::string& compact) {
  const size_t end = message.find("\r\n\r\n");
  for (size_t at = message.find("\r\n"); at != std::string::npos && at < end;) {
    const size_t next = message.find("\r\n", at + 2);
    const std::string line = message.substr(at + 2, next - at - 2);
    std::string key = line.substr(0, line.find(':'));
    key.erase(key.find_last_not_of(" \t") + 1);
    std::transform(key.begin(), key.end(), key.begin(), [](unsigned char c) { return std::tolower(c); });
    if (line.find(':') != std::string::npos && (key == name || key == compact))
      return line.substr(line.find_first_not_of(" \t", line.find(':') + 1));
    at = next;
  }
  return "";
}

// Every Via line of message, as written.
inline std::string Vias(const std::string& message) {
  std::string lines;
  const size_t end = message.find("\r\n\r\n");
  for (size_t at = message.find("\r\n"); at != std::string::npos && at < end;) {
    const size_t next = message.find("\r\n", at + 2);
    const std::string line = message.substr(at + 2, next - at - 2);
    std::string key = line.substr(0, line.find(':'));
    std::transform(key.begin(), key.end(), key.begin(), [](unsigned char c) { return std::tolower(c); });
    key.erase(key.find_last_not_of(" \t") + 1);
    if (key == "via" || key == "v") lines += line + "\r\n";
    at = next;
  }
  return lines;
}

}  // namespace stranger_detail

// What the stranger's watcher learns of user@127.0.0.1's presence: its SUBSCRIBE sent through
// kamailio from a socket of the row's own, as the stranger's client sends it, and every NOTIFY answered 200 until
// one decides. "refused" once a NOTIFY ends the subscription (or the SUBSCRIBE is refused)
// before any active one, "open <note>" or "closed <note>" for an active one; "" when nothing
// decided within 10 s. id makes the Call-ID, tag and branch.
inline std::string PresenceSeenBy(const std::string& stranger, int kamailioPort, const std::string& user,
                                  const std::string& id) {
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return "";
  sockaddr_in local{};
  local.sin_family = AF_INET;
  local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof local;
  sockaddr_in proxy = local;
  proxy.sin_port = htons(static_cast<uint16_t>(kamailioPort));
  std::string seen;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length) == 0) {
    const std::string me = "127.0.0.1:" + std::to_string(ntohs(local.sin_port));
    const std::string subscribe = "SUBSCRIBE sip:" + user + "@127.0.0.1 SIP/2.0\r\nVia: SIP/2.0/UDP " + me +
                                  ";branch=z9hG4bK-" + id + "\r\nMax-Forwards: 70\r\nFrom: <sip:" + stranger +
                                  ">;tag=" + id + "\r\nTo: <sip:" + user + "@127.0.0.1>\r\nCall-ID: " + id +
                                  "@127.0.0.1\r\nCSeq: 1 SUBSCRIBE\r\nContact: <sip:watcher@" + me +
                                  ">\r\nEvent: presence\r\nAccept: application/pidf+xml\r\nExpires: 60\r\n"
                                  "Content-Length: 0\r\n\r\n";
    ::sendto(fd, subscribe.data(), subscribe.size(), 0, reinterpret_cast<const sockaddr*>(&proxy), sizeof proxy);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    std::vector<char> buffer(65536);
    while (seen.empty() && std::chrono::steady_clock::now() < deadline) {
      pollfd entry{fd, POLLIN, 0};
      if (::poll(&entry, 1, 200) != 1) continue;
      sockaddr_in from{};
      socklen_t size = sizeof from;
      const ssize_t n = ::recvfrom(fd, buffer.data(), buffer.size(), 0, reinterpret_cast<sockaddr*>(&from), &size);
      if (n <= 0) continue;
      const std::string message(buffer.data(), static_cast<size_t>(n));
      if (message.rfind("SIP/2.0 ", 0) == 0) {
        if (std::atoi(message.substr(8, 3).c_str()) >= 300) seen = "refused";
        continue;
      }
      if (message.rfind("NOTIFY ", 0) != 0) continue;
      const std::string ok = "SIP/2.0 200 OK\r\n" + stranger_detail::Vias(message) +
                             "From: " + stranger_detail::Header(message, "from", "f") +
                             "\r\nTo: " + stranger_detail::Header(message, "to", "t") +
                             "\r\nCall-ID: " + stranger_detail::Header(message, "call-id", "i") +
                             "\r\nCSeq: " + stranger_detail::Header(message, "cseq", "") +
                             "\r\nContent-Length: 0\r\n\r\n";
      ::sendto(fd, ok.data(), ok.size(), 0, reinterpret_cast<const sockaddr*>(&from), size);
      const std::string state = stranger_detail::Header(message, "subscription-state", "");
      const std::string body = message.substr(message.find("\r\n\r\n") + 4);
      const size_t note = body.find("<note>");
      const std::string text =
          note == std::string::npos ? "" : body.substr(note + 6, body.find("</note>", note) - note - 6);
      if (state.rfind("terminated", 0) == 0) seen = "refused";
      if (state.rfind("active", 0) == 0 && !body.empty())
        seen = (body.find("<basic>open</basic>") != std::string::npos ? "open " : "closed ") + text;
    }
  }
  ::close(fd);
  return seen;
}

// A text for user@127.0.0.1 from the stranger sent through kamailio, as the stranger's client
// sends it; its final status (0 when none came within a second).
inline int TextFrom(const std::string& stranger, int kamailioPort, const std::string& user, const std::string& id) {
  const std::string body = "hello, it is " + stranger;
  return peertest::FinalStatusThroughProxy(kamailioPort, [&](const std::string& me) {
    return "MESSAGE sip:" + user + "@127.0.0.1 SIP/2.0\r\nVia: SIP/2.0/UDP " + me + ";branch=z9hG4bK-" + id +
           "\r\nMax-Forwards: 70\r\nFrom: <sip:" + stranger + ">;tag=" + id + "\r\nTo: <sip:" + user +
           "@127.0.0.1>\r\nCall-ID: " + id +
           "@127.0.0.1\r\nCSeq: 1 MESSAGE\r\nContent-Type: text/plain\r\n"
           "Content-Length: " +
           std::to_string(body.size()) + "\r\n\r\n" + body;
  });
}

// The SUBSCRIBEs the program sent the stranger among the datagrams to kamailio.
inline size_t SubscribesTo(const std::string& stranger, const std::vector<std::string>& wire) {
  return static_cast<size_t>(std::count_if(wire.begin(), wire.end(), [&](const std::string& datagram) {
    return datagram.rfind("SUBSCRIBE sip:" + stranger, 0) == 0 &&
           datagram.find("From: <sip:" + stranger) == std::string::npos;
  }));
}

}  // namespace headless
