// The baresip peer of the tests (baresip_process.h) against sipp on 127.0.0.1: every call the
// other side ends or refuses counts as closed at once, however short it was and whether or
// not baresip got its ACK (its "... terminated (duration: ...)" summary comes for neither);
// the peer runs on past a step of its wall clock; and it dies with the test that started it
// when that ends without its destructors, as a test killed by its alarm does.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "baresip/baresip_process.h"
#include "peer/temp_folder.h"
#include "sip/dum/SippUas.h"

namespace {

using Clock = std::chrono::steady_clock;

bool AwaitTrue(const std::function<bool()>& done, std::chrono::seconds limit) {
  const auto end = Clock::now() + limit;
  while (!done()) {
    if (Clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

#define SKIP_WITHOUT_BARESIP()                                                                      \
  if (const std::string missing = baresiptest::Missing({"g711", "aufile", "stdio", "menu", "account"}); \
      !missing.empty())                                                                             \
  GTEST_SKIP() << "not installed: " << missing

// baresip answering by itself on PCMU, with sound from its aufile source for longer than the
// calls here (at its end baresip hangs up).
bool StartAnswering(baresiptest::Process& bob) {
  baresiptest::WriteWav(bob.Dir() + "/sound.wav", 8000, std::vector<int16_t>(8000 * 20, 2000));
  return bob.Start("sip_trans_def udp\nnet_interface 127.0.0.1\nmodule stdio.so\nmodule g711.so\nmodule aufile.so\n"
                   "module_app account.so\nmodule_app menu.so\naudio_source aufile," +
                       bob.Dir() + "/sound.wav\n",
                   ";answermode=auto;audio_codecs=PCMU");
}

// sipp's scenarios of these tests, from the folder SippUas takes them from.
std::string Scenario(const std::string& name) { return "../../../baresip/sipp/" + name; }

// A call from sipp's alice to bob, answered, and hung up by her after talk milliseconds: 0
// when it ran as its scenario says.
int AliceCalls(baresiptest::Process& bob, const std::string& scenario, int talk) {
  sip::test::SippUas alice(Scenario(scenario), {"127.0.0.1:" + std::to_string(bob.Port()), "-d", std::to_string(talk)});
  if (!alice.started()) return -1;
  AwaitTrue([&] { return alice.poll() >= 0; }, std::chrono::seconds(30));
  return alice.poll();
}

// How a call ended at bob, by the other side; bobCalls: bob called, and sipp refused.
struct Ending {
  const char* what;
  const char* scenario;
  int talk;  // ms between the answer and the hang-up
  bool bobCalls;
};

class CallsClosed : public ::testing::TestWithParam<Ending> {};

TEST_P(CallsClosed, EachCallTheOtherSideEndsIsClosedAtOnce) {
  SKIP_WITHOUT_BARESIP();
  const Ending& e = GetParam();
  baresiptest::Process bob;
  ASSERT_TRUE(StartAnswering(bob)) << bob.Log();
  std::string other = "sip:alice@";
  if (e.bobCalls) {
    other = "sip:carol@";
    sip::test::SippUas carol(e.scenario);
    ASSERT_TRUE(carol.started());
    ASSERT_TRUE(bob.Command("/dial sip:carol@127.0.0.1:" + std::to_string(carol.port())));
    ASSERT_TRUE(AwaitTrue([&] { return carol.poll() >= 0; }, std::chrono::seconds(30)));
    ASSERT_EQ(carol.poll(), 0);
  } else {
    ASSERT_EQ(AliceCalls(bob, e.scenario, e.talk), 0) << bob.Log();
  }
  EXPECT_TRUE(AwaitTrue([&] { return bob.CallsClosed() == 1; }, std::chrono::seconds(20))) << bob.Log();
  EXPECT_EQ(bob.CallsClosed(other), 1u) << bob.Log();
  EXPECT_EQ(bob.CallsClosed("sip:dave@"), 0u) << bob.Log();
}

void PrintTo(const Ending& e, std::ostream* out) { *out << e.what; }

INSTANTIATE_TEST_SUITE_P(
    Endings, CallsClosed,
    ::testing::Values(Ending{"InTalk", "uac_call_then_bye.xml", 1500, false},
                      // Shorter than a second of baresip's clock: no summary.
                      Ending{"AtItsAnswer", "uac_call_then_bye.xml", 0, false},
                      // Never established at baresip: no summary.
                      Ending{"WithItsAckLost", "uac_call_then_bye_unacknowledged.xml", 1500, false},
                      Ending{"RefusedWhenBobCalls", "uas_fork_busy.xml", 0, true}),
    [](const auto& info) { return std::string(info.param.what); });

// baresip runs its timers on its wall clock: a step of that clock an hour forward, a second
// after its start, leaves it running and answering, where a quit timer of its own fired at once.
TEST(BaresipProcess, RunsOnPastAStepOfItsWallClock) {
  SKIP_WITHOUT_BARESIP();
  baresiptest::Process bob;
  ::setenv("LD_PRELOAD", VORLAN_WALL_CLOCK_STEP, 1);
  ::setenv("VORLAN_CLOCK_STEP", "3600", 1);
  ::setenv("VORLAN_CLOCK_STEP_AFTER", "1", 1);
  const bool started = StartAnswering(bob);
  for (const char* name : {"LD_PRELOAD", "VORLAN_CLOCK_STEP", "VORLAN_CLOCK_STEP_AFTER"}) ::unsetenv(name);
  ASSERT_TRUE(started) << bob.Log();
  std::this_thread::sleep_for(std::chrono::seconds(3));
  EXPECT_EQ(bob.State(), "running") << bob.Log();
  ASSERT_EQ(AliceCalls(bob, "uac_call_then_bye.xml", 500), 0) << bob.Log();
  EXPECT_TRUE(AwaitTrue([&] { return bob.CallsClosed() == 1; }, std::chrono::seconds(20))) << bob.Log();
}

// Whether process pid still runs (a zombie has ended).
bool Runs(pid_t pid) {
  std::string stat;
  std::getline(std::ifstream("/proc/" + std::to_string(pid) + "/stat"), stat);
  const size_t close = stat.rfind(')');
  return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] != 'Z';
}

// A test that starts baresip and then is killed, no destructor run: baresip goes with it at
// once, where it ran on (spinning on the end of its input) until its quit timer.
TEST(BaresipProcess, GoesWithTheTestThatStartedIt) {
  SKIP_WITHOUT_BARESIP();
  // The killed test's folders are this test's, and removed by it.
  const std::string folders = peertest::MakeTempFolder("vorlan-baresip-test");
  ASSERT_FALSE(folders.empty());
  int report[2];
  ASSERT_EQ(::pipe(report), 0);
  const pid_t test = ::fork();
  if (test == 0) {
    ::close(report[0]);
    ::setenv("TMPDIR", folders.c_str(), 1);
    ::setenv("VORLAN_SHORT_TMPDIR", folders.c_str(), 1);
    baresiptest::Process bob;
    const pid_t started = StartAnswering(bob) ? bob.Pid() : -1;
    if (::write(report[1], &started, sizeof started) != sizeof started) _exit(1);
    ::raise(SIGKILL);
  }
  ::close(report[1]);
  pid_t bob = -1;
  const bool read = ::read(report[0], &bob, sizeof bob) == sizeof bob;
  ::close(report[0]);
  ::waitpid(test, nullptr, 0);
  ASSERT_TRUE(read && bob > 0);
  EXPECT_TRUE(AwaitTrue([&] { return !Runs(bob); }, std::chrono::seconds(10))) << "baresip runs on after its test";
  if (Runs(bob)) ::kill(bob, SIGKILL);
  peertest::RemoveTempFolder(folders);
}

}  // namespace
