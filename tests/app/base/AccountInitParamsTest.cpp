// The account-creation record: how an identity, typed with or without a server, as a user
// name or a SIP address, splits into user name and domain.
#include "app/base/AccountInitParams.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct Row {
  const char16_t* identity;
  const char16_t* domain;
  const char16_t* userName;
  const char16_t* effectiveDomain;
  size_t atPosition;
};

constexpr size_t kNone = std::u16string::npos;

const Row kRows[] = {
    {u"alice@example.org", u"", u"alice", u"example.org", 5},
    {u"alice@example.org", u"sip.example.com", u"alice", u"sip.example.com", 5},
    {u"alice", u"", u"alice", u"", kNone},
    {u"alice", u"sip.example.com", u"alice", u"sip.example.com", kNone},
    {u"alice@one@two", u"", u"alice", u"one@two", 5},
    {u"@example.org", u"", u"", u"example.org", 0},
    {u"alice@", u"", u"alice", u"", 5},
    {u"", u"", u"", u"", kNone},
    {u"\u00e9l\u00e8ve@\u00e9cole.fr", u"", u"\u00e9l\u00e8ve", u"\u00e9cole.fr", 5},
    // A SIP or SIPS address: its scheme is no part of the user name, and stays on the domain.
    {u"sip:alice@example.org", u"", u"alice", u"sip:example.org", 9},
    {u"sips:alice@example.org:5061;transport=tcp", u"", u"alice", u"sips:example.org:5061;transport=tcp", 10},
    {u"sips:alice@example.org", u"sip.example.com", u"alice", u"sip.example.com", 10},
    {u"sip:alice%40corp@example.org", u"", u"alice@corp", u"sip:example.org", 16},
    // A name-addr: the address inside its brackets, the display name no part of the user.
    {u"Alice <sip:alice@example.org>", u"", u"alice", u"sip:example.org", 16},
    {u"Alice <alice@example.org:5060>", u"", u"alice", u"example.org:5060", 12},
};

TEST(AccountInitParamsTest, SplitsIdentityIntoUserAndDomain) {
  for (const Row& row : kRows) {
    const AccountInitParams params(row.identity, u"pw", row.domain, u"", u"");
    SCOPED_TRACE(&row - kRows);
    EXPECT_EQ(params.UserName(), row.userName);
    EXPECT_EQ(params.EffectiveDomain(), row.effectiveDomain);
    EXPECT_EQ(params.Domain(), row.domain);
    EXPECT_EQ(params.AtPosition(), row.atPosition);
  }
}

TEST(AccountInitParamsTest, KeepsTheOtherTextsUnchanged) {
  const AccountInitParams params(u"bob@x", u"secret", u"", u"proxy.example:5070", u"auth-bob");
  EXPECT_EQ(params.Password(), u"secret");
  EXPECT_EQ(params.OutboundProxy(), u"proxy.example:5070");
  EXPECT_EQ(params.AuthenticationUsername(), u"auth-bob");
  const AccountInitParams empty;
  EXPECT_EQ(empty.UserName(), u"");
  EXPECT_EQ(empty.EffectiveDomain(), u"");
  EXPECT_EQ(empty.AtPosition(), kNone);
}

}  // namespace
