// Reliability stepped on a clock the test advances: retransmission and its limit, explicit
// and implicit acknowledgement, glare, old frames, VNAK, call numbers, short frames.
#include <gtest/gtest.h>

#include <cstring>

#include "iax2/internal.h"
#include "iax2/stepper.h"

namespace {

using iax2test::Bytes;
using iax2test::Frame;
using iax2test::Seen;
using iax2test::Stepper;

iax2::reg_params reg() {
  iax2::reg_params p{};
  std::strcpy(p.username, "alice");
  p.refresh = 60;
  return p;
}

TEST(Retransmission, DoublesFrom200MsAndGivesUpAtTheNinthResend) {
  Stepper s(iax2::KIND_REGISTRATION);
  const auto p = reg();
  s.command(iax2::REGINITCMD, &p, sizeof(p));
  s.step();
  const Seen first = s.sent().at(0);
  const uint32_t sent_at = s.clock.ms;
  int resends = 0;
  for (uint32_t after = 200; after <= 51200; after *= 2) {
    s.clock.ms = sent_at + after;  // not yet
    EXPECT_EQ(s.step(), 0);
    EXPECT_TRUE(s.sent().empty()) << after;
    s.clock.ms = sent_at + after + 1;
    const int end = s.step();
    auto again = s.sent();
    ASSERT_EQ(again.size(), 1u) << after;
    ++resends;
    EXPECT_TRUE(again[0].retransmit());
    // The same frame, only the R bit differs.
    Bytes a = again[0].raw, b = first.raw;
    a[2] &= 0x7F;
    EXPECT_EQ(a, b);
    EXPECT_EQ(end, after == 51200 ? 1 : 0) << after;
  }
  EXPECT_EQ(resends, 9);
  EXPECT_EQ(iax2test::events_of(s.events()), (std::vector<int>{iax2::TIMEOUTCMD}));
}

// A call that is up, with the peer's sequence numbers tracked by the test.
struct UpCall {
  Stepper s{iax2::KIND_ORIGINATION};
  uint8_t peer_oseq = 0;
  uint8_t our_next = 1;
  UpCall() {
    iax2::call_params c{};
    std::strcpy(c.username, "alice");
    c.format = 4;
    s.command(iax2::CALLSTARTCMD, &c, sizeof(c));
    s.step();
    s.sent();
    inject(7, iax2test::Bytes{9, 4, 0, 0, 0, 4});  // ACCEPT with FORMAT 4
    s.step();
    Frame answer = peer(4, 4);
    s.inject(answer);
    s.step();
    s.sent();
    s.events();
  }
  Frame peer(uint8_t type, uint8_t subclass) {
    Frame f;
    f.scall = 300;
    f.oseq = peer_oseq++;
    f.iseq = our_next;
    f.type = type;
    f.subclass = subclass;
    f.ts = 100u + f.oseq;
    return f;
  }
  void inject(uint8_t subclass, const Bytes& body) {
    Frame f = peer(6, subclass);
    f.body = body;
    s.inject(f);
  }
  // The peer's ANSWER sent again: long accepted (OSeqno 0), with its first ISeqno.
  Frame old_answer() const {
    Frame f;
    f.scall = 300;
    f.retransmit = true;
    f.oseq = 0;
    f.iseq = 1;
    f.type = 4;
    f.subclass = 4;
    f.ts = 77;
    return f;
  }
  Frame ack_of(const Seen& ours) {
    Frame f;
    f.scall = 300;
    f.oseq = peer_oseq;
    f.iseq = uint8_t(ours.oseq() + 1);
    f.subclass = 4;
    f.ts = ours.ts();
    return f;
  }
  Seen dtmf(char digit) {
    s.command(iax2::FTDTMFCMD, nullptr, 0, uint64_t(digit));
    s.step();
    auto sent = s.sent();
    EXPECT_EQ(sent.size(), 1u);
    if (!sent.empty()) our_next = uint8_t(sent[0].oseq() + 1);
    return sent.empty() ? Seen{} : sent[0];
  }
};

TEST(Retransmission, AnAcceptedFrameResetsTheInterval) {
  UpCall c;
  const Seen one = c.dtmf('1');
  ASSERT_TRUE(one.is(1, '1'));
  const uint32_t t0 = c.s.clock.ms;
  c.s.clock.ms = t0 + 201;
  c.s.step();
  ASSERT_EQ(c.s.sent().size(), 1u);  // resent, the interval is 400 now
  c.s.inject(c.ack_of(one));
  c.s.step();
  const Seen two = c.dtmf('2');
  const uint32_t t1 = c.s.clock.ms;
  c.s.clock.ms = t1 + 201;
  c.s.step();
  EXPECT_EQ(c.s.sent().size(), 1u) << "back at 200 ms after the accepted ACK";
  (void)two;
}

TEST(Acknowledgement, AnAckMatchingNothingChangesNothing) {
  UpCall c;
  const Seen one = c.dtmf('5');
  Frame stray = c.ack_of(one);
  stray.ts = one.ts() + 999;
  c.s.inject(stray);
  c.s.step();
  EXPECT_TRUE(c.s.sent().empty());
  EXPECT_TRUE(c.s.events().empty());
  // Still unacknowledged: resent on time, and commands wait.
  c.s.command(iax2::FTDTMFCMD, nullptr, 0, '6');
  c.s.clock.ms += 201;
  c.s.step();
  auto sent = c.s.sent();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_TRUE(sent[0].retransmit());
  EXPECT_TRUE(sent[0].is(1, '5'));
}

// Our request and the peer's cross: ours is withdrawn, commands wait out a hold, then the
// withdrawn request goes out again under its old number (both sides withdraw, so without the
// resend a digit or a QUELCH met by glare was lost) and the waiting command follows its ACK.
TEST(Glare, CrossedRequestsWithdrawOursHoldCommandsThenSendOursAgain) {
  struct Row {
    const char* what;
    int command;
    uint64_t value;
    int glared;  // the event GLARECMD names
    uint8_t type, subclass;
  };
  const Row rows[] = {
      {"DTMF", iax2::FTDTMFCMD, '7', iax2::FTDTMF, 1, '7'},
      {"QUELCH", iax2::CALLQUELCHCMD, 0, iax2::QUELCH, 6, 28},
      {"UNQUELCH", iax2::CALLUNQUELCHCMD, 0, iax2::UNQUELCH, 6, 29},
  };
  for (const Row& row : rows) {
    UpCall c;
    c.s.command(row.command, nullptr, 0, row.value);
    c.s.step();
    const auto first = c.s.sent();
    ASSERT_EQ(first.size(), 1u) << row.what;
    const Seen ours = first[0];
    ASSERT_TRUE(ours.is(row.type, row.subclass)) << row.what;
    // The peer's own reliable frame crosses ours (it has not seen our request).
    Frame theirs = c.peer(7, 0);
    theirs.iseq = ours.oseq();
    theirs.body = Bytes{'h', 'i'};
    c.s.inject(theirs);
    c.s.step();
    auto events = c.s.events();
    ASSERT_EQ(events.size(), 1u) << row.what;
    EXPECT_EQ(events[0].event, iax2::GLARECMD) << row.what;
    EXPECT_EQ(events[0].length_field, row.glared) << row.what;
    c.s.command(iax2::FTDTMFCMD, nullptr, 0, '8');
    c.s.step();
    EXPECT_TRUE(c.s.sent().empty()) << row.what << ": nothing during the glare period";
    c.s.clock.ms += 700;
    c.s.step();
    EXPECT_EQ(iax2test::events_of(c.s.events()), (std::vector<int>{iax2::GLAREENDCMD})) << row.what;
    auto again = c.s.sent();
    ASSERT_EQ(again.size(), 1u) << row.what << ": ours again, the command still waiting";
    EXPECT_TRUE(again[0].is(row.type, row.subclass)) << row.what;
    EXPECT_FALSE(again[0].retransmit()) << row.what << ": a new frame, not a resend";
    EXPECT_EQ(again[0].oseq(), ours.oseq()) << row.what << ": the withdrawn frame's number is used again";
    c.s.inject(c.ack_of(again[0]));
    c.s.step();
    auto next = c.s.sent();
    ASSERT_EQ(next.size(), 1u) << row.what;
    EXPECT_TRUE(next[0].is(1, '8')) << row.what;
    EXPECT_EQ(next[0].oseq(), uint8_t(ours.oseq() + 1)) << row.what;
  }
}

// RFC 5456 section 7: the peer's ISeqno says which of our frames it holds. A peer that answers
// our full voice frame with its own instead of an ACK must not leave ours queued.
TEST(Acknowledgement, APeerFramesISeqnoAcknowledgesOursBelowIt) {
  UpCall c;
  c.s.voice(4, 0, Bytes(160, 0xFF));
  c.s.step();
  auto sent = c.s.sent();
  ASSERT_EQ(sent.size(), 1u);
  ASSERT_TRUE(sent[0].is(2, 4)) << "the first voice frame goes full";
  c.our_next = uint8_t(sent[0].oseq() + 1);
  Frame theirs = c.peer(2, 4);  // its ISeqno is one past our voice frame
  theirs.body = Bytes(160, 0x7F);
  c.s.inject(theirs);
  c.s.step();
  auto events = c.s.events();
  ASSERT_EQ(events.size(), 1u) << "delivered, not taken for glare";
  EXPECT_EQ(events[0].event, iax2::FTVOICE);
  // Nothing of ours waits: a command goes out at once, and our voice frame is never resent.
  c.s.sent();
  const Seen digit = c.dtmf('4');
  ASSERT_TRUE(digit.is(1, '4'));
  c.s.inject(c.ack_of(digit));
  c.s.clock.ms += 5000;
  c.s.step();
  EXPECT_TRUE(c.s.sent().empty());
}

// The first voice frame's timestamp lies above every control timestamp before it: the
// echo ACK of a control frame must not match it.
TEST(Acknowledgement, TheFirstVoiceFrameRepeatsNoControlTimestamp) {
  UpCall c;
  const Seen digit = c.dtmf('3');
  c.s.inject(c.ack_of(digit));
  c.s.step();
  c.s.clock.ms += 1;  // a millisecond later: where the first voice timestamp used to fall
  c.s.voice(4, 0, Bytes(160, 0xFF));
  c.s.step();
  const Seen voice = c.s.sent().at(0);
  ASSERT_TRUE(voice.is(2, 4));
  EXPECT_GT(voice.ts(), digit.ts());
  // A late copy of the digit's ACK acknowledges nothing: the voice frame is resent.
  c.s.inject(c.ack_of(digit));
  c.s.step();
  c.s.clock.ms += 201;
  c.s.step();
  auto sent = c.s.sent();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_TRUE(sent[0].is(2, 4));
  EXPECT_TRUE(sent[0].retransmit());
}

TEST(Acknowledgement, AnISeqnoAcknowledgesOnlyTheFramesBelowIt) {
  UpCall c;
  c.s.command(iax2::FTDTMFCMD, nullptr, 0, '1');
  c.s.command(iax2::FTDTMFCMD, nullptr, 0, '2');
  c.s.step();
  auto sent = c.s.sent();
  ASSERT_EQ(sent.size(), 2u);
  // It holds the first digit, not the second (a frame that crossed ours would be glare; a
  // VNAK is not).
  auto vnak = [&](uint8_t iseq) {
    Frame f;
    f.scall = 300;
    f.oseq = c.peer_oseq;
    f.iseq = iseq;
    f.subclass = 18;
    f.ts = 5;
    c.s.inject(f);
    c.s.step();
    return c.s.sent();
  };
  auto resent = vnak(uint8_t(sent[0].oseq() + 1));
  ASSERT_EQ(resent.size(), 2u);
  EXPECT_TRUE(resent[1].is(1, '2'));
  c.s.clock.ms += 201;
  c.s.step();
  auto again = c.s.sent();
  ASSERT_EQ(again.size(), 1u) << "the first digit is not resent";
  EXPECT_TRUE(again[0].is(1, '2'));
  // An ISeqno past everything we sent acknowledges nothing: the second digit is still due.
  resent = vnak(uint8_t(sent[1].oseq() + 5));
  ASSERT_GE(resent.size(), 2u);  // its ACK, then the second digit (the timer may add one)
  for (size_t i = 1; i < resent.size(); ++i) EXPECT_TRUE(resent[i].is(1, '2'));
  EXPECT_TRUE(c.s.events().empty());
}

TEST(Glare, AResentFrameAlreadyAcceptedIsNoGlare) {
  UpCall c;
  const Seen ours = c.dtmf('7');
  c.s.inject(c.old_answer());  // its ISeqno from before our digit
  c.s.step();
  auto sent = c.s.sent();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_TRUE(sent[0].is(6, 4)) << "a bare ACK";
  EXPECT_TRUE(c.s.events().empty()) << "no GLARECMD";
  // Our digit is still ours to deliver.
  c.s.clock.ms += 201;
  c.s.step();
  sent = c.s.sent();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_TRUE(sent[0].retransmit());
  EXPECT_TRUE(sent[0].is(1, '7'));
  EXPECT_EQ(sent[0].oseq(), ours.oseq());
}

TEST(Glare, CrossedVoiceFramesAreNoGlare) {
  UpCall c;
  c.s.voice(4, 0, Bytes(160, 0xFF));
  c.s.step();
  const Seen ours = c.s.sent().at(0);
  ASSERT_TRUE(ours.is(2, 4));
  Frame theirs = c.peer(2, 4);
  theirs.iseq = ours.oseq();  // sent before ours reached it
  theirs.body = Bytes(160, 0x7F);
  c.s.inject(theirs);
  c.s.step();
  EXPECT_EQ(iax2test::events_of(c.s.events()), (std::vector<int>{iax2::FTVOICE}));
  auto sent = c.s.sent();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_TRUE(sent[0].is(6, 4));
  EXPECT_EQ(sent[0].ts(), theirs.ts) << "its frame acknowledged";
  // Ours is kept, not withdrawn: resent until the peer acknowledges it.
  c.s.clock.ms += 201;
  c.s.step();
  sent = c.s.sent();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_TRUE(sent[0].retransmit());
  EXPECT_EQ(sent[0].oseq(), ours.oseq());
}

TEST(OldFrame, ARetransmissionAlreadySeenGetsABareAck) {
  UpCall c;
  c.s.inject(c.old_answer());
  c.s.step();
  auto sent = c.s.sent();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_TRUE(sent[0].is(6, 4));
  EXPECT_EQ(sent[0].ts(), 77u);
  EXPECT_EQ(sent[0].oseq(), 1);
  EXPECT_EQ(sent[0].iseq(), 1);
  EXPECT_TRUE(c.s.events().empty());
  // IS unchanged: the next new frame from the peer is still accepted in order.
  c.s.inject(c.peer(4, 3));
  c.s.step();
  EXPECT_EQ(iax2test::events_of(c.s.events()), (std::vector<int>{iax2::RINGING}));
}

TEST(Vnak, ResendsFromTheFrameThePeerAsksFor) {
  UpCall c;
  const Seen ours = c.dtmf('9');
  Frame vnak;
  vnak.scall = 300;
  vnak.oseq = c.peer_oseq;
  vnak.iseq = ours.oseq();
  vnak.subclass = 18;
  vnak.ts = 5;
  c.s.inject(vnak);
  c.s.step();
  auto sent = c.s.sent();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_TRUE(sent[0].is(6, 4));  // an ACK of the VNAK first
  EXPECT_TRUE(sent[1].retransmit());
  EXPECT_TRUE(sent[1].is(1, '9'));
  EXPECT_TRUE(c.s.events().empty()) << "no glare for a VNAK";
}

TEST(Desync, AFrameAheadOfSequenceIsAnsweredWithVnak) {
  UpCall c;
  Frame ahead = c.peer(4, 3);
  ahead.oseq = uint8_t(ahead.oseq + 3);
  c.s.inject(ahead);
  c.s.step();
  auto sent = c.s.sent();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_TRUE(sent[0].is(6, 18));
  EXPECT_TRUE(c.s.events().empty());
}

TEST(ShortFrames, AreIgnored) {
  UpCall c;
  c.s.inject_raw(Bytes(11, 0x80));
  c.s.inject_raw(Bytes{0x80, 1, 0});
  EXPECT_EQ(c.s.step(), 0);
  EXPECT_TRUE(c.s.sent().empty());
  EXPECT_TRUE(c.s.events().empty());
}

TEST(MiniFrames, BeforeAnyFullVoiceCarryOnlyTheirOwnBits) {
  UpCall c;
  c.s.inject_raw(Bytes{0x01, 0x2C, 0x12, 0x34, 7});
  c.s.step();
  auto events = c.s.events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].timestamp, 0x1234u);
}

TEST(CallNumbers, WrapFrom32767To2) {
  iax2test::PeerSocket peer;
  iax2::iax_socket* s = iax2::socket_create(nullptr, htonl(INADDR_LOOPBACK), 0);
  ASSERT_NE(s, nullptr);
  s->next_callno = 32767;
  iax2::cdsc* a = iax2::cdsc_new(s, &peer.address(), 0, 0);
  iax2::cdsc* b = iax2::cdsc_new(s, &peer.address(), 0, 0);
  ASSERT_EQ(iax2::reader_register(a), 1);
  ASSERT_EQ(iax2::reader_register(b), 1);
  EXPECT_EQ(iax2::cdsc_get_local_callno(a), 32767);
  EXPECT_EQ(iax2::cdsc_get_local_callno(b), 2);
  // A taken number is refused when asked for explicitly.
  iax2::cdsc* c = iax2::cdsc_new(s, &peer.address(), 0, 2);
  EXPECT_EQ(iax2::reader_register(c), 0);
  for (iax2::cdsc* d : {a, b}) iax2::reader_unregister(d);
  for (iax2::cdsc* d : {a, b, c}) iax2::cdsc_free(d, 1);
  iax2::socket_destroy(s);
}

}  // namespace
