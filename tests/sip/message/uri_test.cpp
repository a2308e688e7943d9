// Uri: parsing of SIP, SIPS, tel and other schemes, RFC 3261 §19.1.4 equality, tel to SIP.
#include <gtest/gtest.h>

#include <map>

#include "sip/message/Uri.h"

using namespace sip;

// Checks Uri by building it from text and comparing what its accessors, toString(), == and map
// ordering give back. Parsing happens in the constructor, so malformed input shows up as a
// ParseException there and not in a later accessor call. The larger groups are tables walked by a
// loop, where SCOPED_TRACE names the failing row and the EXPECT macros let the remaining rows run.
// Each test builds its own values, so they can run in any order.
TEST(Uri, ParsesParts) {
  Uri u("sips:alice:secret@[2001:DB8::1]:5061;transport=tcp;lr?Subject=hi%20there&Priority=urgent");
  EXPECT_EQ(u.scheme(), "sips");
  EXPECT_EQ(u.user(), "alice");
  EXPECT_TRUE(u.hasPassword());
  EXPECT_EQ(u.password(), "secret");
  // host() drops the brackets, while toString() below puts them back; otherwise the port could not
  // be told from the address.
  EXPECT_EQ(u.host(), "2001:DB8::1");
  EXPECT_EQ(u.port(), 5061);
  EXPECT_EQ(u.param(p_transport), "tcp");
  EXPECT_TRUE(u.exists(p_lr));
  EXPECT_EQ(u.embedded(), "Subject=hi%20there&Priority=urgent");
  EXPECT_EQ(u.toString(), "sips:alice:secret@[2001:DB8::1]:5061;transport=tcp;lr?Subject=hi%20there&Priority=urgent");

  // A semicolon before the '@' belongs to the user part and does not start a URI parameter.
  Uri semi("sip:alice;day=tue@atlanta.com");
  EXPECT_EQ(semi.user(), "alice;day=tue");
  EXPECT_EQ(semi.host(), "atlanta.com");

  Uri tel("tel:+1-201-555-0123;phone-context=example.com");
  EXPECT_TRUE(tel.isTel());
  EXPECT_EQ(tel.user(), "+1-201-555-0123");
  EXPECT_EQ(tel.param(p_phone_context), "example.com");
  EXPECT_EQ(tel.toString(), "tel:+1-201-555-0123;phone-context=example.com");

  // For this scheme, everything after the first colon stays one opaque string, later colons
  // included.
  Uri urn("urn:service:sos");
  EXPECT_EQ(urn.scheme(), "urn");
  EXPECT_EQ(urn.opaque(), "service:sos");
  EXPECT_EQ(urn.toString(), "urn:service:sos");
  // Only the scheme is lowercased on output; user and host keep their spelling.
  EXPECT_EQ(Uri("SIP:Bob@Example.COM").toString(), "sip:Bob@Example.COM");
  // getAor() leaves out scheme and parameters but keeps an explicit port, and writes no '@' when
  // there is no user.
  EXPECT_EQ(Uri("sip:host").getAor(), "host");
  EXPECT_EQ(Uri("sip:bob@host:5070;x=1").getAor(), "bob@host:5070");
}

TEST(Uri, RejectsMalformed) {
  // The oversized ports guard against narrowing before the range check: cut to 16 bits, 65536
  // would become 0 and 99999999999 would become 59391, which looks like a valid port.
  const char* bad[] = {
      "",                          // nothing
      "sip",                       // no colon
      ":alice@host",               // no scheme
      "sip:",                      // no host
      "sip:@host",                 // empty user
      "sip:alice@",                // empty host
      "sip:alice@host:0",          // port out of range
      "sip:alice@host:65536",      // port out of range
      "sip:alice@host:99999999999",
      "sip:alice@host:abc",        // no digits
      "sip:alice@[::1",            // open IPv6 reference
      "sip:alice@[nonsense]",      // not an IPv6 address
      "sip:alice@ho st",           // blank in host
      "sip:alice@host;=x",         // empty parameter name
      "sip:alice@host>",           // delimiter inside
      "sip:al\"ice@host",          // quote inside
      "tel:",                      // empty number
      "http:",                     // empty opaque part
      "sip:alice@host\r\nX: y",    // line break
      "sip:a@b@c",                 // second '@' in the host
      "sip:a@b?x=\"y\"",            // quote in the headers
  };
  for (const char* text : bad) {
    SCOPED_TRACE(text);
    EXPECT_THROW(Uri{Data(text)}, ParseException);
  }
}

// The userinfo ends at the first '@' before any '?'; an '@' in the headers is theirs.
TEST(Uri, UserinfoEndsAtTheFirstAtBeforeTheHeaders) {
  struct Case {
    const char* text;
    const char* user;
    const char* host;
    const char* embedded;
  };
  // In the third row the first '?' ends the host, so the '@' and the second '?' both stay in the
  // headers. The fourth shows that user() excludes the password and host() the parameters.
  const Case cases[] = {
      {"sip:a@b?x=c@d", "a", "b", "x=c@d"},
      {"sip:b?x=c@d", "", "b", "x=c@d"},
      {"sip:b?x@y?z", "", "b", "x@y?z"},
      {"sip:a:p@b;lr?h=1", "a", "b", "h=1"},
      {"sip:b", "", "b", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const Uri u{Data(c.text)};
    EXPECT_EQ(u.user(), c.user);
    EXPECT_EQ(u.host(), c.host);
    EXPECT_EQ(u.embedded(), c.embedded);
  }
}

TEST(Uri, EqualityAfterRfc3261) {
  struct Case {
    const char* a;
    const char* b;
    bool equal;
  };
  // A parameter found on one side only is ignored for newparam and security, but makes the URIs
  // differ for transport, maddr and user. Equality is therefore not transitive: carol without
  // parameters equals both security=on and security=off, yet those two differ. In the ALICE row
  // only the case of the user matters, since hosts and parameter values compare without case. A
  // missing port is not the same as 5060.
  const Case cases[] = {
      {"sip:%61lice@atlanta.com;transport=TCP", "sip:alice@AtLanTa.CoM;Transport=tcp", true},
      {"sip:carol@chicago.com", "sip:carol@chicago.com;newparam=5", true},
      {"sip:carol@chicago.com", "sip:carol@chicago.com;security=on", true},
      {"sip:carol@chicago.com;newparam=5", "sip:carol@chicago.com;security=on", true},
      {"sip:biloxi.com;transport=tcp;method=REGISTER?to=sip:bob%40biloxi.com",
       "sip:biloxi.com;method=REGISTER;transport=tcp?to=sip:bob%40biloxi.com", true},
      {"sip:alice@atlanta.com?subject=project%20x&priority=urgent",
       "sip:alice@atlanta.com?priority=urgent&subject=project%20x", true},
      {"SIP:ALICE@AtLanTa.CoM;Transport=udp", "sip:alice@AtLanTa.CoM;Transport=UDP", false},
      {"sip:bob@biloxi.com", "sip:bob@biloxi.com:5060", false},
      {"sip:bob@biloxi.com", "sip:bob@biloxi.com;transport=udp", false},
      {"sip:bob@biloxi.com", "sip:bob@biloxi.com:6000;transport=tcp", false},
      {"sip:carol@chicago.com", "sip:carol@chicago.com?Subject=next%20meeting", false},
      {"sip:bob@phone21.boxesbybob.com", "sip:bob@192.0.2.4", false},
      {"sip:carol@chicago.com;security=on", "sip:carol@chicago.com;security=off", false},
      {"sip:alice@atlanta.com", "sips:alice@atlanta.com", false},
      {"sip:alice@atlanta.com;maddr=239.255.255.1", "sip:alice@atlanta.com", false},
      {"sip:alice@atlanta.com;user=phone", "sip:alice@atlanta.com", false},
      {"sip:alice@[2001:db8::1]", "sip:alice@[2001:DB8:0::1]", true},
      {"sip:alice:pw@host", "sip:alice@host", false},
      {"tel:+1555", "tel:+1555", true},
      {"urn:a:b", "urn:a:b", true},
      {"urn:a:b", "urn:a:c", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.a) + " vs " + c.b);
    const Uri a{Data(c.a)};
    const Uri b{Data(c.b)};
    // Both directions are compared because a one-sided parameter must give the same answer
    // whichever operand carries it.
    EXPECT_EQ(a == b, c.equal);
    EXPECT_EQ(b == a, c.equal);
  }
}

TEST(Uri, TelToSipAndOrdering) {
  const Uri tel("tel:+358-555-1234567;postd=pp22");
  // The number together with its own parameters becomes the user part, the second argument becomes
  // the host, and user=phone is added.
  const Uri sip = Uri::fromTel(tel, "foo.com");
  EXPECT_EQ(sip.toString(), "sip:+358-555-1234567;postd=pp22@foo.com;user=phone");
  // Parsing the result again must keep ;postd=pp22 inside the user, as it stands before the '@'.
  EXPECT_EQ(Uri(sip.toString()), sip);

  std::map<Uri, int> m;
  // Inserted ahead of the smaller key, so begin() below proves sorting and not insertion order.
  m[Uri("sip:b@host")] = 1;
  m[Uri("sip:a@host")] = 2;
  // The map matches keys by ordering, not by ==, so the ordering must ignore host case too. This
  // assignment then overwrites 2 with 3 and adds no third entry.
  m[Uri("sip:a@HOST")] = 3;  // same key as the previous one
  EXPECT_EQ(m.size(), 2u);
  EXPECT_EQ(m.begin()->second, 3);
}
