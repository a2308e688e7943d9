// Wake-ups of an idle engine SIP thread (aim: none). First the thread runs with a STUN
// server that has found its address, a media socket kept alive through it, and an
// established MSRP session pair served by the thread's select as the MSRP component's is;
// then an engine whose account keeps SUBSCRIPTIONS contact subscriptions active at kamailio
// on loopback (100 by default; 0 leaves it out). Each time nothing happens for IDLE_S seconds
// (5 by default) and the bench prints the thread's passes.
//   bench_sip_thread_idle [seconds] [subscriptions]
// Run from the source tree's root (or with VORLAN_SOURCE_DIR set) for the subscriptions: it
// reads kamailio's configuration from tests/.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/crypto.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <thread>

#include "engine/net/stun_responder.h"
#include "engine/sip/sip_call_manager.h"
#include "msrp/msrp_handlers.h"
#include "msrp/msrp_message.h"
#include "msrp/msrp_stack.h"
#include "msrp/msrp_transport.h"
#include "peer/kamailio.h"
#include "watched_contacts.h"

namespace {

// OpenSSL's exit handler must run after the timer queue's thread has ended (initialised first).
const int kOpenSslFirst = OPENSSL_init_crypto(OPENSSL_INIT_LOAD_CONFIG, nullptr);

using namespace std::chrono;

bool WaitFor(const std::function<bool()>& condition) {
  const auto end = steady_clock::now() + seconds(20);
  while (!condition()) {
    if (steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(milliseconds(5));
  }
  return true;
}

int64_t NowNs() { return duration_cast<nanoseconds>(steady_clock::now().time_since_epoch()).count(); }

class Handler : public msrp::CMsrpHandler {
 public:
  void OnMessage(const msrp::CMsrpMessage&) override {}
  void OnResponse(const msrp::CMsrpMessage& message) override {
    if (message.methodType() == msrp::RESPONSE && message.statusCode() == 200) answered = true;
  }
  std::atomic<bool> answered{false};
};

class Resolver : public msrp::CDnsResolverInterface {
 public:
  void Resolve(const sip::Data&, const sip::Data&, const sip::Data&, msrp::CDnsResolverCallback* callback) override {
    callback->OnResolved("127.0.0.1");
  }
};

// One MSRP stack with a TCP listener on 127.0.0.1.
struct MsrpEndpoint {
  MsrpEndpoint() : stack(&handler, &resolver, 8192, 2048) {
    transport = std::make_shared<msrp::CTcpTransport>(msrp::CTcpTransport::TcpName);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    transport->Bind(reinterpret_cast<const sockaddr&>(address));
    transport->Listen();
    port = transport->GetBoundPort();
    stack.AddTransport(transport);
  }
  msrp::CSessionInfo Info() {
    msrp::CSessionInfo info;
    info.host = "127.0.0.1";
    info.port = sip::Data(port);
    info.transportParameter = "tcp";
    info.scheme = "msrp";
    info.handler = &handler;
    info.transportName = "TCP";
    return info;
  }

  Resolver resolver;
  Handler handler;
  msrp::CMsrpStack stack;
  std::shared_ptr<msrp::CTcpTransport> transport;
  int port = 0;
};

// The thread's passes while subscriptions contact subscriptions stay active (refreshed every
// ten minutes, so none falls due within the bench); 1 when a part did not come up.
int IdleWithSubscriptions(int idleSeconds, int subscriptions) {
  peertest::Kamailio kamailio("tests/sip/dum/kamailio/presence.cfg.in", {{"FORCE_ACTIVE", "1"}},
                              {"version", "presentity", "active_watchers", "watchers", "xcap", "pua"});
  if (!kamailio.ok() || !watched::PublishOpen(kamailio.port(), subscriptions)) {
    std::fprintf(stderr, "bench: kamailio did not start or took not every publication (run from the source root)\n");
    return 1;
  }
  qtx_slot* callbacks = nullptr;
  const qtx_id alice = watched::StartEngine(&callbacks, kamailio.port());
  if (alice == 0) return 1;
  watched::AddContacts(alice, subscriptions);
  if (!watched::AwaitTold(subscriptions, seconds(60))) {
    std::fprintf(stderr, "bench: %zu of %d subscriptions became active\n", watched::g_told.size(), subscriptions);
    watched::StopEngine(callbacks);
    return 1;
  }
  // Each expiry of a start's transaction is a pass: they end first.
  watched::AwaitTransactionsEnded();
  const double perSecond = watched::PassesPerSecond(idleSeconds);
  std::printf("idle SIP thread with %d active contact subscriptions: %.0f passes in %d s (%.1f per second)\n",
              subscriptions, perSecond * idleSeconds, idleSeconds, perSecond);
  std::fflush(stdout);
  watched::StopEngine(callbacks);
  return 0;
}

int IdleWithStunAndMsrp(int idleSeconds) {
  qtx::SipCallManager manager(nullptr, nullptr, 0, -1, -1, true);
  if (!manager.IsRunning()) {
    std::fprintf(stderr, "bench: the SIP call manager did not start\n");
    return 1;
  }

  nettest::StunResponder responder;
  int64_t id = -1;
  manager.AddStunServer(id);
  manager.SetStunServerAddress(id, "127.0.0.1");
  manager.SetStunServerPort(id, responder.PrimaryPort());
  manager.SetDefaultStunServer(id);
  std::shared_ptr<qtx::StunServer> server = manager.GetDefaultStunServer();
  server->SetUseStunOnPrivateIp(true);
  manager.StartStunServer(id);
  nettest::MediaSocket media;
  if (!WaitFor([&] { return manager.IsStunResolved(id) == 1; })) {
    std::fprintf(stderr, "bench: STUN discovery did not finish\n");
    return 1;
  }
  {
    std::unique_ptr<qtx::IEvent> none;
    std::lock_guard lock(manager.Mutex());
    server->AddStunPort(1, media.fd, NowNs(), qtx::KeepAlive, -1, none);
  }
  if (!WaitFor([&] {
        std::lock_guard lock(manager.Mutex());
        return server->FindStunPort(media.fd, true) != nullptr;
      })) {
    std::fprintf(stderr, "bench: the media socket's port did not resolve\n");
    return 1;
  }

  MsrpEndpoint a;
  MsrpEndpoint b;
  for (MsrpEndpoint* e : {&a, &b}) e->stack.SetWakeUp(manager.ThreadWakeUp());
  {
    std::lock_guard lock(manager.Mutex());
    manager.ComponentHooks().Add(
        "bench-msrp",
        {[&](sip::FdSet& fds) {
           a.stack.BuildFdSet(fds);
           b.stack.BuildFdSet(fds);
         },
         [&](sip::FdSet& fds) {
           a.stack.Process(fds);
           b.stack.Process(fds);
         },
         nullptr,
         [&] {
           const uint64_t due = std::min(a.stack.NextDueMs(), b.stack.NextDueMs());
           return static_cast<unsigned>(std::min<uint64_t>(due, qtx::SipComponentHooks::kNothingDue));
         }});
  }
  const sip::Data bId = b.stack.CreateSession(b.Info());
  a.stack.CreateActiveSession("msrp://127.0.0.1:" + sip::Data(b.port) + "/" + bId + ";tcp", a.Info());
  if (!WaitFor([&] { return a.handler.answered.load(); })) {
    std::fprintf(stderr, "bench: the MSRP session did not start\n");
    return 1;
  }

  // Whatever the set-up left (responses written, the last timers of the exchange) settles.
  std::this_thread::sleep_for(seconds(1));
  const uint64_t before = manager.PassCount();
  std::this_thread::sleep_for(seconds(idleSeconds));
  const uint64_t passes = manager.PassCount() - before;
  std::printf("idle SIP thread with a STUN server, a kept-alive media port and an MSRP session: "
              "%llu passes in %d s (%.1f per second)\n",
              static_cast<unsigned long long>(passes), idleSeconds,
              idleSeconds > 0 ? static_cast<double>(passes) / idleSeconds : 0.0);
  std::fflush(stdout);
  {
    std::lock_guard lock(manager.Mutex());
    manager.ComponentHooks().Remove("bench-msrp");
  }
  for (MsrpEndpoint* e : {&a, &b}) e->stack.SetWakeUp(nullptr);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const int idleSeconds = argc > 1 ? std::atoi(argv[1]) : 5;
  const int subscriptions = argc > 2 ? std::atoi(argv[2]) : 100;
  if (IdleWithStunAndMsrp(idleSeconds) != 0) return 1;
  return subscriptions > 0 ? IdleWithSubscriptions(idleSeconds, subscriptions) : 0;
}
