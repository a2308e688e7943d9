// Transactions against sipp on 127.0.0.1 over UDP and TCP: a call with BYE in both roles,
// CANCEL before and after the provisional response in both roles, and a 2xx that the peer
// retransmits (handed to the TU each time, RFC 6026), and requests refused before any
// transaction (505, 400). sipp is started and killed here.
#include <gtest/gtest.h>

#include "stack_test_util.h"

namespace sip::test {
namespace {

struct Fixture {
  SipStack stack;
  Transport* transport = nullptr;
  Collector tu;
  explicit Fixture(bool tcp) {
    transport = stack.addTransport(tcp ? TCP : UDP, 0, V4, StunDisabled, "127.0.0.1");
  }
  bool pumpUntil(const std::function<bool()>& done, uint64_t ms, Sipp* sipp = nullptr) {
    return test::pumpUntil(stack, [&] {
      tu.drain(stack);
      return done();
    }, ms, [&] { if (sipp) sipp->running(); });
  }
  // Pumps until sipp ends; its exit code (0: scenario passed).
  int finish(Sipp& sipp, uint64_t ms = 15000) {
    test::pumpUntil(stack, [&] { tu.drain(stack); return !sipp.running(); }, ms);
    if (sipp.running()) sipp.kill();
    return sipp.exitCode();
  }
};

class SippTest : public ::testing::TestWithParam<bool> {
 protected:
  bool tcp() const { return GetParam(); }
  std::string uri(int port) const {
    return "sip:uas@127.0.0.1:" + std::to_string(port) + (tcp() ? ";transport=tcp" : "");
  }
};

TEST_P(SippTest, StackCallsSippAndHangsUp) {
  Fixture f(tcp());
  Sipp sipp("uas_invite_bye.xml", tcp(), {});
  const int port = sipp.port();
  auto invite = makeRequest(INVITE, Data(uri(port)), "sipp-call-1");
  SipMessage inviteCopy(*invite);
  f.stack.send(std::move(invite));
  ASSERT_TRUE(f.pumpUntil([&] { return f.tu.countResponses(200) >= 1; }, 8000, &sipp));
  EXPECT_EQ(f.tu.countResponses(180), 1u);
  const SipMessage* ok = f.tu.firstResponse(200);
  f.stack.send(makeAck2xx(inviteCopy, *ok));
  auto bye = makeRequest(BYE, ok->header(h_Contacts).front().uri().toString(), "sipp-call-1", 2);
  bye->header(h_To) = ok->header(h_To);
  f.stack.send(std::move(bye));
  ASSERT_TRUE(f.pumpUntil([&] { return f.tu.countResponses(200) >= 2; }, 8000, &sipp));
  EXPECT_EQ(f.finish(sipp), 0);
}

TEST_P(SippTest, SippCallsStackAndHangsUp) {
  Fixture f(tcp());
  Sipp sipp("uac_invite_bye.xml", tcp(), {"127.0.0.1:" + std::to_string(f.transport->port())});
  ASSERT_TRUE(f.pumpUntil([&] { return f.tu.countRequests(INVITE) == 1; }, 8000, &sipp));
  const SipMessage* inv = f.tu.firstRequest(INVITE);
  f.stack.send(makeResponse(*inv, 180, "Ringing"));
  f.stack.send(makeResponse(*inv, 200, "OK"));
  ASSERT_TRUE(f.pumpUntil([&] { return f.tu.countRequests(BYE) == 1; }, 8000, &sipp));
  EXPECT_EQ(f.tu.countRequests(ACK), 1u) << "the ACK of a 2xx reaches the TU";
  f.stack.send(makeResponse(*f.tu.firstRequest(BYE), 200, "OK"));
  EXPECT_EQ(f.finish(sipp), 0);
  EXPECT_EQ(f.tu.countRequests(INVITE), 1u);
}

TEST_P(SippTest, StackCancelsBeforeAndAfterTheProvisional) {
  for (bool wait : {false, true}) {
    SCOPED_TRACE(wait ? "after 180" : "before 180");
    Fixture f(tcp());
    Sipp sipp("uas_cancel.xml", tcp(), {});
    const int port = sipp.port();
    auto invite = makeRequest(INVITE, Data(uri(port)), wait ? "sipp-cancel-after" : "sipp-cancel-before");
    invite->header(h_Vias).push_back(Via());
    invite->header(h_Vias).front().setParam(p_branch, wait ? "z9hG4bKca" : "z9hG4bKcb");
    auto cancel = makeCancel(*invite);
    f.stack.send(std::move(invite));
    if (wait) {
      ASSERT_TRUE(f.pumpUntil([&] { return f.tu.countResponses(180) == 1; }, 8000, &sipp));
    }
    f.stack.send(std::move(cancel));
    ASSERT_TRUE(f.pumpUntil([&] { return f.tu.countResponses(487) == 1; }, 8000, &sipp));
    EXPECT_EQ(f.tu.countResponses(180), 1u);
    const SipMessage* cancelOk = nullptr;
    for (const auto& m : f.tu.messages) {
      if (m->isResponse() && m->getResponseCode() == 200 && m->method() == CANCEL) cancelOk = m.get();
    }
    EXPECT_NE(cancelOk, nullptr);
    EXPECT_EQ(f.finish(sipp), 0) << "sipp saw the ACK of the 487 and no early CANCEL";
  }
}

TEST_P(SippTest, SippCancelsAndStackMatchesTheInvite) {
  Fixture f(tcp());
  Sipp sipp("uac_cancel.xml", tcp(), {"127.0.0.1:" + std::to_string(f.transport->port())});
  ASSERT_TRUE(f.pumpUntil([&] { return f.tu.countRequests(INVITE) == 1; }, 8000, &sipp));
  f.stack.send(makeResponse(*f.tu.firstRequest(INVITE), 180, "Ringing"));
  ASSERT_TRUE(f.pumpUntil([&] { return f.tu.countRequests(CANCEL) == 1; }, 8000, &sipp));
  f.stack.send(makeResponse(*f.tu.firstRequest(INVITE), 487, "Request Terminated"));
  EXPECT_EQ(f.finish(sipp), 0);
  EXPECT_EQ(f.tu.countRequests(ACK), 0u) << "the ACK of the 487 stays in the transaction";
}

TEST_P(SippTest, RetransmittedTwoHundredReachesTheTransactionUser) {
  Fixture f(tcp());
  Sipp sipp("uas_2xx_retransmit.xml", tcp(), {});
  const int port = sipp.port();
  auto invite = makeRequest(INVITE, Data(uri(port)), "sipp-2xx");
  SipMessage inviteCopy(*invite);
  f.stack.send(std::move(invite));
  ASSERT_TRUE(f.pumpUntil([&] { return f.tu.countResponses(200) == 2; }, 8000, &sipp));
  f.stack.send(makeAck2xx(inviteCopy, *f.tu.firstResponse(200)));
  EXPECT_EQ(f.finish(sipp), 0);
}

TEST_P(SippTest, OtherVersionsAndBrokenViasAreRefusedBeforeTheTransactionUser) {
  Fixture f(tcp());
  Sipp sipp("uac_unreadable.xml", tcp(), {"127.0.0.1:" + std::to_string(f.transport->port())});
  EXPECT_EQ(f.finish(sipp), 0) << "sipp got 505, 505, 400 and 400";
  f.tu.drain(f.stack);
  EXPECT_TRUE(f.tu.messages.empty()) << "none of them reached the TU";
}

INSTANTIATE_TEST_SUITE_P(Transports, SippTest, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Tcp" : "Udp"; });

}  // namespace
}  // namespace sip::test
