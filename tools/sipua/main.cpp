// sipua: a small SIP user agent on the dialog layer. Registers, calls with a given SDP,
// answers, hangs up, sends MESSAGE and subscribes, logging every request and response it
// sends and receives. Over TLS it trusts the roots of --ca and may show a client identity
// (--cert, --key); a server certificate that fails verification ends it with the reason.
// One thread: the select loop drives the stack and the manager.
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <signal.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include "sip/base/FdSet.h"
#include "sip/base/Log.h"
#include "sip/dum/ClientRegistration.h"
#include "sip/dum/DialogUsageManager.h"
#include "sip/dum/InviteSession.h"
#include "sip/dum/NonDialogUsage.h"
#include "sip/dum/Subscription.h"
#include "sip/message/PlainContents.h"
#include "sip/message/SipMessage.h"
#include "sip/stack/Security.h"
#include "sip/stack/SipStack.h"
#include "sip/stack/Transport.h"

using namespace sip;

namespace {

volatile sig_atomic_t g_stop = 0;
SipStack* g_stack = nullptr;  // woken by a signal, so that the loop need not poll for one
void onSignal(int) {
  g_stop = 1;
  if (g_stack) g_stack->interruptWait();  // an atomic exchange and a write: signal-safe
}

uint64_t nowMs() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

// Rounds of the dialog layer and the stack's queued sends within one pass; a longer chain
// goes on in the next pass (its select does not wait then).
constexpr int kQueuedRounds = 4;

bool g_quiet = false;  // --quiet: no per-call lines (the benchmark answers thousands)

void say(const std::string& line) {
  if (!g_quiet) std::cerr << "sipua: " << line << std::endl;
}

std::string textOf(const Contents& c) {
  std::ostringstream os;
  c.encode(os);
  return os.str();
}

const char* kDefaultSdp =
    "v=0\r\no=sipua 1 1 IN IP4 127.0.0.1\r\ns=sipua\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\n"
    "m=audio 40000 RTP/AVP 0 8 101\r\na=rtpmap:0 PCMU/8000\r\na=rtpmap:8 PCMA/8000\r\n"
    "a=rtpmap:101 telephone-event/8000\r\na=sendrecv\r\n";

std::unique_ptr<SdpContents> parseSdp(const std::string& text) {
  std::string m = "ACK sip:x@invalid SIP/2.0\r\nVia: SIP/2.0/UDP invalid;branch=z9hG4bKx\r\nTo: <sip:x@invalid>\r\n"
                  "From: <sip:x@invalid>;tag=1\r\nCall-ID: x\r\nCSeq: 1 ACK\r\nContent-Type: application/sdp\r\n"
                  "Content-Length: " + std::to_string(text.size()) + "\r\n\r\n" + text;
  auto msg = SipMessage::parse(m.data(), m.size(), false);
  auto* sdp = msg ? dynamic_cast<SdpContents*>(msg->getContents()) : nullptr;
  if (!sdp) return nullptr;
  return std::make_unique<SdpContents>(*sdp);
}

struct Options {
  int port = 5070;
  TransportType transport = UDP;
  std::string user = "sipua", domain = "127.0.0.1", password, proxy, call, sdpFile, messageTo, messageText,
              subscribeTo, event = "presence";
  std::string caFile, certFile, keyFile;  // TLS: roots trusted, client identity
  bool doRegister = false, answer = false, verbose = false, quiet = false;
  int hangupAfter = 0;   // seconds after connecting, 0: stay
  int duration = 0;      // seconds to run, 0: until a signal
  int statsEvery = 0;    // seconds between the stack's and the dialog layer's counts, 0: none
  uint32_t expires = 600;
};

void usage() {
  std::cerr << "usage: sipua [--port N] [--tcp | --tls [--ca FILE] [--cert FILE --key FILE]]\n"
               "             [--user U] [--domain D] [--password P] [--proxy URI]\n"
               "             [--register] [--expires S] [--call URI] [--sdp FILE] [--answer]\n"
               "             [--hangup-after S] [--message URI TEXT] [--subscribe URI [--event E]]\n"
               "             [--duration S] [--stats S] [--verbose | --quiet]\n";
}

bool parseArgs(int argc, char** argv, Options& o) {
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    auto next = [&](std::string& out) {
      if (i + 1 >= argc) return false;
      out = argv[++i];
      return true;
    };
    std::string v;
    if (a == "--port" && next(v)) o.port = std::atoi(v.c_str());
    else if (a == "--tcp") o.transport = TCP;
    else if (a == "--tls") o.transport = TLS;
    else if (a == "--ca" && next(v)) o.caFile = v;
    else if (a == "--cert" && next(v)) o.certFile = v;
    else if (a == "--key" && next(v)) o.keyFile = v;
    else if (a == "--user" && next(v)) o.user = v;
    else if (a == "--domain" && next(v)) o.domain = v;
    else if (a == "--password" && next(v)) o.password = v;
    else if (a == "--proxy" && next(v)) o.proxy = v;
    else if (a == "--register") o.doRegister = true;
    else if (a == "--expires" && next(v)) o.expires = static_cast<uint32_t>(std::atoi(v.c_str()));
    else if (a == "--call" && next(v)) o.call = v;
    else if (a == "--sdp" && next(v)) o.sdpFile = v;
    else if (a == "--answer") o.answer = true;
    else if (a == "--hangup-after" && next(v)) o.hangupAfter = std::atoi(v.c_str());
    else if (a == "--message" && next(o.messageTo) && next(o.messageText)) {}
    else if (a == "--subscribe" && next(v)) o.subscribeTo = v;
    else if (a == "--event" && next(v)) o.event = v;
    else if (a == "--duration" && next(v)) o.duration = std::atoi(v.c_str());
    else if (a == "--stats" && next(v)) o.statsEvery = std::atoi(v.c_str());
    else if (a == "--verbose") o.verbose = true;
    else if (a == "--quiet") o.quiet = true;
    else return false;
  }
  const bool tlsFiles = !o.caFile.empty() || !o.certFile.empty() || !o.keyFile.empty();
  if (tlsFiles && o.transport != TLS) return false;        // TLS files without --tls
  if (o.certFile.empty() != o.keyFile.empty()) return false;  // an identity needs both
  return o.port >= 0 && o.port < 65536 && o.statsEvery >= 0;
}

// The stack's security object with the reason of the last refused server certificate.
class ToolSecurity : public Security {
 public:
  void onCertNameCheck(SSL* ssl, int result, const Data& expected, const Data& actual) override {
    if (result == 2) {
      refusal = "the certificate names " + (actual.empty() ? std::string("nothing") : actual.str()) + ", not " +
                expected.str();
    } else if (result == 3) {
      const long verify = SSL_get_verify_result(ssl);
      if (verify != X509_V_OK) refusal = X509_verify_cert_error_string(verify);
      else handshakeFailed = true;
    }
  }
  std::string refusal;  // why the server's certificate was refused; empty: it was not
  bool handshakeFailed = false;  // a handshake failed for another reason (our identity refused, say)
};

bool readFile(const std::string& name, std::string& out) {
  std::ifstream f(name, std::ios::binary);
  if (!f) return false;
  std::stringstream ss;
  ss << f.rdbuf();
  out = ss.str();
  return true;
}

class Agent : public ClientRegistrationHandler, public InviteSessionHandler, public ClientPagerMessageHandler,
              public ServerPagerMessageHandler, public ClientSubscriptionHandler, public OutOfDialogHandler {
 public:
  explicit Agent(const Options& o)
      : o_(o), stack_(o.transport == TLS ? std::make_unique<ToolSecurity>() : nullptr), dum_(stack_) {}

  bool start() {
    if (o_.transport == TLS && !o_.caFile.empty()) {
      std::string pem;
      if (!readFile(o_.caFile, pem) || !stack_.getSecurity()->addRootCertPEM(Data(pem))) {
        say("no CA certificate in " + o_.caFile);
        return false;
      }
    }
    try {
      // A client identity is the certificate the TLS transport shows, as client and server.
      const Data tlsDomain = o_.certFile.empty() ? Data() : Data(o_.domain);
      Transport* t = stack_.addTransport(o_.transport, o_.port, V4, StunDisabled, "127.0.0.1", tlsDomain, Data(),
                                         BaseSecurity::SSLv23, 0, Data(o_.certFile), Data(o_.keyFile));
      say("listening on 127.0.0.1:" + std::to_string(t->port()) + " " + Tuple::toData(o_.transport));
    } catch (const BaseException& e) {
      say(std::string("cannot listen: ") + e.getMessage().c_str());
      return false;
    }
    auto& m = *dum_.getMasterProfile();
    for (MethodTypes t : {INVITE, ACK, CANCEL, BYE, OPTIONS, MESSAGE, NOTIFY, INFO, UPDATE, PRACK, SUBSCRIBE})
      m.addSupportedMethod(t);
    m.addSupportedMimeType(MESSAGE, Mime("text", "plain"));
    m.addSupportedMimeType(NOTIFY, Mime("*", "*"));
    m.addSupportedMimeType(UPDATE, Mime("application", "sdp"));
    m.addSupportedOptionTag(Token::make("100rel"));
    m.addSupportedOptionTag(Token::make("timer"));
    for (Headers::Type h : {Headers::Allow, Headers::Supported, Headers::Accept}) m.addAdvertisedCapability(h);
    m.setUserAgent("sipua (Vorlan)");
    profile_ = std::make_shared<UserProfile>(dum_.getMasterProfile());
    profile_->setDefaultFrom(NameAddr(Uri("sip:" + o_.user + "@" + o_.domain)));
    // The password stays in the profile; it is never printed.
    if (!o_.password.empty()) profile_->setDigestCredential("", o_.user, o_.password);
    if (!o_.proxy.empty()) profile_->setOutboundProxy(Uri(Data(o_.proxy)));
    dum_.setClientAuthManager(std::make_unique<ClientAuthManager>());
    dum_.setClientRegistrationHandler(this);
    dum_.setInviteSessionHandler(this);
    dum_.setClientPagerMessageHandler(this);
    dum_.setServerPagerMessageHandler(this);
    dum_.addClientSubscriptionHandler(Data(o_.event), this);
    dum_.addOutOfDialogHandler(OPTIONS, this);
    std::string sdpText = kDefaultSdp;
    if (!o_.sdpFile.empty()) {
      std::ifstream f(o_.sdpFile);
      if (!f) {
        say("cannot read " + o_.sdpFile);
        return false;
      }
      std::stringstream ss;
      ss << f.rdbuf();
      sdpText = ss.str();
    }
    sdp_ = parseSdp(sdpText);
    if (!sdp_) {
      say("the SDP does not parse");
      return false;
    }
    return true;
  }

  void kickOff() {
    try {
      if (o_.doRegister) {
        NameAddr target(Uri("sip:" + o_.user + "@" + o_.domain));
        if (o_.transport == TLS && o_.proxy.empty()) {
          target.uri().setParam(p_transport, Data(Tuple::toData(o_.transport)).lowercased());
        }
        dum_.send(dum_.makeRegistration(target, profile_, o_.expires));
      }
      if (!o_.call.empty()) dum_.send(dum_.makeInviteSession(NameAddr(Uri(Data(o_.call))), profile_, sdp_.get()));
      if (!o_.messageTo.empty()) {
        auto pager = dum_.makePagerMessage(NameAddr(Uri(Data(o_.messageTo))), profile_);
        pager->page(std::make_unique<PlainContents>(Data(o_.messageText)));
      }
      if (!o_.subscribeTo.empty())
        dum_.send(dum_.makeSubscription(NameAddr(Uri(Data(o_.subscribeTo))), profile_, Data(o_.event), 600));
    } catch (const BaseException& e) {
      say(std::string("cannot start: ") + e.getMessage().c_str());
      g_stop = 1;
    }
  }

  int run() {
    g_stack = &stack_;
    const uint64_t end = o_.duration > 0 ? nowMs() + uint64_t(o_.duration) * 1000 : 0;
    bool shuttingDown = false;
    struct Done : DumShutdownHandler {
      bool done = false;
      void onDumCanBeDeleted() override { done = true; }
    } done;
    uint64_t shutdownDeadline = 0;
    const uint64_t started = nowMs();
    uint64_t statsAt = o_.statsEvery > 0 ? started + uint64_t(o_.statsEvery) * 1000 : 0;
    while (!done.done) {
      if (statsAt && nowMs() >= statsAt) {
        printStats((statsAt - started) / 1000);
        statsAt += uint64_t(o_.statsEvery) * 1000;
      }
      if (!shuttingDown && (g_stop || (end && nowMs() >= end))) {
        say("shutting down");
        shuttingDown = true;
        shutdownDeadline = nowMs() + 5000;
        dum_.shutdown(&done);
      }
      if (shuttingDown && nowMs() > shutdownDeadline) dum_.forceShutdown(&done);
      if (hangupAt_ && nowMs() >= hangupAt_) {
        hangupAt_ = 0;
        if (session_.isValid()) session_->end();
      }
      // Sleeps until the next due timer or descriptor (a signal ends the select too): an
      // idle agent does not wake.
      uint64_t wait = std::min<uint64_t>(stack_.getTimeTillNextProcessMS(), dum_.getTimeTillNextProcessMS(3600 * 1000));
      const uint64_t now = nowMs();
      for (uint64_t due : {end, hangupAt_, statsAt, shuttingDown ? shutdownDeadline + 1 : 0}) {
        if (due) wait = std::min(wait, due > now ? due - now : 0);
      }
      FdSet fds;
      stack_.buildFdSet(fds);
      // A signal before the stack armed its wake-up is seen here; one after ends the select.
      if (g_stop && !shuttingDown) wait = 0;
      fds.selectMilliSeconds(wait);
      stack_.process(fds);
      // The answers the dialog layer queued leave now, not after another select.
      for (int round = 0; round < kQueuedRounds; ++round) {
        while (dum_.process()) {
        }
        if (!stack_.processQueued()) break;
      }
    }
    g_stack = nullptr;
    if (stack_.overloadRejected() || stack_.overloadDropped()) {
      // Even with --quiet: the benchmark reads it.
      std::cerr << "sipua: overload: " << stack_.overloadRejected() << " requests answered 503, "
                << stack_.overloadDropped() << " dropped unparsed" << std::endl;
    }
    return failures_ ? 1 : 0;
  }

  // registration
  void onSuccess(ClientRegistrationHandle h, const SipMessage& r) override {
    say("registered for " + std::to_string(h->getExpires()) + " s (" + r.brief().str() + ")");
  }
  void onRemoved(ClientRegistrationHandle, const SipMessage&) override { say("registration removed"); }
  int onRequestRetry(ClientRegistrationHandle, int, const SipMessage& r) override {
    if (tlsRefused()) return -1;
    say("registration: " + r.brief().str() + ", retrying in 30 s");
    return 30;
  }
  void onFailure(ClientRegistrationHandle, const SipMessage& r) override {
    if (tlsRefused()) return;
    say("registration failed: " + r.brief().str());
    ++failures_;
  }
  void onRegistrationRefresh(ClientRegistrationHandle, bool) override { say("refreshing registration"); }

  // INVITE sessions
  void onNewSession(ClientInviteSessionHandle, OfferAnswerType, const SipMessage& m) override {
    say("call: new session (" + m.brief().str() + ")");
  }
  void onNewSession(ServerInviteSessionHandle h, OfferAnswerType, const SipMessage& m) override {
    say("incoming call from " + m.header(h_From).uri().toString().str());
    if (!o_.answer) {
      h->reject(486);
      return;
    }
    h->provisional(180);
  }
  void onFailure(ClientInviteSessionHandle, const SipMessage& m) override {
    if (tlsRefused()) return;
    say("call failed: " + m.brief().str());
    ++failures_;
  }
  void onEarlyMedia(ClientInviteSessionHandle, const SipMessage&, const SdpContents&) override { say("early media"); }
  void onProvisional(ClientInviteSessionHandle, const SipMessage& m) override { say("progress: " + m.brief().str()); }
  void onConnected(ClientInviteSessionHandle h, const SipMessage&) override {
    say("connected");
    connected(h->getSessionHandle());
  }
  void onConnected(InviteSessionHandle h, const SipMessage&) override {
    say("connected (answered)");
    connected(h);
  }
  void onTerminated(InviteSessionHandle, TerminatedReason r, const SipMessage* m) override {
    say("call ended, reason " + std::to_string(r) + (m ? " (" + m->brief().str() + ")" : std::string()));
    if (!o_.call.empty() && !o_.answer) g_stop = 1;
  }
  void onRedirected(ClientInviteSessionHandle, const SipMessage& m) override { say("redirected: " + m.brief().str()); }
  void onAnswer(InviteSessionHandle, const SipMessage&, const SdpContents& sdp) override {
    say("answer:\n" + textOf(sdp));
  }
  void onOffer(InviteSessionHandle h, const SipMessage&, const SdpContents& sdp) override {
    say("offer:\n" + textOf(sdp));
    h->provideAnswer(*sdp_);
    if (auto* s = dynamic_cast<ServerInviteSession*>(h.get()); s && s->state() != InviteSession::Connected) {
      if (s->state() == InviteSession::UAS_Start || s->state() == InviteSession::UAS_Early) s->accept();
    }
  }
  void onOfferRequired(InviteSessionHandle h, const SipMessage&) override {
    h->provideOffer(*sdp_);
    if (auto* s = dynamic_cast<ServerInviteSession*>(h.get())) {
      if (s->state() == InviteSession::UAS_Start || s->state() == InviteSession::UAS_Early) s->accept();
    }
  }
  void onOfferRejected(InviteSessionHandle, const SipMessage* m) override {
    say("offer rejected" + (m ? ": " + m->brief().str() : std::string()));
  }
  void onInfo(InviteSessionHandle h, const SipMessage& m) override {
    say("INFO: " + m.getBodyData().str());
    h->acceptNIT();
  }
  void onInfoSuccess(InviteSessionHandle, const SipMessage&) override {}
  void onInfoFailure(InviteSessionHandle, const SipMessage&) override {}
  void onRefer(InviteSessionHandle, ServerSubscriptionHandle, const SipMessage& m) override {
    say("REFER (not served): " + m.brief().str());
  }
  void onReferAccepted(InviteSessionHandle, ClientSubscriptionHandle, const SipMessage&) override {}
  void onReferRejected(InviteSessionHandle, const SipMessage&) override {}
  void onMessage(InviteSessionHandle h, const SipMessage& m) override {
    say("MESSAGE in call: " + m.getBodyData().str());
    h->acceptNIT();
  }

  // pager
  void onSuccess(ClientPagerMessageHandle, const SipMessage& r) override { say("MESSAGE delivered: " + r.brief().str()); }
  void onFailure(ClientPagerMessageHandle, const SipMessage& r, std::unique_ptr<Contents>) override {
    say("MESSAGE failed: " + r.brief().str());
    ++failures_;
  }
  void onMessageArrived(ServerPagerMessageHandle h, const SipMessage& m) override {
    say("MESSAGE from " + m.header(h_From).uri().toString().str() + ": " + m.getBodyData().str());
    h->accept();
  }

  // subscriptions
  void onUpdatePending(ClientSubscriptionHandle, const SipMessage& n, bool) override { say("NOTIFY pending " + n.getBodyData().str()); }
  void onUpdateActive(ClientSubscriptionHandle, const SipMessage& n, bool) override { say("NOTIFY active " + n.getBodyData().str()); }
  void onUpdateExtension(ClientSubscriptionHandle, const SipMessage& n, bool) override { say("NOTIFY " + n.brief().str()); }
  int onRequestRetry(ClientSubscriptionHandle, int, const SipMessage&) override { return -1; }
  void onTerminated(ClientSubscriptionHandle, const SipMessage* m) override {
    say("subscription ended" + (m ? ": " + m->brief().str() : std::string()));
  }
  void onNewSubscription(ClientSubscriptionHandle, const SipMessage&) override { say("subscription established"); }

  // out of dialog
  void onSuccess(ClientOutOfDialogReqHandle, const SipMessage& r) override { say(r.brief().str()); }
  void onFailure(ClientOutOfDialogReqHandle, const SipMessage& r) override { say(r.brief().str()); }
  void onReceivedRequest(ServerOutOfDialogReqHandle h, const SipMessage& r) override {
    say("OPTIONS from " + r.header(h_From).uri().toString().str());
    h->answerOptions(*dum_.getMasterProfile());
  }

 private:
  // A refused server certificate ends the tool with the reason, said once.
  bool tlsRefused() {
    auto* security = dynamic_cast<ToolSecurity*>(stack_.getSecurity());
    if (!security || (security->refusal.empty() && !security->handshakeFailed)) return false;
    if (!tlsReported_) {
      tlsReported_ = true;
      ++failures_;
      if (!security->refusal.empty()) {
        std::cerr << "sipua: TLS server certificate refused: " << security->refusal << std::endl;
      } else {
        std::cerr << "sipua: TLS handshake with the server failed" << std::endl;
      }
      g_stop = 1;
    }
    return true;
  }

  // What the stack and the dialog layer hold (even with --quiet: the benchmark reads it).
  void printStats(uint64_t second) {
    std::cerr << "sipua: stats at " << second << " s: " << stack_.serverTransactionCount() << " server transactions ("
              << stack_.absorbingTransactionCount() << " finished, " << stack_.absorbingTransactionBytes() / 1024
              << " KiB), " << stack_.clientTransactionCount() << " client transactions, " << dum_.usageCount()
              << " usages, " << stack_.overloadRejected() << " answered 503, " << stack_.overloadDropped()
              << " dropped unparsed" << std::endl;
  }

  void connected(InviteSessionHandle h) {
    session_ = h;
    if (o_.hangupAfter > 0) hangupAt_ = nowMs() + uint64_t(o_.hangupAfter) * 1000;
  }

  Options o_;
  SipStack stack_;
  DialogUsageManager dum_;
  std::shared_ptr<UserProfile> profile_;
  std::unique_ptr<SdpContents> sdp_;
  InviteSessionHandle session_;
  uint64_t hangupAt_ = 0;
  int failures_ = 0;
  bool tlsReported_ = false;
};

}  // namespace

int main(int argc, char** argv) {
  Options o;
  if (!parseArgs(argc, argv, o)) {
    usage();
    return 2;
  }
  // Every request and response in and out is logged by the manager at debug level.
  Log::initialize(Log::Cerr, o.verbose ? Log::Debug : Log::Warning, "sipua");
  g_quiet = o.quiet && !o.verbose;
  if (!g_quiet) Subsystem::DUM.setLevel(Log::Debug);
  signal(SIGINT, onSignal);
  signal(SIGTERM, onSignal);
  try {
    Agent agent(o);
    if (!agent.start()) return 1;
    agent.kickOff();
    return agent.run();
  } catch (const BaseException& e) {
    say(std::string("error: ") + e.getMessage().c_str());
    return 1;
  }
}
