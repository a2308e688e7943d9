// The library with its real threads on 127.0.0.1: the reader's dispatch, and a call between
// two library instances (one socket each) with voice both ways and a hang-up, the test
// thread standing in for the engine.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "iax2/internal.h"
#include "iax2/lossy_relay.h"
#include "iax2/threads.h"
#include "iax2/wire.h"
#include "peer/iax2_registrar.h"

namespace {

using iax2test::Bytes;
using iax2test::Frame;
using iax2test::PeerSocket;
using iax2test::Taken;
using iax2test::Instance;
using iax2test::Running;
using iax2test::SteadyClock;

TEST(Reader, DispatchesByPeerAndCallNumber) {
  Instance us;
  PeerSocket peer;
  iax2::cdsc* d = iax2::cdsc_new(us.socket, &peer.address(), 0, 0);
  ASSERT_EQ(iax2::reader_register(d), 1);
  const uint16_t local = iax2::cdsc_get_local_callno(d);
  auto count_after = [&](const Bytes& datagram, int expected) {
    peer.send_to(us.address(), datagram);
    // The reader appends asynchronously: wait (bounded) for what must arrive; for what must
    // not, a later datagram that must arrive proves the earlier one was passed over.
    Frame marker;
    marker.scall = 90;
    marker.dcall = local;
    marker.subclass = 2;
    peer.send_to(us.address(), marker.bytes());
    int n = 0;
    for (int i = 0; i < 400 && n < expected + 1; ++i) {
      n += int(iax2test::take(d->receive).size());
      if (n < expected + 1) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return n - 1;
  };
  Frame first;
  first.scall = 90;
  first.dcall = local;
  first.subclass = 15;
  EXPECT_EQ(count_after(first.bytes(), 1), 1);  // learns the peer's call number
  EXPECT_EQ(iax2::cdsc_get_peer_callno(d), 90);
  Frame other_source = first;
  other_source.scall = 91;
  EXPECT_EQ(count_after(other_source.bytes(), 0), 0);
  EXPECT_EQ(count_after(Bytes{0x80, 0, 0}, 0), 0);                 // 3 bytes
  EXPECT_EQ(count_after(Bytes{0x00, 90, 0x00, 0x01, 1, 2}, 1), 1);  // mini frame
  EXPECT_EQ(count_after(Bytes{0x00, 91, 0x00, 0x01, 1, 2}, 0), 0);  // nobody's mini frame
  iax2::reader_unregister(d);
  iax2::cdsc_free(d, 1);
}

TEST(Reader, RuntFullFrameTeachesNoPeerCallNumber) {
  Instance us;
  PeerSocket peer;
  iax2::cdsc* d = iax2::cdsc_new(us.socket, &peer.address(), 0, 0);
  ASSERT_EQ(iax2::reader_register(d), 1);
  const uint16_t local = iax2::cdsc_get_local_callno(d);
  // A full frame's call numbers without the rest of its header, from call number 77.
  peer.send_to(us.address(), Bytes{0x80, 77, uint8_t(local >> 8), uint8_t(local & 0xFF), 0, 0});
  Frame first;
  first.scall = 90;
  first.dcall = local;
  first.subclass = 15;
  peer.send_to(us.address(), first.bytes());
  size_t n = 0;
  for (int i = 0; i < 400 && n == 0; ++i) {
    n = iax2test::take(d->receive).size();
    if (n == 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_EQ(n, 1u);
  EXPECT_EQ(iax2::cdsc_get_peer_callno(d), 90);
  iax2::reader_unregister(d);
  iax2::cdsc_free(d, 1);
}

// Two library instances, B listening and A calling it (directly, or through an address in
// between): the call set up, accepted and answered, and everything freed at the end.
struct CallPair {
  Instance a, b;
  SteadyClock clock_a, clock_b;
  iax2::cdsc* dst0 = nullptr;
  iax2::cdsc* out = nullptr;
  Running listener, caller, callee;
  Taken incoming{};

  // Returns false (with a test failure) when a step of the set-up did not happen.
  bool connect(const sockaddr_in& to) {
    dst0 = iax2::cdsc_new_dst0(b.socket);
    EXPECT_EQ(iax2::reader_set_dst0(dst0), 1);
    listener.start(iax2::KIND_TERMINATION, 1, dst0, &clock_b.clock);
    out = iax2::cdsc_new(a.socket, &to, 0, 0);
    EXPECT_EQ(iax2::reader_register(out), 1);
    caller.start(iax2::KIND_ORIGINATION, 0, out, &clock_a.clock);
    iax2::call_params c{};
    std::strcpy(c.username, "alice");
    std::strcpy(c.called_number, "200");
    c.format = 4;
    c.capability = 4;
    caller.command(iax2::CALLSTARTCMD, &c, sizeof(c));
    if (!listener.wait_event(iax2::NEW)) return false;
    for (const auto& e : listener.seen) {
      if (e.event == iax2::NEW) incoming = e;
    }
    callee.start(iax2::KIND_TERMINATION, 0, incoming.descriptor, incoming.clock);
    listener.command(iax2::CALLRMNEWCMD, incoming.data.data(), 12);
    iax2::accept_params accept{};
    accept.format_present = 1;
    accept.format = 4;
    callee.command(iax2::CALLACCEPTCMD, &accept, sizeof(accept));
    if (!caller.wait_event(iax2::ACCEPT)) return false;
    callee.command(iax2::CALLANSWERCMD, nullptr, 0);
    return caller.wait_event(iax2::ANSWER);
  }
  // Voice frames each way, 20 ms apart.
  void talk(uint32_t frames, uint32_t first = 0) {
    for (uint32_t i = first; i < first + frames; ++i) {
      caller.voice(i * 20, Bytes(160, uint8_t(i)));
      callee.voice(i * 20, Bytes(160, uint8_t(0x80 + i)));
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
  static int voice_events(const Running& r) {
    int n = 0;
    for (const auto& e : r.seen) n += (e.event == iax2::FTVOICE || e.event == 0) ? 1 : 0;
    return n;
  }
  ~CallPair() {
    caller.stop_and_join();
    callee.stop_and_join();
    listener.command(iax2::QUITCMD, nullptr, 0);
    listener.join();
    if (dst0 != nullptr) iax2::reader_clear_dst0(dst0);
    if (out != nullptr) {
      iax2::reader_unregister(out);
      iax2::cdsc_free(out, 1);
    }
    if (incoming.descriptor != nullptr) {
      iax2::reader_unregister(incoming.descriptor);
      // The callee's transaction goes before its descriptor and clock.
      iax2::free_transaction(callee.t, 1);
      callee.t = nullptr;
      iax2::cdsc_free(incoming.descriptor, 1);
      incoming.clock->free(incoming.clock->user_data);
    }
    iax2::free_transaction(listener.t, 1);
    listener.t = nullptr;
    if (dst0 != nullptr) iax2::cdsc_free(dst0, 1);
  }
};

TEST(Loopback, CallBetweenTwoInstancesWithVoiceBothWays) {
  CallPair call;
  ASSERT_TRUE(call.connect(call.b.address()));
  iax2::call_params parsed{};
  ASSERT_EQ(iax2::parse_new_frame(&parsed, call.incoming.data.data(), int(call.incoming.data.size())), 1);
  EXPECT_STREQ(parsed.called_number, "200");

  call.talk(10);
  // Both sides open with a full voice frame at once; when the two cross, each side's is
  // taken for glare and withdrawn, so the first frame of a direction may be missing.
  EXPECT_TRUE(call.callee.wait_for([&](const Taken&) { return CallPair::voice_events(call.callee) >= 9; }))
      << CallPair::voice_events(call.callee);
  EXPECT_TRUE(call.caller.wait_for([&](const Taken&) { return CallPair::voice_events(call.caller) >= 9; }))
      << CallPair::voice_events(call.caller);

  // A hangs up: B hears HANGUP, A hears it once B acknowledged.
  iax2::cause_info cause{};
  call.caller.command(iax2::CALLFINISHCMD, &cause, sizeof(cause));
  EXPECT_TRUE(call.callee.wait_event(iax2::HANGUP));
  EXPECT_TRUE(call.caller.wait_event(iax2::HANGUP));
}

// Voluntary context switches (sleeps) of one thread of this process; -1 when it is gone.
long ThreadSleeps(pid_t tid) {
  std::ifstream status("/proc/self/task/" + std::to_string(tid) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("voluntary_ctxt_switches:", 0) == 0) return std::stol(line.substr(line.find(':') + 1));
  }
  return -1;
}

// A call's transactions sleep until a frame or a command reaches them or a timer is due: a
// silent call with nothing awaiting an ACK leaves them asleep, one with voice both ways wakes
// each for its frames. Polling every millisecond woke each a thousand times a second.
TEST(Loopback, CallTransactionsSleepUntilAFrameOrATimer) {
  CallPair call;
  ASSERT_TRUE(call.connect(call.b.address()));
  call.talk(10);
  struct Phase {
    const char* name;
    bool voice;
    double most;  // sleeps a second of each transaction thread
  };
  for (const Phase& phase : {Phase{"silent", false, 10}, Phase{"voice both ways", true, 250}}) {
    SCOPED_TRACE(phase.name);
    const pid_t tids[] = {call.caller.tid.load(), call.callee.tid.load()};
    long before[2];
    for (int i = 0; i < 2; ++i) {
      before[i] = ThreadSleeps(tids[i]);
      ASSERT_GE(before[i], 0);
    }
    const auto start = std::chrono::steady_clock::now();
    if (phase.voice) {
      call.talk(50, 10);
    } else {
      std::this_thread::sleep_for(std::chrono::seconds(1));  // the span observed, not a wait for an event
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    for (int i = 0; i < 2; ++i) {
      SCOPED_TRACE(i == 0 ? "caller" : "callee");
      EXPECT_LE((ThreadSleeps(tids[i]) - before[i]) / seconds, phase.most);
    }
  }
  // Woken by what arrives, they still pass the voice on: every frame after the first.
  EXPECT_TRUE(call.callee.wait_for([&](const Taken&) { return CallPair::voice_events(call.callee) >= 59; }))
      << CallPair::voice_events(call.callee);
  EXPECT_TRUE(call.caller.wait_for([&](const Taken&) { return CallPair::voice_events(call.caller) >= 59; }))
      << CallPair::voice_events(call.caller);
}

// The reader on its own thread, and whether it has ended (bounded waits, never a hang).
class ReaderThread {
 public:
  explicit ReaderThread(iax2::iax_socket* s)
      : thread_([this, s] {
          tid_ = static_cast<pid_t>(::syscall(SYS_gettid));
          iax2::reader_thread(s);
          std::lock_guard<std::mutex> lock(mutex_);
          done_ = true;
          ended_.notify_all();
        }) {}
  ~ReaderThread() { thread_.join(); }
  bool WaitEnded() {
    std::unique_lock<std::mutex> lock(mutex_);
    return ended_.wait_for(lock, std::chrono::seconds(20), [&] { return done_; });
  }
  // The thread's sleeps once it sleeps in its wait.
  long SleepsWhenAsleep() {
    while (tid_.load() == 0) std::this_thread::yield();
    for (int i = 0; i < 2000 && !Asleep(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return ThreadSleeps(tid_);
  }
  long Sleeps() const { return ThreadSleeps(tid_); }

 private:
  bool Asleep() const {
    std::ifstream stat("/proc/self/task/" + std::to_string(tid_.load()) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    const size_t end = text.rfind(')');
    return end != std::string::npos && end + 2 < text.size() && text[end + 2] == 'S';
  }
  std::atomic<pid_t> tid_{0};
  std::mutex mutex_;
  std::condition_variable ended_;
  bool done_ = false;
  std::thread thread_;
};

// With no descriptor registered the reader sleeps through more than its half-second look (it
// woke twice a second before); each way of ending it still ends it, with the error it says.
TEST(Reader, SleepsUntilADatagramAWakeUpOrALookAndEndsEachWay) {
  struct Case {
    const char* what;
    bool registered;  // a descriptor's transaction needs the socket
    void (*end)(iax2::iax_socket* s, PeerSocket& peer, uint16_t port);
    int saved_errno;
  };
  const Case cases[] = {
      {"stop", false, [](iax2::iax_socket* s, PeerSocket&, uint16_t) { iax2::reader_stop(s); }, 0},
      {"close", false, [](iax2::iax_socket* s, PeerSocket&, uint16_t) { iax2::socket_close(s); }, EBADF},
      {"closed from outside, then a datagram", false,
       [](iax2::iax_socket* s, PeerSocket& peer, uint16_t port) {
         ::close(iax2::socket_get_fd(s));
         peer.send_to(iax2test::loopback(htons(port)), Bytes(12, 0));
       },
       EBADF},
      {"closed from outside under a registration: seen at the next look", true,
       [](iax2::iax_socket* s, PeerSocket&, uint16_t) { ::close(iax2::socket_get_fd(s)); }, EBADF},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    iax2::iax_socket* s = iax2::socket_create(nullptr, htonl(INADDR_LOOPBACK), 0);
    ASSERT_NE(s, nullptr);
    const uint16_t port = iax2::socket_get_port(s);
    PeerSocket peer;
    iax2::cdsc* d = c.registered ? iax2::cdsc_new(s, &peer.address(), 0, 0) : nullptr;
    if (d != nullptr) {
      ASSERT_EQ(iax2::reader_register(d), 1);
    }
    {
      ReaderThread reader(s);
      if (!c.registered) {
        const long before = reader.SleepsWhenAsleep();
        std::this_thread::sleep_for(std::chrono::milliseconds(700));  // longer than the look
        EXPECT_EQ(reader.Sleeps() - before, 0) << "woke with nothing to do";
      }
      c.end(s, peer, port);
      const bool ended = reader.WaitEnded();
      EXPECT_TRUE(ended);
      if (!ended) iax2::reader_stop(s);
    }
    EXPECT_EQ(iax2::reader_saved_errno(s), c.saved_errno);
    if (c.saved_errno != 0) {
      EXPECT_EQ(iax2::socket_get_fd(s), -1) << "a closed number is forgotten";
    }
    if (d != nullptr) iax2::reader_unregister(d);
    iax2::cdsc_free(d, 1);
    iax2::socket_destroy(s);
  }
}

}  // namespace

namespace {

struct RegistrationRow {
  const char* what;
  peertest::Iax2Registrar::Options options;
  const char* password;
  int expected;
};

class RegistrarTest : public ::testing::TestWithParam<RegistrationRow> {};

// A registration of ours as alice, at the registrar or at a relay in front of it.
struct OurRegistration {
  Instance us;
  SteadyClock clock;
  iax2::cdsc* d = nullptr;
  Running reg;
  bool start(const sockaddr_in& to, const char* password) {
    d = iax2::cdsc_new(us.socket, &to, 0, 0);
    if (iax2::reader_register(d) != 1) return false;
    reg.start(iax2::KIND_REGISTRATION, 0, d, &clock.clock);
    iax2::reg_params p{};
    std::strcpy(p.username, "alice");
    std::strcpy(p.password, password);
    p.refresh = 60;
    reg.command(iax2::REGINITCMD, &p, sizeof(p));
    return true;
  }
  ~OurRegistration() {
    // The transaction goes before its descriptor.
    reg.stop_and_join();
    iax2::free_transaction(reg.t, 1);
    reg.t = nullptr;
    if (d != nullptr) {
      iax2::reader_unregister(d);
      iax2::cdsc_free(d, 1);
    }
  }
};

TEST_P(RegistrarTest, RegistersAgainstTheTestRegistrar) {
  const RegistrationRow& row = GetParam();
  peertest::Iax2Registrar registrar(row.options);
  OurRegistration ours;
  ASSERT_TRUE(ours.start(registrar.address(), row.password));
  ASSERT_TRUE(ours.reg.wait_event(row.expected)) << row.what;
  if (row.expected == iax2::REGACK) {
    for (const auto& e : ours.reg.seen) {
      if (e.event != iax2::REGACK) continue;
      iax2::reg_result r;
      std::memcpy(&r, e.data.data(), sizeof(r));
      EXPECT_EQ(r.refresh, row.options.refresh);
      EXPECT_TRUE(r.datetime_present);
    }
  }
  EXPECT_FALSE(registrar.saw_password()) << row.what;
}

peertest::Iax2Registrar::Options with(bool calltoken, bool plain_only, uint16_t refresh = 60) {
  peertest::Iax2Registrar::Options o;
  o.calltoken = calltoken;
  o.plain_only = plain_only;
  o.refresh = refresh;
  return o;
}

INSTANTIATE_TEST_SUITE_P(
    Rows, RegistrarTest,
    ::testing::Values(RegistrationRow{"md5", with(false, false, 120), "secret", iax2::REGACK},
                      RegistrationRow{"call token first", with(true, false), "secret", iax2::REGACK},
                      RegistrationRow{"wrong password", with(false, false), "wrong", iax2::REGREJ},
                      RegistrationRow{"plain text only", with(false, true), "secret", iax2::REGAUTH}));

}  // namespace

namespace {

using iax2test::LossyRelay;

// Seeds of the lossy rows: each a fixed series of drops, copies and swaps.
constexpr uint32_t kSeeds[] = {1, 7, 42, 1234, 99991};

std::string seed_name(const ::testing::TestParamInfo<uint32_t>& info) {
  return "seed" + std::to_string(info.param);
}

class LossyRegistration : public ::testing::TestWithParam<uint32_t> {};

TEST_P(LossyRegistration, ReachesTheRegistrarThroughTheRelay) {
  peertest::Iax2Registrar::Options o;
  o.calltoken = true;
  peertest::Iax2Registrar registrar(o);
  OurRegistration ours;
  LossyRelay::Options lossy;
  lossy.seed = GetParam();
  LossyRelay relay(ours.us.address(), registrar.address(), lossy);
  ASSERT_TRUE(ours.start(relay.address(), "secret"));
  EXPECT_TRUE(ours.reg.wait_event(iax2::REGACK)) << relay.history();
  EXPECT_EQ(registrar.rejections(), 0);
}

INSTANTIATE_TEST_SUITE_P(Seeds, LossyRegistration, ::testing::ValuesIn(kSeeds), seed_name);

struct LossyRow {
  uint32_t seed;
  bool caller_hangs_up;
};

class LossyCall : public ::testing::TestWithParam<LossyRow> {};

// A call through the relay: set up, DTMF runs both ways (several reliable frames in flight at
// once, so that a lost one leaves a gap for a VNAK), voice both ways, then a hang-up.
TEST_P(LossyCall, IsHealedByRetransmissionAndVnak) {
  const LossyRow& row = GetParam();
  CallPair call;
  LossyRelay::Options lossy;
  lossy.seed = row.seed;
  LossyRelay relay(call.a.address(), call.b.address(), lossy);
  ASSERT_TRUE(call.connect(relay.address()));

  // Reliable frames arrive all, once each and in order. One side's run at a time: runs
  // sent at once from both sides would cross, and crossed frames are withdrawn as glare.
  const std::string up = "0123456789", down = "98765432*#";
  for (size_t round = 1; round <= 2; ++round) {
    call.caller.digits(up);
    EXPECT_TRUE(call.callee.wait_for([&](const Taken&) { return call.callee.digits_seen().size() >= round * 10; }))
        << relay.history();
    call.callee.digits(down);
    EXPECT_TRUE(call.caller.wait_for([&](const Taken&) { return call.caller.digits_seen().size() >= round * 10; }))
        << relay.history();
  }
  EXPECT_EQ(call.callee.digits_seen(), up + up);
  EXPECT_EQ(call.caller.digits_seen(), down + down);

  // Voice: a full frame first, then mini frames; lost mini frames stay lost (voice is not
  // resent), most must come through. Both sides open at once: their full frames cross. The
  // full frame is resent when lost, and mini frames sent behind it may come first.
  call.talk(50);
  for (Running* side : {&call.callee, &call.caller}) {
    EXPECT_TRUE(side->wait_for([&](const Taken&) { return CallPair::voice_events(*side) >= 35; }))
        << CallPair::voice_events(*side) << "\n"
        << relay.history();
    int fulls = 0, minis = 0;
    for (const auto& e : side->seen) {
      fulls += e.event == iax2::FTVOICE ? 1 : 0;
      minis += e.event == 0 ? 1 : 0;
    }
    EXPECT_GE(fulls, 1) << (side == &call.caller ? "the caller" : "the callee");
    EXPECT_GT(minis, 30) << (side == &call.caller ? "the caller" : "the callee");
  }
  EXPECT_GT(relay.dropped(), 0);
  EXPECT_GT(relay.retransmissions(), 0);

  // The side that ends the call hears of it once the other acknowledged its HANGUP; an ACK
  // lost then would find nobody left to answer the resent HANGUP (the other transaction
  // ended with it), so the hang-up goes through a calm relay.
  relay.calm();
  Running& ender = row.caller_hangs_up ? call.caller : call.callee;
  Running& other = row.caller_hangs_up ? call.callee : call.caller;
  iax2::cause_info cause{};
  ender.command(iax2::CALLFINISHCMD, &cause, sizeof(cause));
  EXPECT_TRUE(other.wait_event(iax2::HANGUP));
  EXPECT_TRUE(ender.wait_event(iax2::HANGUP));
}

std::vector<LossyRow> lossy_rows() {
  std::vector<LossyRow> rows;
  for (uint32_t seed : kSeeds) {
    rows.push_back({seed, true});
    rows.push_back({seed, false});
  }
  return rows;
}

INSTANTIATE_TEST_SUITE_P(Seeds, LossyCall, ::testing::ValuesIn(lossy_rows()),
                         [](const ::testing::TestParamInfo<LossyRow>& info) {
                           return "seed" + std::to_string(info.param.seed) +
                                  (info.param.caller_hangs_up ? "_CallerHangsUp" : "_CalleeHangsUp");
                         });

// The relay loses at most one datagram of a reliable exchange (a frame, its resends, the ACKs
// echoing its timestamp), so a lost frame heals at its first resend: losing every try held
// the caller's voice behind its opening full frame for the whole backoff. Mini frames have no
// exchange. Everything else is lost here, and what arrived is read up to a marker exchange.
TEST(LossyRelayRun, LosesOneDatagramOfAnExchangeAtMost) {
  auto frame = [](uint32_t ts, bool resent, uint8_t type, uint8_t subclass) {
    Frame f;
    f.scall = 2;
    f.dcall = 3;
    f.ts = ts;
    f.retransmit = resent;
    f.type = type;
    f.subclass = subclass;
    return f.bytes();
  };
  const Bytes dtmf = frame(100, false, 1, '5'), dtmf_resent = frame(100, true, 1, '5');
  const Bytes ack = frame(100, false, 6, 4), other = frame(200, false, 1, '6');
  const Bytes mini{0x00, 0x02, 0x00, 0x64, 1, 2, 3};
  struct Send {
    bool from_a;
    Bytes datagram;
  };
  struct Case {
    const char* what;
    std::vector<Send> sends;
    int at_a, at_b;  // datagrams that arrive
  };
  const Case cases[] = {
      {"a lost frame's resend passes", {{true, dtmf}, {true, dtmf_resent}}, 0, 1},
      {"the ACK of a lost frame passes", {{true, dtmf}, {false, ack}}, 1, 0},
      {"a lost ACK's resent frame passes", {{false, ack}, {true, dtmf_resent}}, 0, 1},
      {"each exchange loses its own first datagram", {{true, dtmf}, {true, other}}, 0, 0},
      {"mini frames are lost every time", {{true, mini}, {true, mini}}, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    PeerSocket a, b;
    LossyRelay::Options all_lost;
    all_lost.loss = 1.0;
    all_lost.duplicate = all_lost.reorder = 0;
    LossyRelay relay(a.address(), b.address(), all_lost);
    for (const Send& send : c.sends) (send.from_a ? a : b).send_to(relay.address(), send.datagram);
    int arrived[2] = {0, 0};
    for (int side = 0; side < 2; ++side) {
      PeerSocket& from = side == 0 ? b : a;
      PeerSocket& to = side == 0 ? a : b;
      const Bytes marker = frame(9000, false, 1, '9'), marker_resent = frame(9000, true, 1, '9');
      from.send_to(relay.address(), marker);
      from.send_to(relay.address(), marker_resent);
      while (auto got = to.recv(5000)) {
        if (got->raw == marker_resent) break;
        ++arrived[side];
      }
    }
    EXPECT_EQ(arrived[0], c.at_a);
    EXPECT_EQ(arrived[1], c.at_b);
  }
}

// Across the seeds, the gaps a lost frame leaves in a run are closed by VNAK as well as by
// the timer: one seed's series is known to lose a frame inside a DTMF run.
TEST(LossyRelayRun, AGapInARunIsAnsweredWithVnak) {
  int vnaks = 0;
  for (uint32_t seed : kSeeds) {
    CallPair call;
    LossyRelay::Options lossy;
    lossy.seed = seed;
    LossyRelay relay(call.a.address(), call.b.address(), lossy);
    ASSERT_TRUE(call.connect(relay.address()));
    call.caller.digits("0123456789");
    EXPECT_TRUE(call.callee.wait_for([&](const Taken&) { return call.callee.digits_seen().size() >= 10; }));
    EXPECT_EQ(call.callee.digits_seen(), "0123456789") << seed;
    vnaks += relay.vnaks();
    relay.calm();
    iax2::cause_info cause{};
    call.caller.command(iax2::CALLFINISHCMD, &cause, sizeof(cause));
    EXPECT_TRUE(call.callee.wait_event(iax2::HANGUP));
    EXPECT_TRUE(call.caller.wait_event(iax2::HANGUP));
  }
  EXPECT_GT(vnaks, 0);
}

}  // namespace
