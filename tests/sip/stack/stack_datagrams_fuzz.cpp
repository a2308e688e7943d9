// Fuzz target: arbitrary datagrams into a stack's UDP transport on 127.0.0.1, with the
// transaction user answering every request it gets (first byte odd: with a failure), so
// that parsing, Via fix-up, transaction matching, CANCEL handling and responses all see
// hostile input.
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <memory>

#include "sip/stack/SipStack.h"

namespace {

struct Harness {
  sip::SipStack stack;
  sip::Transport* udp = nullptr;
  int peer = -1;
  sockaddr_in to{};
  Harness() {
    stack.setTimers(1, 2, 1);
    udp = stack.addTransport(sip::UDP, 0, sip::V4, sip::StunEnabled, "127.0.0.1");
    peer = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(peer, reinterpret_cast<sockaddr*>(&a), sizeof(a));
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    to.sin_port = htons(static_cast<uint16_t>(udp->port()));
  }
  void pass() {
    sip::FdSet fds;
    stack.buildFdSet(fds);
    fds.selectMilliSeconds(0);
    stack.process(fds);
    char buf[65536];
    while (::recv(peer, buf, sizeof(buf), 0) > 0) {
    }
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Harness* h = new Harness;
  if (size == 0 || size > 65000) return 0;
  ::sendto(h->peer, data, size, 0, reinterpret_cast<sockaddr*>(&h->to), sizeof(h->to));
  h->pass();
  while (auto m = h->stack.receive(0)) {
    auto* e = dynamic_cast<sip::SipMessageEvent*>(m.get());
    if (!e || !e->message().isRequest() || e->message().method() == sip::ACK) continue;
    try {
      const sip::SipMessage& req = e->message();
      auto r = std::make_unique<sip::SipMessage>();
      r->makeResponse((data[0] & 1) ? 486 : 200, "Fuzz");
      r->header(sip::h_Vias) = req.header(sip::h_Vias);
      r->header(sip::h_From) = req.header(sip::h_From);
      r->header(sip::h_To) = req.header(sip::h_To);
      r->header(sip::h_CallId) = req.header(sip::h_CallId);
      r->header(sip::h_CSeq) = req.header(sip::h_CSeq);
      h->stack.send(std::move(r));
    } catch (const sip::BaseException&) {
    }
  }
  h->pass();
  return 0;
}
