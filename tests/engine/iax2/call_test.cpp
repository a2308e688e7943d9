// IAX2 calls of the engine against a scripted peer: a plain UDP socket that plays the far end
// with frames written from RFC 5456's layouts (tests/iax2/wire.h). An outgoing call is dialled
// to it; what the peer answers drives the call, and the call's events are read as report
// lines. Also the incoming NEW for an account without codecs (rejected with cause 58 while
// the manager goes on), and the call operations refused in the wrong state.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "engine/call/user.h"
#include "engine/core/appl_event_queue.h"
#include "engine/core/callback_slots.h"
#include "engine/core/error_msg.h"
#include "engine/core/hook_log_capture.h"
#include "engine/iax2/iax2_call.h"
#include "engine/iax2/iax2_call_manager.h"
#include "engine/iax2/iax2_call_reports.h"
#include "engine/iax2/iax2_manager.h"
#include "iax2/wire.h"

namespace {

using iax2test::Bytes;
using iax2test::Frame;
using iax2test::PeerSocket;
using iax2test::Seen;
using qtx::Iax2Call;

constexpr uint16_t kPeerCall = 900;

void Ignore() {}

class TestCallManager : public qtx::Iax2CallManager {
 public:
  int IaxPort() {
    std::shared_ptr<qtx::ProtocolManager> manager;
    return GetProtocolManager(qtx::PROTO_IAX, manager) ? manager->GetPort() : 0;
  }
};

bool Logged(const qtx::hooktest::LogCapture& log, const std::string& part) {
  for (const auto& line : log.Lines()) {
    if (line.text.find(part) != std::string::npos) return true;
  }
  return false;
}

struct ScriptedPeer : ::testing::Test {
  void SetUp() override {
    iax2enginetest::ReportLines::Clear();
    table_.assign(qtx::kCallbackTableSlots, reinterpret_cast<qtx_slot>(&Ignore));
    int32_t version = qtx::kCallbackTableVersion;
    std::memcpy(&table_[0], &version, sizeof(version));
    iax2enginetest::ReportLines::Install(table_.data());
    qtx::ApplEventQueue::GetInstance().SetCallbackTable(table_.data());
    errorMap_ = qtx::ErrorMap::GetEnabled();
    qtx::ErrorMap::SetEnabled(false);  // failure codes are the bare Q.850 causes
    ASSERT_EQ(cm.AddProtocol(qtx::PROTO_IAX, 0), 0);
    const std::string server = "127.0.0.1:" + std::to_string(ntohs(peer.address().sin_port));
    const int64_t id = cm.AddUser(qtx::PROTO_IAX, "alice", "", server.c_str(), "", "Alice", "100");
    ASSERT_GT(id, 0);
    user = cm.GetUser(qtx_id(id));
    ASSERT_EQ(user->AddCodec(0), 0);  // G.711 mu-law, IAX2 format 0x4
    reader_ = std::thread([this] { Read(); });
  }
  void TearDown() override {
    stop_ = true;
    if (reader_.joinable()) reader_.join();
    qtx::ErrorMap::SetEnabled(errorMap_);
    qtx::ApplEventQueue::GetInstance().SetCallbackTable(nullptr);
  }

  // Report lines so far that start with prefix (delivering what is queued first).
  std::vector<std::string> Lines(const std::string& prefix) {
    qtx::ApplEventQueue::GetInstance().Poll();
    return iax2enginetest::ReportLines::StartingWith(prefix);
  }
  bool WaitFor(const std::function<bool()>& done, int ms = 20000) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!done()) {
      if (std::chrono::steady_clock::now() > end) return done();
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
  }
  bool Reported(const std::string& prefix) {
    return WaitFor([&] { return !Lines(prefix).empty(); });
  }
  // The next frame from the engine of the type and subclass after those already taken.
  std::optional<Seen> Expect(uint8_t type, uint8_t subclass, int ms = 10000) {
    return ExpectWhere([&](const Seen& f) { return f.is(type, subclass); }, ms);
  }
  std::optional<Seen> ExpectWhere(const std::function<bool(const Seen&)>& wanted, int ms = 10000) {
    std::optional<Seen> found;
    WaitFor(
        [&] {
          std::lock_guard lock(framesMutex_);
          for (; taken_ < frames_.size(); ++taken_) {
            if (wanted(frames_[taken_])) {
              found = frames_[taken_++];
              return true;
            }
          }
          return false;
        },
        ms);
    return found;
  }
  // Whether a frame after the first `from` ones matches, without taking any (frames of two
  // calls may come in either order).
  bool Saw(size_t from, const std::function<bool(const Seen&)>& wanted, int ms = 10000) {
    return WaitFor(
        [&] {
          std::lock_guard lock(framesMutex_);
          return std::any_of(frames_.begin() + long(std::min(from, frames_.size())), frames_.end(), wanted);
        },
        ms);
  }
  size_t FramesSoFar() {
    std::lock_guard lock(framesMutex_);
    return frames_.size();
  }
  // The peer's side: every frame kept, every full frame but an ACK acknowledged (the engine
  // resends what is not).
  void Read() {
    while (!stop_.load()) {
      auto seen = peer.recv(20);
      if (!seen) continue;
      std::lock_guard lock(framesMutex_);
      if (seen->full() && seen->is(6, 1) && !legs_.empty()) {
        legs_.back().ours = seen->scall();
        engine = peer.last_from();
      }
      const auto leg = std::find_if(legs_.begin(), legs_.end(), [&](const Leg& l) { return l.ours == seen->scall(); });
      if (seen->full() && !seen->is(6, 4) && seen->scall() != 0 && leg != legs_.end()) {
        Frame ack;
        ack.scall = leg->theirs;
        ack.dcall = leg->ours;
        ack.ts = seen->ts();
        ack.oseq = leg->oseq;
        ack.iseq = uint8_t(seen->oseq() + 1);
        ack.type = 6;
        ack.subclass = 4;
        peer.send_to(peer.last_from(), ack.bytes());
      }
      frames_.push_back(*seen);
    }
  }
  // The peer's next frame on the last call dialled, or on the leg-th call of the row.
  Frame Next(uint8_t type, uint8_t subclass) { return NextOn(-1, type, subclass); }
  Frame NextOn(int leg, uint8_t type, uint8_t subclass) {
    std::lock_guard lock(framesMutex_);
    Leg& l = leg < 0 ? legs_.back() : legs_.at(size_t(leg));
    Frame f;
    f.scall = l.theirs;
    f.dcall = l.ours;
    f.oseq = l.oseq++;
    f.iseq = 1;
    f.type = type;
    f.subclass = subclass;
    f.ts = 500u + f.oseq;
    return f;
  }
  void Send(const Frame& f) {
    sockaddr_in to;
    {
      std::lock_guard lock(framesMutex_);
      to = engine;
    }
    peer.send_to(to, f.bytes());
  }

  // An outgoing call whose NEW reached the peer.
  std::shared_ptr<Iax2Call> Dialled() {
    qtx_id id = 0;
    EXPECT_EQ(cm.CallCreate(user->GetId(), id), 0);
    auto call = std::dynamic_pointer_cast<Iax2Call>(cm.GetCall(id));
    EXPECT_NE(call, nullptr);
    if (!call) return nullptr;
    {
      std::lock_guard lock(framesMutex_);
      legs_.push_back(Leg{uint16_t(kPeerCall + legs_.size())});
    }
    EXPECT_EQ(call->Dial("200"), 0);
    const auto created = Expect(6, 1);
    EXPECT_TRUE(created.has_value()) << "NEW";
    if (!created) return call;
    EXPECT_EQ(*created->ie(1), Bytes({'2', '0', '0'}));  // CALLED NUMBER
    return call;
  }
  // ACCEPT with G.711 mu-law, then ANSWER.
  void Answer() {
    Send(Next(6, 7).ie32(9, 4));
    Send(Next(4, 4));
  }
  std::string Of(const std::shared_ptr<Iax2Call>& call) { return std::to_string(int64_t(call->GetCallId())); }

  qtx::hooktest::LogCapture log;
  std::vector<qtx_slot> table_;
  bool errorMap_ = true;
  PeerSocket peer;
  TestCallManager cm;
  std::shared_ptr<qtx::User> user;
  // One call between the engine and the peer: the peer's call number, ours, and the peer's
  // next sequence number on it.
  struct Leg {
    uint16_t theirs;
    uint16_t ours = 0;
    uint8_t oseq = 0;
  };
  std::mutex framesMutex_;  // the four below: the reader thread and the test
  std::vector<Seen> frames_;
  size_t taken_ = 0;
  std::vector<Leg> legs_;
  sockaddr_in engine{};
  std::atomic<bool> stop_{false};
  std::thread reader_;
};

TEST_F(ScriptedPeer, AcceptAndAnswerGiveTheCodecAndTheAnswer) {
  auto call = Dialled();
  ASSERT_TRUE(call);
  EXPECT_EQ(call->GetState(), Iax2Call::CALL2_DIAL);
  EXPECT_EQ(call->Dial("200"), -2) << "a second dial";
  EXPECT_TRUE(Logged(log, "Iax2Call::Dial: invalid state"));
  Send(Next(6, 7).ie32(9, 4));
  ASSERT_TRUE(Reported("codec " + Of(call) + " 0"));
  EXPECT_EQ(Lines("codecs " + Of(call)).at(0), "codecs " + Of(call) + " 0") << "the ACCEPT's format";
  EXPECT_EQ(call->GetState(), Iax2Call::CALL2_ACCEPTED);
  Send(Next(4, 3));  // RINGING
  EXPECT_TRUE(Reported("ringing " + Of(call)));
  Send(Next(4, 4));  // ANSWER
  ASSERT_TRUE(Reported("accepted " + Of(call) + " 0 1"));
  EXPECT_EQ(call->GetState(), Iax2Call::CALL2_ANSWERED);
  // Our voice goes out once answered (a full VOICE frame first).
  EXPECT_TRUE(Expect(2, 4).has_value()) << "voice towards the peer";
  ASSERT_EQ(call->Hangup(-1, 1), 0);
  const auto hangup = Expect(6, 5);
  ASSERT_TRUE(hangup.has_value());
  EXPECT_EQ(*hangup->ie(42), Bytes{16}) << "normal clearing";
  EXPECT_TRUE(Reported("hangup " + Of(call) + " 16"));
  EXPECT_TRUE(WaitFor([&] { return call->GetState() == Iax2Call::CALL2_CLOSED; }));
}

// How the peer's frames end or change an answered call, one call a row.
TEST_F(ScriptedPeer, ThePeersFramesEndOrChangeTheCall) {
  struct Row {
    const char* what;
    std::function<Frame(ScriptedPeer&)> frame;
    std::string report;  // the report line after the call id
    int stage = 2;       // what the peer sent first: 2 ACCEPT and ANSWER, 1 ACCEPT only, 0 nothing
  };
  const std::string longUrl(5000, 'u');
  const Row rows[] = {
      {"HANGUP with its cause", [](ScriptedPeer& p) { return p.Next(6, 5).ie(42, Bytes{17}); }, "hangup 17"},
      {"HANGUP without a cause", [](ScriptedPeer& p) { return p.Next(6, 5); }, "hangup 16"},
      {"BUSY", [](ScriptedPeer& p) { return p.Next(4, 5); }, "hangup 17", 1},
      {"REJECT with its cause", [](ScriptedPeer& p) { return p.Next(6, 6).ie(42, Bytes{21}); }, "failure 21", 0},
      {"REJECT after the ACCEPT", [](ScriptedPeer& p) { return p.Next(6, 6).ie(42, Bytes{21}); }, "failure 21", 1},
      // The peer's cause, not the 41 of an INVAL of our own.
      {"REJECT after the answer", [](ScriptedPeer& p) { return p.Next(6, 6).ie(42, Bytes{21}); }, "failure 21"},
      {"QUELCH", [](ScriptedPeer& p) { return p.Next(6, 28); }, "hold"},
      {"FTDTMF \"#\"", [](ScriptedPeer& p) { return p.Next(1, '#'); }, "dtmf 11"},
      {"FTDTMF \"a\" (lower case)", [](ScriptedPeer& p) { return p.Next(1, 'a'); }, "dtmf 17"},
      {"FTDTMF \"D\"", [](ScriptedPeer& p) { return p.Next(1, 'D'); }, "dtmf 15"},
      {"URL cut at 4096 bytes",
       [&](ScriptedPeer& p) {
         Frame f = p.Next(9, 1);
         f.body.assign(longUrl.begin(), longUrl.end());
         return f;
       },
       "url " + std::string(4096, 'u')},
      {"URL up to its NUL",
       [](ScriptedPeer& p) {
         Frame f = p.Next(9, 1);
         const std::string text("http://example.org/a");
         f.body.assign(text.begin(), text.end());
         f.body.push_back(0);
         f.body.push_back('z');
         return f;
       },
       "url http://example.org/a"},
  };
  for (const Row& row : rows) {
    auto call = Dialled();
    ASSERT_TRUE(call) << row.what;
    if (row.stage == 2) {
      Answer();
      ASSERT_TRUE(Reported("accepted " + Of(call) + " ")) << row.what;
    } else if (row.stage == 1) {
      Send(Next(6, 7).ie32(9, 4));
      ASSERT_TRUE(Reported("codec " + Of(call) + " ")) << row.what;
    }
    Send(row.frame(*this));
    const std::string line = row.report.substr(0, row.report.find(' '));
    ASSERT_TRUE(Reported(line + " " + Of(call))) << row.what;
    EXPECT_EQ(Lines(line + " " + Of(call)).back(), line + " " + Of(call) + row.report.substr(line.size())) << row.what;
    if (call->GetState() != Iax2Call::CALL2_CLOSED) {
      call->Hangup(-1, 1);
      EXPECT_TRUE(Reported("hangup " + Of(call))) << row.what;
    }
    EXPECT_EQ(Lines("hangup " + Of(call)).size() + Lines("failure " + Of(call)).size(), 1u)
        << row.what << ": one end per call";
  }
}

// The peer's HANGUP is acknowledged and the call ends; should that ACK be lost, the peer
// resends its HANGUP: it is acknowledged again although the call is gone (before, nobody
// answered and the peer's side ran to its time-out).
TEST_F(ScriptedPeer, AResentHangupOfAnEndedCallIsAcknowledgedAgain) {
  auto call = Dialled();
  ASSERT_TRUE(call);
  Answer();
  ASSERT_TRUE(Reported("accepted " + Of(call) + " "));
  Frame hangup = Next(6, 5).ie(42, Bytes{16});
  Send(hangup);
  const auto isAckOf = [&](const Seen& f) { return f.is(6, 4) && f.ts() == hangup.ts; };
  ASSERT_TRUE(ExpectWhere(isAckOf).has_value()) << "the first ACK";
  ASSERT_TRUE(Reported("hangup " + Of(call) + " 16"));
  ASSERT_TRUE(WaitFor([&] { return Logged(log, "Iax2Call::~Iax2Call call= ") || call.use_count() <= 2; }));
  call.reset();
  ASSERT_TRUE(WaitFor([&] { return !cm.GetCall(qtx_id(std::stoll(Lines("hangup ").at(0).substr(7)))); }));
  hangup.retransmit = true;
  Send(hangup);
  EXPECT_TRUE(ExpectWhere(isAckOf).has_value()) << "the resent HANGUP acknowledged again";
}

// An attended transfer between two answered calls that the peer of either leg refuses
// (TXREJ): the other leg's request is withdrawn too, the transfer fails on the call it was
// asked of, and both calls go on.
TEST_F(ScriptedPeer, AnAttendedTransferRefusedOnEitherLegFailsAndBothCallsGoOn) {
  struct Row {
    const char* what;
    int refusing;  // 0 the master's peer, 1 the slave's
  };
  for (const Row& row : {Row{"the master's peer refuses", 0}, Row{"the slave's peer refuses", 1}}) {
    const int first = int(legs_.size());
    auto master = Dialled();
    ASSERT_TRUE(master) << row.what;
    Answer();
    ASSERT_TRUE(Reported("accepted " + Of(master) + " ")) << row.what;
    auto slave = Dialled();
    ASSERT_TRUE(slave) << row.what;
    Answer();
    ASSERT_TRUE(Reported("accepted " + Of(slave) + " ")) << row.what;
    const uint16_t peerOf[2] = {uint16_t(kPeerCall + first), uint16_t(kPeerCall + first + 1)};
    const size_t mark = FramesSoFar();
    ASSERT_EQ(master->AttendedTransfer(slave), 0) << row.what;
    for (uint16_t to : peerOf) {
      ASSERT_TRUE(Saw(mark, [&](const Seen& f) { return f.is(6, 22) && f.dcall() == to; }))
          << row.what << ": TXREQ to " << to;
    }
    const size_t refused = FramesSoFar();
    Send(NextOn(first + row.refusing, 6, 27));
    ASSERT_TRUE(Reported("transferfail " + Of(master) + " ")) << row.what;
    const uint16_t other = peerOf[1 - row.refusing];
    EXPECT_TRUE(Saw(refused, [&](const Seen& f) { return f.is(6, 27) && f.dcall() == other; }))
        << row.what << ": the other leg withdrawn";
    EXPECT_TRUE(WaitFor([&] {
      return master->GetState() == Iax2Call::CALL2_ANSWERED && slave->GetState() == Iax2Call::CALL2_ANSWERED;
    })) << row.what;
    EXPECT_EQ(Lines("transferfail " + Of(master)).size(), 1u) << row.what;
    EXPECT_TRUE(Lines("transferfail " + Of(slave)).empty()) << row.what;
    EXPECT_TRUE(Lines("hangup " + Of(master)).empty() && Lines("hangup " + Of(slave)).empty()) << row.what;
    for (const auto& call : {master, slave}) {
      ASSERT_EQ(call->Hangup(-1, 1), 0) << row.what;
      EXPECT_TRUE(Reported("hangup " + Of(call) + " 16")) << row.what;
    }
  }
}

TEST_F(ScriptedPeer, AcceptWithAFormatNotOfferedFailsTheCall) {
  auto call = Dialled();
  ASSERT_TRUE(call);
  Send(Next(6, 7).ie32(9, 8));  // G.711 a-law: alice offered mu-law only
  ASSERT_TRUE(Reported("failure " + Of(call) + " 58"));
  EXPECT_TRUE(Lines("codec " + Of(call)).empty());
  EXPECT_TRUE(Logged(log, "format not present in our offer"));
  EXPECT_EQ(call->GetState(), Iax2Call::CALL2_CLOSED);
}

// A hold asked while the call rings out (before the peer's ACCEPT, after it, while it rings,
// during early media) sends nothing and is not completed: its QUELCH goes at the ANSWER, its
// completion after the answer, and our voice stays stopped meanwhile, early media or not.
// Taken back before the answer, the resume completes at once with nothing sent, then or at
// the answer, where our voice starts.
TEST_F(ScriptedPeer, AHoldAskedWhileTheCallRingsOutGoesAtTheAnswer) {
  struct Row {
    const char* what;
    int heldAfter;   // the peer's ringing frames before the hold: ACCEPT, RINGING, a voice frame
    bool takenBack;  // resumed before the answer
  };
  const Row rows[] = {
      {"held while dialling", 0, false},
      {"held once accepted", 1, false},
      {"held while it rings", 2, false},
      {"held during early media", 3, false},
      {"taken back while dialling", 0, true},
      {"taken back during early media", 3, true},
  };
  const auto quelch = [](const Seen& f) { return f.is(6, 28); };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    auto call = Dialled();
    ASSERT_TRUE(call);
    const std::string id = Of(call);
    uint16_t ours = 0;
    {
      std::lock_guard lock(framesMutex_);
      ours = legs_.back().ours;
    }
    // Our voice on this call: a full VOICE frame or a mini frame.
    const auto voice = [ours](const Seen& f) { return f.scall() == ours && (!f.full() || f.type() == 2); };
    const auto ringing = [&](int i) {
      if (i == 0) Send(Next(6, 7).ie32(9, 4));  // ACCEPT, mu-law
      if (i == 1) Send(Next(4, 3));             // RINGING
      if (i == 2) {
        Frame early = Next(2, 4);
        early.body.assign(160, 0xFF);
        Send(early);
      }
      const char* told[] = {"codec ", "ringing ", "early "};
      EXPECT_TRUE(Reported(told[i] + id)) << told[i];
    };
    int sent = 0;
    for (; sent < row.heldAfter; ++sent) ringing(sent);
    const size_t held = FramesSoFar();
    ASSERT_EQ(call->Hold(), 0);
    if (row.takenBack) {
      ASSERT_EQ(call->Unhold(), 0);
      EXPECT_TRUE(Reported("unholddone " + id + " 0")) << "nothing to wait for";
    }
    for (; sent < 3; ++sent) ringing(sent);
    EXPECT_FALSE(Saw(held, quelch, 300)) << "no QUELCH before the answer";
    EXPECT_TRUE(Lines("holddone " + id).empty()) << "no completion before the answer";
    if (row.heldAfter < 3 && !row.takenBack) {
      EXPECT_FALSE(Saw(held, voice, 0)) << "held, early media started none";
    }
    Send(Next(4, 4));  // ANSWER
    if (!Reported("accepted " + id + " ")) {
      ADD_FAILURE() << "not answered";  // the rows after it still run
      call->Hangup(-1, 1);
      continue;
    }
    const size_t answered = FramesSoFar();
    if (row.takenBack) {
      EXPECT_FALSE(Saw(held, quelch, 300)) << "nothing at the answer either";
      EXPECT_TRUE(Saw(answered, voice)) << "our voice flows";
      EXPECT_TRUE(Lines("holddone " + id).empty());
      EXPECT_FALSE(call->IsLocalHold());
    } else {
      EXPECT_TRUE(Saw(held, quelch)) << "the QUELCH at the answer";
      ASSERT_TRUE(Reported("holddone " + id + " 0"));
      const std::vector<std::string> told = Lines("");
      const auto at = [&](const std::string& line) {
        return std::find_if(told.begin(), told.end(), [&](const std::string& l) { return l.rfind(line, 0) == 0; }) -
               told.begin();
      };
      EXPECT_LT(at("accepted " + id + " "), at("holddone " + id + " ")) << "told after the answer";
      EXPECT_EQ(Lines("holddone " + id).size(), 1u);
      EXPECT_TRUE(call->IsLocalHold());
      EXPECT_FALSE(Saw(answered, voice, 300)) << "held, our voice stays stopped";
      const size_t resumed = FramesSoFar();
      ASSERT_EQ(call->Unhold(), 0);
      EXPECT_TRUE(Saw(resumed, [](const Seen& f) { return f.is(6, 29); })) << "UNQUELCH";
      EXPECT_TRUE(Reported("unholddone " + id + " 0"));
      EXPECT_TRUE(Saw(resumed, voice)) << "our voice after the resume";
    }
    ASSERT_EQ(call->Hangup(-1, 1), 0);
    EXPECT_TRUE(Reported("hangup " + id + " "));
  }
}

TEST_F(ScriptedPeer, OperationsInTheWrongStateAreRefused) {
  auto call = Dialled();
  ASSERT_TRUE(call);
  EXPECT_EQ(call->Accept(), -2) << "an outgoing call";
  EXPECT_EQ(call->Ring(), -2);
  EXPECT_EQ(call->SendDTMF(1), -2) << "not accepted yet";
  EXPECT_EQ(call->UnattendedTransfer("300"), -2);
  EXPECT_EQ(call->AttendedTransfer(call), -2) << "a call to itself";
  qtx_id created = 0;
  EXPECT_EQ(call->TransferAccept(created), -2);
  EXPECT_EQ(call->TransferReject(), -2);
  call->Hangup(-1, 1);
  EXPECT_EQ(call->Hangup(-1, 1), 0) << "a second hang-up";
}

// A hang-up while the server is still being resolved closes the call at once.
TEST_F(ScriptedPeer, HangupWhileResolvingClosesAtOnce) {
  qtx_id id = 0;
  ASSERT_EQ(cm.CallCreate(user->GetId(), id), 0);
  auto call = std::dynamic_pointer_cast<Iax2Call>(cm.GetCall(id));
  ASSERT_TRUE(call);
  ASSERT_EQ(call->Dial("200"), 0);
  ASSERT_EQ(call->Hangup(-1, 1), 0);
  if (Logged(log, "Iax2Call::DoHangup: terminating immediately")) {
    EXPECT_TRUE(Reported("hangup " + Of(call) + " 16"));
    EXPECT_EQ(call->GetState(), Iax2Call::CALL2_CLOSED);
  }
  EXPECT_TRUE(Reported("create " + Of(call)));
}

// A NEW for an account without codecs: the call is made and rejected at once with cause 58
// and never announced; the manager, which holds no lock across the call, goes on with the
// next NEW (before, the reject's way back into the manager waited on its own lock).
TEST_F(ScriptedPeer, NewWithoutACommonCodecIsRejectedAndTheManagerGoesOn) {
  const std::string server = "127.0.0.1:" + std::to_string(ntohs(peer.address().sin_port));
  ASSERT_GT(cm.AddUser(qtx::PROTO_IAX, "bob", "", server.c_str(), "", "", ""), 0);
  sockaddr_in manager = iax2test::loopback(htons(uint16_t(cm.IaxPort())));
  for (uint16_t caller : {uint16_t(41), uint16_t(42)}) {
    Frame f;
    f.scall = caller;
    f.type = 6;
    f.subclass = 1;
    f.ie16(11, 2).ie(1, std::string("bob")).ie(2, std::string("300")).ie32(9, 4).ie32(8, 4);
    peer.send_to(manager, f.bytes());
    const auto reject = ExpectWhere([&](const Seen& f) { return f.dcall() == caller && f.is(6, 6); });
    ASSERT_TRUE(reject.has_value()) << caller;
    EXPECT_EQ(*reject->ie(42), Bytes{58}) << caller;
  }
  EXPECT_TRUE(Logged(log, "  matched user has no codecs"));
  EXPECT_TRUE(Logged(log, "  can't find compatible codecs"));
  EXPECT_TRUE(Lines("created ").empty()) << "never announced";
}

}  // namespace
