// The SIP account's server, outbound proxy and address read as a provider's page writes them:
// "host", "host:port", "sip:host:port", "sips:host", each with ";transport=" in any letter
// case, and "sip:alice@host" for the address; each also in angle brackets after a display
// name ("Alice <sip:alice@host>", "<sip:proxy;lr>"). What the engine is handed (a host with its
// port, a user name, the transport named) comes only from here, so that no writing of a
// field can reach the wire as "sip:sip:..." or be dropped there without a word. Used by the
// account list's "addAccount", the account's "apply" and the account probe. A plain function
// set; any thread.
#pragma once

#include <string>

// The transport a field names: "sips:" and ";transport=tls" are TLS (RFC 3261 §26.2.2,
// §19.1.4), ";transport=tcp" TCP, ";transport=udp" UDP; none when it names none.
enum class SipNamedTransport { kNone, kUdp, kTcp, kTls };

// "UDP", "TCP", "TLS"; "" for none.
const char16_t* SipTransportName(SipNamedTransport transport);

// A server or outbound proxy as the engine takes it.
struct SipHostField {
  std::u16string hostPort;  // "host", "host:port", "[v6]" or "[v6]:port"
  SipNamedTransport transport = SipNamedTransport::kNone;
};

// An address: its user part (unescaped) and, when it named one, its host.
struct SipAddressField {
  std::u16string user;
  SipHostField domain;  // hostPort empty when the text was a user name alone
  // The host part as written, with the scheme in front when the address had one
  // ("sips:example.org;transport=tcp"): what a server field taken from the address holds.
  std::u16string domainText;
  bool written = false;  // written as a SIP or SIPS address, with its scheme
};

// A host in the form two hosts are compared in: a name or IPv4 address in lower case, an IPv6
// address by its value, in brackets ("[0:0::1]" and "[::1]" are one host). A host that is
// written as no address is only lowered.
std::u16string SipHostKey(const std::u16string& host);

// A host with its port ("host", "host:port", "[v6]:port", as SipHostField holds it) in the form
// two domains are compared in: the host as SipHostKey has it, and the transport's default port
// (5061 over TLS, else 5060, RFC 3261 §19.1.2) as no port, as the server is reached the same
// with it written or not.
std::u16string SipDomainKey(const std::u16string& hostPort, SipNamedTransport transport);

// Reads a server or outbound proxy: an optional "sip:" or "sips:" (any case), a host (a name,
// an IPv4 address or an IPv6 address in brackets) with an optional port 1..65535, and the
// parameters "transport" (udp, tcp or tls, any case) and "lr". White space around is dropped,
// and so are a name-addr's brackets and display name (RFC 3261 §25.1), the address inside
// read as the text. False for anything else, an empty text too (the caller knows whether the
// field may be left empty), with why: a sentence that names field ("server", "outbound
// proxy") and the text.
bool ReadSipHostField(const std::u16string& text, const std::u16string& field, SipHostField& out, std::u16string& why);

// Reads an address: a SIP or SIPS address "sip:user@host..." (the host part as
// ReadSipHostField takes it, without a password), or without a scheme a user name alone or
// "user@host" split at its first "@" (the user name kept as written, as an account's user
// name always was); in a name-addr's brackets the address inside is read. An empty text is
// an empty user name. False, with why naming field, for a doubled scheme, an address with no
// user or host, a password, brackets not closed or closing none, or a host part
// ReadSipHostField refuses.
bool ReadSipAddressField(const std::u16string& text, const std::u16string& field, SipAddressField& out,
                         std::u16string& why);

// The user name field of an account: a user name as written, or a SIP or SIPS address (read
// as ReadSipAddressField reads it, in a name-addr's brackets too). A text without a scheme or
// brackets is taken whole, "@" and all, as an account's user name always was.
bool ReadSipUserField(const std::u16string& text, const std::u16string& field, SipAddressField& out,
                      std::u16string& why);

// A SIP account's three fields and the words its errors name them by.
struct SipAccountTexts {
  std::u16string user, userField;      // a user name or a SIP address ("address", "user name")
  std::u16string server, serverField;  // empty: the address's host, if it has one
  std::u16string proxy, proxyField;    // empty: no outbound proxy
  // user is an address as "addAccount" takes it ("alice@host" split at its "@",
  // ReadSipAddressField), not an account's user name (kept whole, ReadSipUserField).
  bool userIsAddress = false;
  // The transport setting is one a person chose in a form: a field naming another is refused
  // naming both, where otherwise the field's would be taken without a word.
  bool settingChosen = false;
};

// What the engine is handed for them.
struct SipAccountTarget {
  std::u16string user;
  std::u16string realm;                                   // the server's host and port
  std::u16string proxy;                                   // the outbound proxy's host and port, empty for none
  SipNamedTransport transport = SipNamedTransport::kUdp;  // the one the account runs on
  SipNamedTransport named = SipNamedTransport::kNone;     // the one the fields name, if any
};

// Reads the three fields and settles the transport: the one they name (the same in each that
// names one), else setting (the account's transport setting). A TLS setting is never left for
// a transport a field names otherwise, a setting chosen (texts.settingChosen) for none, and
// fields naming different transports are refused: the account has one. False with why,
// naming the field, for anything that cannot be taken.
bool ReadSipAccount(const SipAccountTexts& texts, SipNamedTransport setting, SipAccountTarget& out,
                    std::u16string& why);
