// MSRP header classes: value -> fields -> written line for every kind, the failures each
// parser reports, copies, equality, and the header-name table.
#include "msrp/msrp_headers.h"

#include <gtest/gtest.h>

#include <cstring>
#include <sstream>

#include "msrp_log_capture.h"

namespace {

using namespace msrp;

// Goes through the factory with the canonical name for the type, so the tests that use it check
// the choice of header class as well as the parsing. The caller owns the header and sees it only
// through the base class.
std::unique_ptr<MsrpHeader> Make(int type, const char* value) { return CreateHeader(type, HeaderName(type), value); }

// One header kind with the raw text after the colon and the full line expected back. The expected
// line has no line ending.
struct LineCase {
  int type;
  const char* value;
  const char* line;  // Encode
};

TEST(MsrpHeaderTest, EveryKindWritesItsLine) {
  const LineCase cases[] = {
      {HT_ToPath, "msrp://bob.example.com:8888/9di4eae923wzd;tcp", "To-Path: msrp://bob.example.com:8888/9di4eae923wzd;tcp"},
      {HT_FromPath, "MSRPS://alice.example.com:7777/iau39soe2843z;tcp",
       "From-Path: msrps://alice.example.com:7777/iau39soe2843z;tcp"},
      {HT_ToPath, "msrp://192.0.2.1:1/s1;tcp msrp://u2@[2001:db8::2]:2/s2;tcp",
       "To-Path: msrp://192.0.2.1:1/s1;tcp msrp://u2@[2001:db8::2]:2/s2;tcp"},
      {HT_UsePath, "msrps://relay.example.net:2855;tcp", "Use-Path: msrps://relay.example.net:2855;tcp"},
      {HT_MessageId, "  87652491", "Message-ID: 87652491"},
      {HT_ContentType, "text/plain", "Content-Type: text/plain"},
      {HT_ContentType, "message/cpim\r", "Content-Type: message/cpim"},
      {HT_SuccessReport, "Yes", "Success-Report: yes"},
      {HT_FailureReport, "partial", "Failure-Report: partial"},
      {HT_FailureReport, " NO", "Failure-Report: no"},
      {HT_ByteRange, "1-25/25", "Byte-Range: 1-25/25"},
      {HT_ByteRange, "1-*/*", "Byte-Range: 1-*/*"},
      {HT_ByteRange, " 2049-4096/*", "Byte-Range: 2049-4096/*"},
      {HT_ByteRange, "", "Byte-Range: 1-0/0"},
      {HT_Status, "000 200 OK", "Status: 000 200 OK"},
      {HT_WWWAuthenticate, "Digest realm=\"r\", nonce=\"n\", qop=\"auth\"",
       "WWW-Authenticate: Digest realm=\"r\", nonce=\"n\", qop=\"auth\""},
      {HT_AuthenticationInfo, "qop=auth, rspauth=\"ab\", cnonce=\"cn\", nc=00000001",
       "Authentication-Info: qop=auth, rspauth=\"ab\", cnonce=\"cn\", nc=00000001"},
      {HT_Authorization,
       "Digest username=\"u\", realm=\"r\", nonce=\"n\", response=\"x\", algorithm=MD5, cnonce=\"c\", "
       "opaque=\"o\", qop=\"auth\", nc=\"00000001\"",
       "Authorization: Digest username=\"u\", realm=\"r\", nonce=\"n\", response=\"x\", algorithm=MD5, "
       "cnonce=\"c\", opaque=\"o\", qop=\"auth\", nc=\"00000001\""},
      {HT_UseNickname, "\"Alice\"", "Use-Nickname: \"Alice\""},
      {HT_UseNickname, "Alice", "Use-Nickname: \"Alice\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    auto h = Make(c.type, c.value);
    EXPECT_EQ(h->type(), c.type);
    EXPECT_EQ(h->ToData(), c.line);
    std::ostringstream os;
    // Streaming goes through the base reference and must give the same text as ToData.
    os << *h;
    EXPECT_EQ(os.str(), c.line);
    // A copy writes the same line.
    EXPECT_EQ(h->Clone()->ToData(), c.line);
  }
}

TEST(MsrpHeaderTest, PathKeepsFirstUrlAndRest) {
  PathHeader two(HT_ToPath, "To-Path", "msrp://192.0.2.1:1/s1;tcp  msrp://u2@[2001:db8::2]:2/s2;tcp");
  EXPECT_EQ(two.url().host(), "192.0.2.1");
  // The second URL carries the user u2, so an empty user here shows that url() reflects the first
  // URL alone.
  EXPECT_EQ(two.url().user(), "");
  EXPECT_EQ(two.rest(), "msrp://u2@[2001:db8::2]:2/s2;tcp");
  PathHeader one(HT_FromPath, "From-Path", "msrp://h:1/s;tcp");
  EXPECT_TRUE(one.rest().empty());
  // An empty path still yields a usable header: the host is empty and the line is just the name, a
  // colon and a blank.
  PathHeader empty(HT_ToPath, "To-Path", "");
  EXPECT_TRUE(empty.url().host().empty());
  EXPECT_EQ(empty.ToData(), "To-Path: ");

  // A URL handed over is taken as it is and survives a copy.
  MsrpUrl url("msrp://relay:2855/x;tcp");
  // The value text "ignored" appears nowhere in the output below, because with this constructor
  // the URL argument decides what is written.
  PathHeader given(HT_ToPath, "To-Path", "ignored", url);
  EXPECT_EQ(given.url(), url);
  auto copy = given.Clone();
  // Clone returns a base pointer. The downcast is unchecked and relies on the copy having the same
  // class as its source.
  EXPECT_EQ(static_cast<PathHeader&>(*copy).url(), url);
  EXPECT_EQ(copy->ToData(), "To-Path: msrp://relay:2855/x;tcp");

  // Paths compare by their parsed URL, so the case of the scheme, the host and the transport makes
  // no difference.
  EXPECT_EQ(PathHeader(HT_ToPath, "To-Path", "MSRP://H:1/s;TCP"), PathHeader(HT_ToPath, "To-Path", "msrp://h:1/s;tcp"));
  // The first URLs are equal here; the trailing a and b alone make the headers differ, so the rest
  // takes part in the comparison.
  EXPECT_NE(PathHeader(HT_ToPath, "To-Path", "msrp://h:1/s;tcp a"), PathHeader(HT_ToPath, "To-Path", "msrp://h:1/s;tcp b"));
}

// The fields expected after parsing, for failing input too: whatever was read before the failure
// is kept, and the remaining fields hold the defaults 1, 0 and 0.
struct RangeCase {
  const char* value;
  uint64_t start;
  bool endKnown;
  uint64_t end;
  bool totalKnown;
  uint64_t total;
  bool fails;
};

TEST(MsrpHeaderTest, ByteRangeFields) {
  // A "*" reads as this value with the matching known flag false. It equals 18446744073709551615,
  // the largest 64-bit number, which one case uses as an ordinary start; one more no longer fits,
  // so that case fails and start stays 1.
  constexpr uint64_t U = ByteRangeHeader::Unknown;
  // Parsing runs left to right and stops at the first mismatch. "3-5" yields start 3 and end 5,
  // then lacks the slash, so total stays 0. "3/5" stops at the missing dash, so the 5 is never
  // taken as a total and end stays 0.
  const RangeCase cases[] = {
      {"1-25/25", 1, true, 25, true, 25, false},
      {"1-*/*", 1, false, U, false, U, false},
      {"5-*/100", 5, false, U, true, 100, false},
      {"18446744073709551615-0/0", U, true, 0, true, 0, false},
      {"", 1, true, 0, true, 0, false},
      {"x-5/5", 1, true, 0, true, 0, true},
      {"3-5", 3, true, 5, true, 0, true},
      {"3/5", 3, true, 0, true, 0, true},
      {"2-x/5", 2, true, 0, true, 0, true},
      {"18446744073709551616-1/1", 1, true, 0, true, 0, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    // Must exist before the header, because parsing and its failure report happen in the
    // constructor. A fresh capture for each case keeps the counts separate.
    msrp_test::MsrpLogCapture log;
    ByteRangeHeader h(HT_ByteRange, "Byte-Range", c.value);
    EXPECT_EQ(h.start(), c.start);
    EXPECT_EQ(h.endKnown(), c.endKnown);
    EXPECT_EQ(h.end(), c.end);
    EXPECT_EQ(h.totalKnown(), c.totalKnown);
    EXPECT_EQ(h.total(), c.total);
    // The prefix ends after the value and the colon, so this checks that exactly one failure is
    // reported for this input, but not which reason is given.
    EXPECT_EQ(log.LinesStartingWith(std::string("Failed parsing ByteRangeHeader ") + c.value + ": ").size(),
              c.fails ? 1u : 0u);
  }
  // Built from fields: the text follows the fields, not the value.
  ByteRangeHeader built(HT_ByteRange, "Byte-Range", "");
  // The accessors return references that can be assigned. The end counts as known by default, so
  // 4096 is written as a number, while clearing totalKnown turns the total into "*" although
  // total() itself was not touched.
  built.start() = 2049;
  built.end() = 4096;
  built.totalKnown() = false;
  EXPECT_EQ(built.ToData(), "Byte-Range: 2049-4096/*");
}

TEST(MsrpHeaderTest, StatusFields) {
  // The code is the second number; the leading 000 has to be there but is not exposed in these
  // checks. "000" alone runs out of text, while "000 OK" finds a letter where the code should
  // start, hence the two different errors. In both cases the code stays 0.
  const struct {
    const char* value;
    int code;
    const char* comment;
    const char* error;  // null: parses
  } cases[] = {
      {"000 200 OK", 200, "OK", nullptr},
      {"000 413 Stop sending messages", 413, "Stop sending messages", nullptr},
      {"  000   481\r", 481, "", nullptr},
      {"", 0, "", "unexpected eof"},
      {"   ", 0, "", "unexpected eof"},
      {"000", 0, "", "unexpected eof"},
      {"000 OK", 0, "", "expected a digit"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    msrp_test::MsrpLogCapture log;
    StatusHeader h(HT_Status, "Status", c.value);
    EXPECT_EQ(h.statusCode(), c.code);
    EXPECT_EQ(h.comment(), c.comment);
    const auto lines = log.LinesStartingWith("Failed parsing StatusHeader ");
    if (c.error) {
      // This has to be an ASSERT: with an EXPECT the test would go on to index an empty vector
      // when nothing was logged.
      ASSERT_EQ(lines.size(), 1u);
      EXPECT_EQ(lines[0], std::string("Failed parsing StatusHeader ") + c.value + ": " + c.error);
    } else {
      EXPECT_TRUE(lines.empty());
    }
  }
}

TEST(MsrpHeaderTest, TokenHeadersFailOnBlankValues) {
  // The failure text names the C++ class, not the header, so Success-Report is expected under
  // ReportHeader.
  const struct {
    int type;
    const char* className;
  } kinds[] = {{HT_MessageId, "MessageIdHeader"},
               {HT_ContentType, "ContentTypeHeader"},
               {HT_SuccessReport, "ReportHeader"},
               {HT_UseNickname, "UseNicknameHeader"}};
  for (const auto& k : kinds) {
    for (const char* value : {"", "  ", "\t"}) {
      SCOPED_TRACE(std::string(k.className) + " '" + value + "'");
      msrp_test::MsrpLogCapture log;
      auto h = Make(k.type, value);
      // After a failed parse the value is still the raw input, blanks included, not a trimmed or
      // cleared string.
      EXPECT_EQ(h->value(), value);
      const auto lines = log.LinesStartingWith(std::string("Failed parsing ") + k.className + " ");
      ASSERT_EQ(lines.size(), 1u);
      EXPECT_EQ(lines[0], std::string("Failed parsing ") + k.className + " " + value + ": unexpected eof");
    }
  }
  msrp_test::MsrpLogCapture log;
  EXPECT_EQ(Make(HT_UseNickname, "\"")->value(), "\"");  // a lone quote leaves nothing to read
  EXPECT_EQ(log.LinesStartingWith("Failed parsing UseNicknameHeader ").size(), 1u);
  // Reading ends at the closing quote, so the comma and the x after it are dropped.
  EXPECT_EQ(Make(HT_UseNickname, " \"Bob\", x")->value(), "Bob");
}

TEST(MsrpHeaderTest, WWWAuthenticateFields) {
  // One capture serves the whole test. The check for no failures therefore has to come before the
  // header without qop is built, since that one does log.
  msrp_test::MsrpLogCapture log;
  WWWAuthenticateHeader full(HT_WWWAuthenticate, "WWW-Authenticate",
                             "Digest realm=\"example.com\", nonce=\"dcd98b\", opaque=\"5ccc\", algorithm=MD5, "
                             "qop=\"auth\"");
  EXPECT_EQ(full.realm(), "example.com");
  EXPECT_EQ(full.nonce(), "dcd98b");
  EXPECT_EQ(full.opaque(), "5ccc");
  EXPECT_EQ(full.algorithm(), "MD5");
  EXPECT_EQ(full.qop(), "auth");

  // The opaque and algorithm parameters are optional: without them the fields are empty and no
  // failure is logged.
  WWWAuthenticateHeader bare(HT_WWWAuthenticate, "WWW-Authenticate", "Digest realm=\"r\", nonce=\"n\", qop=\"auth\"");
  EXPECT_TRUE(bare.opaque().empty());
  EXPECT_TRUE(bare.algorithm().empty());
  EXPECT_EQ(bare.qop(), "auth");
  EXPECT_TRUE(log.LinesStartingWith("Failed parsing").empty());

  // Leaving out qop is a failure, unlike leaving out opaque or algorithm. Realm and nonce were
  // read before it and keep their values.
  const char* noQop = "Digest realm=\"r\", nonce=\"n\"";
  WWWAuthenticateHeader failed(HT_WWWAuthenticate, "WWW-Authenticate", noQop);
  EXPECT_EQ(failed.realm(), "r");
  EXPECT_EQ(failed.nonce(), "n");
  EXPECT_TRUE(failed.qop().empty());
  const auto lines = log.LinesStartingWith("Failed parsing WWWAuthenticateHeader ");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0], std::string("Failed parsing WWWAuthenticateHeader ") + noQop + ": skipped eof");

  // Equality looks at the fields, so the same three parameters in reverse order compare equal.
  EXPECT_EQ(bare, WWWAuthenticateHeader(HT_WWWAuthenticate, "WWW-Authenticate",
                                        "Digest qop=\"auth\", nonce=\"n\", realm=\"r\""));
  EXPECT_NE(bare, full);
}

TEST(MsrpHeaderTest, DigestParameterNamesMatchWholeWords) {
  // cnonce before nonce: the nonce must not be read out of the cnonce.
  AuthorizationHeader h(HT_Authorization, "Authorization",
                        "Digest username=\"u\", cnonce=\"client\", realm=\"r\", nonce=\"server\", response=\"x\", "
                        "qop=\"auth\"");
  // "nonce" is also the tail of "cnonce", so a plain substring search would return "client" here.
  EXPECT_EQ(h.nonce(), "server");
  EXPECT_EQ(h.cnonce(), "client");
  // The same trap with xrealm in front of realm. The other names follow a comma with no blank and
  // a tab, so both must count as the start of a word.
  WWWAuthenticateHeader w(HT_WWWAuthenticate, "WWW-Authenticate",
                          "Digest xrealm=\"no\", realm=\"yes\",nonce=\"n\",\tqop=\"auth\"");
  EXPECT_EQ(w.realm(), "yes");
  EXPECT_EQ(w.qop(), "auth");
}

TEST(MsrpHeaderTest, AuthorizationFromFieldsAndValue) {
  AuthorizationHeader built(HT_Authorization, "Authorization", "");
  // The username is written even when empty; the other parameters are left out until they are set.
  EXPECT_EQ(built.ToData(), "Authorization: Digest username=\"\"");
  built.username() = "alice";
  built.realm() = "relay.example.net";
  built.nonce() = "abc";
  built.response() = "0123";
  EXPECT_EQ(built.ToData(),
            "Authorization: Digest username=\"alice\", realm=\"relay.example.net\", nonce=\"abc\", "
            "response=\"0123\"");

  // The session fills the header field by field; a copy of it must still carry the answer.
  auto copy = built.Clone();
  // The header was built from an empty value, so a Clone that parsed the value again would lose
  // all four fields.
  EXPECT_EQ(copy->ToData(), built.ToData());
  EXPECT_EQ(static_cast<AuthorizationHeader&>(*copy), built);

  // What this class writes, it reads back.
  built.algorithm() = "MD5";
  built.cnonce() = "cn";
  built.opaque() = "op";
  built.qop() = "auth";
  built.nc() = "00000001";
  // The constructor takes the value alone, so the name, the colon and the blank are cut off first.
  AuthorizationHeader reread(HT_Authorization, "Authorization", built.ToData().substr(std::strlen("Authorization: ")));
  EXPECT_EQ(reread, built);
  EXPECT_EQ(reread.nc(), "00000001");

  msrp_test::MsrpLogCapture log;
  const char* noCnonce = "Digest username=\"u\", realm=\"r\", nonce=\"n\", response=\"x\", qop=\"auth\"";
  AuthorizationHeader partial(HT_Authorization, "Authorization", noCnonce);
  EXPECT_EQ(partial.response(), "x");
  EXPECT_TRUE(partial.cnonce().empty());
  EXPECT_TRUE(partial.qop().empty());  // the parse stopped at the missing cnonce
  EXPECT_EQ(log.LinesStartingWith(std::string("Failed parsing AuthorizationHeader ") + noCnonce + ": skipped eof").size(),
            1u);
}

TEST(MsrpHeaderTest, AuthenticationInfoFields) {
  msrp_test::MsrpLogCapture log;
  AuthenticationInfoHeader h(HT_AuthenticationInfo, "Authentication-Info",
                             "qop=auth, rspauth=\"6629fae49393a05397450978507c4ef1\", cnonce=\"0a4f113b\", nc=00000001");
  EXPECT_EQ(h.qop(), "auth");
  EXPECT_EQ(h.rspauth(), "6629fae49393a05397450978507c4ef1");
  EXPECT_EQ(h.cnonce(), "0a4f113b");
  EXPECT_EQ(h.nc(), "00000001");
  // A quoted qop reads as empty.
  AuthenticationInfoHeader quoted(HT_AuthenticationInfo, "Authentication-Info",
                                  "qop=\"auth\", rspauth=\"a\", cnonce=\"c\", nc=1");
  // This differs from a missing parameter: qop is left empty, parsing goes on to nc, and the check
  // below finds no failure logged.
  EXPECT_TRUE(quoted.qop().empty());
  // The count is kept as text, so "1" is not padded to eight digits.
  EXPECT_EQ(quoted.nc(), "1");
  EXPECT_TRUE(log.LinesStartingWith("Failed parsing").empty());
  // Without nc the parse fails, but the cnonce read before it is kept.
  AuthenticationInfoHeader noNc(HT_AuthenticationInfo, "Authentication-Info", "qop=auth, rspauth=\"a\", cnonce=\"c\"");
  EXPECT_EQ(noNc.cnonce(), "c");
  EXPECT_EQ(log.LinesStartingWith("Failed parsing AuthenticationInfoHeader ").size(), 1u);
  EXPECT_NE(noNc, h);
}

TEST(MsrpHeaderTest, ValueHeadersCompareTheirValues) {
  // The leading blank is dropped before comparing. Message IDs are case-sensitive, while report
  // values are not, since those are lowered when read.
  EXPECT_EQ(MessageIdHeader(HT_MessageId, "Message-ID", " abc"), MessageIdHeader(HT_MessageId, "Message-ID", "abc"));
  EXPECT_NE(MessageIdHeader(HT_MessageId, "Message-ID", "abc"), MessageIdHeader(HT_MessageId, "Message-ID", "ABC"));
  EXPECT_EQ(ReportHeader(HT_SuccessReport, "Success-Report", "YES"), ReportHeader(HT_SuccessReport, "Success-Report", "yes"));
  // A known total of 5 and an unknown total are different, even with the same range.
  EXPECT_NE(ByteRangeHeader(HT_ByteRange, "Byte-Range", "1-5/5"), ByteRangeHeader(HT_ByteRange, "Byte-Range", "1-5/*"));
  EXPECT_EQ(StatusHeader(HT_Status, "Status", "000 200 OK"), StatusHeader(HT_Status, "Status", "000 200 OK"));
}

TEST(MsrpHeaderTest, NameTable) {
  // Names match in any case but only as a whole: "To-Pat" and "Statu" are one character short,
  // "To-Paths" and "Authentication-Infos" one too long, and all must miss.
  const struct {
    const char* name;
    int type;  // -1: not in the table
  } cases[] = {
      {"To-Path", HT_ToPath},
      {"to-path", HT_ToPath},
      {"FROM-PATH", HT_FromPath},
      {"Message-Id", HT_MessageId},
      {"success-report", HT_SuccessReport},
      {"Failure-Report", HT_FailureReport},
      {"byte-range", HT_ByteRange},
      {"STATUS", HT_Status},
      {"content-type", HT_ContentType},
      {"www-authenticate", HT_WWWAuthenticate},
      {"Authorization", HT_Authorization},
      {"authentication-info", HT_AuthenticationInfo},
      {"Use-Path", HT_UsePath},
      {"Use-Nickname", -1},  // only ever sent
      {"X-Foo", -1},
      {"To-Pat", -1},
      {"To-Paths", -1},
      {"Statu", -1},
      {"Authentication-Infos", -1},
      {"", -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const HeaderEntry* e = MsrpHeaderHash::Lookup(c.name, std::strlen(c.name));
    if (c.type < 0) {
      EXPECT_EQ(e, nullptr);
      // A miss gives a null entry, so the checks that dereference it must be skipped.
      continue;
    }
    // Stops the test on an unexpected miss, because the next lines read through the pointer.
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->type, c.type);
    EXPECT_EQ(HeaderName(c.type), e->name);  // the canonical spelling
  }
  // Name by type covers Use-Nickname even though the lookup by name above does not find it, so the
  // two directions are not exact mirrors.
  EXPECT_EQ(HeaderName(HT_UseNickname), "Use-Nickname");
  // HT_Count and -1 lie just outside the two ends of the range; both must give an empty name.
  EXPECT_EQ(HeaderName(HT_Count), "");
  EXPECT_EQ(HeaderName(-1), "");
  // Outside the known codes the factory gives a header that writes nothing.
  EXPECT_EQ(Make(42, "x")->ToData(), "");
}

}  // namespace
