// Passwords in the user part of addresses masked in log text, and everything else left as it was.
#include "utils/base/uri_password_mask.h"

#include <gtest/gtest.h>

namespace {

using qtx::utils::UriPasswordsMasked;

TEST(UriPasswordMask, Table) {
  const struct {
    const char* text;
    const char* logged;
  } rows[] = {
      {"CallCreate: parsing sip:bob:SECRET@127.0.0.1", "CallCreate: parsing sip:bob:***@127.0.0.1"},
      {"SipReq: INVITE sips:bob:SECRET@host:5061;transport=tls tid=1",
       "SipReq: INVITE sips:bob:***@host:5061;transport=tls tid=1"},
      {"To: \"Bob\" <SIP:bob:p%40ss&=+$,@host>", "To: \"Bob\" <SIP:bob:***@host>"},
      {"two: sip:a:x@h1, sip:b:y@h2", "two: sip:a:***@h1, sip:b:***@h2"},
      {"GET http://user:SECRET@example.org/a", "GET http://user:***@example.org/a"},
      // No password: left as it was.
      {"sip:bob@host:5060", "sip:bob@host:5060"},
      {"sip:host:5060;transport=udp", "sip:host:5060;transport=udp"},
      {"sip:[::1]:5060", "sip:[::1]:5060"},
      {"http://host:8080/path?user=a@b", "http://host:8080/path?user=a@b"},
      {"sip:bob:@host", "sip:bob:@host"},
      {"gossip:x:y@z", "gossip:x:y@z"},
      {"tel:+1-555-0100", "tel:+1-555-0100"},
      {"time 12:30 at bob@host", "time 12:30 at bob@host"},
      {"", ""},
  };
  for (const auto& row : rows) EXPECT_EQ(UriPasswordsMasked(row.text), row.logged) << row.text;
}

TEST(UriPasswordMask, NothingToMaskLeavesTheOutputAlone) {
  std::string masked = "untouched";
  EXPECT_FALSE(qtx::utils::MaskUriPasswords("sip:bob@host", masked));
  EXPECT_EQ(masked, "untouched");
}

}  // namespace
