// The stack's records of finished transactions: found by key until they end, ended in order
// at their due time with what they were given intact, ended early without being reported,
// and freed block by block however many blocks a burst took (the large record included).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sip/stack/AbsorbedTransactions.h"

namespace sip::test {
namespace {

struct Ended {
  std::vector<std::string> keys;
  void operator()(const AbsorbedTransactions::Record& r) { keys.emplace_back(r.key()); }
};

Data keyOf(int i) { return Data("z9hG4bK-" + std::to_string(i) + "|127.0.0.1:5060|NOTIFY"); }

TEST(AbsorbedTransactions, RecordsKeepWhatTheyWereGivenAndEndInOrderAtTheirTime) {
  AbsorbedTransactions table;
  const Tuple dest(Data("127.0.0.1"), 5062, V4, UDP);
  table.add(100, keyOf(1), "z9hG4bK-1", NOTIFY, "SIP/2.0 200 OK\r\n\r\n", nullptr, dest);
  table.add(200, keyOf(2), "z9hG4bK-2", OPTIONS, "", nullptr, Tuple());
  ASSERT_NE(table.find(keyOf(1).view()), nullptr);
  const AbsorbedTransactions::Record& first = *table.find(keyOf(1).view());
  EXPECT_EQ(first.branch(), "z9hG4bK-1");
  EXPECT_EQ(first.response(), "SIP/2.0 200 OK\r\n\r\n");
  EXPECT_EQ(first.method, NOTIFY);
  EXPECT_EQ(first.dest, dest);
  EXPECT_EQ(table.find("z9hG4bK-3|127.0.0.1:5060|NOTIFY"), nullptr);
  EXPECT_EQ(table.nextDueMs(), 100u);
  EXPECT_EQ(table.size(), 2u);

  Ended ended;
  table.expire(99, ended);
  EXPECT_TRUE(ended.keys.empty()) << "nothing is due before its time";
  table.expire(150, ended);
  EXPECT_EQ(ended.keys, std::vector<std::string>{keyOf(1).str()});
  EXPECT_EQ(table.find(keyOf(1).view()), nullptr);
  EXPECT_EQ(table.nextDueMs(), 200u);
  table.expire(1000, ended);
  EXPECT_EQ(ended.keys.size(), 2u);
  EXPECT_EQ(table.size(), 0u);
  EXPECT_EQ(table.bytes(), 0u);
  EXPECT_EQ(table.nextDueMs(), UINT64_MAX);
}

TEST(AbsorbedTransactions, RemovedRecordsAreNotReportedAndFreeTheirBytes) {
  AbsorbedTransactions table;
  table.add(100, keyOf(1), "b1", NOTIFY, "one", nullptr, Tuple());
  table.add(200, keyOf(2), "b2", NOTIFY, "two", nullptr, Tuple());
  const size_t both = table.bytes();
  table.remove(*table.find(keyOf(1).view()));
  EXPECT_LT(table.bytes(), both);
  EXPECT_EQ(table.find(keyOf(1).view()), nullptr);
  EXPECT_EQ(table.nextDueMs(), 200u) << "the removed record does not wake the stack";
  Ended ended;
  table.expire(1000, ended);
  EXPECT_EQ(ended.keys, std::vector<std::string>{keyOf(2).str()});
}

TEST(AbsorbedTransactions, AKeySeenAgainFindsTheNewestRecord) {
  AbsorbedTransactions table;
  table.add(100, keyOf(1), "b", NOTIFY, "old", nullptr, Tuple());
  table.add(200, keyOf(1), "b", NOTIFY, "new", nullptr, Tuple());
  EXPECT_EQ(table.find(keyOf(1).view())->response(), "new");
  Ended ended;
  table.expire(150, ended);
  ASSERT_NE(table.find(keyOf(1).view()), nullptr) << "the older record's end leaves the newer one";
  EXPECT_EQ(table.find(keyOf(1).view())->response(), "new");
}

TEST(AbsorbedTransactions, ABurstOverManyBlocksEndsWhole) {
  AbsorbedTransactions table;
  const Data response(std::string(900, 'r'));
  const Data large(std::string(100 * 1024, 'L'));  // more than a block
  for (int i = 0; i < 300; ++i)
    table.add(1000 + i, keyOf(i), "b", NOTIFY, i == 150 ? large : response, nullptr, Tuple());
  EXPECT_EQ(table.size(), 300u);
  EXPECT_EQ(table.find(keyOf(150).view())->response().size(), large.size());
  EXPECT_EQ(table.find(keyOf(299).view())->response(), response.view());
  Ended ended;
  table.expire(1149, ended);
  EXPECT_EQ(ended.keys.size(), 150u);
  EXPECT_EQ(ended.keys.back(), keyOf(149).str());
  table.expire(5000, ended);
  ASSERT_EQ(ended.keys.size(), 300u);
  for (int i = 0; i < 300; ++i) EXPECT_EQ(ended.keys[static_cast<size_t>(i)], keyOf(i).str());
  EXPECT_EQ(table.bytes(), 0u);
  // Emptied, it takes records again.
  table.add(6000, keyOf(1), "b", NOTIFY, "again", nullptr, Tuple());
  EXPECT_EQ(table.find(keyOf(1).view())->response(), "again");
}

}  // namespace
}  // namespace sip::test
