// Fifo: order, ownership, timed waits, wake-up handler, many producers.
#include "sip/base/Fifo.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace {

// Checks the queue with heap-allocated messages whose destructors can bump a shared counter, so
// that ownership shows up as a number of deaths. A handler counts the notifications sent on add,
// and the last test runs four adding threads against one consumer that alternates between the
// untimed and the timed get.
struct Msg {
  explicit Msg(int v, std::atomic<int>* deaths = nullptr) : value(v), deaths_(deaths) {}
  ~Msg() {
    if (deaths_ != nullptr) ++*deaths_;
  }
  int value;
  std::atomic<int>* deaths_;
};

struct CountingHandler : sip::AsyncProcessHandler {
  void handleProcessNotification() override { ++calls; }
  std::atomic<int> calls{0};
};

TEST(Fifo, KeepsOrderAndReportsSize) {
  sip::Fifo<Msg> f;
  EXPECT_FALSE(f.messageAvailable());
  EXPECT_EQ(f.add(new Msg(1)), 1u);
  EXPECT_EQ(f.add(std::make_unique<Msg>(2)), 2u);
  EXPECT_EQ(f.add(static_cast<Msg*>(nullptr)), 2u);  // ignored
  EXPECT_TRUE(f.messageAvailable());
  for (int want : {1, 2}) {
    // getNext hands over a raw pointer that the caller must delete, hence the unique_ptr.
    std::unique_ptr<Msg> m(f.getNext());
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->value, want);
  }
  EXPECT_TRUE(f.empty());
}

TEST(Fifo, TimedGetReturnsNullWhenEmpty) {
  sip::Fifo<Msg> f;
  EXPECT_EQ(f.getNext(0), nullptr);
  EXPECT_EQ(f.getNext(20), nullptr);
  f.add(new Msg(7));
  std::unique_ptr<Msg> m(f.getNext(0));
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->value, 7);
}

TEST(Fifo, DeletesWhatIsLeftAndClears) {
  std::atomic<int> deaths{0};
  {
    sip::Fifo<Msg> f;
    f.add(new Msg(1, &deaths));
    f.add(new Msg(2, &deaths));
    f.clear();
    EXPECT_EQ(deaths, 2);
    // Left in the queue on purpose: clear() has already brought the count to 2, so a final 3 can
    // come only from the queue's destructor.
    f.add(new Msg(3, &deaths));
  }
  EXPECT_EQ(deaths, 3);
}

TEST(Fifo, TellsTheHandlerOfEveryAdd) {
  CountingHandler h;
  sip::Fifo<Msg> f(&h);
  f.add(new Msg(1));
  f.add(new Msg(2));
  EXPECT_EQ(h.calls, 2);
  f.setInterruptor(nullptr);
  f.add(new Msg(3));
  EXPECT_EQ(h.calls, 2);
}

TEST(Fifo, ManyProducersOneBlockingConsumer) {
  constexpr int kProducers = 4;
  constexpr int kEach = 500;
  CountingHandler h;
  sip::Fifo<Msg> f(&h);
  std::vector<std::thread> producers;
  for (int p = 0; p < kProducers; ++p) {
    producers.emplace_back([&f, p] {
      for (int i = 0; i < kEach; ++i) f.add(new Msg(p * kEach + i));
    });
  }
  std::vector<int> lastPerProducer(kProducers, -1);
  for (int n = 0; n < kProducers * kEach; ++n) {
    std::unique_ptr<Msg> m(n % 2 == 0 ? f.getNext() : f.getNext(10000));
    ASSERT_NE(m, nullptr);
    // The value encodes its producer: producer 2 adds 1000 to 1499, so 1007 / 500 gives 2.
    const int p = m->value / kEach;
    // Each producer's messages come out in the order it added them.
    EXPECT_GT(m->value, lastPerProducer[p]);
    lastPerProducer[p] = m->value;
  }
  for (auto& t : producers) t.join();
  EXPECT_TRUE(f.empty());
  // Compared only after the joins, because a message can be taken before its producer has finished
  // notifying the handler.
  EXPECT_EQ(h.calls, kProducers * kEach);
}

}  // namespace
