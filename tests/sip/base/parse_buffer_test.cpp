// ParseBuffer: bounds, error texts and the readers every parser depends on.
#include <gtest/gtest.h>

#include <functional>

#include "sip/base/ParseBuffer.h"

using sip::Data;
using sip::ParseBuffer;
using sip::ParseException;

namespace {

Data failureOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const ParseException& e) {
    return e.getMessage();
  }
  return "no failure";
}

}  // namespace

TEST(ParseBuffer, EofErrorTexts) {
  const char text[] = "ab";
  ParseBuffer pb(text, 2, "Test");
  pb.skipN(2);
  EXPECT_TRUE(pb.eof());
  EXPECT_EQ(failureOf([&] { (void)*pb; }), "unexpected eof");
  EXPECT_EQ(failureOf([&] { pb.skipChar(); }), "skipped over eof");
  EXPECT_EQ(failureOf([&] { pb.octet(); }), "unexpected eof");
  ParseBuffer pb2(text, 2, "Test");
  EXPECT_EQ(failureOf([&] { pb2.skipN(3); }), "skipped eof");
  EXPECT_EQ(pb2.position(), pb2.start());  // a failed skip does not move
  try {
    ParseBuffer pb3(text, 2, "Context");
    pb3.skipChar('x');
  } catch (const ParseException& e) {
    EXPECT_EQ(e.getContext(), "Context");
    EXPECT_EQ(e.getMessage(), "expected 'x'");
    EXPECT_EQ(e.getOffset(), 0);
  }
}

TEST(ParseBuffer, SkipsStopAtTheEnd) {
  const Data text("key = \"va\\\"lue\" ;next\r\n\tfolded");
  ParseBuffer pb(text);
  const char* s = pb.position();
  pb.skipToOneOf(" =");
  EXPECT_EQ(pb.data(s), "key");
  pb.skipWhitespace();
  pb.skipChar('=');
  pb.skipWhitespace();
  pb.skipChar('"');
  s = pb.position();
  pb.skipToEndQuote();
  EXPECT_EQ(pb.data(s), "va\\\"lue");
  pb.skipChar('"');
  pb.skipToChar(';');
  pb.skipChar();
  s = pb.position();
  pb.skipToChars("\r\n");
  EXPECT_EQ(pb.data(s), "next");
  pb.skipLWS();
  EXPECT_EQ(pb.data(pb.position() - 0), "");
  EXPECT_EQ(*pb, 'f');
  pb.skipToChar('#');
  EXPECT_TRUE(pb.eof());
  pb.skipToChars("zz");
  EXPECT_TRUE(pb.eof());
  pb.skipBackToChar('\t');
  EXPECT_EQ(*pb, 'f');

  const Data unterminated("\"abc");
  ParseBuffer q(unterminated);
  q.skipChar();
  EXPECT_EQ(failureOf([&] { q.skipToEndQuote(); }), "missing closing quote");
  const Data backslashAtEnd("abc\\");
  ParseBuffer r(backslashAtEnd);
  EXPECT_EQ(failureOf([&] { r.skipToEndQuote(); }), "missing closing quote");
}

TEST(ParseBuffer, NumberReaders) {
  struct Case {
    const char* text;
    const char* error;  // nullptr: parses
    int64_t value;
  };
  const Case ints[] = {{"123", nullptr, 123},       {"-7;", nullptr, -7},     {"+0", nullptr, 0},
                       {"x", "expected a digit", 0}, {"-", "expected a digit", 0}, {"", "unexpected eof", 0},
                       {"2147483647", nullptr, 2147483647}, {"2147483648", "overflow", 0},
                       {"-2147483648", nullptr, -2147483648LL}};
  for (const auto& c : ints) {
    SCOPED_TRACE(c.text);
    const Data text(c.text);
    ParseBuffer pb(text);
    if (c.error) {
      EXPECT_EQ(failureOf([&] { pb.integer(); }), c.error);
    } else {
      EXPECT_EQ(pb.integer(), c.value);
    }
  }
  const Data big("4294967296");
  ParseBuffer pb(big);
  EXPECT_EQ(failureOf([&] { pb.uInt32(); }), "overflow");
  ParseBuffer pb64(big);
  EXPECT_EQ(pb64.uInt64(), 4294967296ull);
  const Data huge("184467440737095516160");
  ParseBuffer pbh(huge);
  EXPECT_EQ(failureOf([&] { pbh.uInt64(); }), "overflow");

  const struct {
    const char* text;
    int q;
  } qs[] = {{"1", 1000}, {"0", 0}, {"0.5", 500}, {"0.125", 125}, {"1.000", 1000}};
  for (const auto& c : qs) {
    const Data text(c.text);
    ParseBuffer q(text);
    EXPECT_EQ(q.qVal(), c.q) << c.text;
  }
  const Data bad("1.5");
  ParseBuffer q(bad);
  EXPECT_EQ(failureOf([&] { q.qVal(); }), "q-value above 1");
}

TEST(ParseBuffer, OctetReadingAndUnescape) {
  const unsigned char bytes[] = {0x01, 0xff};
  ParseBuffer pb(reinterpret_cast<const char*>(bytes), 2);
  EXPECT_EQ(pb.octet(), 0x01);
  EXPECT_EQ(pb.octet(), 0xff);
  EXPECT_EQ(failureOf([&] { pb.octet(); }), "unexpected eof");
  const Data esc("a%41%2");
  ParseBuffer e(esc);
  e.skipToEnd();
  EXPECT_EQ(e.dataUnescaped(e.start()), "aA%2");
  ParseBuffer empty(nullptr, 10);
  EXPECT_TRUE(empty.eof());
}
