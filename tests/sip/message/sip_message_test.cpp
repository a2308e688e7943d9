// SipMessage: datagram parsing (valid and invalid tables), lazy header parsing, raw header
// adds, encoding, brief, copies and the header order used when reporting headers.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <thread>
#include <vector>

#include "sip/message/PlainContents.h"
#include "sip/message/SipMessage.h"

using namespace sip;

namespace {

// The body is exactly the 5 bytes that Content-Length announces, and the headers stand in the
// order the encoder writes. A header added here must go in its place in that order, or the
// comparison of getEncoded() with this text fails.
const char kInvite[] =
    "INVITE sip:bob@biloxi.com SIP/2.0\r\n"
    "Via: SIP/2.0/UDP pc33.atlanta.com;branch=z9hG4bK776asdhds\r\n"
    "Max-Forwards: 70\r\n"
    "Contact: <sip:alice@pc33.atlanta.com>\r\n"
    "To: Bob <sip:bob@biloxi.com>\r\n"
    "From: Alice <sip:alice@atlanta.com>;tag=1928301774\r\n"
    "Call-ID: a84b4c76e66710@pc33.atlanta.com\r\n"
    "CSeq: 314159 INVITE\r\n"
    "Content-Type: text/plain\r\n"
    "Content-Length: 5\r\n"
    "\r\n"
    "hello";

// Passes only a pointer and a length, so callers may hand in a temporary string: the message keeps
// its own copy of the bytes. Malformed text throws ParseException; it does not come back as null.
std::unique_ptr<SipMessage> parse(const std::string& text) {
  return SipMessage::parse(text.data(), text.size());
}

// A minimal valid request with the given extra header lines and body.
std::string request(const std::string& extra, const std::string& body = "", const char* method = "OPTIONS") {
  // `extra` must be whole lines, each ending in CRLF, because the blank line that closes the
  // headers follows it directly. The method goes into both the request line and CSeq, since a
  // message whose two methods differ is refused. No Content-Length is written; a datagram's body
  // then runs to its end, while on a stream there is no body.
  return std::string(method) + " sip:bob@biloxi.com SIP/2.0\r\n"
         "Via: SIP/2.0/UDP host;branch=z9hG4bK1\r\n"
         "To: <sip:bob@biloxi.com>\r\n"
         "From: <sip:alice@atlanta.com>;tag=1\r\n"
         "Call-ID: abc\r\n"
         "CSeq: 1 " + method + "\r\n" + extra + "\r\n" + body;
}

}  // namespace

TEST(SipMessage, ParsesRequestAndEncodesItBack) {
  auto msg = parse(kInvite);
  ASSERT_TRUE(msg);
  EXPECT_TRUE(msg->isRequest());
  EXPECT_EQ(msg->method(), INVITE);
  EXPECT_EQ(msg->header(h_RequestLine).uri().user(), "bob");
  EXPECT_EQ(msg->header(h_Vias).front().param(p_branch), "z9hG4bK776asdhds");
  EXPECT_EQ(msg->header(h_MaxForwards).value(), 70u);
  EXPECT_EQ(msg->header(h_From).param(p_tag), "1928301774");
  EXPECT_EQ(msg->header(h_CallId).value(), "a84b4c76e66710@pc33.atlanta.com");
  EXPECT_EQ(msg->header(h_CSeq).sequence(), 314159u);
  // The raw body is available without looking at its type. getContents() then builds an object
  // chosen by Content-Type, so the cast below gives null if text/plain is not mapped to
  // PlainContents.
  EXPECT_EQ(msg->getBodyData(), "hello");
  auto* plain = dynamic_cast<PlainContents*>(msg->getContents());
  ASSERT_NE(plain, nullptr);
  EXPECT_EQ(static_cast<const PlainContents*>(plain)->text(), "hello");
  EXPECT_TRUE(msg->isExternal());
  // Headers are written in the table order, which this fixture already follows.
  EXPECT_EQ(msg->getEncoded(), kInvite);
  // tid is the branch of the top Via, and from(wire) goes with isExternal() being true for a
  // parsed message.
  EXPECT_EQ(msg->brief(), "SipReq: INVITE sip:bob@biloxi.com tid=z9hG4bK776asdhds cseq=314159 INVITE from(wire)");

  // A copy has headers of its own. The fixture's To carries no tag, so one showing up in the
  // source could come only from the edit made through the copy.
  SipMessage copy(*msg);
  copy.header(h_To).setParam(p_tag, "9");
  EXPECT_FALSE(msg->header(h_To).exists(p_tag));
  EXPECT_EQ(copy.header(h_To).param(p_tag), "9");
}

TEST(SipMessage, ParsesResponses) {
  const std::string text =
      "SIP/2.0 180 Ringing\r\nVia: SIP/2.0/UDP h;branch=z9hG4bKa;received=192.0.2.1;rport=5066\r\n"
      "To: <sip:b@h>;tag=2\r\nFrom: <sip:a@h>;tag=1\r\nCall-ID: x\r\nCSeq: 7 INVITE\r\n\r\n";
  auto msg = parse(text);
  EXPECT_TRUE(msg->isResponse());
  EXPECT_EQ(msg->getResponseCode(), 180);
  EXPECT_EQ(msg->header(h_StatusLine).reason(), "Ringing");
  // A response has no request line, so its method is taken from CSeq, here "7 INVITE". Asking for
  // the request line throws instead of creating one.
  EXPECT_EQ(msg->method(), INVITE);
  EXPECT_EQ(msg->header(h_Vias).front().param(p_rport), "5066");
  EXPECT_EQ(msg->brief(), "SipResp: 180 tid=z9hG4bKa cseq=7 INVITE from(wire)");
  EXPECT_THROW(msg->header(h_RequestLine), SipMessage::Exception);
}

// Each row pairs a text that must parse with a check on the result. The check takes a non-const
// message, so its reads may parse headers on first access; what it looks at is therefore often the
// lazy parse and not the framing.
TEST(SipMessage, AcceptsLenientForms) {
  struct Case {
    const char* what;
    std::string text;
    std::function<void(SipMessage&)> check;
  };
  const Case cases[] = {
      {"folded header and odd white space",
       request("Subject: I know you're there,\r\n  \t pick up the phone\r\nUser-Agent:X   \r\n"),
       [](SipMessage& m) {
         // The line break and all blanks around a fold become one space: "there,", CRLF, two
         // spaces, a tab and a space, then "pick" reads as "there, pick". Blanks after a value are
         // dropped as well, so "X   " gives "X".
         EXPECT_EQ(m.header(h_Subject).value(), "I know you're there, pick up the phone");
         EXPECT_EQ(m.header(h_UserAgent).value(), "X");
       }},
      {"tortuous: blanks before colons, folded name-addr, tabs, escaped display name",
       "INVITE sip:vivekg@chair-dnrc.example.com;unknownparam SIP/2.0\r\n"
       "TO :\r\n sip:vivekg@chair-dnrc.example.com ;   tag    = 1918181833n\r\n"
       "from   : \"J Rosenberg \\\\\\\"\"       <sip:jdrosen@example.com>\r\n  ;\r\n  tag = 98asjd8\r\n"
       "MaX-fOrWaRdS: 0068\r\n"
       "Call-ID: wsinv.ndaksdj@192.0.2.1\r\n"
       "Content-Length   : 0\r\n"
       "cseq: 0009\r\n  INVITE\r\n"
       "Via  : SIP  /   2.0\r\n /UDP\r\n    192.0.2.2;branch=390skdjuw\r\n"
       "s :\r\n"
       "NewFangledHeader:   newfangled value\r\n continued newfangled value\r\n"
       "UnknownHeaderWithUnusualValue: ;;,,;;,;\r\n\r\n",
       [](SipMessage& m) {
         EXPECT_EQ(m.header(h_To).param(p_tag), "1918181833n");
         // On the wire the quoted name ends in an escaped backslash followed by an escaped quote.
         // displayName() removes the escapes and leaves one backslash and one quote.
         EXPECT_EQ(m.header(h_From).displayName(), "J Rosenberg \\\"");
         EXPECT_EQ(m.header(h_From).param(p_tag), "98asjd8");
         // Leading zeros do not change the base: 0068 is decimal 68, and the CSeq number 0009 is
         // 9.
         EXPECT_EQ(m.header(h_MaxForwards).value(), 68u);
         EXPECT_EQ(m.header(h_CSeq).sequence(), 9u);
         EXPECT_EQ(m.header(h_Vias).front().sentHost(), "192.0.2.2");
         // "s" is the compact name of Subject. An empty value is valid and reads as an empty
         // string, even with a blank before the colon.
         EXPECT_EQ(m.header(h_Subject).value(), "");
         EXPECT_EQ(m.header(ExtensionHeader("newfangledheader")).front().value(),
                   "newfangled value continued newfangled value");
         // Unknown headers are not split at commas, as their grammar is not known. The whole text
         // is one value, where a list header would have been cut into several.
         EXPECT_EQ(m.header(ExtensionHeader("UnknownHeaderWithUnusualValue")).front().value(), ";;,,;;,;");
       }},
      {"compact forms and mixed case names",
       "OPTIONS sip:b@h SIP/2.0\r\nv: SIP/2.0/TCP h;branch=z9hG4bK2\r\nt: <sip:b@h>\r\nf: <sip:a@h>;tag=3\r\n"
       "i: cid\r\ncseq: 1 OPTIONS\r\nMAX-FORWARDS: 3\r\nl: 0\r\n\r\n",
       [](SipMessage& m) {
         // The short names must be mapped before the check for mandatory headers: v, t, f and i
         // stand for Via, To, From and Call-ID here, and without them the message would be
         // refused.
         EXPECT_EQ(m.header(h_Vias).front().transport(), "TCP");
         EXPECT_EQ(m.header(h_MaxForwards).value(), 3u);
       }},
      {"comma-separated values, commas in quotes and brackets kept",
       request("Contact: \"Doe, John\" <sip:j@h;x=a,b>, <sip:k@h>;q=0.5\r\nVia: SIP/2.0/UDP a, SIP/2.0/UDP b\r\n"),
       [](SipMessage& m) {
         // Of the three commas in the Contact line only the one between the two addresses
         // separates values; the others sit inside quotes and angle brackets. An ASSERT that fails
         // here leaves only this lambda, not the whole test.
         ASSERT_EQ(m.header(h_Contacts).size(), 2u);
         EXPECT_EQ(m.header(h_Contacts).front().displayName(), "Doe, John");
         EXPECT_EQ(m.header(h_Contacts).back().param(p_q), "0.5");
         // One Via comes from request() itself, and the comma line adds two to the same container.
         EXPECT_EQ(m.header(h_Vias).size(), 3u);
       }},
      {"unknown headers in message order, any letter case",
       request("X-Device-Id: abc\r\nX-PUSH: 1\r\nx-device-id: def\r\n"),
       [](SipMessage& m) {
         ASSERT_TRUE(m.exists(ExtensionHeader("x-DEVICE-id")));
         // Both spellings share one container. That is why three header lines give only two
         // entries below, each under the spelling seen first and in order of first appearance.
         EXPECT_EQ(m.header(ExtensionHeader("X-Device-Id")).size(), 2u);
         const auto ext = m.getExtensionHeaders();
         ASSERT_EQ(ext.size(), 2u);
         EXPECT_EQ(ext[0].first, "X-Device-Id");
         EXPECT_EQ(ext[1].first, "X-PUSH");
       }},
      {"unknown method and unknown request-uri scheme",
       "FOO urn:service:x SIP/2.0\r\nVia: SIP/2.0/UDP h\r\nTo: <sip:b@h>\r\nFrom: <sip:a@h>\r\nCall-ID: c\r\n"
       "CSeq: 1 FOO\r\n\r\n",
       [](SipMessage& m) {
         // The enum has no value for FOO, so the text is the only way to tell such methods apart.
         // The CSeq comparison has to work on that text too, or this message would not parse.
         EXPECT_EQ(m.method(), UNKNOWN);
         EXPECT_EQ(m.methodStr(), "FOO");
         EXPECT_EQ(m.header(h_RequestLine).uri().scheme(), "urn");
       }},
      {"escaped characters in the request uri",
       "OPTIONS sip:%61lice@h;par=%41 SIP/2.0\r\nVia: SIP/2.0/UDP h\r\nTo: <sip:b@h>\r\nFrom: <sip:a@h>\r\n"
       "Call-ID: c\r\nCSeq: 1 OPTIONS\r\n\r\n",
       [](SipMessage& m) { EXPECT_EQ(m.header(h_RequestLine).uri(), Uri("sip:alice@h;par=A")); }},
      {"leading blank lines, bare LF line ends, no Content-Length",
       "\r\n\nOPTIONS sip:b@h SIP/2.0\nVia: SIP/2.0/UDP h\nTo: <sip:b@h>\nFrom: <sip:a@h>\nCall-ID: c\n"
       "CSeq: 1 OPTIONS\n\nbody",
       [](SipMessage& m) { EXPECT_EQ(m.getBodyData(), "body"); }},
      {"Content-Length shorter than the datagram cuts the body",
       request("Content-Length: 2\r\n", "abcdef"), [](SipMessage& m) { EXPECT_EQ(m.getBodyData(), "ab"); }},
      {"malformed optional header fails only on access",
       request("Expires: soon\r\nRSeq: x\r\n"),
       [](SipMessage& m) {
         // A bad optional header does not stop the message from parsing. Reading its value throws,
         // isWellFormed() reports the same without throwing, and the other headers stay readable.
         EXPECT_THROW(m.header(h_Expires).value(), ParseException);
         EXPECT_FALSE(m.header(h_RSeq).isWellFormed());
         EXPECT_EQ(m.header(h_CallId).value(), "abc");
         EXPECT_EQ(m.getMalformedHeaders(), (std::vector<Data>{"Expires", "RSeq"}));
       }},
      {"repeated single header keeps the first value",
       request("Subject: one\r\nSubject: two\r\n"),
       [](SipMessage& m) { EXPECT_EQ(m.header(h_Subject).value(), "one"); }},
      {"empty token list", request("Supported:\r\n"),
       [](SipMessage& m) { EXPECT_TRUE(m.header(h_Supporteds).empty()); }},
  };
  // A text that fails to parse ends the whole test here, because there is no message to hand to
  // the check. The trace names the row in the failure output.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::unique_ptr<SipMessage> m;
    ASSERT_NO_THROW(m = parse(c.text));
    c.check(*m);
  }
}

TEST(SipMessage, RefusesMalformedMessages) {
  // This value and the 300 distinct headers below are valid in form. They are refused only because
  // they exceed the default Limits, so raising those limits means enlarging both.
  const std::string longValue(20000, 'a');
  std::string manyHeaders;
  for (int i = 0; i < 300; ++i) manyHeaders += "X-H" + std::to_string(i) + ": v\r\n";
  struct Case {
    const char* what;
    std::string text;
  };
  // Where a row is built with request(), the rest of the message is valid, so the refusal is due
  // to the text put in. The malformed To row replaces the 24 characters of the To line and leaves
  // its CRLF, which keeps the framing intact.
  const Case cases[] = {
      {"empty", ""},
      {"only line breaks", "\r\n\r\n"},
      {"garbage start line", "hello world\r\n\r\n"},
      {"request line without version", "INVITE sip:b@h\r\n\r\n"},
      {"request line with junk after version", "INVITE sip:b@h SIP/2.0 x\r\n\r\n"},
      {"bad version", "INVITE sip:b@h HTTP/1.1\r\n\r\n"},
      {"bad request uri", "INVITE sip:@ SIP/2.0\r\n\r\n"},
      {"status code of two digits", "SIP/2.0 20 OK\r\n\r\n"},
      {"status code out of range", "SIP/2.0 700 Odd\r\n\r\n"},
      {"status code with letters", "SIP/2.0 2x0 OK\r\n\r\n"},
      {"header without colon", request("Subject hello\r\n")},
      {"header name with blank", request("Sub ject: hello\r\n")},
      {"empty header name", request(": hello\r\n")},
      {"continuation before any header", "OPTIONS sip:b@h SIP/2.0\r\n folded\r\n\r\n"},
      {"Content-Length larger than body", request("Content-Length: 10\r\n", "abc")},
      {"Content-Length negative", request("Content-Length: -1\r\n", "abc")},
      {"Content-Length not a number", request("Content-Length: ten\r\n", "abc")},
      {"Content-Length overflowing", request("Content-Length: 99999999999999999999\r\n", "abc")},
      {"two different Content-Length values", request("Content-Length: 1\r\nContent-Length: 3\r\n", "abc")},
      {"missing Call-ID",
       "OPTIONS sip:b@h SIP/2.0\r\nVia: SIP/2.0/UDP h\r\nTo: <sip:b@h>\r\nFrom: <sip:a@h>\r\nCSeq: 1 OPTIONS\r\n\r\n"},
      {"missing Via",
       "OPTIONS sip:b@h SIP/2.0\r\nTo: <sip:b@h>\r\nFrom: <sip:a@h>\r\nCall-ID: c\r\nCSeq: 1 OPTIONS\r\n\r\n"},
      {"missing From",
       "SIP/2.0 200 OK\r\nVia: SIP/2.0/UDP h\r\nTo: <sip:b@h>\r\nCall-ID: c\r\nCSeq: 1 OPTIONS\r\n\r\n"},
      {"malformed To", request("").replace(request("").find("To: <sip:bob@biloxi.com>"), 24, "To: <sip:bob@")},
      {"CSeq method differs from request method",
       "INVITE sip:b@h SIP/2.0\r\nVia: SIP/2.0/UDP h\r\nTo: <sip:b@h>\r\nFrom: <sip:a@h>\r\nCall-ID: c\r\n"
       "CSeq: 1 ACK\r\n\r\n"},
      {"overlong header value", request("Subject: " + longValue + "\r\n")},
      {"too many headers", request(manyHeaders)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // EXPECT_THROW would not give access to the exception, and the text of its message is checked
    // too. ADD_FAILURE does not end the test, so the remaining rows still run.
    try {
      parse(c.text);
      ADD_FAILURE() << "parsed";
    } catch (const ParseException& e) {
      EXPECT_FALSE(e.getMessage().empty());
    }
  }
  // make() takes the same kind of text as parse() but answers a malformed one with null instead of
  // an exception.
  EXPECT_EQ(SipMessage::make("garbage"), nullptr);

  // The same valid message fails once the limit is below its length. The size check guards the
  // test: if request("") ever shrank to 100 bytes or less, the limit would no longer be what is
  // tested.
  SipMessage::Limits small;
  small.maxMessageSize = 100;
  const std::string ok = request("");
  EXPECT_GT(ok.size(), 100u);
  EXPECT_THROW(SipMessage::parse(ok.data(), ok.size(), true, small), ParseException);
}

TEST(SipMessage, RawAddsAndHeaderReport) {
  // Wire order differs from the table order on purpose.
  auto msg = parse(request("X-A: 1\r\nRoute: <sip:p1@h;lr>, <sip:p2@h;lr>\r\nMax-Forwards: 70\r\n"));
  // Raw adds take a header's text as it would stand on the wire. For a single-valued header the
  // first value wins, as it does in parsing; for a list header the text is split at commas, so
  // "timer, 100rel" counts as two values.
  msg->addHeader(Headers::Subject, "Subject", "first");
  msg->addHeader(Headers::Subject, "Subject", "second");  // single-valued: dropped
  msg->addHeader(Headers::Supported, "Supported", "timer, 100rel");
  msg->addHeader(Headers::UNKNOWN, "X-Provider-Token", "tok");
  // A line break inside the value would start a header line of its own when encoded, and a blank
  // in the name would not parse again. Both are refused at the add, with the message's own
  // Exception and not ParseException.
  EXPECT_THROW(msg->addHeader(Headers::UNKNOWN, "X-Evil", "a\r\nVia: x"), SipMessage::Exception);
  EXPECT_THROW(msg->addHeader(Headers::UNKNOWN, "X Evil", "a"), SipMessage::Exception);
  EXPECT_EQ(msg->header(h_Subject).value(), "first");
  EXPECT_EQ(msg->header(h_Supporteds).size(), 2u);
  // Values added after a typed read join the same container; earlier values keep their edits.
  Token& first = msg->header(h_Supporteds).front();
  // The edit changes a value that has already been parsed. If the next add rebuilt the list from
  // its raw text, "path" would turn back into "timer".
  first.value() = "path";
  msg->addHeader(Headers::Supported, "Supported", "gruu");
  ASSERT_EQ(msg->header(h_Supporteds).size(), 3u);
  EXPECT_EQ(msg->header(h_Supporteds).front().value(), "path");
  EXPECT_EQ(msg->header(h_Supporteds).back().value(), "gruu");

  // Walking the enum yields names in table order whatever the wire order was: Max-Forwards comes
  // before Route here although it arrived after it.
  std::vector<Data> names;
  for (int t = 0; t < Headers::MAX_HEADERS; ++t) {
    if (!msg->getRawValues(static_cast<Headers::Type>(t)).empty()) names.push_back(Headers::getHeaderName(t));
  }
  ASSERT_GE(names.size(), 3u);
  EXPECT_EQ(names[0], "Via");
  EXPECT_EQ(names[1], "Max-Forwards");
  EXPECT_EQ(names[2], "Route");
  const auto routes = msg->getRawValues(Headers::Route);
  ASSERT_EQ(routes.size(), 2u);
  EXPECT_EQ(routes[1], "<sip:p2@h;lr>");
  const auto ext = msg->getExtensionHeaders();
  // Extension headers keep the order in which they came, from the wire first and then from adds. A
  // count of two also shows that the two refused adds left no entry behind.
  ASSERT_EQ(ext.size(), 2u);
  EXPECT_EQ(ext[0].first, "X-A");
  EXPECT_EQ(ext[1].first, "X-Provider-Token");

  msg->remove(ExtensionHeader("x-a"));
  EXPECT_FALSE(msg->exists(ExtensionHeader("X-A")));
  // The encoder writes one line per value, so the Route values that arrived on one comma line
  // leave on two. The text is therefore not the one received, but encoding is stable: parsing the
  // result and encoding it again gives the same bytes.
  const Data encoded = msg->getEncoded();
  EXPECT_NE(encoded.find("Route: <sip:p1@h;lr>\r\nRoute: <sip:p2@h;lr>\r\n"), Data::npos);
  EXPECT_NE(encoded.find("X-Provider-Token: tok\r\n"), Data::npos);
  auto again = parse(encoded.str());
  EXPECT_EQ(again->getEncoded(), encoded);
}

TEST(SipMessage, BuiltFromValues) {
  SipMessage msg;
  // The message is filled through the non-const header(), which creates a header that is absent.
  // Nothing fills in the CSeq method from the request line, so both are set here and must agree
  // for the encoded text to parse again.
  msg.makeRequest(MESSAGE, Uri("sip:bob@example.com"));
  Via via;
  via.sentHost() = "192.0.2.1";
  via.sentPort() = 5060;
  via.setParam(p_branch, "z9hG4bKnew");
  // A flag is a parameter without a value and is written as ";rport" with no equals sign.
  via.setFlag(p_rport);
  msg.header(h_Vias).push_back(via);
  msg.header(h_To) = NameAddr(Uri("sip:bob@example.com"));
  msg.header(h_From) = NameAddr(Uri("sip:alice@example.com"));
  msg.header(h_From).setParam(p_tag, "t1");
  msg.header(h_CallId).value() = "id1";
  msg.header(h_CSeq).sequence() = 2;
  msg.header(h_CSeq).method() = MESSAGE;
  msg.setContents(std::make_unique<PlainContents>("hi <&>"));
  // Through a const message an absent header cannot be created, so the read throws. Code holding a
  // const reference has to test exists() first.
  const SipMessage& cmsg = msg;
  EXPECT_THROW(cmsg.header(h_Subject), SipMessage::Exception);
  // Content-Type and Content-Length come from the contents object; no header was set for them. The
  // body "hi <&>" has 6 bytes and is written without escaping.
  EXPECT_EQ(msg.getEncoded(),
            "MESSAGE sip:bob@example.com SIP/2.0\r\n"
            "Via: SIP/2.0/UDP 192.0.2.1:5060;branch=z9hG4bKnew;rport\r\n"
            "To: <sip:bob@example.com>\r\n"
            "From: <sip:alice@example.com>;tag=t1\r\n"
            "Call-ID: id1\r\n"
            "CSeq: 2 MESSAGE\r\n"
            "Content-Type: text/plain\r\n"
            "Content-Length: 6\r\n\r\nhi <&>");
  EXPECT_TRUE(SipMessage::make(msg.getEncoded()));
  msg.setForceTarget(Uri("sip:192.0.2.9:5070"));
  EXPECT_TRUE(msg.hasForceTarget());
  msg.setSource(Tuple("192.0.2.7", 5060, UDP));
  // The forced target, the source address and the body must all travel with a copy, not only the
  // headers.
  SipMessage copy(msg);
  EXPECT_EQ(copy.getForceTarget().port(), 5070);
  EXPECT_EQ(copy.getSource().getPort(), 5060);
  EXPECT_EQ(copy.getBodyData(), "hi <&>");
}

// Received values view the message's own copy of the wire text: the caller's buffer may be
// reused at once, values and copies taken out of a message outlive it, and references into
// a message stay valid while other headers are added.
TEST(SipMessage, ReceivedValuesOutliveTheBufferAndTheMessage) {
  std::string wire = request("Contact: <sip:alice@192.0.2.1:5062>\r\nSupported: timer, 100rel\r\n"
                             "Subject: folded\r\n  line\r\nX-Trace: t-1\r\n");
  auto msg = parse(wire);
  ASSERT_TRUE(msg);
  const std::string original = wire;
  // Overwriting the buffer makes a stray view visible: a value still pointing into it would read
  // as a run of x instead of its own text.
  std::fill(wire.begin(), wire.end(), 'x');
  EXPECT_EQ(msg->getEncoded().str().substr(0, 40), original.substr(0, 40));
  EXPECT_EQ(msg->header(h_Subject).value(), "folded line");
  EXPECT_EQ(msg->getRawValues(Headers::Supported), (std::vector<Data>{"timer", "100rel"}));
  EXPECT_EQ(msg->header(ExtensionHeader("X-Trace")).front().value(), "t-1");

  // Copies: one value never read, one read; a whole message copied unread.
  NameAddr unread = msg->header(h_Contacts).front();
  NameAddr read = msg->header(h_From);
  EXPECT_EQ(read.param(p_tag), "1");
  auto copy = std::make_unique<SipMessage>(*msg);
  msg.reset();
  EXPECT_EQ(unread.uri().port(), 5062);
  EXPECT_EQ(read.uri().host(), "atlanta.com");
  EXPECT_EQ(copy->header(h_CallId).value(), "abc");
  // The unread copy encodes in table order, with the folded Subject on one line, Supported on two
  // lines and a Content-Length of 0 added for the missing body.
  EXPECT_EQ(copy->getEncoded(),
            "OPTIONS sip:bob@biloxi.com SIP/2.0\r\nVia: SIP/2.0/UDP host;branch=z9hG4bK1\r\n"
            "Contact: <sip:alice@192.0.2.1:5062>\r\nTo: <sip:bob@biloxi.com>\r\nFrom: <sip:alice@atlanta.com>;tag=1\r\n"
            "Call-ID: abc\r\nCSeq: 1 OPTIONS\r\nSubject: folded line\r\nSupported: timer\r\nSupported: 100rel\r\n"
            "X-Trace: t-1\r\nContent-Length: 0\r\n\r\n");

  // More header kinds than the message keeps in place, and more extension headers.
  auto& vias = copy->header(h_Vias);
  Via& top = vias.front();
  auto& trace = copy->header(ExtensionHeader("X-Trace"));
  // "v" is not a valid value for many of these headers; that does not matter, because a raw add
  // does not parse and nothing here reads them. Via is left out so that the count of two below is
  // the received value plus the one pushed.
  for (int t = 0; t < Headers::MAX_HEADERS; ++t) {
    if (t != Headers::Via && t != Headers::ContentLength) copy->addHeader(static_cast<Headers::Type>(t), "", "v");
  }
  for (int i = 0; i < 40; ++i) copy->addHeader(Headers::UNKNOWN, "X-Extra-" + std::to_string(i), "e");
  EXPECT_EQ(top.param(p_branch), "z9hG4bK1");
  EXPECT_EQ(trace.front().value(), "t-1");
  // Pushing may move the values inside this one container, so `top` is not used from here on.
  // `vias` refers to the container itself and stays usable.
  vias.push_back(Via());
  EXPECT_EQ(copy->header(h_Vias).size(), 2u);
  SipMessage second(*copy);
  copy.reset();
  EXPECT_EQ(second.header(ExtensionHeader("X-Extra-39")).front().value(), "e");
  EXPECT_EQ(second.header(h_Vias).front().param(p_branch), "z9hG4bK1");
}

// A message's storage is reused for the next message made on the thread that freed it: a
// message made in reused storage starts empty, and messages freed on another thread, or while
// a thread ends, neither crash nor are freed twice.
TEST(SipMessage, StorageReusedAcrossMessagesAndThreads) {
  const std::string big = request("Contact: <sip:alice@192.0.2.1:5062>\r\nSupported: timer, 100rel\r\n"
                                  "Subject: s\r\nX-Trace: t-1\r\n", "body", "INVITE");
  const std::string small = request("");
  // Each round frees a full message and then makes a small one on the same thread, so the second
  // can get the first one's storage. Contact is read before the free so that a parsed container,
  // not just raw text, would be left over if the storage were not emptied.
  for (int round = 0; round < 3; ++round) {
    auto first = parse(big);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->header(h_Contacts).front().uri().port(), 5062);
    first.reset();
    auto next = parse(small);
    ASSERT_TRUE(next);
    EXPECT_FALSE(next->exists(h_Contacts));
    EXPECT_FALSE(next->exists(ExtensionHeader("X-Trace")));
    EXPECT_FALSE(next->hasBody());
    // The small text ends with its blank line. Cutting those last two characters and adding
    // Content-Length with a new blank line gives what the encoder writes for a message without a
    // body.
    EXPECT_EQ(next->getEncoded(), small.substr(0, small.size() - 2) + "Content-Length: 0\r\n\r\n");
  }

  // Made here, freed on another thread that then ends with storage kept.
  std::vector<std::unique_ptr<SipMessage>> handed;
  for (int i = 0; i < 9; ++i) handed.push_back(parse(big));
  // join() returns only after the thread has ended, with its thread-local cleanup done. The parse
  // that follows shows that this thread can still make messages.
  std::thread([&handed] { handed.clear(); }).join();
  EXPECT_EQ(parse(big)->header(h_CallId).value(), "abc");

  // A thread whose own thread-local message outlives the storage it kept.
  std::thread([&big] {
    // `kept` is constructed before the first parse on this thread, and thread-locals are destroyed
    // in reverse order of construction. Any set up by that parse therefore goes first, and the
    // message is freed after it. Declaring `kept` further down would lose this order.
    thread_local std::unique_ptr<SipMessage> kept;
    kept = parse(big);
    auto freed = parse(big);
    freed.reset();
    EXPECT_EQ(kept->header(h_CallId).value(), "abc");
  }).join();
}

// Containers read from a message take its room in order of access and go to the heap once it
// is full; either way references stay valid while more are read, and copies and assignment
// (which empties the target's room first) carry every container and edit.
TEST(SipMessage, ContainersPastTheMessageRoomSurviveCopyAndAssignment) {
  // The counts run from no extension containers to far more than a few. The text also carries ten
  // X-Gone headers, used below to take up room before the containers that matter are read.
  for (const int extensions : {0, 3, 40}) {
    SCOPED_TRACE(extensions);
    std::string extra = "Contact: <sip:alice@192.0.2.1:5062>\r\n";
    for (int i = 0; i < extensions; ++i) extra += "X-H" + std::to_string(i) + ": v" + std::to_string(i) + "\r\n";
    for (int i = 0; i < 10; ++i) extra += "X-Gone" + std::to_string(i) + ": g\r\n";
    auto msg = parse(request(extra));
    ASSERT_TRUE(msg);
    // Containers read and removed keep their room taken, so later ones go to the heap here
    // while a copy has room for them.
    for (int i = 0; i < 10; ++i) {
      const ExtensionHeader gone("X-Gone" + std::to_string(i));
      EXPECT_EQ(msg->header(gone).front().value(), "g");
      msg->remove(gone);
    }
    NameAddr& from = msg->header(h_From);
    auto& contacts = msg->header(h_Contacts);
    std::vector<ParserContainer<StringCategory>*> read;
    // Collects the address of each container as it is first read. The loop below goes back through
    // these pointers once all of them have been read, which works only if no later read moved an
    // earlier container.
    for (int i = 0; i < extensions; ++i) read.push_back(&msg->header(ExtensionHeader("X-H" + std::to_string(i))));
    EXPECT_EQ(msg->header(h_CallId).value(), "abc");
    for (int i = 0; i < extensions; ++i) {
      ASSERT_EQ(read[i]->size(), 1u);
      EXPECT_EQ(read[i]->front().value(), "v" + std::to_string(i));
      // Appends a raw value behind one that has been parsed, so each container holds "v" and "w"
      // with the same number. Copy and assignment must carry both forms.
      read[i]->pushRaw(Data("w" + std::to_string(i)));
    }
    EXPECT_EQ(from.param(p_tag), "1");
    EXPECT_EQ(contacts.front().uri().port(), 5062);
    from.setParam(p_tag, "edited");

    auto copy = std::make_unique<SipMessage>(*msg);
    // The text is saved before the source is destroyed, so the copy is compared with what the
    // source wrote and encodes with nothing of the source left.
    const Data encoded = msg->getEncoded();
    msg.reset();
    EXPECT_EQ(copy->getEncoded(), encoded);
    // A target whose room already holds containers of its own.
    auto target = parse(request("Subject: old\r\nX-H0: old\r\n"));
    ASSERT_TRUE(target);
    EXPECT_EQ(target->header(h_Subject).value(), "old");
    EXPECT_EQ(target->header(ExtensionHeader("X-H0")).front().value(), "old");
    EXPECT_EQ(target->header(h_From).param(p_tag), "1");
    *target = *copy;
    copy.reset();
    EXPECT_FALSE(target->exists(Headers::Subject));
    EXPECT_EQ(target->header(h_From).param(p_tag), "edited");
    EXPECT_EQ(target->header(h_Contacts).front().uri().port(), 5062);
    for (int i = 0; i < extensions; ++i) {
      const auto& values = target->header(ExtensionHeader("X-H" + std::to_string(i)));
      ASSERT_EQ(values.size(), 2u);
      EXPECT_EQ(values.back().value(), "w" + std::to_string(i));
    }
    EXPECT_EQ(target->getEncoded(), encoded);
    // Assigning again over containers taken since the last assignment.
    SipMessage again(*target);
    *target = again;
    EXPECT_EQ(target->getEncoded(), encoded);
  }
}

// Header values and parameters are held in place up to a small count and on the heap beyond
// it; every count must keep the order, the edits and the copies of a plain vector.
TEST(SipMessage, ValuesAndParametersBeyondTheirRoomInTheObject) {
  struct Case {
    int vias;    // Via values, the second and later joined on one comma line
    int params;  // parameters after the branch of each Via
  };
  // The counts go from one value with only a branch up to seven values with seven parameters each.
  // For {2, 3} the line reads "Via: SIP/2.0/UDP h0;branch=z9hG4bK0;p0=0;p1=1;p2=2, SIP/2.0/UDP
  // h1;branch=z9hG4bK1" followed by the same three parameters.
  for (const Case c : {Case{1, 0}, Case{1, 1}, Case{2, 3}, Case{7, 6}}) {
    SCOPED_TRACE(testing::Message() << c.vias << " Via, " << c.params << " parameters");
    std::string params;
    for (int p = 0; p < c.params; ++p) params += ";p" + std::to_string(p) + "=" + std::to_string(p);
    std::string line = "Via: SIP/2.0/UDP h0;branch=z9hG4bK0" + params;
    for (int v = 1; v < c.vias; ++v) line += ", SIP/2.0/UDP h" + std::to_string(v) + ";branch=z9hG4bK" + std::to_string(v) + params;
    // An unread comma list with as many tokens, kept raw.
    std::vector<Data> tokens;
    std::string supported = "Supported: ";
    for (int v = 0; v < c.vias; ++v) {
      tokens.push_back("t" + std::to_string(v));
      supported += (v ? ", t" : "t") + std::to_string(v);
    }
    std::string wire = "OPTIONS sip:bob@biloxi.com SIP/2.0\r\n" + line +
                       "\r\nTo: <sip:bob@biloxi.com>\r\nFrom: <sip:alice@atlanta.com>;tag=1\r\n"
                       "Call-ID: abc\r\nCSeq: 1 OPTIONS\r\n" + supported + "\r\n\r\n";
    auto msg = parse(wire);
    ASSERT_TRUE(msg);
    EXPECT_EQ(msg->getRawValues(Headers::Supported), tokens);
    auto& vias = msg->header(h_Vias);
    ASSERT_EQ(vias.size(), static_cast<size_t>(c.vias));
    for (int v = 0; v < c.vias; ++v) {
      const Via& via = vias[static_cast<size_t>(v)];
      EXPECT_EQ(via.sentHost(), "h" + std::to_string(v));
      EXPECT_EQ(via.param(p_branch), "z9hG4bK" + std::to_string(v));
      // One more than c.params, because the branch is a parameter too.
      ASSERT_EQ(via.params().all().size(), static_cast<size_t>(c.params + 1));
      for (int p = 0; p < c.params; ++p) EXPECT_EQ(via.param(Data("p" + std::to_string(p))), Data(p));
    }
    EXPECT_EQ(vias.end() - vias.begin(), c.vias);  // random access

    // Parameter edits on the top value: the middle one removed, one replaced, one added.
    Via& top = vias.front();
    // p1 is removed only when there is a parameter on either side of it. Setting the branch again
    // replaces it where it stands, and the flag goes to the end, so {2, 3} gives "SIP/2.0/UDP
    // h0;branch=z9hG4bKnew;p0=0;p2=2;rport".
    if (c.params >= 3) top.remove(ParamName{"p1"});
    top.setParam(p_branch, "z9hG4bKnew");
    top.setFlag(p_rport);
    std::string topText = "SIP/2.0/UDP h0;branch=z9hG4bKnew";
    for (int p = 0; p < c.params; ++p) {
      if (!(c.params >= 3 && p == 1)) topText += ";p" + std::to_string(p) + "=" + std::to_string(p);
    }
    topText += ";rport";
    EXPECT_EQ(top.valueText(), topText);

    // Values added at both ends and one erased from the middle.
    const Data lastBranch = vias.back().param(p_branch);
    Via front;
    front.sentHost() = "first";
    front.setParam(p_branch, "z9hG4bKfirst");
    vias.push_front(front);
    Via back;
    back.sentHost() = "last";
    vias.push_back(back);
    // For two values the list goes from h0, h1 to first, h0, h1, last and ends as first, h1, last:
    // one more than at the start. For a single value only first and last remain, so the last but
    // one is then "first", which is why the expected branches below depend on c.vias.
    vias.erase(vias.begin() + 1);  // the edited top value
    ASSERT_EQ(vias.size(), static_cast<size_t>(c.vias + 1));
    EXPECT_EQ(vias.front().sentHost(), "first");
    EXPECT_EQ(vias.back().sentHost(), "last");
    if (c.vias > 1) {
      EXPECT_EQ(vias[1].sentHost(), "h1");
    }
    EXPECT_EQ(vias[vias.size() - 2].param(p_branch), c.vias > 1 ? lastBranch : Data("z9hG4bKfirst"));

    // A copy of the message, then values copied out, both outlive the original.
    const std::vector<Data> raws = msg->getRawValues(Headers::Via);
    const Data encoded = msg->getEncoded();
    SipMessage copy(*msg);
    const Via kept = vias[vias.size() - 2];
    // `auto` drops the reference, so this is a container of its own and not another name for the
    // one in the message.
    auto listCopy = msg->header(h_Vias);
    msg.reset();
    std::fill(wire.begin(), wire.end(), 'x');
    EXPECT_EQ(copy.getRawValues(Headers::Via), raws);
    EXPECT_EQ(copy.getEncoded(), encoded);
    EXPECT_EQ(copy.getRawValues(Headers::Supported), tokens);
    // Supported has only been read raw so far, in the source and in the copy. The added value must
    // join that unparsed list at its end.
    copy.addHeader(Headers::Supported, "", "late");
    tokens.push_back("late");
    EXPECT_EQ(copy.getRawValues(Headers::Supported), tokens);
    EXPECT_EQ(kept.param(p_branch), c.vias > 1 ? lastBranch : Data("z9hG4bKfirst"));
    ASSERT_EQ(listCopy.size(), raws.size());
    for (size_t i = 0; i < raws.size(); ++i) EXPECT_EQ(listCopy[i].valueText(), raws[i]);
    // Removing a value from the copied message must leave `listCopy` alone, as the two share no
    // values.
    copy.header(h_Vias).pop_front();
    EXPECT_EQ(copy.header(h_Vias).size(), raws.size() - 1);
    EXPECT_EQ(listCopy.front().sentHost(), "first");
  }
}

namespace {
// A value type too large for a container's place in the message, which then lives on the heap.
struct PaddedCategory : StringCategory {
  using StringCategory::StringCategory;
  PaddedCategory() = default;
  // The padding alone is as large as the room for one container, so a container that holds even
  // one such value in itself cannot fit there.
  char pad[ParserContainerBase::kInlineSize] = {};
};

// Runs the same steps for a container kept in the room and for one on the heap, which T decides
// through fits(). Holder and room are separate heap objects so that both can be destroyed before
// the copy is read.
template <class T>
void checkHolder() {
  auto room = std::make_unique<ContainerRoom>();
  auto holder = std::make_unique<InlineContainer>();
  auto& c = holder->emplace<ParserContainer<T>>(*room);
  EXPECT_EQ(holder->inRoom(), InlineContainer::fits<ParserContainer<T>>());
  for (int i = 0; i < 5; ++i) c.pushRaw(Data("v" + std::to_string(i)));
  // The room is declared before the holder that uses it, so at the end of the function the copy is
  // destroyed first, while the memory its container may stand in still exists.
  ContainerRoom copyRoom;
  InlineContainer copy;
  copy.cloneFrom(*holder, copyRoom);
  EXPECT_EQ(copy.inRoom(), holder->inRoom());
  // Ends the life of the first container, so `c` must not be used after this. The copy made before
  // must still have its five values.
  holder->emplace<ParserContainer<T>>(*room);  // replaces the first container
  EXPECT_EQ((*holder)->size(), 0u);
  // The holder goes before the room for the same reason: a container standing in the room has to
  // be destroyed while that memory is still there.
  holder.reset();
  room.reset();
  ASSERT_EQ(copy->size(), 5u);
  for (size_t i = 0; i < 5; ++i) EXPECT_EQ(copy->valueText(i), "v" + std::to_string(i));
  auto& typed = static_cast<ParserContainer<T>&>(*copy);
  // Only the fifth value is parsed. The encoding below therefore mixes one typed value with four
  // raw ones and must write them alike, one line each.
  EXPECT_EQ(typed[4].value(), "v4");
  std::string out;
  copy->encodeTo(out, "X");
  EXPECT_EQ(out, "X: v0\r\nX: v1\r\nX: v2\r\nX: v3\r\nX: v4\r\n");
}
}  // namespace

TEST(SipMessage, ContainersInPlaceAndOnTheHeapCopyAndReset) {
  // These pin down that the two runs take different paths. If the room grew or a container shrank
  // past the limit, the build would fail here instead of both runs quietly testing the same case.
  static_assert(InlineContainer::fits<ParserContainer<StringCategory>>());
  static_assert(!InlineContainer::fits<ParserContainer<PaddedCategory>>());
  {
    SCOPED_TRACE("in place");
    checkHolder<StringCategory>();
  }
  {
    SCOPED_TRACE("on the heap");
    checkHolder<PaddedCategory>();
  }
}

#include "sip/message/SipStreamParser.h"

TEST(SipStreamParser, FramesMessagesAcrossArbitraryChunks) {
  const std::string one = request("Content-Length: 3\r\n", "abc");
  // Without a length a stream parser cannot wait for the connection to end, so the message is
  // complete at its blank line.
  const std::string two = request("", "", "BYE");  // no Content-Length: no body on a stream
  // Line breaks before and between messages are skipped and must not be taken for an empty
  // message.
  const std::string stream = "\r\n\r\n" + one + "\r\n" + two;
  // Single bytes split the stream at every possible place, 7 cuts across line ends and headers,
  // and the full size delivers both messages in one add(). next() is therefore called until it
  // returns null, not once per add().
  for (size_t chunk : {size_t(1), size_t(7), stream.size()}) {
    SCOPED_TRACE(chunk);
    SipStreamParser parser;
    std::vector<std::unique_ptr<SipMessage>> got;
    for (size_t i = 0; i < stream.size(); i += chunk) {
      parser.add(stream.data() + i, std::min(chunk, stream.size() - i));
      while (auto m = parser.next()) got.push_back(std::move(m));
    }
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0]->getBodyData(), "abc");
    EXPECT_EQ(got[1]->method(), BYE);
    // Nothing may be left over: a remaining byte would be read as the start of the next message.
    EXPECT_EQ(parser.buffered(), 0u);
  }
}

TEST(SipStreamParser, FramingErrorsAreFinal) {
  SipMessage::Limits limits;
  // The rows below depend on this value. A Content-Length of 5000 is refused from the headers
  // alone, with no body sent, and a header of 1500 characters without an end is refused instead of
  // being waited for.
  limits.maxMessageSize = 1024;
  struct Case {
    const char* what;
    std::string bytes;
  };
  const Case cases[] = {
      {"Content-Length above the limit", request("Content-Length: 5000\r\n")},
      {"Content-Length not a number", request("Content-Length: x\r\n")},
      {"headers never end", "OPTIONS sip:b@h SIP/2.0\r\nSubject: " + std::string(1500, 'a')},
      {"garbage start line", "\x16\x03\x01 not sip\r\n\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    SipStreamParser parser(limits);
    // add() and next() share one block, so the row holds whichever of the two throws.
    EXPECT_THROW(
        {
          parser.add(c.bytes.data(), c.bytes.size());
          parser.next();
        },
        ParseException);
    // After a framing error the start of the next message can no longer be found, so the parser
    // stays failed and next() throws again though no bytes were added.
    EXPECT_TRUE(parser.failed());
    EXPECT_THROW(parser.next(), ParseException);
  }
  // A well framed message without mandatory headers is refused alone.
  SipStreamParser parser(limits);
  // The first message lacks Via, To and the rest, but its blank line and length of 0 still tell
  // where it ends. The parser can drop just that message: the first next() throws, failed() stays
  // false and the second next() returns the valid request behind it.
  const std::string partial = "OPTIONS sip:b@h SIP/2.0\r\nContent-Length: 0\r\n\r\n" + request("");
  parser.add(partial.data(), partial.size());
  EXPECT_THROW(parser.next(), ParseException);
  EXPECT_FALSE(parser.failed());
  EXPECT_TRUE(parser.next());
}
