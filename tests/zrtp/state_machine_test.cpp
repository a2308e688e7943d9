// The protocol machines as the session drives them: the regions' states through an exchange,
// out-of-state events, the error region, and the multistream machine's own rows.
#include <gtest/gtest.h>

#include <cstring>

#include "zrtp/session.h"
#include "zrtp_pair.h"

namespace zrtp::test {
namespace {

using state::StateId;

StateId Region(Side& s, int i) { return s.endpoint->session().machine().region(i); }

Bytes Ping() {
  Bytes m = MessageHeader("Ping    ", 24);
  std::memcpy(m.data() + 12, "1.10", 4);
  return MakePacket(m, 9);
}

TEST(ZrtpStateMachine, RegionsThroughAnExchange) {
  Pair pair;
  pair.Create();
  EXPECT_EQ(Region(pair.a(), 0), StateId::Initial);
  EXPECT_EQ(Region(pair.a(), 1), StateId::AllOk);
  pair.StartBoth();
  EXPECT_EQ(Region(pair.a(), 0), StateId::Discovery);
  pair.Run();
  ASSERT_TRUE(pair.BothFinished());
  EXPECT_EQ(Region(pair.a(), 0), StateId::Established);
  EXPECT_EQ(Region(pair.b(), 0), StateId::Established);
  // A second start is out of state and sends nothing.
  const size_t sent = pair.a().sent.size();
  pair.a().endpoint->start();
  EXPECT_EQ(pair.a().sent.size(), sent);
  EXPECT_EQ(pair.a().finished, 1);
}

TEST(ZrtpStateMachine, ErrorRegion) {
  Pair pair;
  pair.Create();
  pair.a().endpoint->start();
  const Bytes errorAck = MakePacket(MessageHeader("ErrorACK", 12), 3);
  pair.Deliver(0, errorAck);   // always out of state
  EXPECT_EQ(Region(pair.a(), 1), StateId::AllOk);
  EXPECT_EQ(pair.a().endpoint->error(), 0u);
  pair.Deliver(0, Ping());
  EXPECT_EQ(pair.a().SentOf(kPingACK), 1u);
  pair.Deliver(0, ErrorPacket(0x40));
  EXPECT_EQ(Region(pair.a(), 1), StateId::Terminated);
  EXPECT_EQ(Region(pair.a(), 0), StateId::Discovery);   // the protocol region goes on
  EXPECT_FALSE(pair.a().endpoint->state());
  EXPECT_EQ(pair.a().remoteErrors, std::vector<error_code_t>{0x40});
  // Nothing more is answered in Terminated; a repeated Error is answered from the store only.
  Bytes ping2 = MessageHeader("PingACK ", 36);
  pair.Deliver(0, MakePacket(ping2, 10));
  EXPECT_EQ(pair.a().SentOf(kErrorACK), 1u);
}

TEST(ZrtpStateMachine, MultistreamTakesNoDHParts) {
  Pair first;
  first.Create();
  first.StartBoth();
  first.Run();
  ASSERT_TRUE(first.BothFinished());
  Pair pair;
  for (int i = 0; i < 2; ++i) {
    pair.side(i).config.keyAgreements = List({"Mult"});
    pair.side(i).config.sessionKey = first.side(i).result.sessionKey;
  }
  pair.Create();
  pair.a().endpoint->start();
  EXPECT_EQ(Region(pair.a(), 0), StateId::DiscoveryMult);
  // A DHPart1 is out of state in every multistream state: nothing changes, nothing is sent.
  Bytes dh = MessageHeader("DHPart1 ", 148);
  const size_t sent = pair.a().sent.size();
  pair.Deliver(0, MakePacket(dh, 4));
  EXPECT_EQ(Region(pair.a(), 0), StateId::DiscoveryMult);
  EXPECT_EQ(pair.a().sent.size(), sent);
  EXPECT_EQ(pair.a().endpoint->error(), 0u);
  pair.wire().clear();
  pair.a().sent.clear();
  pair.b().endpoint->start();
  pair.RunWithPolls(std::chrono::milliseconds(1000));
  ASSERT_TRUE(pair.BothFinished());
  for (Side* s : {&pair.a(), &pair.b()}) {
    EXPECT_EQ(s->SentOf(kDHPart1) + s->SentOf(kDHPart2), 0u);
    EXPECT_EQ(Region(*s, 0), StateId::Established);
  }
}

// A Conf2ACK before any Confirm1 is dropped without completing, and does not stand in for
// the real one.
TEST(ZrtpStateMachine, EarlyConf2ACKCompletesNothing) {
  Pair pair;
  pair.Create();
  bool injected = false;
  pair.filter = [&](InFlight& p) {
    if (PacketType(p.bytes) == kDHPart2 && !injected) {
      injected = true;
      pair.Deliver(p.from, MakePacket(MessageHeader("Conf2ACK", 12), 50));
    }
    return true;
  };
  pair.StartBoth();
  pair.Run();
  ASSERT_TRUE(injected);
  EXPECT_TRUE(pair.BothFinished());   // the real Conf2ACK completes it, once
  EXPECT_EQ(pair.a().finished, 1);
  EXPECT_EQ(pair.b().finished, 1);
}

}  // namespace
}  // namespace zrtp::test
