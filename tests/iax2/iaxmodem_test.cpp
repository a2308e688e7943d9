// Against an independent IAX2 endpoint: iaxmodem on 127.0.0.1, with the test's socket as its
// server. It registers at the test registrar; it answers our call after ATA with its 2100 Hz
// tone in each of its codecs, directly and through a relay that loses 10 %; its ATD reaches
// our listener as a NEW; either side hangs up.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <vector>

#include "iax2/lossy_relay.h"
#include "iax2/threads.h"
#include "peer/iax2_registrar.h"
#include "peer/iaxmodem.h"

namespace {

using iax2test::Bytes;
using iax2test::Instance;
using iax2test::Running;
using iax2test::SteadyClock;
using iax2test::Taken;

constexpr uint64_t kUlaw = 1 << 2, kAlaw = 1 << 3, kSlinear = 1 << 6;

int16_t ulaw_sample(uint8_t u) {
  u = uint8_t(~u);
  const int exponent = (u >> 4) & 7;
  const int magnitude = ((u & 0x0F) << 3) + 0x84;
  const int value = (magnitude << exponent) - 0x84;
  return int16_t((u & 0x80) ? -value : value);
}

int16_t alaw_sample(uint8_t a) {
  a ^= 0x55;
  const int exponent = (a >> 4) & 7;
  int value = (a & 0x0F) << 4;
  value = exponent == 0 ? value + 8 : ((value + 0x108) << (exponent - 1));
  return int16_t((a & 0x80) ? value : -value);
}

std::vector<double> decode(uint64_t format, const Bytes& payload) {
  std::vector<double> samples;
  if (format == kSlinear) {
    for (size_t i = 0; i + 1 < payload.size(); i += 2) {
      samples.push_back(int16_t(payload[i] << 8 | payload[i + 1]));  // network order
    }
  } else {
    for (uint8_t b : payload) samples.push_back(format == kUlaw ? ulaw_sample(b) : alaw_sample(b));
  }
  return samples;
}

struct ModemSide {
  Instance us;
  SteadyClock clock;
  iax2::cdsc* dst0 = iax2::cdsc_new_dst0(us.socket);
  Running listener;
  ModemSide() {
    iax2::reader_set_dst0(dst0);
    listener.start(iax2::KIND_TERMINATION, 1, dst0, &clock.clock);
  }
  ~ModemSide() {
    listener.command(iax2::QUITCMD, nullptr, 0);
    listener.join();
    iax2::reader_clear_dst0(dst0);
    iax2::free_transaction(listener.t, 1);
    listener.t = nullptr;
    iax2::cdsc_free(dst0, 1);
  }
  uint16_t port() const { return iax2::socket_get_port(us.socket); }
};

TEST(IaxModem, RegistersAtTheTestRegistrar) {
  if (!peertest::IaxModem::Available()) GTEST_SKIP() << "iaxmodem is not installed";
  peertest::Iax2Registrar::Options o;
  o.user = "modem";
  o.secret = "msecret";
  peertest::Iax2Registrar registrar(o);
  peertest::IaxModem::Options m;
  m.server_port = ntohs(registrar.address().sin_port);
  peertest::IaxModem modem(m);
  ASSERT_TRUE(modem.running());
  for (int i = 0; i < 1000 && registrar.registrations() == 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_GE(registrar.registrations(), 1);
  EXPECT_EQ(registrar.rejections(), 0);
}

// Share of a block's energy at the frequency (Goertzel): about 1 for a pure tone there.
double tone_share(const double* x, size_t n, double hz) {
  const double w = 2 * M_PI * hz / 8000;
  double s1 = 0, s2 = 0, energy = 0;
  for (size_t i = 0; i < n; ++i) {
    const double s0 = x[i] + 2 * std::cos(w) * s1 - s2;
    s2 = s1;
    s1 = s0;
    energy += x[i] * x[i];
  }
  if (energy <= 0) return 0;
  const double power = s1 * s1 + s2 * s2 - 2 * std::cos(w) * s1 * s2;
  return 2 * power / (double(n) * energy);
}

// 20 ms blocks in which 2100 Hz carries most of the energy.
int tone_blocks(const std::vector<double>& samples) {
  int blocks = 0;
  for (size_t i = 0; i + 160 <= samples.size(); i += 160) {
    if (tone_share(samples.data() + i, 160, 2100) > 0.6) ++blocks;
  }
  return blocks;
}

struct ModemRow {
  const char* codec;
  uint64_t format;
  bool lossy;      // through the relay, 10 % lost
  bool modem_ath;  // the modem hangs up (ATH); else we do
};

class IaxModemCall : public ::testing::TestWithParam<ModemRow> {};

// Our NEW answered after ATA: ACCEPT with its format, ANSWER, then its voice (a full frame,
// then mini frames) carrying the 2100 Hz tone with which a fax machine answers; then one side
// hangs up.
TEST_P(IaxModemCall, OurCallIsAnsweredWithItsAnswerTone) {
  if (!peertest::IaxModem::Available()) GTEST_SKIP() << "iaxmodem is not installed";
  const ModemRow& row = GetParam();
  ModemSide side;
  iax2test::LossyRelay::Options lossy;
  lossy.seed = 5;
  if (!row.lossy) lossy.loss = lossy.duplicate = lossy.reorder = 0;
  iax2test::LossyRelay relay(side.us.address(), lossy);
  peertest::IaxModem::Options m;
  m.server_port = ntohs(relay.address().sin_port);
  m.codec = row.codec;
  m.refresh = 0;
  peertest::IaxModem modem(m);
  ASSERT_TRUE(modem.running());
  const sockaddr_in modem_address = iax2test::loopback(htons(uint16_t(modem.port())));
  relay.set_b(modem_address);
  modem.Command("AT+FCLASS=1");
  ASSERT_TRUE(modem.WaitFor("OK"));

  iax2::cdsc* out = iax2::cdsc_new(side.us.socket, &relay.address(), 0, 0);
  ASSERT_EQ(iax2::reader_register(out), 1);
  Running call;
  call.start(iax2::KIND_ORIGINATION, 0, out, &side.clock.clock);
  iax2::call_params c{};
  std::strcpy(c.username, "modem");
  std::strcpy(c.called_number, "modem");
  std::strcpy(c.calling_number, "100");
  c.format = row.format;
  c.capability = row.format;
  call.command(iax2::CALLSTARTCMD, &c, sizeof(c));
  ASSERT_TRUE(call.wait_event(iax2::ACCEPT));
  ASSERT_TRUE(modem.WaitFor("RING"));
  modem.Command("ATA");
  ASSERT_TRUE(call.wait_event(iax2::ANSWER));
  size_t answered_at = 0;
  for (size_t i = 0; i < call.seen.size(); ++i) {
    if (call.seen[i].event == iax2::ACCEPT) {
      iax2::accept_params a{};
      std::memcpy(&a, call.seen[i].data.data(), std::min(sizeof(a), call.seen[i].data.size()));
      EXPECT_EQ(a.format, row.format);
    }
    if (call.seen[i].event == iax2::ANSWER) answered_at = i;
  }

  // A call carries voice both ways: our silence, every 20 ms, clocks its side too.
  const Bytes silence = row.format == kSlinear ? Bytes(320, 0) : Bytes(160, row.format == kUlaw ? 0xFF : 0xD5);
  std::atomic<bool> talking{true};
  std::thread talker([&] {
    for (uint32_t ts = 0; talking && ts < 20000; ts += 20) {
      iax2::list_append(call.commands,
                        iax2::datum_new_queued(iax2::FTVOICECMD, nullptr, 1, 1, row.format, ts,
                                               silence.data(), int(silence.size())),
                        1);
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  });
  // Half a second of its tone, within the first four seconds of its voice.
  std::vector<double> samples;
  int first = -1, minis = 0;
  const bool heard = call.wait_for([&](const Taken&) {
    samples.clear();
    first = -1;
    minis = 0;
    for (size_t i = 0; i < call.seen.size(); ++i) {
      const Taken& e = call.seen[i];
      if (e.event != iax2::FTVOICE && e.event != 0) continue;
      if (first < 0) first = e.event;
      if (e.event == 0) ++minis;
      if (i < answered_at) continue;
      auto part = decode(row.format, e.data);
      samples.insert(samples.end(), part.begin(), part.end());
    }
    return tone_blocks(samples) >= 25 || samples.size() >= 32000;
  });
  talking = false;
  talker.join();
  EXPECT_TRUE(heard) << samples.size();
  EXPECT_GE(tone_blocks(samples), 25) << "blocks of 2100 Hz in " << samples.size() << " samples";
  // Its voice opens with a full frame; through the relay that one may be lost, and its mini
  // frames go on while it is resent.
  if (!row.lossy) {
    EXPECT_EQ(first, iax2::FTVOICE) << "its voice opens with a full frame";
  }
  EXPECT_GT(minis, 0);

  // The hang-up through a calm relay: the side that hangs up forgets the call once it sent
  // or acknowledged the HANGUP, so a lost HANGUP or ACK then would find nobody to resend it.
  relay.calm();
  if (row.modem_ath) {
    // Out of its fax data phase (DLE ETX), back in command mode, then ATH.
    modem.Send("\x10\x03");
    EXPECT_TRUE(modem.WaitFor("OK"));
    modem.Command("ATH");
  } else {
    iax2::cause_info cause{};
    call.command(iax2::CALLFINISHCMD, &cause, sizeof(cause));
  }
  EXPECT_TRUE(call.wait_event(iax2::HANGUP));
  // Each side acknowledged the other's reliable frames in time, voice included.
  if (!row.lossy) {
    EXPECT_EQ(relay.retransmissions(), 0);
  }
  call.stop_and_join();
  iax2::free_transaction(call.t, 1);
  call.t = nullptr;
  iax2::reader_unregister(out);
  iax2::cdsc_free(out, 1);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, IaxModemCall,
    ::testing::Values(ModemRow{"ulaw", kUlaw, false, false}, ModemRow{"alaw", kAlaw, false, false},
                      ModemRow{"slinear", kSlinear, false, false}, ModemRow{"ulaw", kUlaw, false, true},
                      ModemRow{"ulaw", kUlaw, true, false}, ModemRow{"alaw", kAlaw, true, true}),
    [](const ::testing::TestParamInfo<ModemRow>& info) {
      return std::string(info.param.codec) + (info.param.lossy ? "_Lossy" : "") +
             (info.param.modem_ath ? "_ModemHangsUp" : "_WeHangUp");
    });

TEST(IaxModem, ItsDialReachesOurListenerAsANew) {
  if (!peertest::IaxModem::Available()) GTEST_SKIP() << "iaxmodem is not installed";
  ModemSide side;
  peertest::IaxModem::Options m;
  m.server_port = side.port();
  peertest::IaxModem modem(m);
  ASSERT_TRUE(modem.running());
  modem.Command("ATDT4321");
  ASSERT_TRUE(side.listener.wait_event(iax2::NEW));
  for (const Taken& e : side.listener.seen) {
    if (e.event != iax2::NEW) continue;
    iax2::call_params p{};
    // Its NEW carries no CALLINGTON or CALLINGTNS; taken all the same, both read as 0.
    EXPECT_EQ(iax2::parse_new_frame(&p, e.data.data(), int(e.data.size())), 1);
    EXPECT_EQ(p.calling_ton_present, 0);
    EXPECT_EQ(p.calling_ton, 0);
    EXPECT_EQ(p.calling_tns, 0);
    EXPECT_STREQ(p.called_number, "4321");
    EXPECT_STREQ(p.username, "modem");
    // We turn it away; it acknowledges our REJECT, which ends the call.
    Running answer;
    answer.start(iax2::KIND_TERMINATION, 0, e.descriptor, e.clock);
    iax2::cause_info cause{};
    cause.cause_present = 1;
    cause.cause[0] = 22;
    cause.cause[1] = 4;
    std::memcpy(cause.cause + 2, "Busy", 4);
    answer.command(iax2::CALLREJECTCMD, &cause, sizeof(cause));
    EXPECT_TRUE(answer.wait_event(iax2::REJECT));
    answer.join();
    iax2::free_transaction(answer.t, 1);
    answer.t = nullptr;
    iax2::reader_unregister(e.descriptor);
    iax2::cdsc_free(e.descriptor, 1);
    e.clock->free(e.clock->user_data);
    break;
  }
}

}  // namespace
