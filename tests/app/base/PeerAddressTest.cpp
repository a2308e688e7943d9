// The key one peer's address has however it is written, the forms a lookup of its contact asks
// for, the normalised number a phone is stored with, and the address the account names to the
// engine and in its records (real libphonenumber metadata for the numbers).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/base/PeerAddress.h"
#include "app/framework/TextConvert.h"

namespace {

TEST(PeerAddress, KeyRows) {
  const struct {
    const char16_t* address;
    const char16_t* domain;
    const char16_t* key;
  } rows[] = {
      {u"zed", u"127.0.0.1", u"zed"},
      {u"  zed\t", u"127.0.0.1", u"zed"},
      {u"sip:zed@127.0.0.1", u"127.0.0.1", u"zed"},
      {u"SIP:zed@127.0.0.1", u"127.0.0.1", u"zed"},
      {u"sip:zed@Example.COM", u"example.com", u"zed"},
      // The domain's port, written or the default one.
      {u"sip:zed@127.0.0.1:5080", u"127.0.0.1:5080", u"zed"},
      {u"sip:zed@127.0.0.1:5060", u"127.0.0.1", u"zed"},
      {u"sip:zed@127.0.0.1", u"127.0.0.1:5060", u"zed"},
      {u"sips:zed@127.0.0.1:5061", u"127.0.0.1", u"zed"},
      {u"sip:zed@[::1]:5080", u"[::1]:5080", u"zed"},
      // An IPv6 address is one host however it is written.
      {u"sip:zed@[0:0::1]", u"[::1]", u"zed"},
      {u"sip:zed@[::1]:5060", u"[0:0:0:0:0:0:0:1]", u"zed"},
      {u"sip:zed@[2001:DB8:0::7]", u"[2001:db8::7]", u"zed"},
      {u"sip:zed@[0:0::2]", u"[::1]", u"sip:zed@[::2]"},
      // Escapes read: one user however it is written.
      {u"sip:z%65d@127.0.0.1", u"127.0.0.1", u"zed"},
      // The domain's host at any port or none, with parameters: the domain's user.
      {u"sip:zed@127.0.0.1", u"127.0.0.1:5070", u"zed"},
      {u"sip:zed@127.0.0.1:5080", u"127.0.0.1", u"zed"},
      {u"sip:zed@127.0.0.1;user=phone", u"127.0.0.1:5070", u"zed"},
      {u"sip:zed@127.0.0.1:5060;user=phone", u"127.0.0.1:5070", u"zed"},
      {u"sip:zed@127.0.0.1;transport=tcp", u"127.0.0.1", u"zed"},
      // Another domain: "sip:user@host", however it is written.
      {u"sip:zed@Other.Example:5060;user=phone", u"127.0.0.1", u"sip:zed@other.example"},
      {u"sips:z%65d@other.example:5061", u"127.0.0.1", u"sip:zed@other.example"},
      {u"sip:zed@other.example:5080", u"127.0.0.1", u"sip:zed@other.example"},
      {u"sip:555-0101@other.example", u"127.0.0.1", u"sip:5550101@other.example"},
      {u"sip:zed@127.0.0.2", u"127.0.0.1", u"sip:zed@127.0.0.2"},
      {u"sip:zed@127.0.0.1", u"", u"sip:zed@127.0.0.1"},
      // A password is no part of whom the address names.
      {u"sip:zed:secret@127.0.0.1", u"127.0.0.1", u"zed"},
      {u"sip:zed:@127.0.0.1:5080", u"127.0.0.1", u"zed"},
      {u"sips:zed:secret@Other.Example:5061", u"127.0.0.1", u"sip:zed@other.example"},
      // No user, or headers: as written, less a password.
      {u"sip:127.0.0.1", u"127.0.0.1", u"sip:127.0.0.1"},
      {u"sip:zed:secret@127.0.0.1?Subject=hi", u"127.0.0.1", u"sip:zed@127.0.0.1?Subject=hi"},
      // Numbers: E.164 when valid, else without their separators, from tel: too.
      {u"tel:+44-20-7946-0958", u"127.0.0.1", u"+442079460958"},
      {u"tel:7946-0958;phone-context=+4420", u"127.0.0.1", u"79460958"},
      {u"+44 20 7946 0958", u"", u"+442079460958"},
      {u" 555 0101 ", u"127.0.0.1", u"5550101"},
      {u"sip:555-0101@127.0.0.1", u"127.0.0.1", u"5550101"},
      {u"sip:+442079460958@127.0.0.1", u"127.0.0.1", u"+442079460958"},
      {u"", u"127.0.0.1", u""},
      {u"   ", u"127.0.0.1", u""},
  };
  for (const auto& r : rows)
    EXPECT_EQ(U16ToUTF8(PeerAddressKey(r.address, r.domain, u"US")), U16ToUTF8(r.key))
        << U16ToUTF8(std::u16string(r.address) + u" at " + r.domain);
}

TEST(PeerAddress, FormsRows) {
  using Forms = std::vector<std::u16string>;
  const struct {
    const char16_t* address;
    const char16_t* domain;
    Forms forms;
  } rows[] = {
      {u"zed",
       u"127.0.0.1",
       {u"zed", u"sip:zed@127.0.0.1", u"sip:zed@127.0.0.1;user=phone", u"sip:zed@127.0.0.1:5060",
        u"sip:zed@127.0.0.1:5060;user=phone", u"sips:zed@127.0.0.1"}},
      {u"sip:zed@127.0.0.1:5060",
       u"127.0.0.1",
       {u"sip:zed@127.0.0.1:5060", u"zed", u"sip:zed@127.0.0.1", u"sip:zed@127.0.0.1;user=phone",
        u"sip:zed@127.0.0.1:5060;user=phone", u"sips:zed@127.0.0.1"}},
      {u" 555 0101",
       u"127.0.0.1:5080",
       {u"555 0101", u"5550101", u"sip:5550101@127.0.0.1:5080", u"sip:5550101@127.0.0.1:5080;user=phone",
        u"sip:5550101@127.0.0.1", u"sip:5550101@127.0.0.1;user=phone", u"sip:5550101@127.0.0.1:5060",
        u"sip:5550101@127.0.0.1:5060;user=phone", u"sips:5550101@127.0.0.1"}},
      {u"zed", u"", {u"zed"}},
      // Another domain: its own ways of writing it, never the domain's user.
      {u"sip:zed@127.0.0.2",
       u"127.0.0.1",
       {u"sip:zed@127.0.0.2", u"sip:zed@127.0.0.2;user=phone", u"sip:zed@127.0.0.2:5060",
        u"sip:zed@127.0.0.2:5060;user=phone"}},
      {u"sip:zed@other.example:5080;user=phone",
       u"127.0.0.1",
       {u"sip:zed@other.example:5080;user=phone", u"sip:zed@other.example", u"sip:zed@other.example;user=phone",
        u"sip:zed@other.example:5060", u"sip:zed@other.example:5060;user=phone"}},
      // A password is no form of the address.
      {u"sip:zed:secret@127.0.0.1",
       u"127.0.0.1",
       {u"sip:zed@127.0.0.1", u"zed", u"sip:zed@127.0.0.1;user=phone", u"sip:zed@127.0.0.1:5060",
        u"sip:zed@127.0.0.1:5060;user=phone", u"sips:zed@127.0.0.1"}},
      {u"", u"127.0.0.1", {}},
  };
  for (const auto& r : rows) {
    const Forms forms = PeerAddressForms(r.address, r.domain, u"US");
    std::string all;
    for (const std::u16string& f : forms) all += "[" + U16ToUTF8(f) + "]";
    std::string expected;
    for (const std::u16string& f : r.forms) expected += "[" + U16ToUTF8(f) + "]";
    EXPECT_EQ(all, expected) << U16ToUTF8(r.address);
  }
}

// The normalised number a phone is stored with: every writing of one SIP address alike, the
// form the lookups name.
TEST(PeerAddress, NormalRows) {
  const struct {
    const char16_t* number;
    const char16_t* normal;
  } rows[] = {
      {u"sip:zed@127.0.0.1:5070", u"sip:zed@127.0.0.1"},
      {u" SIPS:zed@127.0.0.1;user=phone", u"sip:zed@127.0.0.1"},
      {u"sip:z%65d@Other.Example:5080", u"sip:zed@other.example"},
      {u"sip:+44-20-7946-0958@127.0.0.1", u"sip:+442079460958@127.0.0.1"},
      {u"sip:zed:secret@127.0.0.1:5070", u"sip:zed@127.0.0.1"},
      {u"sip:zed:secret@127.0.0.1?Subject=hi", u"sip:zed@127.0.0.1?Subject=hi"},
  };
  for (const auto& r : rows)
    EXPECT_EQ(U16ToUTF8(PeerAddressNormal(r.number, u"US")), U16ToUTF8(r.normal)) << U16ToUTF8(r.number);
}

// What the engine is handed and what the records name: the domain's user, or the address.
TEST(PeerAddress, AtRows) {
  const struct {
    const char16_t* address;
    const char16_t* domain;
    const char16_t* at;
  } rows[] = {
      {u"sip:zed@127.0.0.1:5070", u"127.0.0.1:5070", u"zed"},
      {u"sip:zed@127.0.0.1", u"127.0.0.1:5070", u"zed"},
      {u" sips:z%65d@127.0.0.1;user=phone ", u"127.0.0.1", u"zed"},
      {u"sip:dave@other.example", u"127.0.0.1:5070", u"sip:dave@other.example"},
      {u"sip:dave@other.example;user=phone", u"127.0.0.1", u"sip:dave@other.example;user=phone"},
      {u" zed ", u"127.0.0.1", u"zed"},
      {u" 555 0101", u"127.0.0.1", u"555 0101"},
      {u"sip:zed@127.0.0.1", u"", u"sip:zed@127.0.0.1"},
      // A password goes with neither: the domain's user, or the address without it.
      {u"sip:zed:secret@127.0.0.1", u"127.0.0.1:5070", u"zed"},
      {u"sip:dave:secret@other.example;user=phone", u"127.0.0.1", u"sip:dave@other.example;user=phone"},
      {u"sip:zed:secret@127.0.0.1", u"", u"sip:zed@127.0.0.1"},
  };
  for (const auto& r : rows)
    EXPECT_EQ(U16ToUTF8(PeerAddressAt(r.address, r.domain)), U16ToUTF8(r.at))
        << U16ToUTF8(std::u16string(r.address) + u" at " + r.domain);
}

// An address less its password in every form it is written, anything else untouched.
TEST(PeerAddress, WithoutPasswordRows) {
  const struct {
    const char16_t* address;
    const char16_t* without;
  } rows[] = {
      {u"sip:zed:secret@127.0.0.1", u"sip:zed@127.0.0.1"},
      {u" SIPS:zed:s%3Ac@host:5061;transport=tls", u" SIPS:zed@host:5061;transport=tls"},
      {u"sip:zed:@host", u"sip:zed@host"},
      {u"sip:zed:secret@host?Subject=a@b", u"sip:zed@host?Subject=a@b"},
      // No userinfo: the colon is the port's, the '@' a header's.
      {u"sip:zed@[::1]:5080", u"sip:zed@[::1]:5080"},
      {u"sip:host:5060?To=a@b", u"sip:host:5060?To=a@b"},
      {u"sip:host:5060", u"sip:host:5060"},
      // Without a scheme, in a name-addr, in any letter case.
      {u"zed:secret@host", u"zed@host"},
      {u"Zed <sip:zed:pw@h>", u"Zed <sip:zed@h>"},
      {u"SIP:zed:pw@h", u"SIP:zed@h"},
      {u"\u00a0sip:zed:pw@[::1]:5080", u"\u00a0sip:zed@[::1]:5080"},
      {u"sip:zed:pw:x@h;transport=tcp", u"sip:zed@h;transport=tcp"},
      // Not a SIP address.
      {u"tel:+1-555-0101", u"tel:+1-555-0101"},
      {u"", u""},
  };
  for (const auto& r : rows)
    EXPECT_EQ(U16ToUTF8(PeerAddressWithoutPassword(r.address)), U16ToUTF8(r.without)) << U16ToUTF8(r.address);
}

// A party the engine reports by its user and its address without the scheme.
TEST(PeerAddress, ReportedPartyRows) {
  const struct {
    const char16_t* user;
    const char16_t* address;
    const char16_t* domain;
    const char16_t* party;
  } rows[] = {
      {u"zed", u"zed@127.0.0.1:5070", u"127.0.0.1", u"zed"},
      {u"zed", u"zed@127.0.0.1", u"127.0.0.1:5070", u"zed"},
      {u"zed", u"zed@other.example", u"127.0.0.1", u"sip:zed@other.example"},
      {u"zed", u"zed@other.example:5080", u"127.0.0.1", u"sip:zed@other.example:5080"},
      // No address, a host alone, or no domain to tell: the user.
      {u"zed", u"", u"127.0.0.1", u"zed"},
      {u"zed", u"10.0.0.9", u"127.0.0.1", u"zed"},
      {u"zed", u"zed@other.example", u"", u"zed"},
      {u"", u"other.example", u"127.0.0.1", u""},
  };
  for (const auto& r : rows)
    EXPECT_EQ(U16ToUTF8(PeerOfReportedParty(r.user, r.address, r.domain)), U16ToUTF8(r.party))
        << U16ToUTF8(std::u16string(r.user) + u" " + r.address + u" at " + r.domain);
}

}  // namespace
