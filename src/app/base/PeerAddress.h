// The peer of a call or a text however its address is written: "zed", "sip:zed@<the account's
// domain>" with or without the domain's port, "tel:+49 170 123", " 555 0101 ". Every writer of
// history rows and every lookup of the contact behind an address compare this one form, so
// that one peer is one conversation and one contact. Any thread.
#pragma once

#include <string>
#include <vector>

// The address's key: trimmed; a sip: or sips: address at domain (the account's SIP domain,
// "host" or "host:port") reduced to its user; a tel: address to its number; a phone number
// in E.164 when valid for region, else without its visual separators. Anything else (an
// address at another host, one with URI parameters) is the trimmed text itself.
std::u16string PeerAddressKey(const std::u16string& address, const std::u16string& domain,
                              const std::u16string& region);

// The forms a contact's phone may hold the address in, for a lookup: as written (trimmed),
// its key, and the key as a sip: address at domain; none empty, none twice.
std::vector<std::u16string> PeerAddressForms(const std::u16string& address, const std::u16string& domain,
                                             const std::u16string& region);
