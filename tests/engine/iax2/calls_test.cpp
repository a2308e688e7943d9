// IAX2 calls between two engines on loopback: the engine in the test process ("alice") and a
// second one in a process of its own ("bob", iax2_call_peer), each account's server being the
// other engine's IAX2 port, so calls go directly between the two. Outgoing and incoming calls
// with their events, audio both ways (each side records the far side while playing its own
// tone), hold with QUELCH, DTMF, hang-up from either side, the peer's transfer request. Then
// iaxmodem as the far end: its answer tone in our decoded audio, its dial announced.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "baresip/baresip_process.h"
#include "engine/api/builtin_components.h"
#include "engine/api/entries.h"
#include "engine/core/engine_components.h"
#include "engine/core/failure_log.h"
#include "engine/core/proto_type.h"
#include "engine/iax2/iax2_call_reports.h"
#include "engine/peer_engine_process.h"
#include "engine/rtp/stream_test_util.h"
#include "engine/sip/host_pump.h"
#include "engine/sip/playback_start.h"
#include "iax2/lossy_relay.h"
#include "peer/answer_tone.h"
#include "peer/iaxmodem.h"
#include "utils/base/timer_queue_drain.h"
#include "peer/temp_folder.h"

namespace {

using enginetest::PeerEngineProcess;
using sipenginetest::PumpUntil;

std::vector<std::string> Words(const std::string& line) {
  std::istringstream in(line);
  std::vector<std::string> out;
  for (std::string w; in >> w;) out.push_back(w);
  return out;
}

// Alice's report lines that start with prefix.
std::vector<std::string> Ours(const std::string& prefix) { return iax2enginetest::ReportLines::StartingWith(prefix); }

std::string Id(qtx_id call) { return std::to_string(static_cast<int64_t>(call)); }

class Iax2Calls : public ::testing::Test {
 protected:
  void SetUp() override {
    ::signal(SIGPIPE, SIG_IGN);
    iax2enginetest::ReportLines::Clear();
    std::string folder = peertest::TempPattern("iax2-calls-");
    ASSERT_NE(::mkdtemp(folder.data()), nullptr);
    folder_ = folder;
    qtx::ClearEngineComponents();
    qtx::api::RegisterBuiltInComponents();
    ASSERT_EQ(qtxCreateCallbackTable(44, &callbacks_), 0);
    iax2enginetest::ReportLines::Install(callbacks_);
    ASSERT_EQ(qtxInitCallManager(callbacks_, 0, 0), 0);
    ASSERT_EQ(qtxStartCallManager(qtx::PROTO_IAX, 0), 0);
    ASSERT_EQ(qtxGetIaxPort(&port_), 0);
    ASSERT_GT(port_, 0);
  }
  void TearDown() override {
    if (HasFailure() && bob_) {
      Bob("log");
      for (const auto& line : bob_->Lines("log ")) std::printf("bob: %s\n", line.c_str());
    }
    bob_.reset();
    qtxDestroyCallManager();
    qtxDestroyCallbackTable(callbacks_);
    qtx::ClearEngineComponents();
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
  }

  // Bob's engine, its account's server being alice's port; alice's account's server bob's.
  // through: a relay between the two (its port), both accounts' server then.
  void StartBob(int codec = 0, iax2test::LossyRelay* through = nullptr) {
    const int bobsServer = through != nullptr ? ntohs(through->address().sin_port) : port_;
    bob_ = std::make_unique<PeerEngineProcess>(
        std::vector<std::string>{IAX2_CALL_PEER, std::to_string(bobsServer), "bob", std::to_string(codec)});
    ASSERT_TRUE(bob_->started());
    ASSERT_TRUE(PumpUntil([&] { return !bob_->Lines("port ").empty(); })) << ::testing::PrintToString(bob_->AllLines());
    const int bobsPort = std::stoi(Words(bob_->Lines("port ").at(0)).at(1));
    if (through != nullptr) through->set_b(iax2test::loopback(htons(uint16_t(bobsPort))));
    const std::string server =
        "127.0.0.1:" + std::to_string(through != nullptr ? ntohs(through->address().sin_port) : bobsPort);
    alice_ = static_cast<qtx_id>(qtxAddUser(qtx::PROTO_IAX, "alice", "", server.c_str(), "", "Alice", "100"));
    ASSERT_GT(static_cast<int64_t>(alice_), 0);
    ASSERT_EQ(qtxAddUserCodec(alice_, codec), 0);
  }
  // Sends a command to bob and waits for its answer.
  std::string Bob(const std::string& command) {
    const std::string word = command.substr(0, command.find(' '));
    const size_t before = bob_->Lines("result " + word + " ").size();
    bob_->Send(command);
    if (!PumpUntil([&] { return bob_->Lines("result " + word + " ").size() > before; })) return "none";
    return Words(bob_->Lines("result " + word + " ").back()).at(2);
  }
  bool BobSays(const std::string& prefix, size_t count = 1) {
    return PumpUntil([&] { return bob_->Lines(prefix).size() >= count; });
  }
  // The call bob was offered last (his id), once it came.
  std::string BobsIncoming(size_t count = 1) {
    if (!BobSays("created ", count)) return "";
    return Words(bob_->Lines("created ").at(count - 1)).at(1);
  }
  // A call from alice to bob, answered by bob; bob's id for it in *bobsCall.
  qtx_id Call(std::string* bobsCall) {
    const size_t before = bob_->Lines("created ").size();
    qtx_id call = 0;
    EXPECT_EQ(qtxCallCreate(alice_, "bob", &call), 0);
    *bobsCall = BobsIncoming(before + 1);
    EXPECT_NE(*bobsCall, "");
    EXPECT_EQ(Bob("accept"), "0");
    EXPECT_TRUE(PumpUntil([&] { return !Ours("accepted " + Id(call) + " ").empty(); }));
    return call;
  }
  void HangUpFromAlice(qtx_id call, const std::string& bobsCall) {
    ASSERT_EQ(qtxCallHangup(call), 0);
    EXPECT_TRUE(PumpUntil([&] { return !Ours("hangup " + Id(call) + " ").empty(); }));
    EXPECT_TRUE(BobSays("hangup " + bobsCall + " "));
  }

  qtx_slot* callbacks_ = nullptr;
  int port_ = 0;
  std::string folder_;
  qtx_id alice_ = 0;
  std::unique_ptr<PeerEngineProcess> bob_;
  qtx::hooktest::FailureLog failureLog_;
};

TEST_F(Iax2Calls, OutgoingCallIsAnnouncedAnsweredAndHungUpByEitherSide) {
  ASSERT_NO_FATAL_FAILURE(StartBob());
  qtx_id call = 0;
  ASSERT_EQ(qtxCallCreate(alice_, "bob", &call), 0);
  ASSERT_TRUE(PumpUntil([&] { return !Ours("create " + Id(call)).empty(); }));
  const std::string bobs = BobsIncoming();
  ASSERT_NE(bobs, "");
  // Bob's account owns the call (its server is alice's port): known, no auto-answer; alice's
  // caller number and the called number as sent.
  EXPECT_EQ(bob_->Lines("created ").at(0), "created " + bobs + " 100 bob 1 -1");
  ASSERT_TRUE(BobSays("codecs " + bobs + " "));
  EXPECT_EQ(bob_->Lines("codecs " + bobs).at(0), "codecs " + bobs + " 0");
  EXPECT_TRUE(BobSays("codec " + bobs + " 0"));
  // Ringing first, then the answer.
  EXPECT_EQ(Bob("ring"), "0");
  EXPECT_TRUE(PumpUntil([&] { return !Ours("ringing " + Id(call)).empty(); }));
  EXPECT_EQ(Bob("accept"), "0");
  ASSERT_TRUE(PumpUntil([&] { return !Ours("accepted " + Id(call) + " ").empty(); }));
  EXPECT_EQ(Ours("accepted " + Id(call)).at(0), "accepted " + Id(call) + " 0 1");
  EXPECT_EQ(Ours("codec " + Id(call)).at(0), "codec " + Id(call) + " 0");
  EXPECT_EQ(Ours("codecs " + Id(call)).at(0), "codecs " + Id(call) + " 0");
  EXPECT_TRUE(BobSays("accepted " + bobs + " 0 0"));
  // A second accept on bob's side is refused.
  EXPECT_EQ(Bob("accept"), "-2");
  HangUpFromAlice(call, bobs);

  // The other way round: bob hangs up.
  std::string bobs2;
  const qtx_id second = Call(&bobs2);
  EXPECT_EQ(Bob("hangup"), "0");
  EXPECT_TRUE(PumpUntil([&] { return !Ours("hangup " + Id(second) + " ").empty(); }));
  EXPECT_TRUE(BobSays("hangup " + bobs2 + " "));
  EXPECT_TRUE(Ours("failure ").empty());
}

TEST_F(Iax2Calls, IncomingCallIsAnnouncedToItsAccountAndAnswered) {
  ASSERT_NO_FATAL_FAILURE(StartBob());
  ASSERT_EQ(Bob("call alice"), "0");
  ASSERT_TRUE(PumpUntil([&] { return !Ours("created ").empty(); }));
  const std::vector<std::string> created = Words(Ours("created ").at(0));
  const std::string call = created.at(1);
  // Bob's caller number ("bob"), the called number, known to alice's account.
  EXPECT_EQ(Ours("created ").at(0), "created " + call + " bob alice 1 -1");
  ASSERT_TRUE(PumpUntil([&] { return !Ours("codecs " + call).empty(); }));
  EXPECT_EQ(Ours("codec " + call).at(0), "codec " + call + " 0");
  // Nothing goes to bob until alice rings or answers: no ringing there yet.
  EXPECT_TRUE(bob_->Lines("ringing ").empty());
  const qtx_id ours = static_cast<qtx_id>(std::stoll(call));
  ASSERT_EQ(qtxCallRinging(ours), 0);
  EXPECT_TRUE(BobSays("ringing "));
  ASSERT_EQ(qtxCallAccept(ours), 0);
  EXPECT_TRUE(BobSays("accepted "));
  EXPECT_EQ(Ours("accepted " + call).at(0), "accepted " + call + " 0 0");
  EXPECT_EQ(qtxCallAccept(ours), -2) << "a second answer";
  EXPECT_EQ(Bob("hangup"), "0");
  EXPECT_TRUE(PumpUntil([&] { return !Ours("hangup " + call + " ").empty(); }));
  EXPECT_TRUE(BobSays("hangup "));
}

// Each engine plays its own tone into the call and records the far side: each recording
// carries the other's tone and not its own. Then hold: bob is quelched and hears nothing of
// alice's tone; after unhold he hears it again.
TEST_F(Iax2Calls, AudioGoesBothWaysAndHoldQuelchesIt) {
  constexpr int kRate = 8000;
  constexpr double kAliceTone = 600, kBobTone = 1000;
  ASSERT_NO_FATAL_FAILURE(StartBob());
  std::string bobs;
  const qtx_id call = Call(&bobs);
  const std::string ours = folder_ + "/alice-heard.wav";
  const std::string theirs = folder_ + "/bob-heard.wav";
  ASSERT_EQ(qtxCallOpenFile(call, ours.c_str(), 2 /* the far side */), 0);
  ASSERT_EQ(qtxCallStartRecordInFile(call), 0);
  ASSERT_TRUE(qtx::utils::test::DrainTimerQueue());
  ASSERT_EQ(Bob("record " + theirs), "0");
  std::vector<int16_t> tone(kRate);
  for (size_t i = 0; i < tone.size(); ++i) {
    tone[i] = static_cast<int16_t>(8000 * std::sin(2 * M_PI * kAliceTone * static_cast<double>(i) / kRate));
  }
  const qtx_result sound = qtxAddSound(tone.data(), static_cast<int>(tone.size() * 2), 2, kRate, 1, 0);
  ASSERT_GE(sound, 0);
  ASSERT_EQ(sipenginetest::StartPlaybackOnceTheGraphRuns(static_cast<qtx_id>(sound), 2), 0);
  ASSERT_EQ(Bob("tone " + std::to_string(static_cast<int>(kBobTone))), "0");
  const auto samples = [](const std::string& path) { return baresiptest::ReadWavSamples(path); };
  size_t startedAt = std::max(samples(ours).size(), samples(theirs).size());
  ASSERT_TRUE(PumpUntil([&] {
    return samples(ours).size() >= startedAt + 2u * kRate && samples(theirs).size() >= startedAt + 2u * kRate;
  })) << "recordings of 2 s";
  {
    const std::vector<int16_t> heardByAlice = samples(ours);
    const std::vector<int16_t> heardByBob = samples(theirs);
    const std::vector<int16_t> aliceLast(heardByAlice.end() - kRate, heardByAlice.end());
    const std::vector<int16_t> bobLast(heardByBob.end() - kRate, heardByBob.end());
    EXPECT_GT(rtptest::ToneShare(aliceLast, kRate, kBobTone), 0.8) << "bob's tone reached alice";
    EXPECT_LT(rtptest::ToneShare(aliceLast, kRate, kAliceTone), 0.1) << "alice hears bob, not herself";
    EXPECT_GT(rtptest::ToneShare(bobLast, kRate, kAliceTone), 0.8) << "alice's tone reached bob";
    EXPECT_LT(rtptest::ToneShare(bobLast, kRate, kBobTone), 0.1);
  }

  // Alice holds: QUELCH reaches bob as a hold, and alice's media stops.
  ASSERT_EQ(qtxCallHold(call), 0);
  ASSERT_TRUE(BobSays("hold " + bobs));
  ASSERT_EQ(qtxCallUnhold(call), 0);
  ASSERT_TRUE(BobSays("unhold " + bobs));
  // Alice's tone reaches bob again after the resume. Her held stream left the audio graph,
  // which ended the sound playing into it: it is started again once the new stream, which
  // takes the recording over, is back in the graph (rebuilt on the timer queue).
  ASSERT_TRUE(qtx::utils::test::DrainTimerQueue());
  ASSERT_EQ(sipenginetest::StartPlaybackOnceTheGraphRuns(static_cast<qtx_id>(sound), 2), 0);
  startedAt = samples(theirs).size();
  ASSERT_TRUE(PumpUntil([&] { return samples(theirs).size() >= startedAt + 2u * kRate; }));
  {
    const std::vector<int16_t> heardByBob = samples(theirs);
    const std::vector<int16_t> bobLast(heardByBob.end() - kRate, heardByBob.end());
    EXPECT_GT(rtptest::ToneShare(bobLast, kRate, kAliceTone), 0.8) << "alice's tone after unhold";
  }
  // Bob holds alice the same way.
  ASSERT_EQ(Bob("hold"), "0");
  EXPECT_TRUE(PumpUntil([&] { return !Ours("hold " + Id(call)).empty(); }));
  ASSERT_EQ(Bob("unhold"), "0");
  EXPECT_TRUE(PumpUntil([&] { return !Ours("unhold " + Id(call)).empty(); }));
  ASSERT_EQ(qtxCallCloseFile(call), 0);
  EXPECT_EQ(Bob("close"), "0");
  EXPECT_EQ(qtxStopPlayback(), 0);
  HangUpFromAlice(call, bobs);
}

// Alice holds her call while bob's phone rings: nothing reaches bob and nothing is completed
// until he answers; then the hold reaches him and is completed, after the answer. Taken back
// before he answers, the resume is completed at once and bob is never held.
TEST_F(Iax2Calls, AHoldAskedWhileOurCallRingsGoesOnceItIsAnswered) {
  ASSERT_NO_FATAL_FAILURE(StartBob());
  for (const bool takenBack : {false, true}) {
    SCOPED_TRACE(takenBack ? "taken back" : "kept");
    const size_t offered = bob_->Lines("created ").size();
    qtx_id call = 0;
    ASSERT_EQ(qtxCallCreate(alice_, "bob", &call), 0);
    const std::string bobs = BobsIncoming(offered + 1);
    ASSERT_NE(bobs, "");
    ASSERT_EQ(Bob("ring"), "0");
    ASSERT_TRUE(PumpUntil([&] { return !Ours("ringing " + Id(call)).empty(); }));
    ASSERT_EQ(qtxCallHold(call), 0);
    if (takenBack) {
      ASSERT_EQ(qtxCallUnhold(call), 0);
      EXPECT_TRUE(PumpUntil([&] { return !Ours("unholddone " + Id(call) + " 0").empty(); }));
    }
    // What a hold sent now would do has had its time.
    EXPECT_FALSE(PumpUntil([&] { return !bob_->Lines("hold " + bobs).empty(); }, 1)) << "held while ringing";
    EXPECT_TRUE(Ours("holddone " + Id(call)).empty()) << "completed with nothing sent";
    ASSERT_EQ(Bob("accept"), "0");
    ASSERT_TRUE(PumpUntil([&] { return !Ours("accepted " + Id(call) + " ").empty(); }));
    if (takenBack) {
      EXPECT_FALSE(PumpUntil([&] { return !bob_->Lines("hold " + bobs).empty(); }, 1)) << "held at the answer";
      EXPECT_TRUE(Ours("holddone " + Id(call)).empty());
    } else {
      ASSERT_TRUE(PumpUntil([&] { return !Ours("holddone " + Id(call) + " 0").empty(); }));
      EXPECT_TRUE(BobSays("hold " + bobs));
      const std::vector<std::string> told = Ours("");
      const auto at = [&](const std::string& line) {
        return std::find_if(told.begin(), told.end(), [&](const std::string& l) { return l.rfind(line, 0) == 0; }) -
               told.begin();
      };
      EXPECT_LT(at("accepted " + Id(call) + " "), at("holddone " + Id(call) + " ")) << "completed after the answer";
      ASSERT_EQ(qtxCallUnhold(call), 0);
      EXPECT_TRUE(BobSays("unhold " + bobs));
    }
    HangUpFromAlice(call, bobs);
  }
}

// A call from bob not yet answered refuses alice's hold, before and after her phone rings,
// and bob is not held; answered, it holds.
TEST_F(Iax2Calls, AnIncomingCallNotYetAnsweredRefusesAHold) {
  ASSERT_NO_FATAL_FAILURE(StartBob());
  ASSERT_EQ(Bob("call alice"), "0");
  ASSERT_TRUE(PumpUntil([&] { return !Ours("created ").empty(); }));
  const std::string call = Words(Ours("created ").at(0)).at(1);
  const qtx_id ours = static_cast<qtx_id>(std::stoll(call));
  EXPECT_EQ(qtxCallHold(ours), -2) << "before it rings";
  ASSERT_EQ(qtxCallRinging(ours), 0);
  ASSERT_TRUE(BobSays("ringing "));
  EXPECT_EQ(qtxCallHold(ours), -2) << "while it rings";
  EXPECT_FALSE(PumpUntil([&] { return !bob_->Lines("hold ").empty(); }, 1));
  EXPECT_TRUE(Ours("holddone " + call).empty());
  ASSERT_EQ(qtxCallAccept(ours), 0);
  ASSERT_TRUE(BobSays("accepted "));
  EXPECT_TRUE(bob_->Lines("hold ").empty()) << "not held at the answer";
  ASSERT_EQ(qtxCallHold(ours), 0);
  EXPECT_TRUE(BobSays("hold "));
  EXPECT_TRUE(PumpUntil([&] { return !Ours("holddone " + call + " 0").empty(); }));
  EXPECT_EQ(Bob("hangup"), "0");
  EXPECT_TRUE(PumpUntil([&] { return !Ours("hangup " + call + " ").empty(); }));
}

// DTMF out of band (bands 1 and 2) goes as IAX2 DTMF frames: each digit reaches bob with its
// code; a code IAX2 cannot carry (DTMF_BS, 16) fails its result while the entry answers 0.
TEST_F(Iax2Calls, DtmfDigitsReachTheOtherEngine) {
  ASSERT_NO_FATAL_FAILURE(StartBob());
  std::string bobs;
  const qtx_id call = Call(&bobs);
  struct Row {
    int band;
    int code;
    int result;  // CCallDTMFResult
  };
  const Row rows[] = {{1, 1, 0}, {1, 11, 0}, {2, 10, 0}, {2, 15, 0}, {1, 16, -2}};
  size_t sent = 0;
  for (const Row& row : rows) {
    ASSERT_EQ(qtxSetUserDtmfBand(alice_, row.band), 0);
    ASSERT_EQ(qtxCallSendDtmf(call, row.code), 0) << row.code;
    ++sent;
    ASSERT_TRUE(PumpUntil([&] { return Ours("dtmfresult " + Id(call)).size() >= sent; })) << row.code;
    EXPECT_EQ(Ours("dtmfresult " + Id(call)).back(), "dtmfresult " + Id(call) + " " + std::to_string(row.result));
    if (row.result == 0) {
      EXPECT_TRUE(BobSays("dtmf " + bobs + " " + std::to_string(row.code))) << row.code;
    }
  }
  HangUpFromAlice(call, bobs);
}

// DTMF in band (band 0): the digit is its two tones in alice's audio, so bob's recording of
// her holds both tones of "5" (770 and 1336 Hz) and no DTMF frame reaches him; the digit's
// result comes once its tone has played.
TEST_F(Iax2Calls, InBandDtmfIsHeardInTheAudio) {
  constexpr int kRate = 8000;
  ASSERT_NO_FATAL_FAILURE(StartBob());
  std::string bobs;
  const qtx_id call = Call(&bobs);
  const std::string theirs = folder_ + "/bob-heard.wav";
  ASSERT_EQ(Bob("record " + theirs), "0");
  const auto samples = [&] { return baresiptest::ReadWavSamples(theirs); };
  ASSERT_TRUE(PumpUntil([&] { return samples().size() >= size_t(kRate) / 2; })) << "bob records";
  ASSERT_EQ(qtxSetUserDtmfBand(alice_, 0), 0);
  const size_t before = samples().size();
  ASSERT_EQ(qtxCallSendDtmf(call, 5), 0);
  ASSERT_TRUE(PumpUntil([&] { return !Ours("dtmfresult " + Id(call)).empty(); }));
  EXPECT_EQ(Ours("dtmfresult " + Id(call)).at(0), "dtmfresult " + Id(call) + " 0");
  ASSERT_TRUE(PumpUntil([&] { return samples().size() >= before + size_t(kRate); })) << "a second after the digit";
  // The best 40 ms window after the digit was sent: each tone of the pair carries a good part
  // of it, a tone of another digit's pair none.
  const std::vector<int16_t> heard = samples();
  double low = 0, high = 0, other = 0;
  constexpr size_t kWindow = kRate / 25;
  for (size_t at = before; at + kWindow <= heard.size(); at += kWindow / 2) {
    const std::vector<int16_t> w(heard.begin() + long(at), heard.begin() + long(at + kWindow));
    const double l = rtptest::ToneShare(w, kRate, 770), h = rtptest::ToneShare(w, kRate, 1336);
    if (l + h > low + high) {
      low = l;
      high = h;
      other = rtptest::ToneShare(w, kRate, 941) + rtptest::ToneShare(w, kRate, 1633);
    }
  }
  EXPECT_GT(low, 0.2) << "770 Hz";
  EXPECT_GT(high, 0.2) << "1336 Hz";
  EXPECT_LT(other, 0.05);
  EXPECT_TRUE(bob_->Lines("dtmf " + bobs).empty()) << "no DTMF frame";
  EXPECT_EQ(Bob("close"), "0");
  HangUpFromAlice(call, bobs);
}

// Alice asks bob to call another number (blind transfer): bob's engine hears the request,
// accepts it and dials the number at its server (alice), holding the first call until the
// new one is answered, then hanging it up.
TEST_F(Iax2Calls, BlindTransferIsAcceptedByThePeerWhichDialsTheTarget) {
  ASSERT_NO_FATAL_FAILURE(StartBob());
  std::string bobs;
  const qtx_id call = Call(&bobs);
  ASSERT_EQ(qtxUnattendedCallTransfer(call, "carol"), 0);
  ASSERT_TRUE(BobSays("transfer " + bobs + " carol"));
  EXPECT_EQ(Bob("transferaccept"), "0");
  // Bob's first call is held (QUELCH reaches alice) and the new call comes to alice for carol.
  EXPECT_TRUE(PumpUntil([&] { return !Ours("hold " + Id(call)).empty(); }));
  ASSERT_TRUE(PumpUntil([&] { return !Ours("created ").empty(); }));
  const std::vector<std::string> created = Words(Ours("created ").at(0));
  EXPECT_EQ(created.at(3), "carol");
  const qtx_id transferred = static_cast<qtx_id>(std::stoll(created.at(1)));
  ASSERT_EQ(qtxCallAccept(transferred), 0);
  // Answered: bob hangs up the held call.
  EXPECT_TRUE(PumpUntil([&] { return !Ours("hangup " + Id(call) + " ").empty(); }));
  ASSERT_EQ(qtxCallHangup(transferred), 0);
  EXPECT_TRUE(PumpUntil([&] { return !Ours("hangup " + Id(transferred) + " ").empty(); }));
}

// The same calls through a relay that loses 10 % of the datagrams (and duplicates and
// reorders some): set up, answered and hung up from either side, both sides ending within
// 10 s of the hang-up (a HANGUP whose ACK was lost is acknowledged again after its call
// ended, so the side that hung up does not wait for its time-out).
TEST_F(Iax2Calls, CallsThroughALossyRelayEndOnBothSidesSoonAfterTheHangup) {
  iax2test::LossyRelay::Options lossy;
  lossy.seed = 7;
  iax2test::LossyRelay relay(iax2test::loopback(htons(uint16_t(port_))), lossy);
  ASSERT_NO_FATAL_FAILURE(StartBob(0, &relay));
  for (const bool aliceHangsUp : {true, false, true, false}) {
    std::string bobs;
    const qtx_id call = Call(&bobs);
    ASSERT_NE(bobs, "");
    const auto start = std::chrono::steady_clock::now();
    if (aliceHangsUp) {
      ASSERT_EQ(qtxCallHangup(call), 0);
    } else {
      ASSERT_EQ(Bob("hangup"), "0");
    }
    EXPECT_TRUE(PumpUntil(
        [&] { return !Ours("hangup " + Id(call) + " ").empty() && !bob_->Lines("hangup " + bobs + " ").empty(); }, 10))
        << (aliceHangsUp ? "alice" : "bob") << " hung up; "
        << std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count()
        << " ms";
  }
  EXPECT_GT(relay.dropped(), 0);
}

// Attended transfer with a third engine ("carol"): alice calls bob and carol, then joins
// them (TXREQ on both legs). Both peers answer TXREADY, alice releases both legs (TXREL): she
// gets the transfer's success on the first call and both her calls end; bob and carol go on
// talking to each other, each hearing the other's tone.
TEST_F(Iax2Calls, AttendedTransferJoinsTheOtherTwoEngines) {
  constexpr int kRate = 8000;
  ASSERT_NO_FATAL_FAILURE(StartBob());
  auto carol = std::make_unique<PeerEngineProcess>(
      std::vector<std::string>{IAX2_CALL_PEER, std::to_string(port_), "carol", "0"});
  ASSERT_TRUE(carol->started());
  ASSERT_TRUE(PumpUntil([&] { return !carol->Lines("port ").empty(); }));
  const std::string carolServer = "127.0.0.1:" + Words(carol->Lines("port ").at(0)).at(1);
  const auto toCarol =
      static_cast<qtx_id>(qtxAddUser(qtx::PROTO_IAX, "alice2", "", carolServer.c_str(), "", "A", "101"));
  ASSERT_EQ(qtxAddUserCodec(toCarol, 0), 0);

  std::string bobs;
  const qtx_id first = Call(&bobs);
  qtx_id second = 0;
  ASSERT_EQ(qtxCallCreate(toCarol, "carol", &second), 0);
  ASSERT_TRUE(PumpUntil([&] { return !carol->Lines("created ").empty(); }));
  carol->Send("accept");
  ASSERT_TRUE(PumpUntil([&] { return !Ours("accepted " + Id(second) + " ").empty(); }));

  ASSERT_EQ(qtxAttendedCallTransfer(first, second), 0);
  EXPECT_TRUE(PumpUntil([&] { return !Ours("transferred " + Id(first)).empty(); }))
      << ::testing::PrintToString(Ours(""));
  EXPECT_TRUE(PumpUntil(
      [&] { return !Ours("hangup " + Id(first) + " ").empty() && !Ours("hangup " + Id(second) + " ").empty(); }));
  EXPECT_TRUE(Ours("transferfail ").empty());
  // Bob and carol still talk, now to each other: each records the other's tone.
  const std::string bobHeard = folder_ + "/bob-heard.wav";
  const std::string carolHeard = folder_ + "/carol-heard.wav";
  ASSERT_EQ(Bob("record " + bobHeard), "0");
  carol->Send("record " + carolHeard);
  ASSERT_TRUE(PumpUntil([&] { return !carol->Lines("result record ").empty(); }));
  ASSERT_EQ(Bob("tone 600"), "0");
  carol->Send("tone 1000");
  ASSERT_TRUE(PumpUntil([&] { return !carol->Lines("result tone ").empty(); }));
  const auto samples = [](const std::string& path) { return baresiptest::ReadWavSamples(path); };
  const size_t startedAt = std::max(samples(bobHeard).size(), samples(carolHeard).size());
  ASSERT_TRUE(PumpUntil([&] {
    return samples(bobHeard).size() >= startedAt + 2u * kRate && samples(carolHeard).size() >= startedAt + 2u * kRate;
  }));
  const std::vector<int16_t> b = samples(bobHeard);
  const std::vector<int16_t> c = samples(carolHeard);
  EXPECT_GT(rtptest::ToneShare(std::vector<int16_t>(b.end() - kRate, b.end()), kRate, 1000), 0.8) << "carol to bob";
  EXPECT_GT(rtptest::ToneShare(std::vector<int16_t>(c.end() - kRate, c.end()), kRate, 600), 0.8) << "bob to carol";
  if (HasFailure()) {
    carol->Send("log");
    PumpUntil([&] { return !carol->Lines("result log").empty(); }, 5);
    for (const auto& line : carol->Lines("log ")) std::printf("carol: %s\n", line.c_str());
  }
}

}  // namespace

namespace {

struct ModemRow {
  const char* codec;  // iaxmodem's
  int codecId;        // the account's
};

// iaxmodem (Debian's IAX2 modem, IAX2 code of its own) as the far end: its server is the
// engine's IAX2 port, the account's server is iaxmodem's port; each codec chosen from the
// account's list.
class Iax2ModemCalls : public Iax2Calls, public ::testing::WithParamInterface<ModemRow> {
 protected:
  void StartModem() {
    peertest::IaxModem::Options options;
    options.server_port = port_;
    options.codec = GetParam().codec;
    options.refresh = 0;  // no registration: calls go straight between the two
    modem_ = std::make_unique<peertest::IaxModem>(options);
    ASSERT_TRUE(modem_->running());
    modem_->Command("AT+FCLASS=1");
    ASSERT_TRUE(modem_->WaitFor("OK"));
    const std::string server = "127.0.0.1:" + std::to_string(modem_->port());
    alice_ = static_cast<qtx_id>(qtxAddUser(qtx::PROTO_IAX, "modem", "", server.c_str(), "", "Alice", "100"));
    ASSERT_GT(static_cast<int64_t>(alice_), 0);
    ASSERT_EQ(qtxAddUserCodec(alice_, GetParam().codecId), 0);
  }
  std::unique_ptr<peertest::IaxModem> modem_;
};

TEST_P(Iax2ModemCalls, OurCallIsAnsweredAfterAtaWithItsAnswerTone) {
  if (!peertest::IaxModem::Available()) GTEST_SKIP() << "iaxmodem is not installed";
  ASSERT_NO_FATAL_FAILURE(StartModem());
  qtx_id call = 0;
  ASSERT_EQ(qtxCallCreate(alice_, "modem", &call), 0);
  ASSERT_TRUE(modem_->WaitFor("RING", std::chrono::seconds(20)));
  EXPECT_TRUE(Ours("accepted " + Id(call)).empty()) << "not before ATA";
  modem_->Command("ATA");
  ASSERT_TRUE(PumpUntil([&] { return !Ours("accepted " + Id(call) + " ").empty(); }));
  EXPECT_EQ(Ours("codec " + Id(call)).at(0), "codec " + Id(call) + " " + std::to_string(GetParam().codecId));
  const std::string heard = folder_ + "/modem-heard.wav";
  ASSERT_EQ(qtxCallOpenFile(call, heard.c_str(), 2 /* the far side */), 0);
  ASSERT_EQ(qtxCallStartRecordInFile(call), 0);
  EXPECT_TRUE(PumpUntil([&] { return peertest::AnswerToneBlocks(baresiptest::ReadWavSamples(heard)) >= 25; }))
      << "blocks of 2100 Hz in " << baresiptest::ReadWavSamples(heard).size() << " samples";
  ASSERT_EQ(qtxCallCloseFile(call), 0);
  // Out of its data phase (DLE ETX), back in command mode, then ATH: the hang-up reaches us.
  modem_->Send("\x10\x03");
  EXPECT_TRUE(modem_->WaitFor("OK"));
  modem_->Command("ATH");
  EXPECT_TRUE(PumpUntil([&] { return !Ours("hangup " + Id(call) + " ").empty(); }));
}

// Its NEW carries neither CALLINGTON nor CALLINGTNS: taken all the same, announced to the
// account whose server it is, answered, and hung up by us.
TEST_P(Iax2ModemCalls, ItsDialIsAnnouncedAndAnswered) {
  if (!peertest::IaxModem::Available()) GTEST_SKIP() << "iaxmodem is not installed";
  ASSERT_NO_FATAL_FAILURE(StartModem());
  modem_->Command("ATDT4321");
  ASSERT_TRUE(PumpUntil([&] { return !Ours("created ").empty(); }));
  const std::vector<std::string> created = Words(Ours("created ").at(0));
  EXPECT_EQ(Ours("created ").at(0), "created " + created.at(1) + " 5551234 4321 1 -1");
  const qtx_id call = static_cast<qtx_id>(std::stoll(created.at(1)));
  ASSERT_TRUE(PumpUntil([&] { return !Ours("codec " + Id(call)).empty(); }));
  EXPECT_EQ(Ours("codec " + Id(call)).at(0), "codec " + Id(call) + " " + std::to_string(GetParam().codecId));
  ASSERT_EQ(qtxCallAccept(call), 0);
  EXPECT_TRUE(PumpUntil([&] { return !Ours("accepted " + Id(call) + " ").empty(); }));
  ASSERT_EQ(qtxCallHangup(call), 0);
  EXPECT_TRUE(PumpUntil([&] { return !Ours("hangup " + Id(call) + " ").empty(); }));
  EXPECT_TRUE(modem_->WaitFor("NO CARRIER")) << modem_->Unread();
}

INSTANTIATE_TEST_SUITE_P(Codecs, Iax2ModemCalls, ::testing::Values(ModemRow{"ulaw", 0}, ModemRow{"alaw", 6}),
                         [](const ::testing::TestParamInfo<ModemRow>& info) { return std::string(info.param.codec); });

}  // namespace
