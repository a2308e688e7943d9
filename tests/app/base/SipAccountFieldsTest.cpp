// A SIP account's server, outbound proxy and address written every way a provider's page
// writes them: what the engine is handed for each (host and port, user, transport), and the
// forms refused with an error that names the field.
#include <gtest/gtest.h>

#include <string>

#include "app/base/SipAccountFields.h"

namespace {

using T = SipNamedTransport;

// Narrows each UTF-16 unit to one char, which is right only for ASCII. The table texts are ASCII,
// and the result serves only traces and failure messages.
std::string U8(const std::u16string& text) { return std::string(text.begin(), text.end()); }

// A server or outbound proxy as written: its host and port and the transport it names, or
// (hostPort null) the reason it is refused.
struct HostRow {
  // Given to the reader exactly as listed, with its spaces, letter case and parameters.
  const char16_t* text;
  // Holds the host and port alone, without scheme, parameters or outer spaces. The case of the
  // host is kept: "SIP:Example.org" gives "Example.org".
  const char16_t* hostPort;
  // Compared only for accepted rows; kNone there means that the text names no transport, which is
  // not the same as UDP.
  T transport;
  // A fragment looked for anywhere in the error, so a row can pin one telling word such as
  // "headers".
  const char16_t* reason;
};

// The sips: scheme alone means TLS, and a transport parameter names its transport in any letter
// case. Together they are settled by what TLS can run over: "sips:example.org;transport=tcp" is
// TLS, while transport=udp is refused. The lr parameter is accepted and dropped, but maddr is
// refused rather than silently ignored. A name-addr is read by what stands between its angle
// brackets, and a "<" inside a quoted display name does not count.
const HostRow kHostRows[] = {
    {u"example.org", u"example.org", T::kNone, nullptr},
    {u"127.0.0.1:5060", u"127.0.0.1:5060", T::kNone, nullptr},
    {u"  sip:127.0.0.1:5060\t", u"127.0.0.1:5060", T::kNone, nullptr},
    {u"SIP:Example.org", u"Example.org", T::kNone, nullptr},
    {u"sips:127.0.0.1:5061", u"127.0.0.1:5061", T::kTls, nullptr},
    {u"SIPS:example.org", u"example.org", T::kTls, nullptr},
    {u"sip:127.0.0.1:5061;transport=TLS", u"127.0.0.1:5061", T::kTls, nullptr},
    {u"127.0.0.1:5061;transport=tls", u"127.0.0.1:5061", T::kTls, nullptr},
    {u"127.0.0.1:5061;transport=Tls", u"127.0.0.1:5061", T::kTls, nullptr},
    {u"127.0.0.1:5060;transport=tcp", u"127.0.0.1:5060", T::kTcp, nullptr},
    {u"sip:127.0.0.1:5060;TRANSPORT=TCP", u"127.0.0.1:5060", T::kTcp, nullptr},
    {u"127.0.0.1:5060;Transport=UDP", u"127.0.0.1:5060", T::kUdp, nullptr},
    {u"sips:example.org;transport=tcp", u"example.org", T::kTls, nullptr},
    {u"sip:proxy.example.org;lr", u"proxy.example.org", T::kNone, nullptr},
    {u"sip:proxy.example.org:5070;lr;transport=tcp", u"proxy.example.org:5070", T::kTcp, nullptr},
    {u"[2001:db8::1]:5060", u"[2001:db8::1]:5060", T::kNone, nullptr},
    {u"sips:[::1]", u"[::1]", T::kTls, nullptr},
    {u"host:65535", u"host:65535", T::kNone, nullptr},
    {u"", nullptr, T::kNone, u"it is empty"},
    {u"   ", nullptr, T::kNone, u"it is empty"},
    {u"sip:sip:127.0.0.1:5060", nullptr, T::kNone, u"a scheme is written twice"},
    {u"sips:sip:example.org", nullptr, T::kNone, u"a scheme is written twice"},
    {u"http://example.org", nullptr, T::kNone, u"its scheme \"http:\" is not sip: or sips:"},
    {u"tel:+4930123", nullptr, T::kNone, u"its scheme \"tel:\" is not sip: or sips:"},
    {u"sip:alice@example.org", nullptr, T::kNone, u"it names a user"},
    {u"sip:", nullptr, T::kNone, u"it names no host"},
    {u"host:0", nullptr, T::kNone, u"its port is not 1 to 65535"},
    {u"host:65536", nullptr, T::kNone, u"its port is not 1 to 65535"},
    {u"host:", nullptr, T::kNone, u"its port is not 1 to 65535"},
    {u"host:50x0", nullptr, T::kNone, u"its port is not a number"},
    {u"exa mple.org", nullptr, T::kNone, u"a host name cannot hold \" \""},
    {u"2001:db8::1", nullptr, T::kNone, u"an IPv6 address is written in brackets"},
    {u"[::1", nullptr, T::kNone, u"no closing \"]\""},
    {u"host;transport=sctp", nullptr, T::kNone, u"the transport \"sctp\" is not UDP, TCP or TLS"},
    {u"host;transport=", nullptr, T::kNone, u"is not UDP, TCP or TLS"},
    {u"host;maddr=10.0.0.1", nullptr, T::kNone, u"the parameter \"maddr=10.0.0.1\" is not taken"},
    {u"host;transport=tcp;transport=udp", nullptr, T::kNone, u"it names its transport twice"},
    {u"sips:host;transport=udp", nullptr, T::kNone, u"sips: is TLS, which transport=udp cannot carry"},
    {u"sip:host?Subject=x", nullptr, T::kNone, u"headers"},
    // A name-addr, as a provider's page or a Route header's copy writes a proxy.
    {u"<sip:127.0.0.1:5060;lr>", u"127.0.0.1:5060", T::kNone, nullptr},
    {u" Proxy <SIPS:proxy.example.org> ", u"proxy.example.org", T::kTls, nullptr},
    {u"\"Our <main> server\" <sip:example.org;transport=tcp>", u"example.org", T::kTcp, nullptr},
    {u"<sip:example.org", nullptr, T::kNone, u"its \"<\" is not closed by a \">\""},
    {u"sip:example.org>", nullptr, T::kNone, u"its \">\" closes no \"<\""},
    {u"<sip:example.org>;lr", nullptr, T::kNone, u"not what follows it"},
    {u"sip:a@b <sip:example.org>", nullptr, T::kNone, u"what stands before its \"<\" is not a display name"},
    {u"<sip:alice@example.org>", nullptr, T::kNone, u"it names a user"},
    {u"<sip:sip:example.org>", nullptr, T::kNone, u"a scheme is written twice"},
    {u"<>", nullptr, T::kNone, u"it is empty"},
};

TEST(SipAccountFieldsTest, ReadsAServerOrProxyEveryWayItIsWritten) {
  // Every row runs for both fields, because the reading does not depend on the field; its name
  // only goes into the error.
  for (const std::u16string field : {u"server", u"outbound proxy"}) {
    for (const HostRow& row : kHostRows) {
      SCOPED_TRACE(U8(field) + ": " + U8(row.text));
      SipHostField out;
      std::u16string why;
      const bool taken = ReadSipHostField(row.text, field, out, why);
      // A null hostPort marks a row that has to be refused; an accepted row goes on to the next
      // one before the error checks.
      if (row.hostPort != nullptr) {
        ASSERT_TRUE(taken) << U8(why);
        EXPECT_EQ(out.hostPort, row.hostPort);
        EXPECT_EQ(out.transport, row.transport);
        continue;
      }
      ASSERT_FALSE(taken) << U8(out.hostPort);
      // The error names the field and the text as given, then why.
      EXPECT_EQ(why.rfind(u"The " + field + u" \"" + row.text + u"\" cannot be taken: ", 0), 0u) << U8(why);
      // Only a part of the reason is compared, so the wording around it may change without
      // touching the table.
      EXPECT_NE(why.find(row.reason), std::u16string::npos) << U8(why);
    }
  }
}

TEST(SipAccountFieldsTest, ARefusedTextIsShownWithoutControlsAndCut) {
  SipHostField out;
  std::u16string why;
  // The text is repeated in the error, so its newline is replaced by "?" and the message stays on
  // one line.
  ASSERT_FALSE(ReadSipHostField(u"sip:sip:a\nb", u"server", out, why));
  EXPECT_EQ(why, u"The server \"sip:sip:a?b\" cannot be taken: a scheme is written twice");
  // The text is 8 + 500 = 508 characters, so an error below 250 proves that the quoted text was
  // cut.
  ASSERT_FALSE(ReadSipHostField(u"sip:sip:" + std::u16string(500, u'a'), u"server", out, why));
  EXPECT_LT(why.size(), 250u);
}

// An address as written: its user, its host (empty for none) with the transport it names, the
// host part as a server field would hold it; or the reason it is refused.
struct AddressRow {
  const char16_t* text;
  // Null means refused, while an empty string is a real result: an empty address is accepted with
  // an empty user and no host.
  const char16_t* user;
  // Empty when the address has no host part, as for a bare "alice".
  const char16_t* hostPort;
  T transport;
  const char16_t* domainText;
  const char16_t* reason;
};

const AddressRow kAddressRows[] = {
    {u"alice", u"alice", u"", T::kNone, u"", nullptr},
    {u"", u"", u"", T::kNone, u"", nullptr},
    {u"alice@example.org", u"alice", u"example.org", T::kNone, u"example.org", nullptr},
    {u"alice@127.0.0.1:5060;transport=tcp", u"alice", u"127.0.0.1:5060", T::kTcp, u"127.0.0.1:5060;transport=tcp",
     nullptr},
    {u"sip:alice@example.org", u"alice", u"example.org", T::kNone, u"sip:example.org", nullptr},
    {u" SIP:alice@127.0.0.1:5060 ", u"alice", u"127.0.0.1:5060", T::kNone, u"sip:127.0.0.1:5060", nullptr},
    {u"sips:alice@example.org:5061", u"alice", u"example.org:5061", T::kTls, u"sips:example.org:5061", nullptr},
    {u"sip:alice@example.org;transport=TLS", u"alice", u"example.org", T::kTls, u"sip:example.org;transport=TLS",
     nullptr},
    {u"sip:alice%40corp@example.org", u"alice@corp", u"example.org", T::kNone, u"sip:example.org", nullptr},
    {u"sip:sip:alice@example.org", nullptr, nullptr, T::kNone, nullptr, u"a scheme is written twice"},
    {u"sips:sip:alice@example.org", nullptr, nullptr, T::kNone, nullptr, u"a scheme is written twice"},
    {u"sip:alice", nullptr, nullptr, T::kNone, nullptr, u"a SIP address names its user"},
    {u"sip:@example.org", nullptr, nullptr, T::kNone, nullptr, u"it names no user"},
    {u"sip:alice:secret@example.org", nullptr, nullptr, T::kNone, nullptr, u"a password"},
    {u"sip:alice@one@two", nullptr, nullptr, T::kNone, nullptr, u"a second \"@\""},
    {u"sip:alice%4@example.org", nullptr, nullptr, T::kNone, nullptr, u"two hex digits"},
    {u"alice@one@two", nullptr, nullptr, T::kNone, nullptr, u"a host name cannot hold \"@\""},
    {u"sip:alice@example.org:70000", nullptr, nullptr, T::kNone, nullptr, u"its port is not 1 to 65535"},
    {u"mailto:alice@example.org", nullptr, nullptr, T::kNone, nullptr, u"is not sip: or sips:"},
    // A name-addr, as a provider's page or a From header writes the address.
    {u"<sip:alice@example.org>", u"alice", u"example.org", T::kNone, u"sip:example.org", nullptr},
    {u"Alice <sip:alice@example.org>", u"alice", u"example.org", T::kNone, u"sip:example.org", nullptr},
    {u"\"Alice Smith\" <sips:alice@example.org:5061>", u"alice", u"example.org:5061", T::kTls, u"sips:example.org:5061",
     nullptr},
    {u"Alice <sip:alice@example.org", nullptr, nullptr, T::kNone, nullptr, u"its \"<\" is not closed by a \">\""},
    {u"sip:alice@example.org>", nullptr, nullptr, T::kNone, nullptr, u"its \">\" closes no \"<\""},
    {u"<sip:alice@example.org>;tag=1", nullptr, nullptr, T::kNone, nullptr, u"not what follows it"},
    {u"<sip:alice:pw@example.org>", nullptr, nullptr, T::kNone, nullptr, u"a password"},
};

TEST(SipAccountFieldsTest, ReadsAnAddressEveryWayItIsWritten) {
  for (const AddressRow& row : kAddressRows) {
    SCOPED_TRACE(U8(row.text));
    SipAddressField out;
    std::u16string why;
    const bool taken = ReadSipAddressField(row.text, u"address", out, why);
    // The row is chosen by a null user, not an empty one, so the row with empty text goes through
    // the accepted branch.
    if (row.user != nullptr) {
      ASSERT_TRUE(taken) << U8(why);
      EXPECT_EQ(out.user, row.user);
      EXPECT_EQ(out.domain.hostPort, row.hostPort);
      EXPECT_EQ(out.domain.transport, row.transport);
      // The user and its "@" are cut out, and what was before and after them is joined again, less
      // the outer spaces.
      EXPECT_EQ(out.domainText, row.domainText);
      continue;
    }
    ASSERT_FALSE(taken) << U8(out.user);
    // Searching backwards from position 0 can match only at the start, so this tests a prefix: the
    // field and the full text come before the reason.
    EXPECT_EQ(why.rfind(u"The address \"" + std::u16string(row.text) + u"\" cannot be taken: ", 0), 0u) << U8(why);
    EXPECT_NE(why.find(row.reason), std::u16string::npos) << U8(why);
  }
}

// The account's user name: written as ever it was it is kept whole; as a SIP address it is
// read as one.
TEST(SipAccountFieldsTest, AUserNameIsKeptWholeUnlessWrittenAsASipAddress) {
  const struct {
    const char16_t* text;
    // Null marks a text that has to be refused.
    const char16_t* user;
    // Stays empty for "alice@corp": the part after the "@" belongs to the user name and is not
    // taken for a server.
    const char16_t* hostPort;
  } rows[] = {{u"alice", u"alice", u""},
              {u"alice@corp", u"alice@corp", u""},
              {u"1001", u"1001", u""},
              {u"sip:alice@example.org", u"alice", u"example.org"},
              {u"sips:alice@example.org", u"alice", u"example.org"},
              {u"sip:sip:alice@example.org", nullptr, nullptr},
              {u"sip:alice", nullptr, nullptr},
              {u"Alice <sip:alice@example.org>", u"alice", u"example.org"},
              {u"<sip:alice@example.org", nullptr, nullptr}};
  for (const auto& row : rows) {
    SCOPED_TRACE(U8(row.text));
    SipAddressField out;
    std::u16string why;
    // Only a scheme or angle brackets make this reader treat the text as an address.
    // ReadSipAddressField would split the bare "alice@corp" at its "@"; here it stays one name.
    const bool taken = ReadSipUserField(row.text, u"user name", out, why);
    // A mismatch stops the test here, because the lines below compare with row.user, which is null
    // for a refused row.
    ASSERT_EQ(taken, row.user != nullptr) << U8(why);
    if (!taken) {
      // The table of addresses already checks the reasons, so the field name at the start of the
      // error is enough here.
      EXPECT_EQ(why.rfind(u"The user name \"", 0), 0u) << U8(why);
      continue;
    }
    EXPECT_EQ(out.user, row.user);
    EXPECT_EQ(out.domain.hostPort, row.hostPort);
  }
}

// The three fields of an account together, with the transport setting: what the engine is
// handed, or the field refused.
struct AccountRow {
  const char16_t* user;
  const char16_t* server;
  const char16_t* proxy;
  // The transport configured for the account, used when none of the three texts names one.
  T setting;
  const char16_t* realm;  // null: refused
  // Empty when the account has no outbound proxy, null only in refused rows.
  const char16_t* proxyHostPort;
  // The one transport the whole account ends up with, whichever field named it.
  T transport;
  const char16_t* refused;  // the start of the error: the field it names, its text
};

const AccountRow kAccountRows[] = {
    {u"alice", u"127.0.0.1:5060", u"", T::kUdp, u"127.0.0.1:5060", u"", T::kUdp, nullptr},
    {u"alice", u"127.0.0.1:5060", u"", T::kTcp, u"127.0.0.1:5060", u"", T::kTcp, nullptr},
    {u"alice", u"sip:127.0.0.1:5060", u"", T::kTls, u"127.0.0.1:5060", u"", T::kTls, nullptr},
    {u"alice", u"sips:127.0.0.1:5061", u"", T::kUdp, u"127.0.0.1:5061", u"", T::kTls, nullptr},
    {u"alice", u"127.0.0.1:5061;transport=TLS", u"", T::kTcp, u"127.0.0.1:5061", u"", T::kTls, nullptr},
    {u"alice", u"127.0.0.1:5060;transport=tcp", u"", T::kUdp, u"127.0.0.1:5060", u"", T::kTcp, nullptr},
    {u"alice", u"127.0.0.1:5060;transport=udp", u"", T::kTcp, u"127.0.0.1:5060", u"", T::kUdp, nullptr},
    {u"alice", u"example.org", u"sips:127.0.0.1:5061", T::kUdp, u"example.org", u"127.0.0.1:5061", T::kTls, nullptr},
    {u"alice", u"example.org", u"sip:127.0.0.1:5060;lr;transport=tcp", T::kUdp, u"example.org", u"127.0.0.1:5060",
     T::kTcp, nullptr},
    {u"alice", u"sips:example.org", u"127.0.0.1:5061", T::kUdp, u"example.org", u"127.0.0.1:5061", T::kTls, nullptr},
    {u"sip:alice@127.0.0.1:5060", u"", u"", T::kUdp, u"127.0.0.1:5060", u"", T::kUdp, nullptr},
    {u"sips:alice@127.0.0.1:5061", u"", u"", T::kUdp, u"127.0.0.1:5061", u"", T::kTls, nullptr},
    {u"sips:alice@example.org", u"127.0.0.1:5061", u"", T::kUdp, u"127.0.0.1:5061", u"", T::kTls, nullptr},
    {u"alice", u"", u"", T::kUdp, u"", u"", T::kUdp, nullptr},
    {u"alice", u"127.0.0.1:5060;transport=tcp", u"", T::kTls, nullptr, nullptr, T::kNone,
     u"The server \"127.0.0.1:5060;transport=tcp\" cannot be taken: it names TCP, but the account's transport is TLS"},
    {u"alice", u"sips:example.org", u"127.0.0.1:5060;transport=udp", T::kUdp, nullptr, nullptr, T::kNone,
     u"The outbound proxy \"127.0.0.1:5060;transport=udp\" cannot be taken: it names UDP where the server names TLS"},
    {u"sip:alice@h;transport=tcp", u"example.org;transport=udp", u"", T::kUdp, nullptr, nullptr, T::kNone,
     u"The server \"example.org;transport=udp\" cannot be taken: it names UDP where the user name names TCP"},
    {u"alice", u"sip:sip:127.0.0.1:5060", u"", T::kUdp, nullptr, nullptr, T::kNone,
     u"The server \"sip:sip:127.0.0.1:5060\" cannot be taken"},
    {u"alice", u"example.org", u"sip:sip:127.0.0.1", T::kUdp, nullptr, nullptr, T::kNone,
     u"The outbound proxy \"sip:sip:127.0.0.1\" cannot be taken"},
    {u"sip:sip:alice@example.org", u"", u"", T::kUdp, nullptr, nullptr, T::kNone,
     u"The user name \"sip:sip:alice@example.org\" cannot be taken"},
    {u"Alice <sip:alice@127.0.0.1:5060>", u"", u"<sip:127.0.0.1:5070;transport=tcp;lr>", T::kUdp, u"127.0.0.1:5060",
     u"127.0.0.1:5070", T::kTcp, nullptr},
};

TEST(SipAccountFieldsTest, SettlesTheAccountsTransportFromItsFieldsAndSetting) {
  for (const AccountRow& row : kAccountRows) {
    SCOPED_TRACE(U8(row.user) + " | " + U8(row.server) + " | " + U8(row.proxy));
    // Each text travels with the name its error will use. The user text is not marked as an
    // address here, so it is read by the rules for a user name.
    const SipAccountTexts texts{row.user, u"user name", row.server, u"server", row.proxy, u"outbound proxy"};
    SipAccountTarget out;
    std::u16string why;
    const bool taken = ReadSipAccount(texts, row.setting, out, why);
    if (row.realm != nullptr) {
      ASSERT_TRUE(taken) << U8(why);
      // Every accepted row writes the same user in some form, so one literal serves the whole
      // table.
      EXPECT_EQ(out.user, u"alice");
      EXPECT_EQ(out.realm, row.realm);
      EXPECT_EQ(out.proxy, row.proxyHostPort);
      EXPECT_EQ(out.transport, row.transport);
      continue;
    }
    ASSERT_FALSE(taken);
    // A row holds as much of the error as it wants to fix; those that stop after "cannot be taken"
    // leave the reason to the tables above.
    EXPECT_EQ(why.rfind(row.refused, 0), 0u) << U8(why);
  }
}

// The transport the fields name, apart from the one the account settles on: the probe tries
// that one alone, and none named leaves it free to find one.
TEST(SipAccountFieldsTest, TellsTheTransportTheFieldsNameApartFromTheSetting) {
  const struct {
    const char16_t* user;
    const char16_t* server;
    const char16_t* proxy;
    // kNone when no text names a transport, even though the account still settles on one.
    T named;
  } rows[] = {{u"alice", u"127.0.0.1:5060", u"", T::kNone},
              {u"alice", u"127.0.0.1:5060;transport=udp", u"", T::kUdp},
              {u"alice", u"example.org", u"<sip:127.0.0.1;lr;transport=TCP>", T::kTcp},
              {u"sips:alice@example.org", u"", u"", T::kTls}};
  for (const auto& row : rows) {
    SCOPED_TRACE(U8(row.server) + " | " + U8(row.proxy));
    // The last value marks the user text as an address, so a bare "name@host" would be split.
    const SipAccountTexts texts{row.user, u"address", row.server, u"server", row.proxy, u"outbound proxy", true};
    SipAccountTarget out;
    std::u16string why;
    // The setting is TCP for every row, so a row that names UDP or TLS shows that the field's
    // transport wins.
    ASSERT_TRUE(ReadSipAccount(texts, T::kTcp, out, why)) << U8(why);
    EXPECT_EQ(out.named, row.named);
    // The first row names nothing and falls back to the setting TCP; the second names UDP, and
    // both results are UDP.
    EXPECT_EQ(out.transport, row.named == T::kNone ? T::kTcp : row.named);
  }
}

// A transport chosen in a form (settingChosen) that a field contradicts is refused naming the
// field and the transport, where a setting left as it was gives way to the field's; one that
// a field names the same, or that no field names, is taken.
TEST(SipAccountFieldsTest, AChosenTransportAFieldContradictsIsRefusedNamingBoth) {
  const struct {
    const char16_t* user;
    const char16_t* server;
    const char16_t* proxy;
    // Passed as the setting, but with settingChosen set below it is binding instead of a fallback.
    T chosen;
    const char16_t* refused;  // null: taken, over the transport chosen
  } rows[] = {
      {u"alice", u"127.0.0.1:5061;transport=tls", u"", T::kTcp,
       u"The server \"127.0.0.1:5061;transport=tls\" cannot be taken: it names TLS where the transport chosen is TCP: "
       u"an account runs on one transport"},
      {u"alice", u"sips:example.org", u"", T::kUdp,
       u"The server \"sips:example.org\" cannot be taken: it names TLS where the transport chosen is UDP"},
      {u"alice", u"example.org;transport=tcp", u"", T::kTls,
       u"The server \"example.org;transport=tcp\" cannot be taken: it names TCP where the transport chosen is TLS"},
      {u"alice", u"example.org", u"sip:127.0.0.1;lr;transport=udp", T::kTcp,
       u"The outbound proxy \"sip:127.0.0.1;lr;transport=udp\" cannot be taken: it names UDP where the transport "
       u"chosen is TCP"},
      {u"sip:alice@example.org;transport=tcp", u"", u"", T::kUdp,
       u"The user name \"sip:alice@example.org;transport=tcp\" cannot be taken: it names TCP where the transport "
       u"chosen is UDP"},
      {u"alice", u"example.org;transport=TCP", u"", T::kTcp, nullptr},
      {u"alice", u"example.org", u"", T::kTls, nullptr},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(U8(row.user) + " | " + U8(row.server) + " | " + U8(row.proxy));
    SipAccountTexts texts{row.user, u"user name", row.server, u"server", row.proxy, u"outbound proxy"};
    // This flag alone changes the outcome: "sips:" on the server with the setting UDP is accepted
    // as TLS in the account table, and refused here.
    texts.settingChosen = true;
    SipAccountTarget out;
    std::u16string why;
    const bool taken = ReadSipAccount(texts, row.chosen, out, why);
    if (row.refused == nullptr) {
      ASSERT_TRUE(taken) << U8(why);
      // An accepted row has a field that names the same transport or none at all, so the result
      // has to equal the choice.
      EXPECT_EQ(out.transport, row.chosen);
      continue;
    }
    ASSERT_FALSE(taken);
    // The expected text is a prefix, so a row may leave out the explanation that ends the message.
    EXPECT_EQ(why.rfind(row.refused, 0), 0u) << U8(why);
  }
}

}  // namespace

namespace {

// The address "addAccount" and the probe take is split at its "@"; an account's user name is
// kept whole.
TEST(SipAccountFieldsTest, AnAddressIsSplitWhereAUserNameIsKeptWhole) {
  const struct {
    const char16_t* user;
    // True reads a bare text as an address and splits it at its "@"; false keeps it whole as a
    // user name.
    bool userIsAddress;
    const char16_t* server;
    const char16_t* userTaken;  // null: refused
    // The server if one is given, else the host split from the address.
    const char16_t* realm;
  } rows[] = {
      {u"alice@127.0.0.1:5060", true, u"", u"alice", u"127.0.0.1:5060"},
      {u"alice@example.org", true, u"127.0.0.1:5060", u"alice", u"127.0.0.1:5060"},
      {u"alice@corp", false, u"127.0.0.1:5060", u"alice@corp", u"127.0.0.1:5060"},
      {u"alice@127.0.0.1:5060", false, u"", u"alice@127.0.0.1:5060", u""},
      {u"alice@one@two", true, u"", nullptr, nullptr},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(U8(row.user));
    SipAccountTexts texts{row.user, u"address", row.server, u"server", u"", u"outbound proxy", row.userIsAddress};
    SipAccountTarget out;
    std::u16string why;
    const bool taken = ReadSipAccount(texts, T::kUdp, out, why);
    // Taken and refused have to agree with the row before anything else is compared, as userTaken
    // and realm are null for a refusal.
    ASSERT_EQ(taken, row.userTaken != nullptr) << U8(why);
    if (!taken) {
      // The literal fits because the table has a single refused row; another one would need its
      // own expected text.
      EXPECT_EQ(why.rfind(u"The address \"alice@one@two\" cannot be taken", 0), 0u) << U8(why);
      continue;
    }
    // In the second row the address is split as well, but only its user is used, because the
    // server field supplies the realm.
    EXPECT_EQ(out.user, row.userTaken);
    EXPECT_EQ(out.realm, row.realm);
  }
}

}  // namespace
