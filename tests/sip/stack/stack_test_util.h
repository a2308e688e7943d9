// Helpers of the SIP stack tests: a select loop that drives a stack (and optional extra
// descriptors), a transaction user that collects what the stack delivers, request and
// response builders, free loopback ports and a bounded sipp runner.
#pragma once

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "sip/message/SipMessage.h"
#include "sip/stack/SipStack.h"

namespace sip::test {

inline uint64_t nowMs() {
  return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                   std::chrono::steady_clock::now().time_since_epoch())
                                   .count());
}

// Runs select/process passes until done() is true or timeoutMs passed; returns done().
inline bool pumpUntil(SipStack& stack, const std::function<bool()>& done, uint64_t timeoutMs,
                      const std::function<void()>& each = nullptr) {
  const uint64_t end = nowMs() + timeoutMs;
  while (true) {
    if (done && done()) return true;
    if (nowMs() >= end) return done ? done() : true;
    FdSet fds;
    stack.buildFdSet(fds);
    const unsigned wait = std::min<unsigned>(stack.getTimeTillNextProcessMS(), 10);
    fds.selectMilliSeconds(wait);
    stack.process(fds);
    if (each) each();
  }
}

inline void pumpFor(SipStack& stack, uint64_t ms) { pumpUntil(stack, nullptr, ms); }

// Takes everything the stack has delivered.
struct Collector {
  std::vector<std::unique_ptr<SipMessage>> messages;
  void drain(SipStack& stack) {
    while (auto m = stack.receive(0)) {
      if (auto* e = dynamic_cast<SipMessageEvent*>(m.get())) messages.push_back(e->release());
    }
  }
  size_t countResponses(int code) const {
    size_t n = 0;
    for (const auto& m : messages) n += m->isResponse() && m->getResponseCode() == code;
    return n;
  }
  size_t countRequests(MethodTypes method) const {
    size_t n = 0;
    for (const auto& m : messages) n += m->isRequest() && m->method() == method;
    return n;
  }
  const SipMessage* firstResponse(int code) const {
    for (const auto& m : messages) if (m->isResponse() && m->getResponseCode() == code) return m.get();
    return nullptr;
  }
  const SipMessage* firstRequest(MethodTypes method) const {
    for (const auto& m : messages) if (m->isRequest() && m->method() == method) return m.get();
    return nullptr;
  }
};

struct Postbox : Postable {
  std::vector<std::unique_ptr<Message>> got;
  void post(std::unique_ptr<Message> m) override { got.push_back(std::move(m)); }
};

inline std::unique_ptr<SipMessage> makeRequest(MethodTypes method, const Data& uri, const Data& callId,
                                               uint32_t cseq = 1) {
  auto msg = std::make_unique<SipMessage>();
  msg->makeRequest(method, Uri(uri));
  msg->header(h_To) = NameAddr(Uri(uri));
  NameAddr from(Uri("sip:tester@127.0.0.1"));
  from.setParam(p_tag, "t1");
  msg->header(h_From) = from;
  msg->header(h_CallId).value() = callId;
  msg->header(h_CSeq).sequence() = cseq;
  msg->header(h_CSeq).method() = method;
  msg->header(h_Contacts).push_back(NameAddr(Uri("sip:tester@127.0.0.1")));
  return msg;
}

// A response to a received request, with a To tag.
inline std::unique_ptr<SipMessage> makeResponse(const SipMessage& request, int code, const Data& reason) {
  auto r = std::make_unique<SipMessage>();
  r->makeResponse(code, reason);
  r->header(h_Vias) = request.header(h_Vias);
  r->header(h_From) = request.header(h_From);
  r->header(h_To) = request.header(h_To);
  if (code > 100 && !r->header(h_To).exists(p_tag)) r->header(h_To).setParam(p_tag, "uas1");
  r->header(h_CallId) = request.header(h_CallId);
  r->header(h_CSeq) = request.header(h_CSeq);
  r->header(h_Contacts).push_back(NameAddr(Uri("sip:uas@127.0.0.1")));
  return r;
}

// ACK for a 2xx (its own transaction): to the Contact of the response.
inline std::unique_ptr<SipMessage> makeAck2xx(const SipMessage& invite, const SipMessage& ok) {
  Uri target = ok.exists(h_Contacts) && !ok.header(h_Contacts).empty() ? ok.header(h_Contacts).front().uri()
                                                                       : invite.header(h_RequestLine).uri();
  auto ack = std::make_unique<SipMessage>();
  ack->makeRequest(ACK, target);
  ack->header(h_From) = invite.header(h_From);
  ack->header(h_To) = ok.header(h_To);
  ack->header(h_CallId) = invite.header(h_CallId);
  ack->header(h_CSeq).sequence() = invite.header(h_CSeq).sequence();
  ack->header(h_CSeq).method() = ACK;
  return ack;
}

// CANCEL of an INVITE as sent by the TU: same Request-URI, Call-ID, From, To, CSeq number
// and top Via branch.
inline std::unique_ptr<SipMessage> makeCancel(const SipMessage& invite) {
  auto c = std::make_unique<SipMessage>();
  c->makeRequest(CANCEL, invite.header(h_RequestLine).uri());
  c->header(h_Vias).push_back(invite.header(h_Vias).front());
  c->header(h_From) = invite.header(h_From);
  c->header(h_To) = invite.header(h_To);
  c->header(h_CallId) = invite.header(h_CallId);
  c->header(h_CSeq).sequence() = invite.header(h_CSeq).sequence();
  c->header(h_CSeq).method() = CANCEL;
  return c;
}

// A port free on 127.0.0.1 for both UDP and TCP at this moment.
int freeLoopbackPort();

// sipp run with a scenario file from tests/sip/stack/sipp on a port of 127.0.0.1 it picks;
// killed when it outlives the test.
class Sipp {
 public:
  // extra: further arguments (remote host:port for a client scenario). Returns once sipp
  // holds its port (started again on another port when the one picked was taken first).
  Sipp(const std::string& scenario, bool tcp, const std::vector<std::string>& extra);
  ~Sipp();
  int port() const { return port_; }
  bool running();
  // Exit code once finished (-1 while running or when killed).
  int exitCode() const { return exitCode_; }
  void kill();

 private:
  pid_t pid_ = -1;
  int port_ = 0;
  int exitCode_ = -1;
};

std::string sippScenario(const std::string& name);

}  // namespace sip::test
