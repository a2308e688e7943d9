// MSRP start and end lines and the method table: requests, responses with and without
// comment, unknown methods, the three continuation flags and broken end lines.
#include "msrp/msrp_lines.h"

#include <gtest/gtest.h>

#include <cstring>
#include <sstream>

#include "msrp_log_capture.h"

namespace {

using msrp::EndLine;
using msrp::MsrpMethodHash;
using msrp::StartLine;

// Checks the table both ways, code to name through MethodName and name to entry through Lookup, so
// that the two cannot drift apart.
TEST(MsrpMethodTest, NamesAndLookup) {
  const struct {
    int code;
    const char* name;
  } methods[] = {{msrp::SEND, "SEND"},
                 {msrp::AUTH, "AUTH"},
                 {msrp::REPORT, "REPORT"},
                 {msrp::RESPONSE, "RESPONSE"},
                 {msrp::NICKNAME, "NICKNAME"}};
  for (const auto& m : methods) {
    SCOPED_TRACE(m.name);
    EXPECT_EQ(msrp::MethodName(m.code), m.name);
    const msrp::MethodEntry* e = MsrpMethodHash::Lookup(m.name, std::strlen(m.name));
    // A failed ASSERT leaves the whole test, which keeps the next two lines from reading through a
    // null entry.
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->code, m.code);
    EXPECT_STREQ(e->name, m.name);
  }
  for (int other : {0, 3, 32, -1}) EXPECT_EQ(msrp::MethodName(other), "") << other;
  // Exact and case-sensitive; other lengths never match.
  for (const char* t : {"send", "Send", "SENDX", "SEN", "FETCH", "REPORTS", "RESPONSEX", "NICKNAMES", "", "SEN\0"}) {
    EXPECT_EQ(MsrpMethodHash::Lookup(t, std::strlen(t)), nullptr) << t;
  }
  // The length is passed explicitly: strlen would stop at the NUL and look up plain SEND, which
  // does match.
  EXPECT_EQ(MsrpMethodHash::Lookup(sip::Data("SEND\0", 5)), nullptr);
  // Four is the length of SEND and AUTH, so a length check alone would let this null pointer
  // through to the comparison.
  EXPECT_EQ(MsrpMethodHash::Lookup(nullptr, 4), nullptr);
}

struct StartCase {
  const char* text;
  bool request;
  const char* transactionId;
  int statusCode;
  const char* comment;
  int method;  // 0: no method entry
  const char* encoded;
};

// The third word decides the kind: a known method name makes a request, a number makes a response
// whose comment runs to the CRLF, blanks included. In the 481 row the To-Path line after it is
// left alone. FETCH is neither, so the status stays 0 and the line is written as "MSRP d93kswow 0
// ", without the method name.
TEST(MsrpStartLineTest, ParsesRequestsAndResponses) {
  const StartCase cases[] = {
      {"MSRP d93kswow SEND\r\n", true, "d93kswow", 0, "", msrp::SEND, "MSRP d93kswow SEND"},
      {"MSRP a786hjs2 REPORT\r\nTo-Path: x\r\n", true, "a786hjs2", 0, "", msrp::REPORT, "MSRP a786hjs2 REPORT"},
      {"MSRP t1 AUTH\r\n", true, "t1", 0, "", msrp::AUTH, "MSRP t1 AUTH"},
      {"MSRP t1 NICKNAME\r\n", true, "t1", 0, "", msrp::NICKNAME, "MSRP t1 NICKNAME"},
      {"MSRP d93kswow 200 OK\r\n", false, "d93kswow", 200, "OK", msrp::RESPONSE, "MSRP d93kswow 200 OK"},
      {"MSRP d93kswow 481 Session does not exist\r\nTo-Path: x\r\n", false, "d93kswow", 481,
       "Session does not exist", msrp::RESPONSE, "MSRP d93kswow 481 Session does not exist"},
      // a response without comment ends in a blank after the code
      {"MSRP dkei38sd 200\r\n", false, "dkei38sd", 200, "", msrp::RESPONSE, "MSRP dkei38sd 200 "},
      // an unknown method: not a request, no method entry
      {"MSRP d93kswow FETCH\r\n", false, "d93kswow", 0, "", 0, "MSRP d93kswow 0 "},
      {"MSRP d93kswow send\r\n", false, "d93kswow", 0, "", 0, "MSRP d93kswow 0 "},
      // blanks around the words are skipped; the line need not end in CRLF
      {"  MSRP \t tid42  SEND", true, "tid42", 0, "", msrp::SEND, "MSRP tid42 SEND"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    StartLine line{sip::Data(c.text)};
    EXPECT_EQ(line.request(), c.request);
    EXPECT_EQ(line.transactionId(), c.transactionId);
    EXPECT_EQ(line.statusCode(), c.statusCode);
    EXPECT_EQ(line.comment(), c.comment);
    EXPECT_EQ(line.methodType(), c.method);
    EXPECT_EQ(line.method() != nullptr, c.method != 0);
    EXPECT_EQ(line.ToData(), c.encoded);
    std::ostringstream os;
    os << line;
    EXPECT_EQ(os.str(), c.encoded);
  }
}

// A failed start line keeps the fields read before the error: in the overflow row abc is already
// stored when 99999999999 turns out not to fit the status code.
TEST(MsrpStartLineTest, BrokenLinesAreLogged) {
  const struct {
    const char* text;
    const char* error;
    const char* transactionId;
  } cases[] = {
      {"MSRP abc", "unexpected eof", "abc"},
      {"", "unexpected eof", ""},
      {"MSRP abc 99999999999 OK\r\n", "overflow", "abc"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // Must exist before the StartLine, whose constructor parses and logs at once.
    msrp_test::MsrpLogCapture log;
    StartLine line{sip::Data(c.text)};
    EXPECT_EQ(line.transactionId(), c.transactionId);
    EXPECT_FALSE(line.request());
    EXPECT_EQ(line.method(), nullptr);
    const auto lines = log.LinesStartingWith("Failed parsing StartLine ");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], std::string("Failed parsing StartLine ") + c.text + ": " + c.error);
  }
}

TEST(MsrpStartLineTest, BuiltLines) {
  const StartLine empty;
  EXPECT_FALSE(empty.request());
  EXPECT_EQ(empty.statusCode(), 0);
  EXPECT_EQ(empty.method(), nullptr);
  // A line built with a method entry is a request; one built with a number is a response and gets
  // the RESPONSE type by itself.
  const StartLine request("tid1", MsrpMethodHash::Lookup("SEND"));
  EXPECT_TRUE(request.request());
  EXPECT_EQ(request.ToData(), "MSRP tid1 SEND");
  const StartLine response("tid2", 415, "Unsupported medio type");
  EXPECT_FALSE(response.request());
  EXPECT_EQ(response.methodType(), msrp::RESPONSE);
  EXPECT_EQ(response.ToData(), "MSRP tid2 415 Unsupported medio type");
}

struct EndCase {
  const char* text;
  const char* transactionId;
  char flag;
};

// An end line is seven dashes, the transaction id, one flag character and CRLF. The flag is the
// last character before the CRLF, and whatever stands between it and the dashes is the id, even
// nothing.
TEST(MsrpEndLineTest, ParsesTheThreeFlags) {
  const EndCase cases[] = {
      {"-------d93kswow$\r\n", "d93kswow", '$'},
      {"-------d93kswow+\r\n", "d93kswow", '+'},
      {"-------d93kswow#\r\n", "d93kswow", '#'},
      {"-------$\r\n", "", '$'},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EndLine line{sip::Data(c.text)};
    EXPECT_EQ(line.transactionId(), c.transactionId);
    EXPECT_EQ(line.flag(), c.flag);
    // Only rows with an id are compared: ToData puts a CRLF in front of the received text, but
    // writes nothing at all when the id is empty.
    if (*c.transactionId) {
      EXPECT_EQ(line.ToData(), std::string("\r\n") + c.text);
      std::ostringstream os;
      os << line;
      EXPECT_EQ(os.str(), std::string("\r\n") + c.text);
    }
  }
}

// Unlike a start line, an end line stores id and flag only after the whole text has matched, so
// even an error at the very end, such as a missing final newline, leaves the old values.
TEST(MsrpEndLineTest, BrokenLinesLeaveTheEndLineUnchanged) {
  const struct {
    const char* text;
    const char* error;
  } cases[] = {
      {"-------d93kswow+", "expected '\n'"},
      {"-------d93kswow+\n", "expected '\r'"},
      {"------d93kswow$\r\n", "expected \"-------\""},
      {"-------\r\n", "no continuation flag"},
      {"---", "unexpected eof"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    msrp_test::MsrpLogCapture log;
    EndLine line("old", '$');
    line.parse(c.text);
    EXPECT_EQ(line.transactionId(), "old");
    EXPECT_EQ(line.flag(), '$');
    const auto lines = log.LinesStartingWith("Failed parsing EndLine ");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], std::string("Failed parsing EndLine ") + c.text + ": " + c.error);
  }
}

TEST(MsrpEndLineTest, EmptyAndClear) {
  EndLine line("tid", '+');
  EXPECT_FALSE(line.IsEmpty());
  line.parse("");  // an empty text clears the flag only
  EXPECT_EQ(line.flag(), 0);
  EXPECT_EQ(line.transactionId(), "tid");
  EXPECT_FALSE(line.IsEmpty());
  line.Clear();
  EXPECT_TRUE(line.IsEmpty());
  EXPECT_EQ(line.ToData(), "");
  // Without a transaction id nothing is written, whatever the flag.
  for (char flag : {'$', '+', '#'}) EXPECT_EQ(EndLine("", flag).ToData(), "") << flag;
  // IsEmpty looks at id and flag together while ToData goes by the id alone, so this line writes
  // nothing and is still not empty.
  EXPECT_FALSE(EndLine("", '$').IsEmpty());
}

}  // namespace
