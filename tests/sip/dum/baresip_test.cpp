// The dialog layer against baresip (its own configuration directory, made here, listening
// on 127.0.0.1 only, driven by commands on its standard input): a call in each direction
// with offer and answer, hold by re-INVITE, MESSAGE both ways, and a blind REFER that
// baresip carries out towards a third user agent of ours. Skipped only when baresip
// cannot start at all.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <thread>

#include "sip/base/FdSet.h"
#include "sip/dum/DialogUsageManager.h"
#include "sip/dum/InviteSession.h"
#include "sip/dum/NonDialogUsage.h"
#include "sip/dum/Subscription.h"
#include "sip/message/PlainContents.h"
#include "sip/message/SipFrag.h"
#include "sip/message/SipMessage.h"
#include "sip/stack/SipStack.h"
#include "sip/stack/Transport.h"

extern char** environ;

namespace sip {
namespace {

uint64_t now() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

const std::string kSdp =
    "v=0\r\no=- 1 1 IN IP4 127.0.0.1\r\ns=-\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\n"
    "m=audio 4000 RTP/AVP 0\r\na=rtpmap:0 PCMU/8000\r\n";

SdpContents makeSdp() {
  std::string text = "ACK sip:x@y SIP/2.0\r\nVia: SIP/2.0/UDP h;branch=z9hG4bKs\r\nTo: <sip:x@y>\r\n"
                     "From: <sip:a@b>;tag=1\r\nCall-ID: s\r\nCSeq: 1 ACK\r\nContent-Type: application/sdp\r\n"
                     "Content-Length: " + std::to_string(kSdp.size()) + "\r\n\r\n" + kSdp;
  auto msg = SipMessage::parse(text.data(), text.size(), false);
  return *dynamic_cast<SdpContents*>(msg->getContents());
}

std::string fragStatus(const SipMessage& notify) {
  auto* frag = dynamic_cast<SipFrag*>(notify.getContents());
  if (!frag) return "nofrag";
  return std::to_string(frag->message().getResponseCode());
}

struct Agent : InviteSessionHandler, ClientSubscriptionHandler, ClientPagerMessageHandler, ServerPagerMessageHandler {
  explicit Agent(const char* user) : dum(stack) {
    transport = stack.addTransport(UDP, 0, V4, StunDisabled, "127.0.0.1");
    profile = std::make_shared<UserProfile>(dum.getMasterProfile());
    profile->setDefaultFrom(NameAddr(Uri(std::string("sip:") + user + "@127.0.0.1:" + std::to_string(transport->port()))));
    auto& m = *dum.getMasterProfile();
    for (MethodTypes t : {REFER, NOTIFY}) m.addSupportedMethod(t);
    m.addSupportedOptionTag(Token::make("replaces"));
    m.addSupportedOptionTag(Token::make("norefersub"));
    dum.setInviteSessionHandler(this);
    dum.addClientSubscriptionHandler("refer", this);
    m.addSupportedMethod(MESSAGE);
    m.addSupportedMimeType(MESSAGE, Mime("text", "plain"));
    dum.setClientPagerMessageHandler(this);
    dum.setServerPagerMessageHandler(this);
  }
  NameAddr aor() const { return profile->getDefaultFrom(); }
  void pass() {
    FdSet fds;
    stack.buildFdSet(fds);
    fds.selectMilliSeconds(std::min<unsigned>({stack.getTimeTillNextProcessMS(), dum.getTimeTillNextProcessMS(5), 5u}));
    stack.process(fds);
    while (dum.process()) {
    }
  }
  bool has(const std::string& s) const { return log.find(s) != std::string::npos; }

  // InviteSessionHandler
  void onNewSession(ClientInviteSessionHandle, OfferAnswerType, const SipMessage&) override {}
  void onNewSession(ServerInviteSessionHandle h, OfferAnswerType, const SipMessage& m) override {
    server = h;
    if (m.exists(h_Replaces)) {
      auto found = dum.findInviteSession(m.header(h_Replaces));
      log += "replaces(" + std::to_string(found.second) + ");";
      replaced = found.first;
    }
  }
  void onFailure(ClientInviteSessionHandle, const SipMessage& m) override {
    log += "failure" + std::to_string(m.getResponseCode()) + ";";
  }
  void onEarlyMedia(ClientInviteSessionHandle, const SipMessage&, const SdpContents&) override {}
  void onProvisional(ClientInviteSessionHandle, const SipMessage& m) override {
    log += "provisional" + std::to_string(m.getResponseCode()) + ";";
  }
  void onConnected(ClientInviteSessionHandle h, const SipMessage&) override {
    log += "connectedUac;";
    client = h;
  }
  void onConnected(InviteSessionHandle, const SipMessage&) override { log += "connected;"; }
  void onTerminated(InviteSessionHandle, TerminatedReason r, const SipMessage*) override {
    log += "terminated" + std::to_string(r) + ";";
  }
  void onRedirected(ClientInviteSessionHandle, const SipMessage&) override {}
  void onAnswer(InviteSessionHandle, const SipMessage&, const SdpContents&) override { log += "answer;"; }
  void onOffer(InviteSessionHandle h, const SipMessage&, const SdpContents& sdp) override {
    if (h.isValid() && !h->isConnected()) {
      auto* s = dynamic_cast<ServerInviteSession*>(h.get());
      s->provideAnswer(sdp);
      s->accept();
    }
  }
  void onOfferRequired(InviteSessionHandle, const SipMessage&) override {}
  void onOfferRejected(InviteSessionHandle, const SipMessage*) override {}
  void onInfo(InviteSessionHandle, const SipMessage&) override {}
  void onInfoSuccess(InviteSessionHandle, const SipMessage&) override {}
  void onInfoFailure(InviteSessionHandle, const SipMessage&) override {}
  void onRefer(InviteSessionHandle, ServerSubscriptionHandle sub, const SipMessage& m) override {
    log += "refer(" + m.header(h_ReferTo).uri().user().str() + ");";
    referSub = sub;
    referMsg = std::make_unique<SipMessage>(m);
    if (rejectRefers) sub->reject(488);
    else sub->accept();
  }
  void onReferNoSub(InviteSessionHandle h, const SipMessage& m) override {
    log += "referNoSub(" + m.header(h_ReferTo).uri().user().str() + ");";
    h->acceptReferNoSub();
  }
  void onReferAccepted(InviteSessionHandle, ClientSubscriptionHandle sub, const SipMessage& m) override {
    log += std::string("referAccepted(") + (sub.isValid() ? "sub" : "nosub") + "," +
           (m.exists(h_ReferSub) ? m.header(h_ReferSub).value().str() : "") + ");";
  }
  void onReferRejected(InviteSessionHandle, const SipMessage& m) override {
    log += "referRejected" + std::to_string(m.getResponseCode()) + ";";
  }
  void onSingleNotify(InviteSessionHandle, const SipMessage&) override { log += "singleNotify;"; }

  // ClientSubscriptionHandler ("refer")
  void onUpdatePending(ClientSubscriptionHandle, const SipMessage& n, bool) override {
    log += "pending(" + fragStatus(n) + ");";
  }
  void onUpdateActive(ClientSubscriptionHandle, const SipMessage& n, bool) override {
    log += "active(" + fragStatus(n) + ");";
  }
  void onUpdateExtension(ClientSubscriptionHandle, const SipMessage&, bool) override {}
  int onRequestRetry(ClientSubscriptionHandle, int, const SipMessage&) override { return -1; }
  void onTerminated(ClientSubscriptionHandle, const SipMessage* m) override {
    log += "subEnded(" + (m && m->isRequest() ? fragStatus(*m) : std::string("-")) + ");";
  }
  void onNewSubscription(ClientSubscriptionHandle, const SipMessage&) override { log += "subNew;"; }
  // pager
  void onSuccess(ClientPagerMessageHandle, const SipMessage&) override { log += "pageOk;"; }
  void onFailure(ClientPagerMessageHandle, const SipMessage& m, std::unique_ptr<Contents>) override {
    log += "pageFail" + std::to_string(m.getResponseCode()) + ";";
  }
  void onMessageArrived(ServerPagerMessageHandle h, const SipMessage& m) override {
    log += "message(" + m.getBodyData().str() + ");";
    h->accept();
  }

  SipStack stack;
  Transport* transport = nullptr;
  DialogUsageManager dum;
  std::shared_ptr<UserProfile> profile;
  std::string log;
  bool rejectRefers = false;
  ClientInviteSessionHandle client;
  ServerInviteSessionHandle server;
  InviteSessionHandle replaced;
  ServerSubscriptionHandle referSub;
  std::unique_ptr<SipMessage> referMsg;
};

bool runUntil(std::initializer_list<Agent*> agents, const std::function<bool()>& done, uint64_t ms = 5000) {
  const uint64_t end = now() + ms;
  while (now() < end) {
    if (done()) return true;
    for (Agent* a : agents) a->pass();
  }
  return done();
}


int freeUdpPort() {
  int u = ::socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  ::bind(u, reinterpret_cast<sockaddr*>(&a), sizeof a);
  ::getsockname(u, reinterpret_cast<sockaddr*>(&a), &len);
  ::close(u);
  return ntohs(a.sin_port);
}

// baresip with a fresh configuration directory; its standard input is a pipe for
// commands; killed and its directory removed at the end.
class Baresip {
 public:
  // contact: the one contact (the current one, for messages).
  explicit Baresip(const std::string& contact) {
    char tmpl[] = "/tmp/vorlan-baresip-XXXXXX";
    if (!::mkdtemp(tmpl)) return;
    dir_ = tmpl;
    port_ = freeUdpPort();
    std::ofstream(dir_ + "/config") << "poll_method epoll\n"
                                    << "sip_listen 127.0.0.1:" << port_ << "\n"
                                    << "module_path /usr/lib/baresip/modules\n"
                                    << "module stdio.so\nmodule g711.so\nmodule aufile.so\n"
                                    << "module_app account.so\nmodule_app contact.so\nmodule_app menu.so\n"
                                    << "audio_source aufile," << dir_ << "/in.wav\n"
                                    << "sip_trans_def udp\n";
    std::ofstream(dir_ + "/accounts") << "<sip:bob@127.0.0.1:" << port_ << ">;regint=0\n";
    std::ofstream(dir_ + "/contacts") << "\"Alice\" <" << contact << ">\n";
    std::ofstream(dir_ + "/current_contact") << contact << "\n";
    writeSilence(dir_ + "/in.wav");
    int in[2];
    if (::pipe(in) != 0) return;
    std::vector<std::string> args = {"baresip", "-f", dir_, "-t", "40"};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, in[0], 0);
    posix_spawn_file_actions_addclose(&fa, in[1]);
    posix_spawn_file_actions_addopen(&fa, 1, (dir_ + "/log").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&fa, 1, 2);
    if (posix_spawn(&pid_, "/usr/bin/baresip", &fa, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&fa);
    ::close(in[0]);
    stdin_ = in[1];
    // Ready once its log says so (bounded).
    for (int i = 0; i < 50 && pid_ > 0; ++i) {
      if (log().find("baresip is ready") != std::string::npos) {
        ready_ = true;
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  }
  ~Baresip() {
    if (stdin_ >= 0) ::close(stdin_);
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    if (!dir_.empty()) {
      for (const char* f : {"config", "accounts", "contacts", "log", "in.wav", "current_contact", "uuid"})
        ::unlink((dir_ + "/" + f).c_str());
      ::rmdir(dir_.c_str());
    }
  }
  bool ready() const { return ready_; }
  // A minute of 8 kHz mono 16-bit silence: the call's audio source, no device needed.
  static void writeSilence(const std::string& path) {
    const uint32_t rate = 8000, samples = 8000 * 60, bytes = samples * 2;
    std::ofstream f(path, std::ios::binary);
    auto u32 = [&](uint32_t v) { f.write(reinterpret_cast<const char*>(&v), 4); };
    auto u16 = [&](uint16_t v) { f.write(reinterpret_cast<const char*>(&v), 2); };
    f.write("RIFF", 4); u32(36 + bytes); f.write("WAVEfmt ", 8); u32(16); u16(1); u16(1); u32(rate); u32(rate * 2);
    u16(2); u16(16); f.write("data", 4); u32(bytes);
    std::string zeros(bytes, '\0');
    f.write(zeros.data(), zeros.size());
  }
  void command(const std::string& line) {
    std::string l = line + "\n";
    if (stdin_ >= 0 && ::write(stdin_, l.data(), l.size()) < 0) ADD_FAILURE() << "baresip stdin closed";
  }
  std::string log() const {
    std::ifstream f(dir_ + "/log");
    return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
  }
  NameAddr aor() const { return NameAddr(Uri("sip:bob@127.0.0.1:" + std::to_string(port_))); }

 private:
  std::string dir_;
  int port_ = 0;
  pid_t pid_ = -1;
  int stdin_ = -1;
  bool ready_ = false;
};

SdpContents heldSdp() {
  std::string sdp = kSdp + "a=sendonly\r\n";
  std::string text = "ACK sip:x@y SIP/2.0\r\nVia: SIP/2.0/UDP h;branch=z9hG4bKs\r\nTo: <sip:x@y>\r\n"
                     "From: <sip:a@b>;tag=1\r\nCall-ID: s\r\nCSeq: 1 ACK\r\nContent-Type: application/sdp\r\n"
                     "Content-Length: " + std::to_string(sdp.size()) + "\r\n\r\n" + sdp;
  auto msg = SipMessage::parse(text.data(), text.size(), false);
  return *dynamic_cast<SdpContents*>(msg->getContents());
}

bool until(Agent& a, const std::function<bool()>& done, uint64_t ms = 8000, Agent* other = nullptr) {
  const uint64_t end = now() + ms;
  while (now() < end) {
    if (done()) return true;
    a.pass();
    if (other) other->pass();
  }
  return done();
}

TEST(Baresip, CallsBothWaysHoldMessageAndBlindTransfer) {
  Agent a("alice"), c("carol");
  Baresip peer(a.aor().uri().toString().str());
  if (!peer.ready()) GTEST_SKIP() << "baresip did not start: " << peer.log();

  // baresip calls us; we answer with the offer's own media.
  peer.command("/dial " + a.aor().uri().toString().str());
  ASSERT_TRUE(until(a, [&] { return a.has("connected;"); })) << a.log << "\n" << peer.log();
  ASSERT_TRUE(a.server.isValid()) << a.log << "\n" << peer.log();
  ASSERT_NE(a.server->getRemoteSdp(), nullptr);
  // MESSAGE in both directions.
  auto pager = a.dum.makePagerMessage(peer.aor(), a.profile);
  pager->page(std::make_unique<PlainContents>("hello bob"));
  ASSERT_TRUE(until(a, [&] { return a.has("page"); })) << a.log << "\n" << peer.log();
  EXPECT_TRUE(a.has("pageOk;")) << a.log;
  peer.command("/message hi alice");
  EXPECT_TRUE(until(a, [&] { return a.has("message("); }, 3000)) << a.log << "\n" << peer.log();
  // Hold: a re-INVITE with a sendonly offer is answered.
  ASSERT_TRUE(a.server.isValid()) << a.log << "\n" << peer.log();
  a.server->provideOffer(heldSdp());
  ASSERT_TRUE(until(a, [&] { return a.has("answer;"); })) << a.log << "\n" << peer.log();
  a.server->end();
  ASSERT_TRUE(until(a, [&] { return a.has("terminated3;"); })) << a.log;

  // We call baresip, it answers on command.
  a.log.clear();
  SdpContents offer = makeSdp();
  a.client = ClientInviteSessionHandle();
  a.dum.send(a.dum.makeInviteSession(peer.aor(), a.profile, &offer));
  ASSERT_TRUE(until(a, [&] { return a.has("provisional18"); })) << a.log << "\n" << peer.log();
  peer.command("/accept");
  ASSERT_TRUE(until(a, [&] { return a.client.isValid() && a.has("answer;"); })) << a.log << "\n" << peer.log();

  // Blind transfer: baresip is referred to carol and calls her.
  a.client->refer(c.aor());
  ASSERT_TRUE(until(a, [&] { return a.has("referAccepted") || a.has("referRejected"); }, 8000, &c))
      << a.log << "\n" << peer.log();
  EXPECT_TRUE(a.has("referAccepted(")) << a.log;
  ASSERT_TRUE(until(c, [&] { return c.has("connected;"); }, 10000, &a)) << c.log << "\n" << peer.log();
  until(a, [&] { return a.has("subEnded("); }, 5000, &c);
  EXPECT_TRUE(a.has("subEnded(200)") || a.has("active(200)")) << a.log;
}

}  // namespace
}  // namespace sip
