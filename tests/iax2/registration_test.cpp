// Registration transactions stepped by hand: REGREQ, the MD5 challenge, REGACK and its
// refresh deadline, call tokens, REGREJ and the refusals.
#include <gtest/gtest.h>

#include <cstring>

#include "iax2/internal.h"
#include "iax2/stepper.h"

namespace {

using iax2test::Bytes;
using iax2test::Frame;
using iax2test::Seen;
using iax2test::Stepper;

constexpr uint16_t kServerCall = 77;
const char kMd5[] = "e9b7ae6c91f6694cfc36d893733b1f7c";  // MD5("1234567890" "secret")

iax2::reg_params params(uint16_t refresh = 60) {
  iax2::reg_params p{};
  std::strcpy(p.username, "alice");
  std::strcpy(p.password, "secret");
  p.refresh = refresh;
  p.user_agent_present = 1;
  std::strcpy(p.user_agent, "Vorlan5 test");
  return p;
}

// The server side of one registration: its frames carry rising sequence numbers.
struct Server {
  uint8_t oseq = 0;
  Frame frame(uint8_t subclass, uint8_t iseq) {
    Frame f;
    f.scall = kServerCall;
    f.oseq = oseq++;
    f.iseq = iseq;
    f.subclass = subclass;
    f.ts = 1000u + f.oseq;
    return f;
  }
  Frame regauth(uint8_t iseq, uint16_t methods = 2, const char* user = "alice") {
    return frame(14, iseq).ie(6, std::string(user)).ie16(14, methods).ie(15, std::string("1234567890"));
  }
};

// Hands the transaction its command and takes what it sent in answer.
std::vector<Seen> start(Stepper& s, int command = iax2::REGINITCMD, uint16_t refresh = 60) {
  const auto p = params(refresh);
  s.command(command, &p, sizeof(p));
  s.step();
  return s.sent();
}

Seen only(Stepper& s) {
  auto sent = s.sent();
  EXPECT_EQ(sent.size(), 1u);
  return sent.empty() ? Seen{} : sent.front();
}

TEST(Registration, ChallengeAnsweredWithMd5ThenRegisteredUntilTheRefreshDeadline) {
  Stepper s(iax2::KIND_REGISTRATION);
  const auto first = start(s);
  ASSERT_EQ(first.size(), 1u);
  const Seen& req = first[0];
  ASSERT_TRUE(req.is(6, 13));
  EXPECT_EQ(req.scall(), s.local());
  EXPECT_EQ(req.dcall(), 0);
  EXPECT_EQ(req.oseq(), 0);
  EXPECT_EQ(req.ie_types(), (std::vector<uint8_t>{6, 19, 54, 36}));
  EXPECT_EQ(*req.ie(54), Bytes{});  // an empty call token asks the server for one

  Server server;
  s.inject(server.regauth(1));
  EXPECT_EQ(s.step(), 0);
  Seen auth = only(s);
  ASSERT_TRUE(auth.is(6, 13));
  EXPECT_EQ(auth.dcall(), kServerCall);
  EXPECT_EQ(auth.oseq(), 1);
  EXPECT_EQ(auth.iseq(), 1);
  EXPECT_EQ(auth.ie_types(), (std::vector<uint8_t>{6, 16, 19, 36}));  // no token, no password
  EXPECT_EQ(*auth.ie(16), Bytes(kMd5, kMd5 + 32));

  Frame ack = server.frame(15, 2);
  ack.ie(6, std::string("alice")).ie16(19, 120).ie32(31, 0x12345678).ie(24, Bytes{0, 3});
  s.inject(ack);
  EXPECT_EQ(s.step(), 0);
  Seen our_ack = only(s);
  EXPECT_TRUE(our_ack.is(6, 4));
  EXPECT_EQ(our_ack.ts(), ack.ts);  // echo of the REGACK's timestamp
  auto events = s.events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].event, iax2::REGACK);
  iax2::reg_result r;
  ASSERT_EQ(events[0].data.size(), sizeof(r));
  std::memcpy(&r, events[0].data.data(), sizeof(r));
  EXPECT_STREQ(r.username, "alice");
  EXPECT_EQ(r.refresh, 120);
  EXPECT_EQ(r.date, 0x1234);
  EXPECT_EQ(r.time, 0x5678);
  EXPECT_EQ(iax2::transaction_state(s.t), iax2::REG);

  // Three quarters of the granted 120 s.
  s.clock.ms = 90000;
  EXPECT_EQ(s.step(), 0);
  EXPECT_TRUE(s.events().empty());
  s.clock.ms = 90001;
  EXPECT_EQ(s.step(), 1);
  EXPECT_EQ(iax2test::events_of(s.events()), (std::vector<int>{iax2::REGTIMEOUT}));
}

TEST(Registration, WithoutRefreshTheRequestedPeriodCounts) {
  Stepper s(iax2::KIND_REGISTRATION);
  start(s);
  Server server;
  s.inject(server.frame(15, 1));
  s.step();
  s.events();
  s.clock.ms = 45000;
  EXPECT_EQ(s.step(), 0);
  s.clock.ms = 45001;
  EXPECT_EQ(s.step(), 1);
  EXPECT_EQ(iax2test::events_of(s.events()), (std::vector<int>{iax2::REGTIMEOUT}));
}

TEST(Registration, FourChallengesGiveUpAfterThreeAnswers) {
  Stepper s(iax2::KIND_REGISTRATION);
  start(s);
  Server server;
  int answers = 0;
  int end = 0;
  for (int round = 0; round < 4 && end == 0; ++round) {
    s.inject(server.regauth(uint8_t(round + 1)));
    end = s.step();
    for (const Seen& f : s.sent()) {
      if (f.is(6, 13)) ++answers;
      if (round == 3) {
        EXPECT_TRUE(f.is(6, 10)) << "INVAL when giving up";
      }
    }
  }
  EXPECT_EQ(answers, 3);
  EXPECT_EQ(end, 1);
  EXPECT_EQ(iax2test::events_of(s.events()), (std::vector<int>{iax2::REGAUTH}));
}

TEST(Registration, ChallengeRefusals) {
  struct Row {
    const char* what;
    uint16_t methods;
    const char* user;
    std::vector<int> events;
    const char* function;
    const char* message;
  };
  const Row rows[] = {
      {"another user", 2, "mallory", {iax2::UNKNOWNERRORCMD}, "process_regauth", nullptr},
      {"plain text only", 1, "alice", {iax2::REGAUTH}, "process_regauth",
       "plain-text authentication refused"},
  };
  for (const Row& row : rows) {
    Stepper s(iax2::KIND_REGISTRATION);
    start(s);
    Server server;
    s.inject(server.regauth(1, row.methods, row.user));
    EXPECT_EQ(s.step(), 1) << row.what;
    for (const Seen& f : s.sent()) {
      EXPECT_FALSE(f.ie(7).has_value()) << row.what << ": a password went out";
      EXPECT_FALSE(f.is(6, 13)) << row.what;
    }
    EXPECT_EQ(iax2test::events_of(s.events()), row.events) << row.what;
    const char* function = nullptr;
    iax2::get_last_error(s.t, nullptr, nullptr, nullptr, nullptr, &function);
    EXPECT_STREQ(function, row.function) << row.what;
    if (row.message != nullptr) {
      EXPECT_STREQ(iax2::get_last_error_message(s.t), row.message);
    }
  }
}

TEST(Registration, RejectedWithItsCause) {
  Stepper s(iax2::KIND_REGISTRATION);
  start(s);
  Server server;
  s.inject(server.frame(16, 1).ie(22, std::string("No such user")).ie(42, Bytes{29}));
  EXPECT_EQ(s.step(), 1);
  EXPECT_TRUE(only(s).is(6, 4));
  auto events = s.events();
  ASSERT_EQ(iax2test::events_of(events), (std::vector<int>{iax2::REGREJ}));
  iax2::cause_info c;
  ASSERT_EQ(events[0].data.size(), sizeof(c));
  std::memcpy(&c, events[0].data.data(), sizeof(c));
  EXPECT_EQ(std::string(reinterpret_cast<char*>(c.cause + 2), c.cause[1]), "No such user");
  EXPECT_EQ(c.causecode[2], 29);
  EXPECT_EQ(iax2::transaction_state(s.t), iax2::REJECTED);
}

TEST(Registration, CallTokenRestartsTheConversationWithTheToken) {
  Stepper s(iax2::KIND_REGISTRATION);
  start(s);
  Frame token;
  token.scall = 5;
  token.iseq = 1;
  token.subclass = 40;
  token.ie(54, std::string("opaque-token"));
  s.inject(token);
  EXPECT_EQ(s.step(), 0);
  Seen again = only(s);
  ASSERT_TRUE(again.is(6, 13));
  EXPECT_EQ(again.oseq(), 0);
  EXPECT_EQ(again.dcall(), 0);
  EXPECT_EQ(*again.ie(54), Bytes({'o', 'p', 'a', 'q', 'u', 'e', '-', 't', 'o', 'k', 'e', 'n'}));
  // The server answers the fresh request from a new call number: registered as before.
  Frame ack;
  ack.scall = 9;
  ack.iseq = 1;
  ack.subclass = 15;
  ack.ts = 42;
  s.inject(ack);
  EXPECT_EQ(s.step(), 0);
  EXPECT_EQ(iax2test::events_of(s.events()), (std::vector<int>{iax2::REGACK}));
}

TEST(Registration, ReleaseEndsOnItsRegack) {
  Stepper s(iax2::KIND_REGISTRATION);
  const auto sent = start(s, iax2::REGRELCMD);
  ASSERT_EQ(sent.size(), 1u);
  const Seen& rel = sent[0];
  ASSERT_TRUE(rel.is(6, 17));
  EXPECT_EQ(rel.ie_types(), (std::vector<uint8_t>{6, 54, 36}));
  Server server;
  s.inject(server.frame(15, 1));
  EXPECT_EQ(s.step(), 1);
  EXPECT_EQ(iax2test::events_of(s.events()), (std::vector<int>{iax2::REGREL}));
  EXPECT_EQ(iax2::transaction_state(s.t), iax2::UNREG);
}

}  // namespace
