// Call transactions stepped by hand: NEW and its answers, progress and answer, voice in full
// and mini frames, hang-up from either side, and the listener that receives new calls.
#include <gtest/gtest.h>

#include <cstring>

#include "iax2/internal.h"
#include "iax2/stepper.h"

namespace {

using iax2test::Bytes;
using iax2test::Frame;
using iax2test::Seen;
using iax2test::Stepper;

constexpr uint16_t kPeerCall = 300;

iax2::call_params call(uint64_t format = 4) {
  iax2::call_params c{};
  std::strcpy(c.username, "alice");
  std::strcpy(c.password, "secret");
  std::strcpy(c.calling_number, "100");
  std::strcpy(c.calling_name, "Alice");
  std::strcpy(c.called_number, "200");
  c.format = format;
  c.capability = format | 0x08;
  c.user_agent_present = 1;
  std::strcpy(c.user_agent, "Vorlan5 test");
  return c;
}

struct Peer {
  uint8_t oseq = 0;
  Frame frame(uint8_t type, uint8_t subclass, uint8_t iseq) {
    Frame f;
    f.scall = kPeerCall;
    f.oseq = oseq++;
    f.iseq = iseq;
    f.type = type;
    f.subclass = subclass;
    f.ts = 500u + f.oseq;
    return f;
  }
};

// An outgoing call that has sent its NEW.
struct Outgoing {
  Stepper s{iax2::KIND_ORIGINATION};
  Peer peer;
  Seen started;
  explicit Outgoing(uint64_t format = 4) {
    const auto c = call(format);
    s.command(iax2::CALLSTARTCMD, &c, sizeof(c));
    s.step();
    auto sent = s.sent();
    if (!sent.empty()) started = sent.front();
  }
  // ACCEPT and ANSWER: the call is up.
  void up() {
    s.inject(peer.frame(6, 7, 1).ie32(9, 4));
    s.step();
    s.inject(peer.frame(4, 4, 1));
    s.step();
    s.sent();
    s.events();
  }
};

TEST(Origination, NewCarriesItsElementsInOrderAndWideFormatsTwice) {
  Outgoing small;
  ASSERT_TRUE(small.started.is(6, 1));
  EXPECT_EQ(small.started.ie_types(),
            (std::vector<uint8_t>{11, 2, 4, 38, 39, 40, 9, 8, 6, 1, 13, 12, 54, 36}));
  EXPECT_EQ(*small.started.ie(11), (Bytes{0, 2}));

  Outgoing wide(uint64_t(1) << 32);
  EXPECT_EQ(wide.started.ie_types(),
            (std::vector<uint8_t>{11, 2, 4, 38, 39, 40, 9, 56, 8, 55, 6, 1, 13, 12, 54, 36}));
  EXPECT_EQ(*wide.started.ie(9), (Bytes{0, 0, 0, 0}));
  EXPECT_EQ(*wide.started.ie(56), (Bytes{0, 0, 0, 0, 1, 0, 0, 0, 0}));

  Outgoing edge(0xFFFFFFFFull);
  EXPECT_FALSE(edge.started.ie(56).has_value());
}

TEST(Origination, CallTokenResendsTheNewFromScratch) {
  Outgoing o;
  Frame token;
  token.scall = 1;
  token.iseq = 1;
  token.subclass = 40;
  token.ie(54, std::string("tok"));
  o.s.inject(token);
  EXPECT_EQ(o.s.step(), 0);
  auto sent = o.s.sent();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_TRUE(sent[0].is(6, 1));
  EXPECT_EQ(sent[0].oseq(), 0);
  EXPECT_EQ(sent[0].dcall(), 0);
  EXPECT_EQ(*sent[0].ie(54), (Bytes{'t', 'o', 'k'}));
}

TEST(Origination, ChallengeAcceptRingingAnswer) {
  Outgoing o;
  o.s.inject(o.peer.frame(6, 8, 1).ie(6, std::string("alice")).ie16(14, 2).ie(15, std::string("1234567890")));
  o.s.step();
  auto sent = o.s.sent();
  ASSERT_EQ(sent.size(), 1u);
  ASSERT_TRUE(sent[0].is(6, 9));
  const std::string md5 = "e9b7ae6c91f6694cfc36d893733b1f7c";
  EXPECT_EQ(*sent[0].ie(16), Bytes(md5.begin(), md5.end()));
  o.s.inject(o.peer.frame(6, 7, 2).ie32(9, 4));
  o.s.step();
  EXPECT_EQ(iax2::transaction_state(o.s.t), iax2::LINKED);
  o.s.inject(o.peer.frame(4, 3, 2));
  o.s.step();
  o.s.inject(o.peer.frame(4, 4, 2));
  o.s.step();
  EXPECT_EQ(iax2::transaction_state(o.s.t), iax2::UP);
  auto events = o.s.events();
  EXPECT_EQ(iax2test::events_of(events),
            (std::vector<int>{iax2::ACCEPT, iax2::RINGING, iax2::ANSWER}));
  iax2::accept_params a;
  std::memcpy(&a, events[0].data.data(), sizeof(a));
  EXPECT_EQ(a.format, 4u);
  for (const Seen& f : o.s.sent()) EXPECT_TRUE(f.is(6, 4));  // each acknowledged
  // A call under way keeps the 40 ms timer step: it is woken by what reaches its lists and
  // by its timers, not by a millisecond poll.
  EXPECT_EQ(iax2::transaction_poll_interval_us(o.s.t), 40000u);
}

TEST(Origination, AcceptWithoutAFormatEndsTheCall) {
  Outgoing o;
  o.s.inject(o.peer.frame(6, 7, 1));
  EXPECT_EQ(o.s.step(), 1);
  EXPECT_EQ(iax2test::events_of(o.s.events()), (std::vector<int>{iax2::UNKNOWNERRORCMD}));
  const char* function = nullptr;
  iax2::get_last_error(o.s.t, nullptr, nullptr, nullptr, nullptr, &function);
  EXPECT_STREQ(function, "process_accept");
}

TEST(Origination, VoiceGoesFullFirstThenMiniAndComesBackBothWays) {
  Outgoing o;
  o.up();
  o.s.voice(4, 0, Bytes(160, 0x55));
  o.s.step();
  auto first = o.s.sent();
  ASSERT_EQ(first.size(), 1u);
  EXPECT_TRUE(first[0].is(2, 4));
  EXPECT_EQ(first[0].raw.size(), 12u + 160u);
  // The peer acknowledges the full voice frame; later frames are mini frames.
  Frame ack = o.peer.frame(6, 4, first[0].oseq() + 1);
  --o.peer.oseq;  // ACKs carry no sequence number of their own
  ack.ts = first[0].ts();
  o.s.inject(ack);
  o.s.step();
  o.s.voice(4, 20, Bytes(160, 0x66));
  o.s.step();
  auto second = o.s.sent();
  ASSERT_EQ(second.size(), 1u);
  EXPECT_FALSE(second[0].full());
  EXPECT_EQ(second[0].raw.size(), 4u + 160u);
  EXPECT_EQ(second[0].scall(), o.s.local());
  EXPECT_EQ(uint16_t((second[0].raw[2] << 8) | second[0].raw[3]), uint16_t(first[0].ts() + 20));

  // A full voice frame from the peer, then a mini frame that takes its upper timestamp half.
  Frame v = o.peer.frame(2, 4, first[0].oseq() + 1);
  v.ts = 0x00030010;
  v.body = Bytes(160, 0x11);
  o.s.inject(v);
  o.s.step();
  o.s.inject_raw(Bytes{uint8_t(kPeerCall >> 8), uint8_t(kPeerCall), 0x00, 0x24, 9, 9});
  o.s.step();
  auto events = o.s.events();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].event, iax2::FTVOICE);
  EXPECT_EQ(events[0].data, Bytes(160, 0x11));
  EXPECT_EQ(events[1].event, 0);
  EXPECT_EQ(events[1].data, (Bytes{9, 9}));
  EXPECT_EQ(events[1].timestamp, 0x00030024u);  // upper half from the last full voice frame
}

TEST(Origination, OurHangupIsReportedOnlyOnceThePeerAcknowledgedIt) {
  Outgoing o;
  o.up();
  iax2::cause_info cause{};
  cause.cause_present = 1;
  iax2::ie_cause(cause.cause, "Normal Clearing");
  cause.causecode_present = 1;
  iax2::ie_causecode(cause.causecode, 16);
  o.s.command(iax2::CALLFINISHCMD, &cause, sizeof(cause));
  EXPECT_EQ(o.s.step(), 0);
  auto sent = o.s.sent();
  ASSERT_EQ(sent.size(), 1u);
  ASSERT_TRUE(sent[0].is(6, 5));
  const std::string text = "Normal Clearing";
  EXPECT_EQ(*sent[0].ie(22), Bytes(text.begin(), text.end()));
  EXPECT_EQ(*sent[0].ie(42), Bytes{16});
  EXPECT_TRUE(o.s.events().empty());
  Frame ack = o.peer.frame(6, 4, sent[0].oseq() + 1);
  ack.ts = sent[0].ts();
  o.s.inject(ack);
  EXPECT_EQ(o.s.step(), 1);
  EXPECT_EQ(iax2test::events_of(o.s.events()), (std::vector<int>{iax2::HANGUP}));
}

TEST(Origination, PeerHangupAndHoldRows) {
  Outgoing o;
  o.up();
  o.s.inject(o.peer.frame(4, 16, 2));  // HOLD: acknowledged, nothing changes
  o.s.step();
  EXPECT_EQ(iax2::transaction_state(o.s.t), iax2::UP);
  ASSERT_EQ(o.s.sent().size(), 1u);
  o.s.inject(o.peer.frame(6, 5, 2).ie(22, std::string("bye")));
  EXPECT_EQ(o.s.step(), 1);
  EXPECT_EQ(iax2test::events_of(o.s.events()), (std::vector<int>{iax2::HANGUP}));
  EXPECT_EQ(iax2::transaction_closing_event(o.s.t), iax2::HANGUP);
}

TEST(Origination, VoiceWhileStillWaitingIsSentAndEndsTheCall) {
  Outgoing o;
  Frame ack = o.peer.frame(6, 4, 1);  // the NEW acknowledged, no ACCEPT yet
  ack.ts = o.started.ts();
  o.s.inject(ack);
  o.s.step();
  o.s.voice(4, 0, Bytes(20, 1));
  EXPECT_EQ(o.s.step(), 1);
  bool voice = false;
  for (const Seen& f : o.s.sent()) voice |= f.is(2, 4);
  EXPECT_TRUE(voice);
}

// ---- The listener ----------------------------------------------------------------------------

Frame caller_new(bool resent = false) {
  Frame f;
  f.scall = 55;
  f.retransmit = resent;
  f.ts = 3;
  f.subclass = 1;
  f.ie16(11, 2).ie(39, Bytes{0}).ie16(40, 0).ie32(8, 4).ie32(9, 4).ie(1, std::string("200"));
  return f;
}

TEST(Listener, ANewIsReportedOnceAcknowledgedFromItsOwnCallNumber) {
  Stepper s(iax2::KIND_TERMINATION, 1);
  s.inject(caller_new());
  EXPECT_EQ(s.step(), 0);
  auto events = s.events();
  ASSERT_EQ(iax2test::events_of(events), (std::vector<int>{iax2::NEW}));
  iax2::cdsc* d = events[0].descriptor;
  ASSERT_NE(d, nullptr);
  ASSERT_NE(events[0].clock, nullptr);
  EXPECT_GE(iax2::cdsc_get_local_callno(d), 2);
  EXPECT_EQ(iax2::cdsc_get_peer_callno(d), 55);
  auto acks = s.sent();
  ASSERT_EQ(acks.size(), 1u);
  EXPECT_TRUE(acks[0].is(6, 4));
  EXPECT_EQ(acks[0].scall(), iax2::cdsc_get_local_callno(d));
  EXPECT_EQ(acks[0].dcall(), 55);
  iax2::call_params p{};
  const Bytes frame = events[0].data;
  EXPECT_EQ(iax2::parse_new_frame(&p, frame.data(), int(frame.size())), 1);

  // The caller resends its NEW: acknowledged again, not reported twice.
  s.inject(caller_new(true));
  s.step();
  EXPECT_TRUE(s.events().empty());
  ASSERT_EQ(s.sent().size(), 1u);

  // Once the engine removed it (and ended that call), the same header is a new call.
  s.command(iax2::CALLRMNEWCMD, frame.data(), 12);
  s.step();
  iax2::reader_unregister(d);
  s.inject(caller_new(true));
  s.step();
  auto again = s.events();
  ASSERT_EQ(iax2test::events_of(again), (std::vector<int>{iax2::NEW}));
  for (auto* taken : {&events[0], &again[0]}) {
    if (taken == &again[0]) iax2::reader_unregister(taken->descriptor);
    iax2::cdsc_free(taken->descriptor, 1);
    taken->clock->free(taken->clock->user_data);
  }
}

TEST(Listener, PokeIsAnsweredAndOtherFramesIgnored) {
  Stepper s(iax2::KIND_TERMINATION, 1);
  Frame poke;
  poke.scall = 8;
  poke.subclass = 30;
  s.inject(poke);
  s.step();
  auto sent = s.sent();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_TRUE(sent[0].is(6, 4));
  EXPECT_TRUE(sent[1].is(6, 3));
  EXPECT_EQ(sent[1].scall(), 1);
  Frame other;
  other.scall = 8;
  other.subclass = 13;  // a REGREQ
  s.inject(other);
  EXPECT_EQ(s.step(), 0);
  EXPECT_TRUE(s.sent().empty());
  EXPECT_TRUE(s.events().empty());
}

// An incoming call on the descriptor the listener made.
TEST(Termination, AcceptThenTheCallerHangsUp) {
  Stepper listener(iax2::KIND_TERMINATION, 1);
  listener.inject(caller_new());
  listener.step();
  auto news = listener.events();
  ASSERT_EQ(news.size(), 1u);
  listener.sent();
  iax2::cdsc* d = news[0].descriptor;
  iax2::iax_list* commands = iax2::list_create();
  iax2::iax_list* events = iax2::list_create();
  iax2::transaction* t = iax2::create_transaction(iax2::KIND_TERMINATION, 0, 0, 1, nullptr, d,
                                                  news[0].clock, commands, events);
  ASSERT_NE(t, nullptr);
  iax2::accept_params a{};
  a.format_present = 1;
  a.format = 4;
  iax2::list_append(commands, iax2::datum_new_command(iax2::CALLACCEPTCMD, 1, 1, &a, sizeof(a)), 1);
  iax2::parse_datum(t);
  auto sent = listener.sent();
  ASSERT_EQ(sent.size(), 1u);
  ASSERT_TRUE(sent[0].is(6, 7));
  EXPECT_EQ(sent[0].oseq(), 0);
  EXPECT_EQ(sent[0].iseq(), 1);
  EXPECT_EQ(*sent[0].ie(9), (Bytes{0, 0, 0, 4}));
  EXPECT_EQ(iax2::transaction_state(t), iax2::LINKED);

  auto deliver = [&](const Frame& f) {
    const Bytes b = f.bytes();
    iax2::list_append(d->receive,
                      iax2::datum_new_frame(0, &listener.peer.address(), 1, 0, b.data(), int(b.size())), 1);
  };
  Frame ack;
  ack.scall = 55;
  ack.dcall = iax2::cdsc_get_local_callno(d);
  ack.ts = sent[0].ts();
  ack.oseq = 1;
  ack.iseq = 1;
  ack.subclass = 4;
  deliver(ack);
  iax2::parse_datum(t);
  Frame hangup = ack;
  hangup.ts = 900;
  hangup.subclass = 5;
  deliver(hangup);
  EXPECT_EQ(iax2::parse_datum(t), 1);
  EXPECT_EQ(iax2test::events_of(iax2test::take(events)), (std::vector<int>{iax2::HANGUP}));

  iax2::free_transaction(t, 1);
  iax2::reader_unregister(d);
  iax2::cdsc_free(d, 1);
  news[0].clock->free(news[0].clock->user_data);
  iax2::list_destroy(commands);
  iax2::list_destroy(events);
}

TEST(Termination, ACallerGoneBeforeWeTookTheCallEndsWithoutAnEvent) {
  Stepper s(iax2::KIND_TERMINATION);
  Frame hangup;
  hangup.scall = 55;
  hangup.oseq = 1;
  hangup.iseq = 1;
  hangup.subclass = 5;
  s.inject(hangup);
  EXPECT_EQ(s.step(), 1);
  EXPECT_TRUE(s.events().empty());
  auto sent = s.sent();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_TRUE(sent[0].is(6, 4));
}

}  // namespace
