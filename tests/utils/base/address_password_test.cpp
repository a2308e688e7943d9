// A password left out of an address in every way one is written, and everything else as it was.
#include "utils/base/address_password.h"

#include <gtest/gtest.h>

namespace {

using qtx::utils::AddressWithoutPassword;

TEST(AddressPassword, Table) {
  const struct {
    const char* written;
    const char* without;
  } rows[] = {
      {"sip:zed:secret@127.0.0.1", "sip:zed@127.0.0.1"},
      {"zed:secret@127.0.0.1:5070", "zed@127.0.0.1:5070"},
      {"SIP:zed:pw@h", "SIP:zed@h"},
      {"Zed <sip:zed:pw@h>", "Zed <sip:zed@h>"},
      {"\"Zed <x> @ y:z\" <SIPS:zed:pw@h:5061>;tag=1", "\"Zed <x> @ y:z\" <SIPS:zed@h:5061>;tag=1"},
      {" sips:zed:s%3Ac@host:5061;transport=tls", " sips:zed@host:5061;transport=tls"},
      {"sip:zed:pw@h;transport=tcp", "sip:zed@h;transport=tcp"},
      {"sip:zed:pw@[2001:db8::1]:5060", "sip:zed@[2001:db8::1]:5060"},
      {"zed:pw@[::1]", "zed@[::1]"},
      {"sip:zed:@host", "sip:zed@host"},
      {"sip:zed:pw:more@host", "sip:zed@host"},
      {"sip:zed:p@ss@host", "sip:zed@host"},
      {"sip:zed:secret@host?Subject=a@b", "sip:zed@host?Subject=a@b"},
      {"iax2:zed:pw@host/100", "iax2:zed@host/100"},
      {"http://u:pw@host/a@b", "http://u@host/a@b"},
      {"\xc2\xa0sip:zed:pw@h", "\xc2\xa0sip:zed@h"},
      {"<zed:pw@h>", "<zed@h>"},
      // In a longer text: the word that is the address.
      {"call sip:carol:pw@h.example now", "call sip:carol@h.example now"},
      {"call zed:pw@h now", "call zed@h now"},
      {"gossip:x:y@z sip:a:b@c", "gossip:x:y@z sip:a@c"},
      // No password: as written.
      {"sip:zed@[::1]:5080", "sip:zed@[::1]:5080"},
      {"zed@127.0.0.1:5070", "zed@127.0.0.1:5070"},
      {"sip:host:5060?To=a@b", "sip:host:5060?To=a@b"},
      {"sip:host:5060", "sip:host:5060"},
      {"http://host:8080/a@b", "http://host:8080/a@b"},
      {"Zed <sip:zed@h>", "Zed <sip:zed@h>"},
      {"tel:+1-555-0101", "tel:+1-555-0101"},
      // Another scheme's user at a host: no password there, nothing left out.
      {"xmpp:room@conference.example", "xmpp:room@conference.example"},
      {"H323:alice@gw.example", "H323:alice@gw.example"},
      {"mailto:ada@example.org", "mailto:ada@example.org"},
      {"+49 170 123", "+49 170 123"},
      {"zed", "zed"},
      {"", ""},
  };
  for (const auto& r : rows) EXPECT_EQ(AddressWithoutPassword(r.written), r.without) << r.written;
}

}  // namespace
