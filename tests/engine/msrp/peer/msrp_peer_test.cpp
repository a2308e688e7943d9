// The in-test MSRP party against a second one: INVITE with an MSRP medium, the answer or a
// refusal, SENDs both ways with their 200s and REPORTs, a file byte for byte, and the hang-up.
// Proves the peer before the engine tests lean on it.
#include "engine/msrp/peer/msrp_peer.h"

#include <gtest/gtest.h>

#include <string>

#include "engine/msrp/peer/test_bytes.h"

namespace msrptest {
namespace {

// The dialog is up on both sides and the offerer's connection has brought its empty SEND.
bool Connected(MsrpPeer& offerer, MsrpPeer& answerer) {
  return offerer.WaitFor([](const PeerState& s) { return s.connected; }) &&
         answerer.WaitFor([](const PeerState& s) { return s.connected && s.emptySends == 1; });
}

TEST(MsrpPeer, ChatBothWaysAndHangUp) {
  MsrpPeer alice("alice");
  MsrpPeer bob("bob");
  bob.SetEcho(true);
  alice.InviteChat(bob.Aor());
  ASSERT_TRUE(Connected(alice, bob));
  EXPECT_TRUE(bob.With([](const PeerState& s) { return s.Saw("offer") && s.Saw("answered 200"); }));
  EXPECT_EQ(alice.With([](const PeerState& s) { return s.finalStatus; }), 200);
  EXPECT_EQ(bob.With([](const PeerState& s) { return s.remoteProtocol; }), "TCP/MSRP");
  EXPECT_EQ(alice.With([](const PeerState& s) { return s.remoteAcceptTypes; }),
            "text/plain application/im-iscomposing+xml");

  // A message longer than one chunk comes back whole through bob's echo.
  const std::string text = "hello " + std::string(5000, 'x');
  ASSERT_TRUE(alice.Send("text/plain", text));
  ASSERT_TRUE(alice.WaitFor([](const PeerState& s) { return s.received.size() == 1; }));
  const ReceivedMessage echoed = alice.With([](const PeerState& s) { return s.received[0]; });
  EXPECT_EQ(echoed.contentType, "text/plain");
  EXPECT_TRUE(echoed.body == text);
  EXPECT_TRUE(alice.WaitFor([](const PeerState& s) { return s.sent[0].outcome == 200; }));
  EXPECT_TRUE(bob.WaitFor([](const PeerState& s) { return s.sent.size() == 1 && s.sent[0].outcome == 200; }));
  EXPECT_EQ(bob.With([](const PeerState& s) { return s.received.size(); }), 1u);

  alice.HangUp();
  EXPECT_TRUE(bob.WaitFor([](const PeerState& s) { return s.terminated; }));
  EXPECT_TRUE(alice.WaitFor([](const PeerState& s) { return s.terminated; }));
}

TEST(MsrpPeer, RefusedInviteReachesTheCaller) {
  for (int status : {486, 488, 603}) {
    SCOPED_TRACE(status);
    MsrpPeer alice("alice");
    MsrpPeer bob("bob");
    bob.SetAnswerStatus(status);
    alice.InviteChat(bob.Aor());
    EXPECT_TRUE(alice.WaitFor([&](const PeerState& s) { return s.finalStatus == status; }));
    EXPECT_TRUE(bob.With([&](const PeerState& s) { return s.Saw("rejected " + std::to_string(status)); }));
    EXPECT_FALSE(alice.With([](const PeerState& s) { return s.connected; }));
  }
}

TEST(MsrpPeer, OfferedFileArrivesWholeWithItsReport) {
  MsrpPeer alice("alice");
  MsrpPeer bob("bob");
  const std::string bytes = RandomBytes(70000, 7);
  FileOffer offer;
  offer.name = "photo one.bin";
  offer.size = bytes.size();
  offer.transferId = "t1x";
  alice.InviteFile(bob.Aor(), offer, bytes);
  ASSERT_TRUE(bob.WaitFor([](const PeerState& s) { return s.received.size() == 1; }, 60));
  const PeerState got = bob.With([](const PeerState& s) { return s; });
  EXPECT_TRUE(got.remoteFile);
  EXPECT_EQ(got.remoteFileOffer.name, "photo one.bin");
  EXPECT_EQ(got.remoteFileOffer.size, bytes.size());
  EXPECT_EQ(got.remoteFileOffer.transferId, "t1x");
  EXPECT_TRUE(got.remoteFileOffer.offererSends);
  EXPECT_EQ(got.received[0].contentType, "application/octet-stream");
  EXPECT_TRUE(got.received[0].body == bytes) << "the received file differs";
  // The answer mirrors the direction: the answerer receives.
  EXPECT_FALSE(alice.With([](const PeerState& s) { return s.remoteFileOffer.offererSends; }));
  EXPECT_TRUE(alice.WaitFor([](const PeerState& s) {
    return (!s.sent.empty() && s.sent[0].outcome == 200) ||
           (!s.reportsReceived.empty() && s.reportsReceived.back() == 200);
  }));
}

}  // namespace
}  // namespace msrptest
