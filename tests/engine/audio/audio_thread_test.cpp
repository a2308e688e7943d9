// Audio thread command hub: synchronous runs while stopped, frame-side execution and
// low-side finalisation while running, a full queue, destruction, hand-back and the watchdog.
#include <gtest/gtest.h>

#include <thread>

#include "audio_test_util.h"
#include "engine/audio/audio_thread.h"

using namespace audio_test;

// Both values of the command's flag take the same route: with the hub still in its initial state,
// PostCommand executes and finalises before it returns. The count falls back to 1, so the hub
// keeps no reference afterwards.
TEST(AudioThread, StoppedThreadRunsCommandsAtOnce) {
  AutoPtr<BaseAudioThread> t(new BaseAudioThread("T"));
  for (bool lock : {true, false}) {
    AutoPtr<CountingCommand> c(new CountingCommand(lock));
    EXPECT_EQ(t->PostCommand(c.get()), 0);
    EXPECT_EQ(c->executed, 1);
    EXPECT_EQ(c->finalised, 1);
    EXPECT_EQ(c->RefCount(), 1);
  }
}

TEST(AudioThread, RunningThreadExecutesOnHighAndFinalisesOnLowInOrder) {
  LogCapture log;
  AutoPtr<BaseAudioThread> t(new BaseAudioThread("T"));
  t->Transition(BaseAudioThread::Running);
  EXPECT_TRUE(log.Contains("Transition: Stopped -> Running"));
  EXPECT_TRUE(log.Contains("AudioStats Reset "));
  std::vector<int> order;
  AutoPtr<CountingCommand> a(new CountingCommand(true, &order, 1));
  AutoPtr<CountingCommand> b(new CountingCommand(false, &order, 2));
  t->PostCommand(a.get());
  t->PostCommand(b.get());
  // Once the hub runs, posting only queues. Without a ProcessHigh call the command would wait here
  // for as long as the hub lives.
  EXPECT_EQ(a->executed, 0);
  // A low pass that comes before the high pass must leave the command alone, because finalising is
  // only due after execution.
  t->ProcessLow();
  EXPECT_EQ(a->finalised, 0);
  t->ProcessHigh();
  EXPECT_EQ(order, (std::vector<int>{1, 2}));
  EXPECT_EQ(a->finalised, 0);
  t->ProcessLow();
  EXPECT_EQ(a->finalised, 1);
  EXPECT_EQ(b->finalised, 1);
  EXPECT_EQ(a->RefCount(), 1);
  log.Clear();
  // A transition to the state already held is still logged, but it must not clear the statistics
  // gathered so far.
  t->Transition(BaseAudioThread::Running);
  EXPECT_TRUE(log.Contains("Transition: Running -> Running"));
  EXPECT_FALSE(log.Contains("AudioStats Reset "));
}

TEST(AudioThread, FullQueueCancelsTheCommandAndReportsIt) {
  AutoPtr<BaseAudioThread> t(new BaseAudioThread("T"));
  t->Transition(BaseAudioThread::Running);
  std::vector<AutoPtr<CountingCommand>> cmds;
  // No ProcessHigh call drains the queue here, so the limit shows exactly: 1023 posts are accepted
  // and the next one gets -2. The refused command is cancelled and finalised within PostCommand
  // itself, so a caller needs no clean-up of its own.
  for (int i = 0; i < 1023; ++i) {
    cmds.emplace_back(new CountingCommand());
    EXPECT_EQ(t->PostCommand(cmds.back().get()), 0);
  }
  AutoPtr<CountingCommand> extra(new CountingCommand());
  EXPECT_EQ(t->PostCommand(extra.get()), -2);
  EXPECT_EQ(extra->executed, 0);
  EXPECT_EQ(extra->cancelled, 1);
  EXPECT_EQ(extra->finalised, 1);
  EXPECT_EQ(extra->RefCount(), 1);
  // Destruction cancels what never ran, exactly once each.
  t.reset();
  // The vector holds its own references, which is why the counters can still be read after the hub
  // has gone.
  for (auto& c : cmds) {
    EXPECT_EQ(c->cancelled, 1);
    EXPECT_EQ(c->finalised, 1);
    EXPECT_EQ(c->RefCount(), 1);
  }
}

TEST(AudioThread, ExecutedCommandsAreFinishedOnceEvenWhenLowSideLags) {
  AutoPtr<BaseAudioThread> t(new BaseAudioThread("T"));
  t->Transition(BaseAudioThread::Running);
  std::vector<AutoPtr<CountingCommand>> cmds;
  // Two rounds of 1000 make 2000 executed commands before the first low pass, more than the 1023
  // that may wait for execution. The high pass between rounds empties the queue, so no post is
  // refused. The extra high and low passes below collect whatever the first low pass left behind.
  for (int round = 0; round < 2; ++round) {
    for (int i = 0; i < 1000; ++i) {
      cmds.emplace_back(new CountingCommand());
      t->PostCommand(cmds.back().get());
    }
    t->ProcessHigh();
  }
  t->ProcessLow();
  t->ProcessHigh();
  t->ProcessLow();
  for (auto& c : cmds) {
    EXPECT_EQ(c->executed, 1);
    EXPECT_EQ(c->finalised, 1);
  }
}

TEST(AudioThread, ReturnedCommandsRunOnTheLowSide) {
  AutoPtr<BaseAudioThread> t(new BaseAudioThread("T"));
  AutoPtr<CountingCommand> c(new CountingCommand(false));
  // The hub is stopped, yet ReturnCommand does not run the command at once as PostCommand would.
  // It waits for ProcessLow, and the second reference is the hub's.
  EXPECT_EQ(t->ReturnCommand(c.get()), 0);
  EXPECT_EQ(c->RefCount(), 2);
  t->ProcessLow();
  EXPECT_EQ(c->executed, 1);
  EXPECT_EQ(c->finalised, 1);
  EXPECT_EQ(c->RefCount(), 1);
}

TEST(AudioThread, ConcurrentPostersAndFrameSide) {
  AutoPtr<BaseAudioThread> t(new BaseAudioThread("T"));
  t->Transition(BaseAudioThread::Running);
  std::atomic<bool> stop{false};
  std::thread frames([&] {
    while (!stop) {
      t->ProcessHigh();
      t->AddStatistics(160);
      std::this_thread::yield();
    }
  });
  std::thread low([&] {
    while (!stop) {
      t->ProcessLow();
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  });
  std::vector<AutoPtr<CountingCommand>> cmds;
  // Even indices get the flag set and go to p1, odd ones get it cleared and go to p2, so the
  // posters never share a command.
  for (int i = 0; i < 2000; ++i) cmds.emplace_back(new CountingCommand(i % 2 == 0));
  std::thread p1([&] {
    for (int i = 0; i < 2000; i += 2) t->PostCommand(cmds[i].get());
  });
  std::thread p2([&] {
    for (int i = 1; i < 2000; i += 2) t->PostCommand(cmds[i].get());
  });
  p1.join();
  p2.join();
  // The two sides go on until every command came back; a loaded machine may hold them off.
  WaitUntil([&] {
    for (auto& c : cmds)
      if (c->finalised == 0) return false;
    return true;
  });
  stop = true;
  frames.join();
  low.join();
  // With both loops joined, one last pass on each side, high before low, picks up anything still
  // queued.
  t->ProcessHigh();
  t->ProcessLow();
  for (auto& c : cmds) {
    // 2000 posts can outrun the 1023 places if the frame loop is held off, so a refused and
    // cancelled command is a valid outcome. Being both executed and cancelled, or neither, is not.
    EXPECT_EQ(c->executed + c->cancelled, 1);
    EXPECT_EQ(c->finalised, 1);
  }
}

TEST(AudioThread, WatchdogFiresOnlyAfterDeliveryStops) {
  std::atomic<int> restarts{0};
  SetWatchdogRestart([&] { ++restarts; });
  AutoPtr<BaseAudioThread> t(new BaseAudioThread("T::Sink"));
  t->Transition(BaseAudioThread::Running);
  for (int i = 0; i < 5; ++i) {
    t->ProcessLow();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_EQ(restarts, 0);  // never delivered: never fires
  for (int i = 0; i < 10; ++i) {
    t->AddStatistics(80);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    t->ProcessLow();
  }
  EXPECT_EQ(restarts, 0);
  // Delivery has stopped, so the loop allows about 400 ms of silence and leaves at the first
  // restart.
  for (int i = 0; i < 40 && restarts == 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    t->ProcessLow();
  }
  EXPECT_GE(restarts, 1);
  const int before = restarts;
  t->ProcessLow();
  EXPECT_EQ(restarts, before + 1);  // repeats until the builder replaces the thread
  // The callback refers to a local counter, so it has to be replaced before this function returns.
  SetWatchdogRestart({});
}
