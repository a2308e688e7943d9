// MSRP message: building and writing SENDs, responses and REPORTs, parsing received heads
// (RFC 4975 examples, header case, unknown headers, broken heads), the pieces the collector
// makes, deep copies, the log form and the state and status texts.
#include "msrp/msrp_message.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "msrp/msrp_handlers.h"
#include "msrp_log_capture.h"

namespace {

using namespace msrp;

// The message constructor takes the From path before the To path, so the tests pass kFrom, kTo for
// a SEND and swap the two for the response and the report that travel back.
const char* kTo = "msrp://bob.example.com:8888/9di4eae923wzd;tcp";
const char* kFrom = "msrp://alicepc.example.com:7777/iau39soe2843z;tcp";

// RFC 4975 section 7.1's first example, a complete SEND.
const std::string kSendHead =
    "MSRP a786hjs2 SEND\r\n"
    "To-Path: msrp://bob.example.com:8888/9di4eae923wzd;tcp\r\n"
    "From-Path: msrp://alicepc.example.com:7777/iau39soe2843z;tcp\r\n"
    "Message-ID: 87652491\r\n"
    "Byte-Range: 1-25/25\r\n"
    "Content-Type: text/plain\r\n"
    "\r\n";
const std::string kSendBody = "Hey Bob, are you there?";
// The CRLF between body and end line belongs to neither constant; the writer adds it, which is why
// the expected texts insert it by hand.
const std::string kSendEnd = "-------a786hjs2$\r\n";

TEST(MsrpMessageTest, BuiltSendIsWrittenInWireForm) {
  CMsrpMessage m(kFrom, kTo, "a786hjs2", '$', SEND);
  EXPECT_TRUE(m.request());
  EXPECT_EQ(m.methodType(), SEND);
  EXPECT_EQ(m.state(), MessageWaiting);
  EXPECT_EQ(m.Header(h_ToPath)->url().port(), 8888);
  EXPECT_EQ(m.Header(h_FromPath)->url().sessionId(), "iau39soe2843z");
  // Added out of order: written in type-code order.
  m.AddHeader(HT_ContentType, "Content-Type", "text/plain");
  m.AddHeader(HT_ByteRange, "Byte-Range", "1-25/25");
  m.AddHeader(HT_MessageId, "Message-ID", "87652491");
  m.body() = kSendBody;
  EXPECT_EQ(m.ToData(), kSendHead + kSendBody + "\r\n" + kSendEnd);
  // Leaves out the CRLF before the end line too, so the text stops right after the last body byte.
  EXPECT_EQ(m.ToDataWithoutEndLine(), kSendHead + kSendBody);
  std::ostringstream os;
  os << m;
  EXPECT_EQ(os.str(), kSendHead + kSendBody + "\r\n" + kSendEnd);
}

// Without a Content-Type and a body no blank line is written: the end line follows directly after
// the last header's CRLF.
TEST(MsrpMessageTest, BuiltMessagesWithoutBody) {
  CMsrpMessage response(kTo, kFrom, "a786hjs2", '$', RESPONSE);
  EXPECT_FALSE(response.request());
  EXPECT_EQ(response.methodType(), RESPONSE);
  // statusCode() and comment() hand out writable references, since this constructor has no
  // parameter for either.
  response.statusCode() = 200;
  response.comment() = StatusCodeText(200);
  EXPECT_EQ(response.ToData(),
            "MSRP a786hjs2 200 OK\r\n"
            "To-Path: msrp://alicepc.example.com:7777/iau39soe2843z;tcp\r\n"
            "From-Path: msrp://bob.example.com:8888/9di4eae923wzd;tcp\r\n"
            "-------a786hjs2$\r\n");

  CMsrpMessage report(kTo, kFrom, "dkei38sd", '$', REPORT);
  // Added first but written last, after Message-ID and Byte-Range, because the header's type code
  // and not the order of calls fixes its place.
  report.AddHeader(HT_Status, "Status", "000 200 OK");
  report.AddHeader(HT_ByteRange, "Byte-Range", "1-25/25");
  report.AddHeader(HT_MessageId, "Message-ID", "12339sdqwer");
  EXPECT_EQ(report.ToData(),
            "MSRP dkei38sd REPORT\r\n"
            "To-Path: msrp://alicepc.example.com:7777/iau39soe2843z;tcp\r\n"
            "From-Path: msrp://bob.example.com:8888/9di4eae923wzd;tcp\r\n"
            "Message-ID: 12339sdqwer\r\n"
            "Byte-Range: 1-25/25\r\n"
            "Status: 000 200 OK\r\n"
            "-------dkei38sd$\r\n");

  // Authentication and nickname headers come after Content-Type, To-Path first of all.
  CMsrpMessage nick("msrp://a:1/s;tcp", "msrp://r:2/t;tcp", "n1", '$', NICKNAME);
  nick.AddHeader(HT_UseNickname, "Use-Nickname", "Al");
  nick.AddHeader(HT_UsePath, "Use-Path", "msrps://relay:2855/x;tcp");
  EXPECT_EQ(nick.ToData(),
            "MSRP n1 NICKNAME\r\nTo-Path: msrp://r:2/t;tcp\r\nFrom-Path: msrp://a:1/s;tcp\r\n"
            "Use-Path: msrps://relay:2855/x;tcp\r\nUse-Nickname: \"Al\"\r\n-------n1$\r\n");

  CMsrpMessage empty;
  // The two blanks enclose the empty transaction id, and 0 is the unset status code, followed by a
  // blank and the empty comment. With no transaction id there is no end line either.
  EXPECT_EQ(empty.ToData(), "MSRP  0 ");
  EXPECT_EQ(empty.state(), MessageWaiting);
  EXPECT_EQ(empty.directChunkHandler(), nullptr);
}

TEST(MsrpMessageTest, ReceivedSendParses) {
  CMsrpMessage m(kSendHead, kSendBody, kSendEnd);
  EXPECT_EQ(m.state(), MessageReceived);
  EXPECT_TRUE(m.request());
  EXPECT_EQ(m.methodType(), SEND);
  EXPECT_EQ(m.transactionId(), "a786hjs2");
  ASSERT_TRUE(m.Exists(h_ToPath));
  EXPECT_EQ(m.Header(h_ToPath)->url().host(), "bob.example.com");
  EXPECT_EQ(m.Header(h_MessageId)->value(), "87652491");
  EXPECT_EQ(m.Header(h_ByteRange)->total(), 25u);
  EXPECT_EQ(m.Header(h_ContentType)->value(), "text/plain");
  EXPECT_FALSE(m.Exists(h_Status));
  EXPECT_EQ(m.Header(h_Status), nullptr);
  EXPECT_EQ(m.body(), kSendBody);
  EXPECT_EQ(m.endLine().transactionId(), "a786hjs2");
  EXPECT_EQ(m.endLine().flag(), '$');
  // What was received is written back byte for byte.
  EXPECT_EQ(m.ToData(), kSendHead + kSendBody + "\r\n" + kSendEnd);
}

// Each header goes into the slot for its type and is written from there under its canonical name,
// so spelling, order and extra blanks are lost: "Message-ID:  m1" with two blanks comes back with
// one. Use-Nickname is dropped on receipt, although AddHeader accepts it for sending.
TEST(MsrpMessageTest, ReceivedHeadsInOtherForms) {
  const struct {
    const char* name;
    std::string head;
    std::string written;  // ToData of the message from this head and the end line
  } cases[] = {
      {"lower-case names take the canonical spelling",
       "MSRP t1 SEND\r\nto-path: msrp://h:1/a;tcp\r\nFROM-PATH: msrp://h:2/b;tcp\r\n",
       "MSRP t1 SEND\r\nTo-Path: msrp://h:1/a;tcp\r\nFrom-Path: msrp://h:2/b;tcp\r\n-------t1$\r\n"},
      {"unknown headers and Use-Nickname are dropped",
       "MSRP t1 SEND\r\nTo-Path: msrp://h:1/a;tcp\r\nX-Foo: bar\r\nUse-Nickname: \"x\"\r\n"
       "From-Path: msrp://h:2/b;tcp\r\n",
       "MSRP t1 SEND\r\nTo-Path: msrp://h:1/a;tcp\r\nFrom-Path: msrp://h:2/b;tcp\r\n-------t1$\r\n"},
      {"received order does not matter",
       "MSRP t1 200 OK\r\nFrom-Path: msrp://h:2/b;tcp\r\nTo-Path: msrp://h:1/a;tcp\r\n",
       "MSRP t1 200 OK\r\nTo-Path: msrp://h:1/a;tcp\r\nFrom-Path: msrp://h:2/b;tcp\r\n-------t1$\r\n"},
      {"blanks after the first one belong to the value",
       "MSRP t1 SEND\r\nTo-Path:   msrp://h:1/a;tcp\r\nMessage-ID:  m1\r\n",
       "MSRP t1 SEND\r\nTo-Path: msrp://h:1/a;tcp\r\nMessage-ID: m1\r\n-------t1$\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    msrp_test::MsrpLogCapture log;
    CMsrpMessage m(c.head, "", "-------t1$\r\n");
    EXPECT_EQ(m.ToData(), c.written);
    // Dropping an unknown header is not a parse failure and must not be logged as one.
    EXPECT_TRUE(log.LinesStartingWith("Failed parsing MsrpMessage ").empty());
  }
}

// Parsing stops at the first error: headers before it stay, while later headers, the body and the
// end line are discarded. In the row without a colon To-Path is kept and the well-formed From-Path
// after the broken line is not read, giving 1. Without Content-Type all three headers are kept,
// then the blank line is taken for a header that lacks its colon.
TEST(MsrpMessageTest, BrokenHeadsKeepWhatWasParsedAndNeverComplete) {
  const struct {
    const char* name;
    std::string head;
    int headersKept;  // of To-Path, From-Path, Message-ID
    const char* error;
  } cases[] = {
      {"no blank after the colon", "MSRP t1 SEND\r\nTo-Path:msrp://h:1/a;tcp\r\n", 0, "expected ' '"},
      {"a line without colon", "MSRP t1 SEND\r\nTo-Path: msrp://h:1/a;tcp\r\nbroken\r\nFrom-Path: msrp://h:2/b;tcp\r\n",
       1, "expected ':'"},
      {"a header line without CRLF", "MSRP t1 SEND\r\nTo-Path: msrp://h:1/a;tcp\r\nFrom-Path: msrp://h:2/b;tcp", 1,
       "unexpected eof"},
      {"Content-Type not last before the body",
       "MSRP t1 SEND\r\nTo-Path: msrp://h:1/a;tcp\r\nContent-Type: text/plain\r\nMessage-ID: m\r\n\r\n", 1,
       "expected \"\r\n\""},
      {"a body without Content-Type",
       "MSRP t1 SEND\r\nTo-Path: msrp://h:1/a;tcp\r\nFrom-Path: msrp://h:2/b;tcp\r\nMessage-ID: m\r\n\r\n", 3,
       "expected ':'"},
      {"a start line without CRLF", "MSRP t1 SEND", 0, "unexpected eof"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    msrp_test::MsrpLogCapture log;
    CMsrpMessage m(c.head, "body", "-------t1$\r\n");
    EXPECT_EQ(m.transactionId(), "t1");
    EXPECT_EQ(m.methodType(), SEND);
    EXPECT_EQ(int(m.Exists(h_ToPath)) + int(m.Exists(h_FromPath)) + int(m.Exists(h_MessageId)), c.headersKept);
    EXPECT_TRUE(m.body().empty());
    EXPECT_TRUE(m.endLine().IsEmpty());
    const auto lines = log.LinesStartingWith("Failed parsing MsrpMessage ");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], "Failed parsing MsrpMessage " + c.head + ": " + c.error);
  }
}

// A message has one slot per header type, so a second AddHeader of the same type replaces the
// first instead of adding a line.
TEST(MsrpMessageTest, HeaderSlots) {
  CMsrpMessage m(kFrom, kTo, "t1", '+', SEND);
  m.AddHeader(HT_ByteRange, "Byte-Range", "1-10/20");
  m.AddHeader(HT_ByteRange, "Byte-Range", "11-20/20");  // replaces the first
  EXPECT_EQ(m.Header(h_ByteRange)->start(), 11u);
  EXPECT_EQ(m.ToData().str().find("1-10/20"), std::string::npos);
  m.RemoveHeader(HT_ByteRange);
  EXPECT_FALSE(m.Exists(h_ByteRange));
  m.RemoveHeader(HT_ByteRange);  // an empty slot stays empty
  m.RemoveHeader(99);
  msrp_test::MsrpLogCapture log;
  m.AddHeader(HT_Count, "X", "y");  // no slot: ignored
  // Both ends of the range are checked: HT_Count is the first value past the last type, and -1
  // lies below the first.
  m.AddHeader(-1, "X", "y");
  EXPECT_EQ(log.LinesStartingWith("AddHeader: no slot").size(), 2u);
  EXPECT_EQ(m.ToData(), "MSRP t1 SEND\r\nTo-Path: " + std::string(kTo) + "\r\nFrom-Path: " + kFrom + "\r\n-------t1+\r\n");

  // Writable access fills a header the session built empty.
  m.AddHeader(HT_Authorization, "Authorization", "");
  m.Header(h_Authorization)->username() = "alice";
  const CMsrpMessage& cm = m;
  EXPECT_EQ(cm.Header(h_Authorization)->username(), "alice");
}

TEST(MsrpMessageTest, CopiesAreDeep) {
  auto original = std::make_unique<CMsrpMessage>(kSendHead, kSendBody, kSendEnd);
  // A copy that went back to the received text would show bob.example.com here; the edited header
  // object itself has to be copied.
  original->Header(h_ToPath)->url().host() = "changed.example.com";  // set directly, not parsed
  original->AddHeader(HT_Authorization, "Authorization", "");
  original->Header(h_Authorization)->username() = "alice";
  original->Header(h_Authorization)->nonce() = "n1";

  CMsrpMessage copy(*original);
  // Starts as an AUTH with another id, so that anything the assignment fails to replace shows up
  // in ToData.
  CMsrpMessage assigned(kFrom, kTo, "other", '$', AUTH);
  assigned = *original;
  const std::string expected = original->ToData().str();
  original.reset();  // the copies own their headers
  for (CMsrpMessage* m : {&copy, &assigned}) {
    EXPECT_EQ(m->ToData(), expected);
    EXPECT_EQ(m->Header(h_ToPath)->url().host(), "changed.example.com");
    EXPECT_EQ(m->Header(h_Authorization)->nonce(), "n1");
    EXPECT_EQ(m->state(), MessageReceived);
  }
  // A copy given a new body keeps its headers and start line; the other copy is untouched.
  copy.body() = "new body";
  copy.Header(h_MessageId)->value() = "changed";
  EXPECT_EQ(copy.transactionId(), "a786hjs2");
  EXPECT_EQ(assigned.body(), kSendBody);
  EXPECT_EQ(assigned.Header(h_MessageId)->value(), "87652491");
  CMsrpMessage& self = assigned;
  // Self-assignment must not free the headers before copying them; the text has to come out
  // unchanged.
  assigned = self;
  EXPECT_EQ(assigned.ToData(), expected);
}

class NoChunks : public MsrpDirectChunkHandler {
 public:
  void OnChunk(const CMsrpMessage&, const sip::Data&, bool) override {}
};

// A piece is built from the message before it: it takes over start line, headers, state and chunk
// handler, and gets its own body and end line. The three pieces "Hey Bob,", " are you" and "
// there?" add up to the whole body, and the last one alone has an end line, which marks the chunk
// as finished.
TEST(MsrpMessageTest, PiecesOfAReceivedMessage) {
  CMsrpMessage head(kSendHead, "Hey Bob,", "");
  head.state() = MessagePartial;
  EXPECT_TRUE(head.endLine().IsEmpty());
  EXPECT_EQ(head.ToData(), kSendHead + "Hey Bob,");
  NoChunks chunks;
  MsrpDirectChunkHandler* handler = &chunks;
  head.setDirectChunkHandler(handler);

  CMsrpMessage middle(head, " are you", "");
  EXPECT_EQ(middle.body(), " are you");
  EXPECT_TRUE(middle.endLine().IsEmpty());
  EXPECT_EQ(middle.state(), MessagePartial);
  EXPECT_EQ(middle.directChunkHandler(), handler);
  EXPECT_EQ(middle.Header(h_MessageId)->value(), "87652491");

  CMsrpMessage last(middle, " there?", kSendEnd);
  EXPECT_EQ(last.endLine().flag(), '$');
  EXPECT_EQ(last.endLine().transactionId(), "a786hjs2");
  EXPECT_EQ(last.transactionId(), "a786hjs2");
  EXPECT_EQ(last.methodType(), SEND);
  EXPECT_EQ(head.body() + middle.body() + last.body(), kSendBody);
}

// The log form equals the wire form except that a body may be replaced by its size. text/plain and
// the +xml type show their body up to and including 2048 bytes, so 2049 bytes of text become
// "[2049 bytes]"; image/png and a missing Content-Type hide even 10 bytes.
TEST(MsrpMessageTest, LogForm) {
  const struct {
    const char* type;  // null: no Content-Type
    size_t size;
    bool bodyShown;
  } cases[] = {
      {"text/plain", 10, true},
      {"text/plain", 2048, true},
      {"text/plain", 2049, false},
      {"image/png", 10, false},
      {"application/im-iscomposing+xml", 100, true},
      {"message/cpim", 10, false},
      {"Text/plain", 10, false},  // compared as written
      {"application/xml+XML", 10, false},
      {nullptr, 10, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.type ? c.type : "(none)") + " " + std::to_string(c.size));
    CMsrpMessage m(kFrom, kTo, "t1", '$', SEND);
    if (c.type) m.AddHeader(HT_ContentType, "Content-Type", c.type);
    m.body() = std::string(c.size, 'x');
    const std::string wire = m.ToData().str();
    const std::string body = c.bodyShown ? std::string(c.size, 'x') : "[" + std::to_string(c.size) + " bytes]";
    std::string expected = m.ToDataWithoutEndLine().str();
    // Without its end line the text ends in the body, so the last c.size characters are the ones
    // to swap: for image/png, ten x's give way to "[10 bytes]". The end line is then put back by
    // hand.
    expected.replace(expected.size() - c.size, c.size, body);
    expected += "\r\n-------t1$\r\n";
    EXPECT_EQ(m.ToLogData(), expected);
    std::ostringstream os;
    m.EncodeForLog(os);
    EXPECT_EQ(os.str(), expected);
  }
  CMsrpMessage noBody(kFrom, kTo, "t1", '$', SEND);
  // A message without a body logs exactly as it is sent, with no "[0 bytes]".
  EXPECT_EQ(noBody.ToLogData(), noBody.ToData());
}

TEST(MsrpMessageTest, StateAndStatusTexts) {
  const struct {
    int code;
    const char* text;
  } statuses[] = {
      {200, "OK"},
      {400, "Bad request"},
      {401, "Unauthorized"},
      {403, "Request not allowed"},
      {404, "Failure to resolve recipient's URI"},
      {408, "Timeout request"},
      {413, "Stop sending messages"},
      {415, "Unsupported medio type"},
      {423, "Out of bounds"},
      {424, "Malformed nickname"},
      {425, "Nickname reserved or already in use"},
      {428, "Private messages not supported"},
      {481, "Session does not exist"},
      {501, "Unknown method"},
      {506, "Session aleready in use"},
      {999, ""},
      {0, ""},
      {202, ""},
  };
  for (const auto& s : statuses) EXPECT_EQ(StatusCodeText(s.code), s.text) << s.code;

  // The index is the numeric value of the state, so reordering the states breaks this table. State
  // 5 is in range and still has an empty text.
  const char* states[] = {
      "Message waits to be sent",
      "Message is in process of sending",
      "Message was successfully sent",
      "Message could not be send",
      "Message was successfully received",
      "",
      "Accept of incoming connection failed",
      "Creation of outdoing connection failed",
      "Creation of socet failed",
      "Connection lost",
      "Resolving of IP address failed",
      "Reading failed",
      "Writing failed",
  };
  // 13 is the length of the array; 13 and -1 below are the first values outside it, which must
  // give an empty text instead of reading past the table.
  for (int i = 0; i < 13; ++i) EXPECT_EQ(MessageStateText(i), states[i]) << i;
  EXPECT_EQ(MessageStateText(13), "");
  EXPECT_EQ(MessageStateText(-1), "");
  EXPECT_EQ(MessageStateText(MessageWriteFailed), "Writing failed");
}

TEST(MsrpMessageTest, WrittenMessagesParseBackTheSame) {
  CMsrpMessage sent(kFrom, kTo, "x9", '+', SEND);
  sent.AddHeader(HT_MessageId, "Message-ID", "m-1");
  sent.AddHeader(HT_SuccessReport, "Success-Report", "yes");
  sent.AddHeader(HT_FailureReport, "Failure-Report", "yes");
  sent.AddHeader(HT_ByteRange, "Byte-Range", "1-2048/*");
  sent.AddHeader(HT_ContentType, "Content-Type", "application/octet-stream");
  // The body begins with a NUL and contains a look-alike of this message's own end line, with $
  // where the real one has +. The length is explicit because a plain C string would end at the
  // NUL: 1 + 2 + 7 + 3 + 2 + 6 = 21 bytes.
  sent.body() = std::string("\0\r\n-------x9$\r\nbinary", 21);
  const std::string wire = sent.ToData().str();
  // The collector's split: the head up to the blank line, the body, the end line.
  const size_t headEnd = wire.find("\r\n\r\n") + 4;
  // Counted back from the end, 12 bytes, because a forward search for the dashes would stop at the
  // look-alike inside the body.
  const size_t endStart = wire.size() - std::string("-------x9+\r\n").size();
  // The 2 is the CRLF before the end line, which belongs to neither part; without it the body
  // would come out 23 bytes long instead of 21.
  CMsrpMessage received(wire.substr(0, headEnd), wire.substr(headEnd, endStart - 2 - headEnd), wire.substr(endStart));
  EXPECT_EQ(received.ToData(), wire);
  EXPECT_EQ(received.body(), sent.body());
  EXPECT_EQ(received.endLine().flag(), '+');
  EXPECT_FALSE(received.Header(h_ByteRange)->totalKnown());
}

}  // namespace
