// A source's packet queue: first in first out across the ring's wrap and its growth.
#include "rtp/packet_queue.h"

#include <gtest/gtest.h>

#include <deque>
#include <memory>

namespace rtp {
namespace {

std::unique_ptr<RtpPacket> Numbered(uint16_t sequence) {
  std::vector<uint8_t> bytes;
  const uint8_t payload = 0;
  RtpPacket::Build(96, false, sequence, 0, 1, &payload, 1, bytes);
  auto p = std::make_unique<RtpPacket>();
  p->Parse(bytes.data(), bytes.size());
  return p;
}

// Each row: packets pushed before each pop, run for a number of rounds, against a deque.
TEST(PacketQueueTest, KeepsOrderAcrossWrapAndGrowth) {
  struct Case {
    const char* name;
    int pushes, pops, rounds;
  } cases[] = {
      {"one in one out, many wraps", 1, 1, 100},
      {"filling faster than drained: grows while wrapped", 3, 2, 40},
      {"bursts of a key frame then drained", 25, 25, 6},
      {"exactly the first ring's size", 16, 16, 3},
  };
  for (const Case& c : cases) {
    PacketQueue queue;
    std::deque<uint16_t> expected;
    uint16_t next = 0;
    for (int round = 0; round < c.rounds; ++round) {
      for (int i = 0; i < c.pushes; ++i) {
        queue.push_back(Numbered(next));
        expected.push_back(next++);
      }
      for (int i = 0; i < c.pops && !expected.empty(); ++i) {
        ASSERT_FALSE(queue.empty()) << c.name;
        EXPECT_EQ(queue.front()->SequenceNumber(), expected.front()) << c.name << " round " << round;
        queue.pop_front();
        expected.pop_front();
      }
      ASSERT_EQ(queue.size(), expected.size()) << c.name;
    }
    queue.clear();
    EXPECT_TRUE(queue.empty()) << c.name;
  }
}

}  // namespace
}  // namespace rtp
