// Concatenated parts: order, duplicates, late repeats, senders and accounts kept apart, and
// the hour after which an incomplete message is dropped, on a clock the test moves.
#include "engine/sip/sms/sms_reassembly.h"

#include <gtest/gtest.h>

#include <string>

#include "sms_octets.h"

using qtx::SmsReassembly;
using Outcome = qtx::SmsReassembly::Outcome;

namespace {

SmsReassembly::Key Key(uint32_t reference, uint32_t parts, const char* sender = "4912345", uint64_t account = 1) {
  return {account, sender, reference, parts};
}

struct Step {
  SmsReassembly::Key key;
  uint32_t number;
  const char* text;
  int64_t at_ms;
  Outcome outcome;
  const char* joined;
};

void Replay(const char* name, const std::vector<Step>& steps) {
  SCOPED_TRACE(name);
  SmsReassembly r;
  for (size_t i = 0; i < steps.size(); ++i) {
    const Step& s = steps[i];
    SCOPED_TRACE("step " + std::to_string(i + 1));
    r.Expire(s.at_ms);
    const SmsReassembly::Result result = r.Add(s.key, s.number, s.text, s.at_ms);
    EXPECT_STREQ(SmsReassembly::OutcomeName(result.outcome), SmsReassembly::OutcomeName(s.outcome));
    EXPECT_EQ(result.text, s.joined);
  }
}

constexpr int64_t kHour = SmsReassembly::kLifetimeMs;

}  // namespace

TEST(SmsParts, JoinsPartsInPartOrder) {
  Replay("three in order", {{Key(10, 3), 1, "a", 0, Outcome::kStored, ""},
                            {Key(10, 3), 2, "b", 1, Outcome::kStored, ""},
                            {Key(10, 3), 3, "c", 2, Outcome::kCompleted, "abc"}});
  Replay("two reversed", {{Key(7, 2), 2, "world", 0, Outcome::kStored, ""},
                          {Key(7, 2), 1, "hello ", 5, Outcome::kCompleted, "hello world"}});
  Replay("duplicate keeps the first text and does not complete early",
         {{Key(7, 3), 2, "b", 0, Outcome::kStored, ""},
          {Key(7, 3), 2, "B", 1, Outcome::kDuplicate, ""},
          {Key(7, 3), 1, "a", 2, Outcome::kStored, ""},
          {Key(7, 3), 3, "c", 3, Outcome::kCompleted, "abc"}});
  Replay("a late repeat after completion is not delivered again",
         {{Key(7, 2), 1, "a", 0, Outcome::kStored, ""},
          {Key(7, 2), 2, "b", 1, Outcome::kCompleted, "ab"},
          {Key(7, 2), 2, "b", 2, Outcome::kAlreadyDelivered, ""},
          {Key(7, 2), 1, "a", kHour - 1, Outcome::kAlreadyDelivered, ""}});
  Replay("bad numbers", {{Key(7, 2), 0, "a", 0, Outcome::kInvalid, ""},
                         {Key(7, 2), 3, "a", 0, Outcome::kInvalid, ""},
                         {Key(7, 0), 1, "a", 0, Outcome::kInvalid, ""},
                         {Key(7, 256), 1, "a", 0, Outcome::kInvalid, ""},
                         {Key(7, 1), 1, "whole", 0, Outcome::kCompleted, "whole"}});
}

TEST(SmsParts, ReferencesNeverMeetAcrossSendersAccountsOrCounts) {
  Replay("two senders, one reference", {{Key(9, 2, "111"), 1, "x1", 0, Outcome::kStored, ""},
                                        {Key(9, 2, "222"), 2, "y2", 1, Outcome::kStored, ""},
                                        {Key(9, 2, "111"), 2, "x2", 2, Outcome::kCompleted, "x1x2"},
                                        {Key(9, 2, "222"), 1, "y1", 3, Outcome::kCompleted, "y1y2"}});
  Replay("two accounts, one sender", {{Key(9, 2, "111", 1), 1, "a", 0, Outcome::kStored, ""},
                                      {Key(9, 2, "111", 2), 2, "b", 1, Outcome::kStored, ""},
                                      {Key(9, 2, "111", 2), 1, "c", 2, Outcome::kCompleted, "cb"}});
  Replay("another part count", {{Key(9, 2), 1, "a", 0, Outcome::kStored, ""},
                                {Key(9, 3), 2, "b", 1, Outcome::kStored, ""},
                                {Key(9, 2), 2, "c", 2, Outcome::kCompleted, "ac"}});
}

TEST(SmsParts, AnHourAfterTheLastPart) {
  smstest::SmsLog log;
  Replay("incomplete message dropped, the reference starts afresh",
         {{Key(5, 2), 1, "old", 0, Outcome::kStored, ""},
          {Key(5, 2), 2, "new2", kHour, Outcome::kStored, ""},
          {Key(5, 2), 1, "new1", kHour + 1, Outcome::kCompleted, "new1new2"}});
  EXPECT_TRUE(log.HasPrefix("Dropping incomplete concatenated SMS: account= 1 reference= 5 parts= 1/2"));
  Replay("each part restarts the hour", {{Key(5, 3), 1, "a", 0, Outcome::kStored, ""},
                                         {Key(5, 3), 2, "b", kHour - 1, Outcome::kStored, ""},
                                         {Key(5, 3), 3, "c", 2 * kHour - 2, Outcome::kCompleted, "abc"}});
  Replay("the delivered mark goes too",
         {{Key(5, 1), 1, "a", 0, Outcome::kCompleted, "a"}, {Key(5, 1), 1, "b", kHour, Outcome::kCompleted, "b"}});

  SmsReassembly r;
  EXPECT_EQ(r.NextExpiryMs(), -1);
  r.Add(Key(1, 2), 1, "a", 100);
  r.Add(Key(2, 1), 1, "b", 50);
  EXPECT_EQ(r.NextExpiryMs(), 50 + kHour);
  EXPECT_EQ(r.Pending(), 1u);
  EXPECT_EQ(r.Expire(100 + kHour - 1), 0u);  // only the delivered mark goes
  EXPECT_EQ(r.NextExpiryMs(), 100 + kHour);
  EXPECT_EQ(r.Expire(100 + kHour), 1u);
  EXPECT_EQ(r.Pending(), 0u);
  EXPECT_EQ(r.NextExpiryMs(), -1);
}
