// A SIP peer on a loopback UDP port that the test drives step by step on its own thread:
// it waits for the engine's next message of a kind (keeping the others, in arrival order,
// for later waits; retransmissions left out), answers requests and sends requests of its
// own in the dialog the engine opened. Each wait pumps the engine's events, so the host
// sees them meanwhile, and is bounded. For orderings a scenario runner cannot express.
#pragma once

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <deque>
#include <functional>
#include <set>
#include <string>

#include "engine/api/entries.h"
#include "engine/sip/fixed_registrar.h"

namespace sipenginetest {

class ScriptedPeer {
 public:
  ScriptedPeer() { fd_ = BindLoopbackUdp(&port_); }
  // On an IPv6 address of the host instead (the peer's own descriptions still name 127.0.0.1).
  explicit ScriptedPeer(const in6_addr& address) { fd_ = BindUdp6(address, &port_); }
  ~ScriptedPeer() { ::close(fd_); }
  ScriptedPeer(const ScriptedPeer&) = delete;
  ScriptedPeer& operator=(const ScriptedPeer&) = delete;

  int port() const { return port_; }
  // The host our Contact names (127.0.0.1 unless set), where the engine's in-dialog requests go.
  void SetContactHost(const std::string& host) { contactHost_ = host; }

  static std::string Header(const std::string& message, const std::string& name) {
    const std::string line = FixedRegistrar::Line(message, name);
    const size_t colon = line.find(':');
    if (colon == std::string::npos) return {};
    size_t start = colon + 1;
    while (start < line.size() && line[start] == ' ') ++start;
    return line.substr(start);
  }
  static std::string Body(const std::string& message) {
    const size_t at = message.find("\r\n\r\n");
    return at == std::string::npos ? std::string() : message.substr(at + 4);
  }
  // The status of a response, 0 for a request.
  static int Status(const std::string& message) {
    return message.rfind("SIP/2.0 ", 0) == 0 ? std::stoi(message.substr(8, 3)) : 0;
  }

  // The first message, kept or new, that `match` takes; empty after `seconds`.
  std::string Await(const std::function<bool(const std::string&)>& match, int seconds = 20) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    for (;;) {
      for (auto it = kept_.begin(); it != kept_.end(); ++it) {
        if (match(*it)) {
          std::string found = *it;
          kept_.erase(it);
          return found;
        }
      }
      if (std::chrono::steady_clock::now() >= end) return {};
      qtxPollEvents();
      Receive(10);
    }
  }
  // The next request of that method.
  std::string AwaitRequest(const std::string& method, int seconds = 20) {
    return Await([&](const std::string& m) { return m.rfind(method + " ", 0) == 0; }, seconds);
  }
  // The final response to our request with that CSeq number and method.
  // The un-SUBSCRIBE (Expires: 0) in the dialog the SUBSCRIBE opened.
  std::string AwaitUnsubscribe(const std::string& subscribe, int seconds = 20) {
    const std::string callId = Header(subscribe, "Call-ID");
    return Await(
        [&](const std::string& m) {
          return m.rfind("SUBSCRIBE ", 0) == 0 && Header(m, "Expires") == "0" && Header(m, "Call-ID") == callId;
        },
        seconds);
  }
  std::string AwaitFinal(int cseq, const std::string& method, int seconds = 20) {
    const std::string want = std::to_string(cseq) + " " + method;
    return Await([&](const std::string& m) { return Status(m) >= 200 && Header(m, "CSeq") == want; }, seconds);
  }

  // Answers a request of the engine's; the first answer to its INVITE or SUBSCRIBE gives the
  // dialog our tag and records the dialog for our own requests (a NOTIFY after a SUBSCRIBE).
  void Reply(const std::string& request, int status, const std::string& extra = "",
             const std::string& contentType = "", const std::string& body = "") {
    std::string to = Header(request, "To");
    if (to.find(";tag=") == std::string::npos) to += ";tag=" + kTag;
    if ((request.rfind("INVITE ", 0) == 0 || request.rfind("SUBSCRIBE ", 0) == 0) && dialogCallId_.empty()) {
      dialogCallId_ = Header(request, "Call-ID");
      local_ = to;
      remote_ = Header(request, "From");
      const std::string contact = Header(request, "Contact");
      const size_t open = contact.find('<'), close = contact.find('>');
      remoteTarget_ = open != std::string::npos && close != std::string::npos
                          ? contact.substr(open + 1, close - open - 1)
                          : contact;
    }
    std::string response = "SIP/2.0 " + std::to_string(status) + " Answer\r\n";
    for (size_t at = 0; (at = request.find("\r\nVia:", at)) != std::string::npos; at += 2) {
      response += request.substr(at + 2, request.find("\r\n", at + 2) - at - 2) + "\r\n";
    }
    response += "From: " + Header(request, "From") + "\r\nTo: " + to + "\r\nCall-ID: " + Header(request, "Call-ID") +
                "\r\nCSeq: " + Header(request, "CSeq") + "\r\n" + ContactLine() + extra;
    Send(response, contentType, body);
  }
  // Calls the engine at `engine` with an offer of ours; returns the INVITE's CSeq number.
  // Confirm with the INVITE's 2xx: records the engine's tag and Contact and sends the ACK.
  int Invite(const sockaddr_in6& engine, const std::string& uri, const std::string& offer) {
    engine_ = {};
    std::memcpy(&engine_, &engine, sizeof engine);
    engineLength_ = sizeof engine;
    return OpenDialog(uri, offer);
  }
  // The same to the engine on 127.0.0.1 at that port (a peer on IPv4 loopback).
  int Invite(int enginePort, const std::string& uri, const std::string& offer) {
    sockaddr_in engine{};
    engine.sin_family = AF_INET;
    engine.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    engine.sin_port = htons(static_cast<uint16_t>(enginePort));
    engine_ = {};
    std::memcpy(&engine_, &engine, sizeof engine);
    engineLength_ = sizeof engine;
    return OpenDialog(uri, offer);
  }
  void Confirm(const std::string& ok) {
    remote_ = Header(ok, "To");
    const std::string contact = Header(ok, "Contact");
    const size_t open = contact.find('<'), close = contact.find('>');
    if (open != std::string::npos && close != std::string::npos) {
      remoteTarget_ = contact.substr(open + 1, close - open - 1);
    }
    const int invite = cseq_;
    --cseq_;  // an ACK of a 2xx repeats the INVITE's number (RFC 3261 section 13.2.2.4)
    Request("ACK", "");
    cseq_ = invite;
  }
  // A request of ours in the dialog; returns its CSeq number.
  int Request(const std::string& method, const std::string& extra, const std::string& contentType = "",
              const std::string& body = "") {
    const int cseq = ++cseq_;
    const std::string request =
        method + " " + remoteTarget_ + " SIP/2.0\r\nVia: SIP/2.0/UDP 127.0.0.1:" + std::to_string(port_) +
        ";branch=z9hG4bK-peer" + std::to_string(port_) + "-" + std::to_string(cseq) +
        "\r\nMax-Forwards: 70\r\nFrom: " + local_ + "\r\nTo: " + remote_ + "\r\nCall-ID: " + dialogCallId_ +
        "\r\nCSeq: " + std::to_string(cseq) + " " + method + "\r\n" + ContactLine() + extra;
    Send(request, contentType, body);
    return cseq;
  }
  // The next INVITE or SUBSCRIBE answered opens the dialog our requests go in.
  void ForgetDialog() { dialogCallId_.clear(); }
  // Sends from here on to the engine the other peer last heard from (a stranger's requests).
  void AimAt(const ScriptedPeer& other) {
    engine_ = other.engine_;
    engineLength_ = other.engineLength_;
  }
  // A request of our own, whole but for its body, to the engine that last sent us a request.
  void SendRequest(const std::string& head, const std::string& contentType, const std::string& body) {
    Send(head, contentType, body);
  }
  // A plain audio description for our answers.
  std::string Sdp(const char* direction, int version) const {
    return "v=0\r\no=peer 1 " + std::to_string(version) + " IN IP4 127.0.0.1\r\ns=-\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\n" +
           "m=audio " + std::to_string(port_ + 2) + " RTP/AVP 0\r\na=rtpmap:0 PCMU/8000\r\na=" + direction + "\r\n";
  }

 private:
  inline static const std::string kTag = "peer1";

  int OpenDialog(const std::string& uri, const std::string& offer) {
    // Per peer, so that peers one after another never look like one dialog or transaction.
    dialogCallId_ = "call-of-peer-" + std::to_string(port_) + "@127.0.0.1";
    local_ = "<sip:peer@127.0.0.1>;tag=" + kTag;
    remote_ = "<" + uri + ">";
    remoteTarget_ = uri;
    return Request("INVITE", "", "application/sdp", offer);
  }

  std::string ContactLine() const {
    return "Contact: <sip:peer@" + contactHost_ + ":" + std::to_string(port_) + ">\r\n";
  }

  void Send(std::string head, const std::string& contentType, const std::string& body) {
    if (!contentType.empty()) head += "Content-Type: " + contentType + "\r\n";
    head += "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
    ::sendto(fd_, head.data(), head.size(), 0, reinterpret_cast<const sockaddr*>(&engine_), engineLength_);
  }

  void Receive(int ms) {
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, ms) <= 0) return;
    char buffer[16384];
    sockaddr_storage from{};
    socklen_t len = sizeof from;
    const ssize_t n = ::recvfrom(fd_, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from), &len);
    if (n <= 0) return;
    const std::string message(buffer, static_cast<size_t>(n));
    if (Status(message) == 0) {
      engine_ = from;
      engineLength_ = len;
    }
    // A retransmission repeats its first line, top Via and CSeq.
    const std::string key = message.substr(0, message.find("\r\n")) + FixedRegistrar::Line(message, "Via") +
                            FixedRegistrar::Line(message, "CSeq");
    if (!seen_.insert(key).second) return;
    kept_.push_back(message);
  }

  int fd_ = -1;
  int port_ = 0;
  sockaddr_storage engine_{};
  socklen_t engineLength_ = 0;
  std::deque<std::string> kept_;
  std::set<std::string> seen_;
  std::string dialogCallId_, local_, remote_, remoteTarget_;
  int cseq_ = 0;
  std::string contactHost_ = "127.0.0.1";
};

}  // namespace sipenginetest
