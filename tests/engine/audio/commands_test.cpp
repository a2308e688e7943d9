// Command templates: swaps that bring the old object back, completions, bundles.
#include <gtest/gtest.h>

#include "audio_test_util.h"
#include "engine/audio/audio_commands.h"
#include "engine/audio/level_tracker.h"
#include "engine/audio/sink_tee.h"

using namespace audio_test;

TEST(AudioCommands, ObjCommandSwapsAndReleasesTheOldObjectInFinal) {
  AutoPtr<SourceReflector> node(new SourceReflector());
  AutoPtr<CollectSink> oldSink(new CollectSink(Format()));
  AutoPtr<Sink> initial(oldSink.get());
  node->SwapSink(initial);
  EXPECT_EQ(oldSink->RefCount(), 2);

  AutoPtr<CountingCommand> done(new CountingCommand());
  AutoPtr<ObjCommand1<ConnectionPoint, Sink, true>> cmd(new ObjCommand1<ConnectionPoint, Sink, true>(
      node.get(), &ConnectionPoint::SwapSink, nullptr, done.get()));
  cmd->Execute();
  EXPECT_EQ(cmd->Argument(), static_cast<Sink*>(oldSink.get()));
  cmd->Final();
  EXPECT_EQ(oldSink->RefCount(), 1);
  EXPECT_EQ(done->executed, 1);
  EXPECT_EQ(done->finalised, 1);
  EXPECT_TRUE(cmd->NeedsLock());
}

TEST(AudioCommands, CancelledObjCommandCancelsItsCompletion) {
  AutoPtr<SourceReflector> node(new SourceReflector());
  AutoPtr<CountingCommand> done(new CountingCommand());
  AutoPtr<ObjCommand1<ConnectionPoint, Sink, false>> cmd(new ObjCommand1<ConnectionPoint, Sink, false>(
      node.get(), &ConnectionPoint::SwapSink, nullptr, done.get()));
  cmd->Cancel();
  cmd->Final();
  EXPECT_EQ(done->executed, 0);
  EXPECT_EQ(done->cancelled, 1);
  EXPECT_EQ(done->finalised, 1);
}

TEST(AudioCommands, DualCommandInsertsANodeBetweenTwo) {
  AutoPtr<LevelFilter> first(new LevelFilter());
  AutoPtr<LevelFilter> mid(new LevelFilter());
  AutoPtr<CollectSink> downstream(new CollectSink(Format()));
  AutoPtr<Sink> s(downstream.get());
  first->SwapSink(s);
  AutoPtr<DualCommand1<ConnectionPoint, ConnectionPoint, Sink, true>> cmd(
      new DualCommand1<ConnectionPoint, ConnectionPoint, Sink, true>(first.get(), &ConnectionPoint::SwapSink, mid.get(),
                                                                     &ConnectionPoint::SwapSink, mid.get()));
  cmd->Execute();
  cmd->Final();
  AutoPtr<AutoBuffer> frame(new AutoBuffer(Format()));
  FillFrame(frame.get(), {5});
  EXPECT_EQ(static_cast<Sink*>(first.get())->Write(frame.get()), 0);
  EXPECT_EQ(downstream->writes, 1);
  EXPECT_GT(mid->GetLevel(), 0);
  // Break the loop-free chain's references so nothing leaks.
  AutoPtr<Sink> none;
  first->SwapSink(none);
  AutoPtr<Sink> none2;
  mid->SwapSink(none2);
}

TEST(AudioCommands, MultiCommandForwardsInOrderAndAnswersItsOwnLockFlag) {
  std::vector<int> order;
  AutoPtr<MultiCommand> multi(new MultiCommand(false));
  multi->Add(AutoPtr<Command>(new CountingCommand(true, &order, 1)));
  multi->Add(AutoPtr<Command>());
  multi->Add(AutoPtr<Command>(new CountingCommand(true, &order, 2)));
  EXPECT_EQ(multi->Size(), 2u);
  EXPECT_FALSE(multi->NeedsLock());
  multi->Execute();
  EXPECT_EQ(order, (std::vector<int>{1, 2}));
}
