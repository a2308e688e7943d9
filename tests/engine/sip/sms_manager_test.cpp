// SMS over SIP through the engine's function table, against a service centre scripted on
// loopback (sipp cannot carry a body holding a zero byte): sent texts part by part with
// every part's answer counted, the SMS centre switched on and off, received texts (GSM-7,
// UCS-2, concatenated in and out of order, repeats, two senders, an incomplete text
// expiring on an injected clock), message-waiting indications, the service centre's RP-ACK,
// RP-ERROR and status reports matched to the text they answer, bodies that are missing or
// do not parse, the account removed under pending texts, and the entries' refusals. The
// bodies are octets written by hand from TS 24.011 §7.3 and TS 23.040 §9.2.2.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include "engine/api/entries.h"
#include "engine/core/hook_log_capture.h"
#include "engine/core/proto_type.h"
#include "engine/sip/host_pump.h"
#include "engine/sip/scripted_peer.h"
#include "engine/sip/sip_engine_fixture.h"
#include "engine/sip/sip_q850.h"
#include "engine/sip/sip_settings_entries.h"
#include "engine/sip/sip_user_entries.h"
#include "engine/sip/sms/sms_octets.h"
#include "engine/sip/sms_entries.h"
#include "engine/sip/sms_host_events.h"

namespace {

using sipenginetest::PumpUntil;
using sipenginetest::ScriptedPeer;
using smstest::Hex;
using smstest::Octets;

std::vector<std::string>& g_events = smstest::SmsEvents();  // host thread only
using smstest::Id;

constexpr char kSmsType[] = "application/vnd.3gpp.sms";
constexpr char kScts[] = "62 21 80 01 00 00 00";

// An RP-DATA from the service centre +4912345 with that RP-MR around `tpdu` (hex).
std::string RpData(int mr, const std::string& tpdu) {
  const sip::Data t = Octets(tpdu);
  char head[64];
  std::snprintf(head, sizeof head, "01 %02X 05 91 94 21 43 F5 00 %02X", mr, static_cast<unsigned>(t.size()));
  return Octets(head).str() + t.str();
}
// An SMS-DELIVER from `sender` (TP-OA octets, hex) with DCS and user data (UDL first).
std::string Deliver(int mr, const std::string& first, const std::string& sender, const std::string& dcs,
                    const std::string& ud) {
  return RpData(mr, first + " " + sender + " 00 " + dcs + " " + kScts + " " + ud);
}
// TP-OA +4917012 and +4917013.
constexpr char kSenderA[] = "07 91 94 71 10 F2";
constexpr char kSenderB[] = "07 91 94 71 10 F3";
// A part of a concatenated GSM-7 text of two characters: header 05 00 03, one fill bit, then
// the two septets (TS 23.040 §9.2.3.24).
std::string Part(int mr, const std::string& sender, int reference, int parts, int number, const std::string& packed) {
  char header[64];
  std::snprintf(header, sizeof header, "09 05 00 03 %02X %02X %02X ", reference, parts, number);
  return Deliver(mr, "44", sender, "00", header + packed);
}
constexpr char kHi[] = "90 69";  // "Hi" after the fill bit
constexpr char kYo[] = "F2 6F";  // "yo" after the fill bit
// A status report about our TP-MR `tpMr` with TP-ST `st`.
std::string StatusReport(int mr, int tpMr, int st) {
  char tpdu[96];
  std::snprintf(tpdu, sizeof tpdu, "06 %02X 05 91 55 55 F5 %s %s %02X", tpMr, kScts, kScts, st);
  return RpData(mr, tpdu);
}

class SmsEngine : public sipenginetest::SipEngineTest {
 protected:
  void SetUp() override {
    g_events.clear();
    SipEngineTest::SetUp();
    smstest::InstallSmsCallbacks(callbacks_);
  }
  std::string Realm() const { return "127.0.0.1:" + std::to_string(peer_.port()); }
  // An account whose domain and registrar is the scripted peer, registered there.
  qtx_id AddRegisteredAccount() {
    const auto user =
        static_cast<qtx_id>(qtxAddUser(qtx::PROTO_SIP, "alice", "secret", "", Realm().c_str(), "Alice", "100"));
    EXPECT_EQ(qtxRegisterUser(user), 0);
    const std::string reg = peer_.AwaitRequest("REGISTER");
    EXPECT_FALSE(reg.empty());
    peer_.Reply(reg, 200, "Contact: " + ScriptedPeer::Header(reg, "Contact") + ";expires=3600\r\nExpires: 3600\r\n");
    EXPECT_TRUE(Saw("registered " + Id(user)));
    user_ = user;
    return user;
  }
  bool Saw(const std::string& event) {
    return PumpUntil([&] { return std::find(g_events.begin(), g_events.end(), event) != g_events.end(); });
  }
  // A MESSAGE of the service centre to the account (From its own URI); the final status.
  int Incoming(const std::string& body, const std::string& type = kSmsType) {
    const std::string callId = "sms-" + std::to_string(++incoming_);
    const std::string request =
        "MESSAGE sip:alice@" + Realm() + " SIP/2.0\r\nVia: SIP/2.0/UDP 127.0.0.1:" + std::to_string(peer_.port()) +
        ";branch=z9hG4bK-" + callId + "\r\nMax-Forwards: 70\r\nFrom: <sip:smsc@" + Realm() +
        ">;tag=c1\r\nTo: <sip:alice@" + Realm() + ">\r\nCall-ID: " + callId + "\r\nCSeq: 1 MESSAGE\r\n";
    peer_.SendRequest(request, type, body);
    return ScriptedPeer::Status(peer_.Await([&](const std::string& m) {
      return ScriptedPeer::Status(m) >= 200 && ScriptedPeer::Header(m, "Call-ID") == callId;
    }));
  }
  // The engine's next MESSAGE, answered with `status` (0: left unanswered).
  std::string AwaitMessage(int status = 200) {
    const std::string m = peer_.AwaitRequest("MESSAGE");
    if (!m.empty() && status != 0) peer_.Reply(m, status);
    return m;
  }
  // The acknowledgement of a received body: an RP-ACK MESSAGE to the sender's From URI.
  void ExpectAck(const std::string& rpAck) {
    const std::string ack = AwaitMessage();
    ASSERT_FALSE(ack.empty());
    EXPECT_EQ(ack.rfind("MESSAGE sip:smsc@" + Realm() + " ", 0), 0u) << ack;
    EXPECT_EQ(ScriptedPeer::Header(ack, "Content-Type"), kSmsType);
    EXPECT_EQ(Hex(ScriptedPeer::Body(ack)), rpAck);
  }
  // Holds until every handler of the manager has gone.
  bool HandlersGone() {
    return PumpUntil([] {
      std::lock_guard lock(Manager().Mutex());
      return Manager().Sms().HandlerCount() == 0;
    });
  }
  // A marker text through the whole path: everything before it has been delivered.
  void Drain() {
    const std::string mark = "mark" + std::to_string(++marks_);
    ASSERT_EQ(Incoming(Deliver(0x70, "04", kSenderA, "00", "04 D4 F2 9C 0E")), 200);
    ExpectAck("02 70 41 02 00 00");
    ASSERT_TRUE(Saw("received " + Id(user_) + " 112 +4917012 Test"));
    g_events.erase(std::remove(g_events.begin(), g_events.end(), "received " + Id(user_) + " 112 +4917012 Test"),
                   g_events.end());
  }

  ScriptedPeer peer_;
  qtx_id user_ = 0;
  int incoming_ = 0;
  int marks_ = 0;
};

// ---- entries ----

TEST(SmsGetInfo, CountsAsTheTextWouldGo) {
  // The euro sign takes two septets: after 152 others it no longer fits the first part.
  const std::string euroAtCut = std::string(152, 'a') + "\xE2\x82\xAC" + std::string(10, 'b');
  const struct {
    const char* name;
    std::string text;
    int flags;
    int result, consumed, characters, last, perPart, parts, overflow;
  } rows[] = {
      {"160 GSM", std::string(160, 'a'), 0, 0, 160, 160, 160, 160, 1, 0},
      {"161 without multipart", std::string(161, 'a'), 0, 0, 161, 161, 160, 160, 1, 1},
      {"161 multipart", std::string(161, 'a'), 2, 0, 161, 161, 8, 153, 2, 0},
      {"one UCS-2 character makes 70", std::string(35, 'a') + "\xD0\x96" + std::string(69, 'b'), 0, 0, 106, 105, 70, 70,
       1, 35},
      {"euro at the cut", euroAtCut, 2, 0, 165, 163, 11, 153, 2, 0},
      {"empty", "", 0, 0, 0, 0, 0, 160, 1, 0},
      {"255 parts and the overflow", std::string(255 * 153 + 3, 'a'), 2, 0, 255 * 153 + 3, 255 * 153 + 3, 153, 153, 255,
       3},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    int v[6] = {-9, -9, -9, -9, -9, -9};
    EXPECT_EQ(qtxSmsGetInfo(r.text.c_str(), r.flags, &v[0], &v[1], &v[2], &v[3], &v[4], &v[5]), r.result);
    EXPECT_EQ(std::vector<int>(v, v + 6),
              (std::vector<int>{r.consumed, r.characters, r.last, r.perPart, r.parts, r.overflow}));
  }
  // Any output may be left out; a null text and malformed UTF-8 are refused.
  EXPECT_EQ(qtxSmsGetInfo("abc", 0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr), 0);
  int parts = 0;
  EXPECT_EQ(qtxSmsGetInfo("abc", 0, nullptr, nullptr, nullptr, nullptr, &parts, nullptr), 0);
  EXPECT_EQ(parts, 1);
  int consumed = -9;
  EXPECT_EQ(qtxSmsGetInfo(nullptr, 0, &consumed, nullptr, nullptr, nullptr, nullptr, nullptr), -2);
  EXPECT_EQ(consumed, -9);
  EXPECT_EQ(qtxSmsGetInfo("ab\xC3(", 0, &consumed, nullptr, nullptr, nullptr, nullptr, nullptr), -2);
  EXPECT_EQ(consumed, 2);
}

// A refused text sends nothing and leaves no handler: the next MESSAGE the centre sees is
// the one text that was taken.
TEST_F(SmsEngine, RefusedTextsSendNothing) {
  qtx_id message = 77;
  EXPECT_EQ(qtxSendSMS(1, "555", 1, "x", 0, &message), -7);
  Start();
  const qtx_id user = AddRegisteredAccount();
  EXPECT_EQ(qtxSendSMS(user, nullptr, 1, "x", 0, &message), -1);
  EXPECT_EQ(qtxSendSMS(user, "555", 1, nullptr, 0, &message), -1);
  EXPECT_EQ(qtxSendSMS(user, "555", 1, "x", 0, nullptr), -1);
  EXPECT_EQ(qtxSendSMS(424242, "555", 1, "x", 0, &message), -1);
  const struct {
    const char* name;
    std::string text;
    int flags;
  } refused[] = {
      {"malformed UTF-8", "ab\xC3(", 2},
      {"two parts without flag 2", std::string(161, 'a'), 0},
      {"more than 255 parts", std::string(255 * 153 + 1, 'a'), 2},
  };
  for (const auto& r : refused) {
    SCOPED_TRACE(r.name);
    EXPECT_EQ(qtxSendSMS(user, "555", 1, r.text.c_str(), r.flags, &message), -2);
    EXPECT_EQ(message, 77u);
  }
  {
    std::lock_guard lock(Manager().Mutex());
    EXPECT_EQ(Manager().Sms().HandlerCount(), 0u);
  }
  ASSERT_EQ(qtxSendSMS(user, "555", 9, "Test", 0, &message), 0);
  const std::string m = AwaitMessage();
  EXPECT_EQ(Hex(ScriptedPeer::Body(m)), "00 09 00 03 81 55 F5 0E 31 09 03 81 55 F5 00 00 FF 04 D4 F2 9C 0E");
  EXPECT_TRUE(Saw("accepted " + Id(message)));
}

// ---- sending ----

// A three-part text: one MESSAGE per part, each part's own RP-MR and concatenation header;
// every part's answer counts: all 2xx give one CSMSAccepted, the first failure one CSMSFailed
// with its code, and nothing after it.
TEST_F(SmsEngine, EveryPartsAnswerCounts) {
  Start();
  const qtx_id user = AddRegisteredAccount();
  const std::string text = std::string(153, 'a') + std::string(153, 'b') + "cc";
  const struct {
    const char* name;
    int failing;  // part number, 0 none
    int status;
    const char* event;  // after the user and message id
  } rows[] = {
      {"all accepted", 0, 200, nullptr},   {"part 2 refused", 2, 500, "500"},   {"part 1 times out", 1, 408, "408"},
      {"part 3 refused", 3, 503, "503"},   {"part 2 times out", 2, 408, "408"}, {"part 1 refused", 1, 500, "500"},
      {"part 3 times out", 3, 408, "408"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    g_events.clear();
    qtx_id message = 0;
    ASSERT_EQ(qtxSendSMS(user, "555", 10, text.c_str(), 2, &message), 0);
    std::vector<std::string> parts;
    for (int k = 0; k < 3; ++k) parts.push_back(AwaitMessage(0));
    ASSERT_FALSE(parts[2].empty());
    for (int k = 0; k < 3; ++k) {
      const std::string body = Hex(ScriptedPeer::Body(parts[k]));
      char rp[32], udh[32];
      std::snprintf(rp, sizeof rp, "00 %02X 00 03 81 55 F5", 10 + k);
      std::snprintf(udh, sizeof udh, "05 00 03 0A 03 %02X", k + 1);
      EXPECT_EQ(body.rfind(rp, 0), 0u) << body;
      EXPECT_NE(body.find(udh), std::string::npos) << body;
      EXPECT_EQ(parts[k].rfind("MESSAGE sip:555@" + Realm(), 0), 0u);
    }
    // Answered in the order 1, 2, 3, the failing part with its status.
    for (int k = 0; k < 3; ++k) peer_.Reply(parts[k], k + 1 == r.failing ? r.status : 200);
    Drain();
    std::vector<std::string> want;
    if (r.failing == 0) {
      want.push_back("accepted " + Id(message));
    } else {
      want.push_back("failed " + Id(user) + " " + Id(message) + " 10 " +
                     std::to_string(qtx::SipCodeToQ850Cause(r.status)));
    }
    EXPECT_EQ(g_events, want);
    EXPECT_TRUE(HandlersGone());
  }
}

// The target and RP-DA: the account's own URI with the number as user part, or the SMS
// centre's URI and its user part. The national 555 goes with type of address 81, the
// centre's international +4912345 with 91.
TEST_F(SmsEngine, SmsCentreOnAndOff) {
  Start();
  const qtx_id user = AddRegisteredAccount();
  qtx_id message = 0;
  ASSERT_EQ(qtxSendSMS(user, "555", 10, "Test", 0, &message), 0);
  std::string m = AwaitMessage();
  EXPECT_EQ(m.rfind("MESSAGE sip:555@" + Realm(), 0), 0u) << m;
  EXPECT_EQ(Hex(ScriptedPeer::Body(m)), "00 0A 00 03 81 55 F5 0E 31 0A 03 81 55 F5 00 00 FF 04 D4 F2 9C 0E");

  ASSERT_EQ(qtxSetUserSMSCenterUri(user, ("sip:+4912345@" + Realm()).c_str()), 0);
  ASSERT_EQ(qtxSetUserUseSMSCenter(user, 1), 0);
  ASSERT_EQ(qtxSendSMS(user, "555", 11, "Test", 0, &message), 0);
  m = AwaitMessage();
  EXPECT_EQ(m.rfind("MESSAGE sip:+4912345@" + Realm(), 0), 0u) << m;
  EXPECT_EQ(Hex(ScriptedPeer::Body(m)), "00 0B 00 05 91 94 21 43 F5 0E 31 0B 03 81 55 F5 00 00 FF 04 D4 F2 9C 0E");
  // A UCS-2 text: DCS 08, two octets a character.
  ASSERT_EQ(qtxSendSMS(user, "555", 12, "\xD0\x96", 0, &message), 0);
  m = AwaitMessage();
  EXPECT_EQ(Hex(ScriptedPeer::Body(m)), "00 0C 00 05 91 94 21 43 F5 0C 31 0C 03 81 55 F5 00 08 FF 02 04 16");
  EXPECT_TRUE(Saw("accepted " + Id(message)));
}

// ---- receiving ----

TEST_F(SmsEngine, ReceivedTextsAreDeliveredAndAcknowledged) {
  Start();
  const qtx_id user = AddRegisteredAccount();
  const std::string u = Id(user);
  const struct {
    const char* name;
    std::string body;
    const char* ack;
    std::vector<std::string> events;
  } rows[] = {
      {"GSM-7",
       Deliver(0x21, "04", kSenderA, "00", "04 D4 F2 9C 0E"),
       "02 21 41 02 00 00",
       {"received " + u + " 33 +4917012 Test"}},
      {"UCS-2",
       Deliver(0x22, "04", kSenderA, "08", "04 00 48 00 69"),
       "02 22 41 02 00 00",
       {"received " + u + " 34 +4917012 Hi"}},
      {"voice mail waiting",
       Deliver(0x23, "04", kSenderA, "C8", "00"),
       "02 23 41 02 00 00",
       {"waiting " + u + " 1 -1 -1 -1 -1 (null)"}},
      {"voice mail read",
       Deliver(0x24, "04", kSenderA, "C0", "00"),
       "02 24 41 02 00 00",
       {"waiting " + u + " 0 -1 -1 -1 -1 (null)"}},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    g_events.clear();
    EXPECT_EQ(Incoming(r.body), 200);
    ExpectAck(r.ack);
    Drain();
    EXPECT_EQ(g_events, r.events);
  }
  EXPECT_TRUE(HandlersGone());
}

// Parts gather under (account, sender, reference, count): out of order, a repeat keeping the
// first text, another sender's parts of the same reference apart, a late repeat of a
// delivered text acknowledged but not delivered again.
TEST_F(SmsEngine, ConcatenatedTextsGatherBySender) {
  Start();
  const qtx_id user = AddRegisteredAccount();
  const std::string u = Id(user);
  const struct {
    const char* name;
    std::string body;
    int mr;
    std::vector<std::string> events;
  } steps[] = {
      {"A 2/2", Part(0x31, kSenderA, 7, 2, 2, kYo), 0x31, {}},
      {"B 2/2, same reference", Part(0x32, kSenderB, 7, 2, 2, kHi), 0x32, {}},
      {"A 2/2 again, other text", Part(0x33, kSenderA, 7, 2, 2, kHi), 0x33, {}},
      {"A 1/2", Part(0x34, kSenderA, 7, 2, 1, kHi), 0x34, {"received " + u + " 52 +4917012 Hiyo"}},
      {"A 1/2 late repeat", Part(0x35, kSenderA, 7, 2, 1, kHi), 0x35, {}},
      {"B 1/2", Part(0x36, kSenderB, 7, 2, 1, kYo), 0x36, {"received " + u + " 54 +4917013 yoHi"}},
      {"A, another reference, 1/2 in order", Part(0x37, kSenderA, 8, 2, 1, kYo), 0x37, {}},
      {"A, another reference, 2/2 in order",
       Part(0x38, kSenderA, 8, 2, 2, kHi),
       0x38,
       {"received " + u + " 56 +4917012 yoHi"}},
  };
  for (const auto& s : steps) {
    SCOPED_TRACE(s.name);
    g_events.clear();
    EXPECT_EQ(Incoming(s.body), 200);
    char ack[32];
    std::snprintf(ack, sizeof ack, "02 %02X 41 02 00 00", s.mr);
    ExpectAck(ack);
    Drain();
    EXPECT_EQ(g_events, s.events);
  }
}

// An incomplete text goes an hour after its last part (clock injected): a later text reusing
// its reference starts afresh instead of taking the old part.
TEST_F(SmsEngine, IncompleteTextExpires) {
  qtx::hooktest::LogCapture log;
  Start();
  const qtx_id user = AddRegisteredAccount();
  static std::atomic<int64_t> offset{0};
  offset = 0;
  {
    std::lock_guard lock(Manager().Mutex());
    Manager().Sms().SetClock([] {
      using namespace std::chrono;
      return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count() + offset.load();
    });
  }
  ASSERT_EQ(Incoming(Part(0x41, kSenderA, 9, 2, 1, kYo)), 200);
  ExpectAck("02 41 41 02 00 00");
  {
    std::lock_guard lock(Manager().Mutex());
    EXPECT_EQ(Manager().Sms().PendingTexts(), 1u);
  }
  offset = 3600 * 1000 + 1;
  g_events.clear();
  ASSERT_EQ(Incoming(Part(0x42, kSenderA, 9, 2, 2, kYo)), 200);
  ExpectAck("02 42 41 02 00 00");
  ASSERT_EQ(Incoming(Part(0x43, kSenderA, 9, 2, 1, kHi)), 200);
  ExpectAck("02 43 41 02 00 00");
  EXPECT_TRUE(Saw("received " + Id(user) + " 67 +4917012 Hiyo"));
  EXPECT_TRUE(sipenginetest::LogContains(
      log, "Dropping incomplete concatenated SMS: account= " + Id(user) + " reference= 9 parts= 1/2"));
}

// A refused acknowledgement ends its handler like an accepted one; the text was delivered
// once all the same.
TEST_F(SmsEngine, RefusedAcknowledgementEndsItsHandler) {
  Start();
  const qtx_id user = AddRegisteredAccount();
  for (int status : {500, 408, 200}) {
    SCOPED_TRACE(status);
    g_events.clear();
    ASSERT_EQ(Incoming(Deliver(0x26, "04", kSenderA, "00", "04 D4 F2 9C 0E")), 200);
    ASSERT_FALSE(AwaitMessage(status).empty());
    EXPECT_TRUE(HandlersGone());
    EXPECT_EQ(g_events, (std::vector<std::string>{"received " + Id(user) + " 38 +4917012 Test"}));
  }
}

// SMS carry one-time codes: neither a sent nor a received text reaches the log.
TEST_F(SmsEngine, TextsStayOutOfTheLog) {
  qtx::hooktest::LogCapture log;
  Start();
  const qtx_id user = AddRegisteredAccount();
  qtx_id message = 0;
  ASSERT_EQ(qtxSendSMS(user, "555", 10, "code 4711", 0, &message), 0);
  AwaitMessage();
  ASSERT_TRUE(Saw("accepted " + Id(message)));
  // "Code 4812" in GSM-7.
  ASSERT_EQ(Incoming(Deliver(0x27, "04", kSenderA, "00", "09 C3 37 B9 0C A2 E1 62 32")), 200);
  ExpectAck("02 27 41 02 00 00");
  ASSERT_TRUE(Saw("received " + Id(user) + " 39 +4917012 Code 4812"));
  for (const auto& line : log.Lines()) {
    EXPECT_EQ(line.text.find("4711"), std::string::npos) << line.text;
    EXPECT_EQ(line.text.find("4812"), std::string::npos) << line.text;
  }
}

// ---- the service centre's reports ----

// RP-ACK, RP-ERROR and status reports name the handler that sent that (account, reference)
// and carry the account the MESSAGE reached; without a record the handler id is -1.
TEST_F(SmsEngine, ReportsFindTheTextTheyAnswer) {
  Start();
  const qtx_id user = AddRegisteredAccount();
  const std::string u = Id(user);
  qtx_id message = 0;
  ASSERT_EQ(qtxSendSMS(user, "555", 10, "Test", 0, &message), 0);
  AwaitMessage();
  ASSERT_TRUE(Saw("accepted " + Id(message)));
  const std::string m = Id(message);
  const struct {
    const char* name;
    std::string body;
    const char* ack;  // nullptr: none
    std::vector<std::string> events;
  } rows[] = {
      {"RP-ACK", Octets("03 0A").str(), nullptr, {"delivered " + u + " " + m + " 10 555"}},
      {"RP-ACK with a report",
       Octets(std::string("03 0A 41 09 01 00 ") + kScts).str(),
       nullptr,
       {"delivered " + u + " " + m + " 10 555"}},
      {"RP-ACK of nothing we sent", Octets("03 63").str(), nullptr, {"delivered " + u + " -1 99 "}},
      {"RP-ERROR", Octets("05 0A 01 29").str(), nullptr, {"failed " + u + " " + m + " 10 41"}},
      {"RP-ERROR of nothing we sent", Octets("05 62 01 2A").str(), nullptr, {"failed " + u + " -1 98 42"}},
      {"status report: delivered", StatusReport(0x51, 0x0A, 0x00), "02 51 41 00", {}},
      {"status report: failed", StatusReport(0x52, 0x0A, 0x40), "02 52 41 00", {"failed " + u + " " + m + " 10 64"}},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    g_events.clear();
    EXPECT_EQ(Incoming(r.body), 200);
    if (r.ack != nullptr) ExpectAck(r.ack);
    Drain();
    EXPECT_EQ(g_events, r.events);
  }
  EXPECT_TRUE(HandlersGone());
}

// No body: answered 200 and dropped; a body that does not parse: 400; neither keeps a handler.
TEST_F(SmsEngine, BodiesMissingOrUnreadable) {
  qtx::hooktest::LogCapture log;
  Start();
  AddRegisteredAccount();
  g_events.clear();
  EXPECT_EQ(Incoming(""), 200);
  EXPECT_TRUE(sipenginetest::LogContains(log, "There is no sms contents"));
  EXPECT_EQ(Incoming(Octets("07 01").str()), 400);                             // no RP message to a phone
  EXPECT_EQ(Incoming(Octets("01 2A 05 91 94 21 43 F5 00 09 04").str()), 400);  // truncated RP-DATA
  Drain();
  EXPECT_TRUE(g_events.empty());
  EXPECT_TRUE(HandlersGone());
}

// The account goes while its text waits for its answers: its handler goes with it, and a
// late answer reaches nobody.
TEST_F(SmsEngine, RemovedAccountDropsItsTexts) {
  Start();
  const qtx_id user = AddRegisteredAccount();
  qtx_id message = 0;
  ASSERT_EQ(qtxSendSMS(user, "555", 10, "Test", 0, &message), 0);
  const std::string m = AwaitMessage(0);
  ASSERT_FALSE(m.empty());
  ASSERT_EQ(qtxRemoveUser(user), 0);
  {
    std::lock_guard lock(Manager().Mutex());
    EXPECT_EQ(Manager().Sms().HandlerCount(), 0u);
  }
  peer_.Reply(m, 200);
  PumpUntil([] { return false; }, 1);
  EXPECT_EQ(std::count(g_events.begin(), g_events.end(), "accepted " + Id(message)), 0);
}

// Many texts at once: the removals on the timer thread meet the MESSAGEs arriving on the SIP
// thread (the ThreadSanitizer build runs this suite).
TEST_F(SmsEngine, RemovalsWhileMessagesArrive) {
  Start();
  const qtx_id user = AddRegisteredAccount();
  for (int i = 0; i < 20; ++i) {
    ASSERT_EQ(Incoming(Deliver(i, "04", kSenderA, "00", "04 D4 F2 9C 0E")), 200);
    qtx_id message = 0;
    ASSERT_EQ(qtxSendSMS(user, "555", static_cast<unsigned>(i), "Test", 0, &message), 0);
  }
  int acks = 0, sent = 0;
  for (int i = 0; i < 40; ++i) {
    const std::string m = AwaitMessage();
    ASSERT_FALSE(m.empty());
    (ScriptedPeer::Body(m)[0] == '\x02' ? acks : sent)++;
  }
  EXPECT_EQ(acks, 20);
  EXPECT_EQ(sent, 20);
  EXPECT_TRUE(PumpUntil([] {
    return std::count_if(g_events.begin(), g_events.end(),
                         [](const std::string& e) { return e.rfind("accepted ", 0) == 0; }) == 20;
  }));
  EXPECT_TRUE(HandlersGone());
}

}  // namespace
