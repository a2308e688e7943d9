// Transfers: the blind TRANSFER both ways, and the path transfer with three endpoints (the
// call, its server, and the other endpoint the server hands the media to).
#include <gtest/gtest.h>

#include <cstring>

#include "iax2/internal.h"
#include "iax2/stepper.h"

namespace {

using iax2test::Bytes;
using iax2test::Frame;
using iax2test::PeerSocket;
using iax2test::Seen;
using iax2test::Stepper;

constexpr uint16_t kServerCall = 300;
constexpr uint16_t kOtherCall = 400;

struct Transfer : ::testing::Test {
  Stepper s{iax2::KIND_ORIGINATION};
  PeerSocket other;
  uint8_t server_oseq = 0;

  void SetUp() override {
    iax2::call_params c{};
    std::strcpy(c.username, "alice");
    c.format = 4;
    s.command(iax2::CALLSTARTCMD, &c, sizeof(c));
    s.step();
    s.sent();
    s.inject(server(6, 7).ie32(9, 4));
    s.step();
    s.inject(server(4, 4));
    s.step();
    s.sent();
    s.events();
  }
  Frame server(uint8_t type, uint8_t subclass, uint8_t iseq = 1) {
    Frame f;
    f.scall = kServerCall;
    f.oseq = server_oseq++;
    f.iseq = iseq;
    f.type = type;
    f.subclass = subclass;
    f.ts = 200u + f.oseq;
    return f;
  }
  Frame txreq() {
    // The apparent address is the other endpoint's socket address as it lies in memory.
    Bytes address(16, 0);
    std::memcpy(address.data(), &other.address(), sizeof(sockaddr_in) < 16 ? sizeof(sockaddr_in) : 16);
    return server(6, 22).ie16(21, kOtherCall).ie(18, address).ie(27, Bytes{1, 2, 3, 4});
  }
  // Frames from the other endpoint reach the leg's own receive list.
  void from_other(const Frame& f) {
    const Bytes b = f.bytes();
    iax2::cdsc* d = s.t->child->descriptor;
    iax2::list_append(d->receive, iax2::datum_new_frame(0, &other.address(), 1, 0, b.data(), int(b.size())), 1);
  }
  Frame other_frame(uint8_t subclass, uint8_t oseq, uint8_t iseq) {
    Frame f;
    f.scall = kOtherCall;
    f.dcall = s.local();
    f.oseq = oseq;
    f.iseq = iseq;
    f.subclass = subclass;
    f.ts = 7;
    return f;
  }
};

TEST_F(Transfer, BlindTransferOutAndIn) {
  iax2::transfer_info info{};
  info.called_number_present = 1;
  std::strcpy(info.called_number, "300");
  s.command(iax2::CALLTRANSFERCMD, &info, sizeof(info));
  s.step();
  auto sent = s.sent();
  ASSERT_EQ(sent.size(), 1u);
  ASSERT_TRUE(sent[0].is(6, 34));
  EXPECT_EQ(*sent[0].ie(1), (Bytes{'3', '0', '0'}));
  Frame ack;
  ack.scall = kServerCall;
  ack.oseq = server_oseq;
  ack.iseq = uint8_t(sent[0].oseq() + 1);
  ack.subclass = 4;
  ack.ts = sent[0].ts();
  s.inject(ack);
  s.step();
  EXPECT_EQ(iax2test::events_of(s.events()), (std::vector<int>{iax2::TRANSFERACK}));

  s.inject(server(6, 34, uint8_t(sent[0].oseq() + 1)).ie(1, std::string("555")).ie(5, std::string("ctx")));
  s.step();
  auto events = s.events();
  ASSERT_EQ(iax2test::events_of(events), (std::vector<int>{iax2::TRANSFER}));
  iax2::transfer_info got;
  std::memcpy(&got, events[0].data.data(), sizeof(got));
  EXPECT_STREQ(got.called_number, "555");
  EXPECT_STREQ(got.called_context, "ctx");
}

TEST_F(Transfer, PathTransferMovesTheCallOntoTheLeg) {
  s.inject(txreq());
  iax2::transaction_step(s.t);
  auto to_server = s.sent();
  ASSERT_EQ(to_server.size(), 1u);
  EXPECT_TRUE(to_server[0].is(6, 4));
  ASSERT_NE(s.t->child, nullptr);
  auto to_other = other.drain();
  ASSERT_EQ(to_other.size(), 1u);
  ASSERT_TRUE(to_other[0].is(6, 23));  // TXCNT with the transfer id
  EXPECT_EQ(to_other[0].dcall(), kOtherCall);
  EXPECT_EQ(to_other[0].scall(), s.local());
  EXPECT_EQ(*to_other[0].ie(27), (Bytes{1, 2, 3, 4}));

  from_other(other_frame(24, 0, 1));  // TXACC
  iax2::transaction_step(s.t);
  ASSERT_EQ(other.drain().size(), 1u);  // our ACK of it
  iax2::transaction_step(s.t);          // the leg told the call: TXREADY to the server
  auto ready = s.sent();
  ASSERT_EQ(ready.size(), 1u);
  ASSERT_TRUE(ready[0].is(6, 25));
  EXPECT_EQ(*ready[0].ie(27), (Bytes{1, 2, 3, 4}));

  s.inject(server(6, 26, uint8_t(ready[0].oseq() + 1)).ie16(21, 1));  // TXREL
  iax2::transaction_step(s.t);
  auto events = s.events();
  ASSERT_EQ(iax2test::events_of(events), (std::vector<int>{iax2::RELCDSCCMD}));
  ASSERT_NE(events[0].descriptor, nullptr);
  const sockaddr_in moved = iax2::cdsc_get_address(events[0].descriptor);
  EXPECT_EQ(moved.sin_port, other.address().sin_port);
  EXPECT_EQ(iax2::transaction_descriptor(s.t), events[0].descriptor);
  EXPECT_EQ(s.t->child, nullptr);

  // Signalling now goes to the other endpoint, numbered from 0 again.
  s.command(iax2::FTDTMFCMD, nullptr, 0, '1');
  iax2::transaction_step(s.t);
  auto after = other.drain();
  ASSERT_FALSE(after.empty());
  const Seen& dtmf = after.back();
  EXPECT_TRUE(dtmf.is(1, '1'));
  EXPECT_EQ(dtmf.dcall(), kOtherCall);
  EXPECT_EQ(dtmf.oseq(), 0);
}

TEST_F(Transfer, TxreqWhileALegExistsIsRejectedAndTheLegGoes) {
  s.inject(txreq());
  iax2::transaction_step(s.t);
  s.sent();
  other.drain();
  ASSERT_NE(s.t->child, nullptr);
  s.inject(txreq());
  iax2::transaction_step(s.t);
  auto sent = s.sent();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_TRUE(sent[0].is(6, 27));  // TXREJ
  EXPECT_EQ(s.t->child, nullptr);
}

TEST_F(Transfer, TxrejFromTheOtherEndpointIsPassedToTheServerOnly) {
  s.inject(txreq());
  iax2::transaction_step(s.t);
  s.sent();
  other.drain();
  from_other(other_frame(27, 0, 1));  // TXREJ
  iax2::transaction_step(s.t);
  iax2::transaction_step(s.t);
  auto sent = s.sent();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_TRUE(sent[0].is(6, 27));
  EXPECT_TRUE(s.events().empty());
  EXPECT_EQ(s.t->child, nullptr);
}

TEST_F(Transfer, TxrelAfterTxmediaKeepsTheFirstDescriptor) {
  iax2::cdsc* first = iax2::transaction_descriptor(s.t);
  s.inject(txreq());
  iax2::transaction_step(s.t);
  s.sent();
  s.inject(server(6, 38));  // TXMEDIA
  iax2::transaction_step(s.t);
  s.inject(server(6, 26).ie16(21, 1));  // TXREL
  iax2::transaction_step(s.t);
  EXPECT_EQ(s.t->child, nullptr);
  EXPECT_EQ(iax2::transaction_descriptor(s.t), first);
  EXPECT_TRUE(s.events().empty());
}

}  // namespace
