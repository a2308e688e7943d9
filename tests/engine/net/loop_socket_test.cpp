// Loop socket: wake-ups across threads, draining, reopening and poll-group registration.
#include "engine/net/loop_socket.h"

#include <gtest/gtest.h>
#include <poll.h>

#include <thread>

namespace {

// Checks that a LoopSocket delivers its signals in order, to another thread, after reopening and
// through a poll group. Readable waits on the descriptor with a time limit, and CountingGroup
// counts registrations so that the last test can follow the socket from group to group.
bool Readable(int fd, int ms) {
  pollfd p{fd, POLLIN, 0};
  return ::poll(&p, 1, ms) == 1;
}

TEST(LoopSocket, SignalsDrainOneAtATime) {
  qtx::LoopSocket s;
  ASSERT_GE(s.GetSocketFd(), 0);
  EXPECT_FALSE(s.Read(nullptr));
  for (int32_t v : {7, 8, 9}) s.Signal(v);
  for (int32_t expect : {7, 8, 9}) {
    int32_t v = 0;
    ASSERT_TRUE(s.Read(&v));
    EXPECT_EQ(v, expect);
  }
  EXPECT_FALSE(s.Read(nullptr));
  s.Signal(1);
  EXPECT_TRUE(s.Read(nullptr));  // a null pointer still consumes
  EXPECT_FALSE(s.Read(nullptr));
}

TEST(LoopSocket, WakesASelectingThread) {
  qtx::LoopSocket s;
  std::thread t([&] { s.Signal(42); });
  // The order of the two threads does not matter: a signal sent before the poll starts leaves the
  // descriptor readable until it is read.
  EXPECT_TRUE(Readable(s.GetSocketFd(), 5000));
  int32_t v = 0;
  EXPECT_TRUE(s.Read(&v));
  EXPECT_EQ(v, 42);
  t.join();
}

TEST(LoopSocket, ReopenAfterClose) {
  qtx::LoopSocket s;
  s.Open();  // reopening an open socket replaces it
  ASSERT_GE(s.GetSocketFd(), 0);
  s.Signal(5);
  int32_t v = 0;
  EXPECT_TRUE(s.Read(&v));
  EXPECT_EQ(v, 5);
}

class CountingGroup : public sip::FdPollGrpFdSet {
 public:
  sip::FdPollItemHandle addPollItem(int fd, sip::FdPollEventMask mask, sip::FdPollItemIf* item) override {
    ++adds;
    // Forwarded to the real group after counting, so waitAndProcess still sees the descriptor.
    return sip::FdPollGrpFdSet::addPollItem(fd, mask, item);
  }
  void delPollItem(sip::FdPollItemHandle handle) override {
    ++dels;
    sip::FdPollGrpFdSet::delPollItem(handle);
  }
  int adds = 0;
  int dels = 0;
};

TEST(LoopSocket, PollGroupRegistrationMoves) {
  CountingGroup a;
  CountingGroup b;
  {
    qtx::LoopSocket s(&a);
    EXPECT_EQ(a.adds, 1);
    // Setting the same group again must not register the socket twice.
    s.SetPollGroup(&a);
    EXPECT_EQ(a.adds, 1);
    s.SetPollGroup(&b);
    EXPECT_EQ(a.dels, 1);
    EXPECT_EQ(b.adds, 1);
    s.Signal(1);
    EXPECT_TRUE(b.waitAndProcess(1000));
    s.SetPollGroup(nullptr);
    EXPECT_EQ(b.dels, 1);
  }
  // The socket left its group before it was destroyed, so its destructor must not remove it again.
  EXPECT_EQ(b.dels, 1);
}

}  // namespace
