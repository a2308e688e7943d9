// MSRP URL: parsing of RFC 4975 and RFC 4976 forms, the fields a bad URL leaves, the
// written form, equality after RFC 4975 section 6.1 and the map-key order.
#include "msrp/msrp_url.h"

#include <gtest/gtest.h>

#include <map>

#include "msrp_log_capture.h"

namespace {

using msrp::MsrpUrl;

struct ParseCase {
  const char* text;
  const char* scheme;
  const char* user;
  const char* host;
  int port;
  const char* sessionId;
  const char* transport;
  const char* encoded;  // ToData after parsing
};

TEST(MsrpUrlTest, ParsesAndWritesBack) {
  const ParseCase cases[] = {
      // RFC 4975 examples
      {"msrp://atlanta.example.com:7654/jshA7weztas;tcp", "msrp", "", "atlanta.example.com", 7654, "jshA7weztas",
       "tcp", "msrp://atlanta.example.com:7654/jshA7weztas;tcp"},
      {"msrps://bob.example.com:8888/9di4eae923wzd;tcp", "msrps", "", "bob.example.com", 8888, "9di4eae923wzd",
       "tcp", "msrps://bob.example.com:8888/9di4eae923wzd;tcp"},
      // a relay: no session id
      {"msrps://relay.example.net:2855;tcp", "msrps", "", "relay.example.net", 2855, "", "tcp",
       "msrps://relay.example.net:2855;tcp"},
      // RFC 4976 relay with a user and no port
      {"msrps://alice@intra.example.com;tcp", "msrps", "alice", "intra.example.com", 0, "", "tcp",
       "msrps://alice@intra.example.com;tcp"},
      {"msrp://u1@[2001:db8::7]:2855/abc;tcp", "msrp", "u1", "2001:db8::7", 2855, "abc", "tcp",
       "msrp://u1@[2001:db8::7]:2855/abc;tcp"},
      {"msrp://[2001:db8::1]:2855/s;tcp", "msrp", "", "2001:db8::1", 2855, "s", "tcp",
       "msrp://[2001:db8::1]:2855/s;tcp"},
      // the scheme is lower-cased, the transport kept as written
      {"MSRP://host:1/x;TCP", "msrp", "", "host", 1, "x", "TCP", "msrp://host:1/x;TCP"},
      {"msrp://192.0.2.10:2855/s1x2;tcp", "msrp", "", "192.0.2.10", 2855, "s1x2", "tcp",
       "msrp://192.0.2.10:2855/s1x2;tcp"},
      // leading blanks skipped; "//" optional
      {"  msrp://h:5/id;tcp", "msrp", "", "h", 5, "id", "tcp", "msrp://h:5/id;tcp"},
      {"msrp:h:5/id;tcp", "msrp", "", "h", 5, "id", "tcp", "msrp://h:5/id;tcp"},
      // the first URL of a path only: the second URL's user is not ours
      {"msrp://192.0.2.1:1/s1;tcp msrp://u2@[2001:db8::2]:2/s2;tcp", "msrp", "", "192.0.2.1", 1, "s1", "tcp",
       "msrp://192.0.2.1:1/s1;tcp"},
      // the transport ends at a blank, quote, comma or carriage return
      {"msrp://h:5/id;tcp\r\n", "msrp", "", "h", 5, "id", "tcp", "msrp://h:5/id;tcp"},
      {"msrp://h:5/id;tcp,x", "msrp", "", "h", 5, "id", "tcp", "msrp://h:5/id;tcp"},
      // session ids keep their case and their characters
      {"msrp://h:5/aB+c=d.e-f%2;tcp", "msrp", "", "h", 5, "aB+c=d.e-f%2", "tcp", "msrp://h:5/aB+c=d.e-f%2;tcp"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    MsrpUrl url(c.text);
    EXPECT_EQ(url.scheme(), c.scheme);
    EXPECT_EQ(url.user(), c.user);
    EXPECT_EQ(url.host(), c.host);
    EXPECT_EQ(url.port(), c.port);
    EXPECT_EQ(url.sessionId(), c.sessionId);
    EXPECT_EQ(url.transport(), c.transport);
    EXPECT_EQ(url.ToData(), c.encoded);
  }
}

struct BadCase {
  const char* text;
  const char* error;      // the parse buffer's text in the log line
  const char* host;       // what was read before the failure
  int port;
  const char* sessionId;
};

TEST(MsrpUrlTest, BadUrlsLogTheirFailureAndKeepWhatWasRead) {
  const BadCase cases[] = {
      {"", "unexpected eof", "", 0, ""},
      {"msrp", "unexpected eof", "", 0, ""},
      {"msrp@host:1/s;tcp", "expected ':'", "", 0, ""},
      {"msrp://host", "unexpected eof", "host", 0, ""},
      {"msrp://host:", "unexpected eof", "host", 0, ""},
      {"msrp://host:abc/s;tcp", "expected a digit", "host", 0, ""},
      {"msrp://host:99999999999/s;tcp", "overflow", "host", 0, ""},
      {"msrp://host:2855", "unexpected eof", "host", 2855, ""},
      {"msrp://[2001:db8::1/s;tcp", "skipped over eof", "2001:db8::1/s;tcp", 0, ""},
      {"msrp://host:2855/abc", "skipped over eof", "host", 2855, "abc"},
      {"msrp://host:2855/abc;", "no transport parameter found after semi-colon", "host", 2855, "abc"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    msrp_test::MsrpLogCapture log;
    MsrpUrl url(c.text);
    EXPECT_EQ(url.host(), c.host);
    EXPECT_EQ(url.port(), c.port);
    EXPECT_EQ(url.sessionId(), c.sessionId);
    EXPECT_TRUE(url.transport().empty());
    const auto lines = log.LinesStartingWith("Failed parsing MsrpUrl ");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], std::string("Failed parsing MsrpUrl ") + c.text + ": " + c.error);
  }
}

TEST(MsrpUrlTest, AFailedParseLeavesTheFieldsItDidNotReach) {
  MsrpUrl url("msrp://a:1/s;tcp");
  url.parse("msrp://b:2/t");
  EXPECT_EQ(url.host(), "b");
  EXPECT_EQ(url.port(), 2);
  EXPECT_EQ(url.sessionId(), "t");
  EXPECT_EQ(url.transport(), "tcp");
}

TEST(MsrpUrlTest, WrittenForm) {
  MsrpUrl empty;
  EXPECT_EQ(empty.ToData(), "");
  MsrpUrl built;
  built.scheme() = "msrp";
  built.host() = "192.0.2.10";
  built.port() = 2855;
  built.sessionId() = "s1x2";
  built.transport() = "tcp";
  EXPECT_EQ(built.ToData(), "msrp://192.0.2.10:2855/s1x2;tcp");
  built.transport().clear();
  EXPECT_EQ(built.ToData(), "msrp://192.0.2.10:2855/s1x2;");  // the ';' is always written
  built.host() = "::1";
  built.port() = 0;
  EXPECT_EQ(built.ToData(), "msrp://[::1]/s1x2;");
  std::ostringstream os;
  os << MsrpUrl("msrp://h:5/id;tcp");
  EXPECT_EQ(os.str(), "msrp://h:5/id;tcp");
}

struct EqualCase {
  const char* a;
  const char* b;
  bool equal;
};

TEST(MsrpUrlTest, Equality) {
  const EqualCase cases[] = {
      {"MSRP://host:1/x;TCP", "msrp://HOST:1/x;tcp", true},
      {"MSRP://host:1/x;TCP", "msrp://host:1/X;tcp", false},  // session ids are case-sensitive
      {"msrp://[2001:db8::1]:2855/s;tcp", "msrp://[2001:db8:0:0:0:0:0:1]:2855/s;tcp", true},
      {"msrp://[2001:DB8::1]:2855/s;tcp", "msrp://[2001:db8::1]:2855/s;tcp", true},
      {"msrp://[2001:db8::1]:2855/s;tcp", "msrp://[2001:db8::2]:2855/s;tcp", false},
      {"msrp://u1@h:1/s;tcp", "msrp://u2@h:1/s;tcp", true},  // the user takes no part
      {"msrp://h/s;tcp", "msrp://h/s;tcp", true},
      {"msrp://h/s;tcp", "msrp://h:2855/s;tcp", false},  // no port is not the default port
      {"msrp://h:1/s;tcp", "msrps://h:1/s;tcp", false},
      {"msrp://h:1/s;tcp", "msrp://h:2/s;tcp", false},
      {"msrp://h:1/s;tcp", "msrp://h:1/s;tls", false},
      {"msrp://192.0.2.1:1/s;tcp", "msrp://192.0.2.1:1/s;tcp", true},
      {"msrp://192.0.2.1:1/s;tcp", "msrp://192.0.2.01:1/s;tcp", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.a) + " vs " + c.b);
    const MsrpUrl a(c.a), b(c.b);
    EXPECT_EQ(a == b, c.equal);
    EXPECT_EQ(b == a, c.equal);
    EXPECT_EQ(a != b, !c.equal);
  }
}

TEST(MsrpUrlTest, OrderServesAsMapKey) {
  const char* texts[] = {
      "msrp://b:1/s;tcp", "msrp://a:1/s;tcp", "msrp://a:2/s;tcp", "msrp://a:1/r;tcp",
      "msrp://a:1/s;tls", "msrp://u@a:1/s;tcp", "msrp://a:1/s;tcp",
  };
  std::map<MsrpUrl, int> byUrl;
  for (const char* t : texts) ++byUrl[MsrpUrl(t)];
  EXPECT_EQ(byUrl.size(), 6u);
  EXPECT_EQ(byUrl[MsrpUrl("msrp://a:1/s;tcp")], 2);
  // user first, then host, port, session id, transport
  EXPECT_LT(MsrpUrl("msrp://z:9/z;z"), MsrpUrl("msrp://u@a:1/a;a"));
  EXPECT_LT(MsrpUrl("msrp://a:9/a;a"), MsrpUrl("msrp://b:1/a;a"));
  EXPECT_LT(MsrpUrl("msrp://a:1/z;a"), MsrpUrl("msrp://a:2/a;a"));
  EXPECT_LT(MsrpUrl("msrp://a:1/a;z"), MsrpUrl("msrp://a:1/b;a"));
  EXPECT_FALSE(MsrpUrl("msrp://a:1/a;a") < MsrpUrl("msrp://a:1/a;a"));
}

}  // namespace
