// Header values: table lookups and the typed categories, with lazy parsing and round trips.
#include <gtest/gtest.h>

#include <functional>

#include "sip/message/HeaderAccess.h"

using namespace sip;

TEST(HeaderTable, LookupByNameAndCompactForm) {
  struct Case {
    const char* name;
    Headers::Type type;
  } cases[] = {
      {"via", Headers::Via},        {"v", Headers::Via},           {"CONTACT", Headers::Contact},
      {"m", Headers::Contact},      {"call-id", Headers::CallID},  {"i", Headers::CallID},
      {"l", Headers::ContentLength}, {"c", Headers::ContentType},  {"e", Headers::ContentEncoding},
      {"s", Headers::Subject},      {"k", Headers::Supported},     {"o", Headers::Event},
      {"r", Headers::ReferTo},      {"b", Headers::ReferredBy},    {"x", Headers::SessionExpires},
      {"y", Headers::Identity},     {"t", Headers::To},            {"f", Headers::From},
      {"cseq", Headers::CSeq},      {"X-Device-Id", Headers::UNKNOWN}, {"u", Headers::UNKNOWN},
      {"", Headers::UNKNOWN},       {"user-to-user", Headers::UserToUser},
      {"Call-ID", Headers::CallID}, {"CALL-ID", Headers::CallID},  {"Call-Id", Headers::CallID},
      {"Via", Headers::Via},        {"Vib", Headers::UNKNOWN},     {"Content-Length", Headers::ContentLength},
      {"Content-Lengths", Headers::UNKNOWN},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Headers::getType(c.name), c.type) << c.name;
  }
  EXPECT_EQ(Headers::Via, 0);
  EXPECT_EQ(Headers::MaxForwards, 1);
  EXPECT_EQ(Headers::Route, 2);
  EXPECT_EQ(Headers::UserToUser, Headers::MAX_HEADERS - 1);
  EXPECT_EQ(Headers::getHeaderName(Headers::CallID), "Call-ID");
  EXPECT_EQ(Headers::getHeaderName(Headers::WWWAuthenticate), "WWW-Authenticate");
  EXPECT_EQ(Headers::getHeaderName(Headers::UNKNOWN), "");
  EXPECT_FALSE(Headers::isMulti(Headers::Subject));
  EXPECT_FALSE(Headers::isMulti(Headers::ContentLength));
  EXPECT_TRUE(Headers::isMulti(Headers::UserToUser));
  EXPECT_TRUE(Headers::isMulti(Headers::RemotePartyId));
  EXPECT_FALSE(Headers::isCommaTokenizing(Headers::WWWAuthenticate));
}

TEST(HeaderValues, TypedParsing) {
  NameAddr from("\"Bob \\\"B\\\" Smith\" <sip:bob@biloxi.com;transport=tcp>;tag=a48s");
  EXPECT_EQ(from.displayName(), "Bob \"B\" Smith");
  EXPECT_EQ(from.uri().user(), "bob");
  EXPECT_EQ(from.uri().param(p_transport), "tcp");
  EXPECT_EQ(from.param(p_tag), "a48s");

  NameAddr addrSpec("sip:alice@atlanta.com;tag=88sja8x");
  EXPECT_EQ(addrSpec.param(p_tag), "88sja8x");
  EXPECT_FALSE(addrSpec.uri().exists(p_tag));

  NameAddr token("Alice Liddell   <sip:alice@atlanta.com>");
  EXPECT_EQ(token.displayName(), "Alice Liddell");

  NameAddr star("*");
  EXPECT_TRUE(star.isAllContacts());

  Via via("SIP / 2.0 / UDP pc33.atlanta.com:5066 ;branch=z9hG4bK776asdhds;rport;received=192.0.2.1");
  EXPECT_EQ(via.transport(), "UDP");
  EXPECT_EQ(via.sentHost(), "pc33.atlanta.com");
  EXPECT_EQ(via.sentPort(), 5066);
  EXPECT_EQ(via.param(p_branch), "z9hG4bK776asdhds");
  EXPECT_TRUE(via.exists(p_rport));
  EXPECT_EQ(via.param(p_rport), "");
  EXPECT_EQ(via.param(p_received), "192.0.2.1");
  Via v6("SIP/2.0/TCP [2001:db8::9]:5060;branch=z9hG4bKx");
  EXPECT_EQ(v6.sentHost(), "2001:db8::9");

  CSeqCategory cseq("4711   INVITE");
  EXPECT_EQ(cseq.sequence(), 4711u);
  EXPECT_EQ(cseq.method(), INVITE);
  CSeqCategory ext("1 FOO");
  EXPECT_EQ(ext.method(), UNKNOWN);
  EXPECT_EQ(ext.methodName(), "FOO");

  Mime ct("application/SDP ; charset=utf-8");
  EXPECT_EQ(ct, Mime("application", "sdp"));
  EXPECT_EQ(ct.param(p_charset), "utf-8");

  Token ev("presence;id=7");
  EXPECT_EQ(ev.value(), "presence");
  EXPECT_EQ(ev.param(p_id), "7");
  Token state("terminated;reason=timeout;retry-after=30");
  EXPECT_EQ(state.param(p_reason), "timeout");
  Token reason("Q.850;cause=16;text=\"Normal, call clearing\"");
  EXPECT_EQ(reason.param(p_text), "Normal, call clearing");

  ExpiresCategory se("1800;refresher=uac");
  EXPECT_EQ(se.value(), 1800u);
  EXPECT_EQ(se.param(p_refresher), "uac");
  ExpiresCategory retry("120 (I'm in a meeting);duration=60");
  EXPECT_EQ(retry.comment(), "I'm in a meeting");
  EXPECT_EQ(retry.param(p_duration), "60");
  ExpiresCategory huge("99999999999999999999");
  EXPECT_EQ(huge.value(), 0xffffffffu);

  CallId replaces("98732@sip.example.com;from-tag=r33th4x0r;to-tag=ff87ff;early-only");
  EXPECT_EQ(replaces.value(), "98732@sip.example.com");
  EXPECT_EQ(replaces.param(p_to_tag), "ff87ff");
  EXPECT_TRUE(replaces.exists(p_early_only));

  RAckCategory rack("776656 1 INVITE");
  EXPECT_EQ(rack.rSequence(), 776656u);
  EXPECT_EQ(rack.cSequence(), 1u);
  EXPECT_EQ(rack.method(), INVITE);

  WarningCategory w("307 isi.edu \"Session parameter 'foo' not understood\"");
  EXPECT_EQ(w.code(), 307);
  EXPECT_EQ(w.hostname(), "isi.edu");
  EXPECT_EQ(w.text(), "Session parameter 'foo' not understood");

  Auth auth("Digest username=\"bob\", realm=\"biloxi.com\", nonce=\"dcd98b\", uri=\"sip:bob@biloxi.com\", "
            "qop=auth, nc=00000001, response=\"6629fae4\", algorithm=MD5");
  EXPECT_EQ(auth.scheme(), "Digest");
  EXPECT_EQ(auth.param("realm"), "biloxi.com");
  EXPECT_EQ(auth.param("nc"), "00000001");
  EXPECT_EQ(auth.param("algorithm"), "MD5");
  Auth info("nextnonce=\"47364c23432d2e131a5fb210812c\", qop=auth");
  EXPECT_EQ(info.scheme(), "");
  EXPECT_EQ(info.param("qop"), "auth");

  GenericUri ci("<http://www.example.com/alice/photo.jpg> ;purpose=icon");
  EXPECT_EQ(ci.uri(), "http://www.example.com/alice/photo.jpg");
  EXPECT_EQ(ci.param(p_purpose), "icon");
}

TEST(HeaderValues, MalformedValuesFailOnAccess) {
  struct Case {
    const char* what;
    std::function<void()> access;
  };
  const Case cases[] = {
      {"name-addr without closing bracket", [] { NameAddr("<sip:bob@host").uri(); }},
      {"name-addr with unknown text after uri", [] { NameAddr("<sip:bob@host> junk").uri(); }},
      {"quoted display name never closed", [] { NameAddr("\"Bob <sip:bob@host>").uri(); }},
      {"via without transport", [] { Via("SIP/2.0 host").sentHost(); }},
      {"via with port out of range", [] { Via("SIP/2.0/UDP host:70000").sentPort(); }},
      {"cseq without method", [] { CSeqCategory("12").sequence(); }},
      {"cseq number too large", [] { CSeqCategory("2147483648 INVITE").sequence(); }},
      {"cseq number negative", [] { CSeqCategory("-1 INVITE").sequence(); }},
      {"content length with letters", [] { UInt32Category("12a").value(); }},
      {"content length overflowing", [] { UInt32Category("4294967296").value(); }},
      {"mime without subtype", [] { Mime("text").type(); }},
      {"call-id empty", [] { CallId("").value(); }},
      {"call-id with quote", [] { CallId("ab\"c").value(); }},
      {"call-id with angle bracket", [] { CallId("ab<c@host").value(); }},
      {"call-id with comma", [] { CallId("ab,c@host").value(); }},
      {"call-id with control octet", [] { CallId(Data("ab\x01" "c", 4)).value(); }},
      {"call-id with octet above ascii", [] { CallId(Data("ab\xc3\xa9", 4)).value(); }},
      {"token empty", [] { Token(";x=1").value(); }},
      {"warning with 2-digit code", [] { WarningCategory("30 host \"t\"").code(); }},
      {"auth with bare parameter", [] { Auth("Digest realm").scheme(); }},
      {"NUL inside a token value", [] { Token(Data("ab\0cd", 5)).value(); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_THROW(c.access(), ParseException);
  }
  NameAddr bad("<sip:bob@host");
  EXPECT_FALSE(bad.isWellFormed());
  EXPECT_FALSE(bad.isWellFormed());  // fails again, not parsed half-way
  EXPECT_EQ(bad.valueText(), "<sip:bob@host");
}

TEST(MethodTable, NamesAreCaseSensitiveAndExact) {
  for (int m = ACK; m < MAX_METHODS; ++m) {
    const auto type = static_cast<MethodTypes>(m);
    EXPECT_EQ(getMethodType(getMethodName(type)), type) << getMethodName(type);
  }
  const struct {
    const char* name;
    MethodTypes type;
  } cases[] = {{"invite", UNKNOWN}, {"INVITEX", UNKNOWN}, {"INVIT", UNKNOWN}, {"AC", UNKNOWN},
               {"", UNKNOWN},       {"BYE", BYE},           {"ACK", ACK},       {"SUBSCRIBES", UNKNOWN}};
  for (const auto& c : cases) EXPECT_EQ(getMethodType(Data(c.name)), c.type) << c.name;
}

TEST(HeaderValues, CallIdEndsAtParametersOrBlanks) {
  EXPECT_EQ(CallId("a1b2@host.example").value(), "a1b2@host.example");
  EXPECT_EQ(CallId("a1b2@host;x=1").value(), "a1b2@host");
  EXPECT_EQ(CallId("  a1b2@host  ").value(), "a1b2@host");
}

TEST(HeaderValues, UnchangedValuesKeepTheirTextChangedOnesAreRewritten) {
  NameAddr to("Bob   <sip:bob@biloxi.com>");
  const NameAddr& cto = to;
  EXPECT_EQ(cto.uri().host(), "biloxi.com");  // constant reads keep the text
  EXPECT_EQ(cto.displayName(), "Bob");
  EXPECT_EQ(to.valueText(), "Bob   <sip:bob@biloxi.com>");
  to.setParam(p_tag, "314159");
  EXPECT_EQ(to.valueText(), "\"Bob\" <sip:bob@biloxi.com>;tag=314159");

  NameAddr hostile;
  hostile.displayName() = "Eve\"\r\nVia: evil";
  hostile.uri() = Uri("sip:eve@example.com");
  EXPECT_EQ(hostile.valueText(), "\"Eve\\\"  Via: evil\" <sip:eve@example.com>");
  EXPECT_EQ(NameAddr(hostile.valueText()).displayName(), "Eve\"  Via: evil");
}
