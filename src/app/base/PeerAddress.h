// The peer of a call or a text however its address is written: "zed", "sip:zed@<the account's
// domain>" with any port or none and with URI parameters such as "user=phone", "tel:+49 170
// 123", " 555 0101 ". Every writer of history rows and every lookup of the contact behind an
// address compare this one form, so that one peer is one conversation and one contact, and a
// user of another domain is never taken for the account's user of the same name. Any thread.
#pragma once

#include <string>
#include <vector>

// The address's key: trimmed; a sip: or sips: address at domain (the account's SIP domain,
// "host" or "host:port": an address at its host is at the domain whatever port it names)
// reduced to its user; one at another host to "sip:user@host", its port, parameters and
// scheme's security left out (they say how the party is reached, not who it is); a tel:
// address to its number; a phone number (a SIP address's user too) in E.164 when valid for
// region, else without its visual separators. Anything else (an address with headers or
// without a user) is the trimmed text itself. A password is never part of any of these forms
// (PeerAddressWithoutPassword).
std::u16string PeerAddressKey(const std::u16string& address, const std::u16string& domain,
                              const std::u16string& region);

// The address as the account names it to the engine and in its records: the user of a sip: or
// sips: address at domain (the engine places it at the account's own domain), anything else
// trimmed, as written but for a password (an address of another domain is reached at that
// domain).
std::u16string PeerAddressAt(const std::u16string& address, const std::u16string& domain);

// The address of a party the engine reports as its user and its address without the scheme
// ("zed@host:port", or a host alone): PeerAddressAt of that SIP address, the user alone when
// the address names none.
std::u16string PeerOfReportedParty(const std::u16string& user, const std::u16string& address,
                                   const std::u16string& domain);

// The normalised number a contact phone is stored with, which the lookups' forms name: a SIP
// address as "sip:user@host" (its user read as the key reads it), anything else in E.164 when
// valid for region, else without its visual separators.
std::u16string PeerAddressNormal(const std::u16string& number, const std::u16string& region);

// The forms a contact's phone may hold the address in, for a lookup: as written (trimmed, less
// a password), its key, and the key written as a SIP address in the ways one address is
// written (at the domain's host, with the default port or none, with "user=phone";
// "sip:user@host" is the normalised number of every writing, PeerAddressNormal); none empty,
// none twice.
std::vector<std::u16string> PeerAddressForms(const std::u16string& address, const std::u16string& domain,
                                             const std::u16string& region);

// The address as written less its password, in any form it is written ("sip:zed:secret@host"
// is "sip:zed@host", "zed:secret@host" "zed@host", "Zed <SIPS:zed:pw@host>" "Zed
// <SIPS:zed@host>"; qtx::utils::AddressWithoutPassword, which the engine's watch reads with
// too): RFC 3261 §19.1.1 advises against a password in a URI, and every request, record and
// log line naming the address would carry it in clear. Anything else, as written.
std::u16string PeerAddressWithoutPassword(const std::u16string& address);
