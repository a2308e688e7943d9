// The key one peer's address has however it is written, and the forms a lookup of its contact
// asks for (real libphonenumber metadata for the numbers).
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
      // Escapes read: one user however it is written.
      {u"sip:z%65d@127.0.0.1", u"127.0.0.1", u"zed"},
      // Another place, or parameters that may change where it leads: as written.
      {u"sip:zed@127.0.0.1:5080", u"127.0.0.1", u"sip:zed@127.0.0.1:5080"},
      {u"sip:zed@127.0.0.2", u"127.0.0.1", u"sip:zed@127.0.0.2"},
      {u"sip:zed@127.0.0.1;transport=tcp", u"127.0.0.1", u"sip:zed@127.0.0.1;transport=tcp"},
      {u"sip:zed:secret@127.0.0.1", u"127.0.0.1", u"sip:zed:secret@127.0.0.1"},
      {u"sip:127.0.0.1", u"127.0.0.1", u"sip:127.0.0.1"},
      {u"sip:zed@127.0.0.1", u"", u"sip:zed@127.0.0.1"},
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
      {u"zed", u"127.0.0.1", {u"zed", u"sip:zed@127.0.0.1"}},
      {u"sip:zed@127.0.0.1:5060", u"127.0.0.1", {u"sip:zed@127.0.0.1:5060", u"zed", u"sip:zed@127.0.0.1"}},
      {u" 555 0101", u"127.0.0.1:5080", {u"555 0101", u"5550101", u"sip:5550101@127.0.0.1:5080"}},
      {u"zed", u"", {u"zed"}},
      {u"sip:zed@127.0.0.2", u"127.0.0.1", {u"sip:zed@127.0.0.2"}},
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

}  // namespace
