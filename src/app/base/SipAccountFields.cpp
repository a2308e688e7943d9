// The readers of a SIP account's server, outbound proxy and address (SipAccountFields.h).
#include "app/base/SipAccountFields.h"

#include <arpa/inet.h>

#include <cstddef>
#include <cstring>
#include <string>

namespace {

using Text = std::u16string;

constexpr size_t kShownMax = 120;  // of a refused text, so that a pasted page stays readable

bool IsAlpha(char16_t c) { return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z'); }
bool IsDigit(char16_t c) { return c >= u'0' && c <= u'9'; }
bool IsHex(char16_t c) { return IsDigit(c) || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F'); }
bool IsSpace(char16_t c) { return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n'; }
char16_t Lower(char16_t c) { return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c - u'A' + u'a') : c; }

Text LowerAscii(Text text) {
  for (char16_t& c : text) c = Lower(c);
  return text;
}

Text Trimmed(const Text& text) {
  size_t begin = 0, end = text.size();
  while (begin < end && IsSpace(text[begin])) ++begin;
  while (end > begin && IsSpace(text[end - 1])) --end;
  return text.substr(begin, end - begin);
}

// The text as an error shows it: control characters as "?", a long one cut.
Text Shown(const Text& text) {
  Text shown = text.size() > kShownMax ? text.substr(0, kShownMax) + u"\u2026" : text;
  for (char16_t& c : shown)
    if (c < 0x20 || c == 0x7F) c = u'?';
  return shown;
}

bool Refuse(const Text& field, const Text& text, const Text& reason, Text& why) {
  why = u"The " + field + u" \"" + Shown(text) + u"\" cannot be taken: " + reason;
  return false;
}

// The length of a leading URI scheme with its ":" (RFC 3986 §3.1), 0 when the text has none.
// "host:5060" and "host:" have none: what follows a scheme other than sip or sips is neither
// empty nor starts with a digit here, and a port does.
size_t SchemeLength(const Text& text) {
  if (text.empty() || !IsAlpha(text[0])) return 0;
  size_t i = 1;
  while (i < text.size() &&
         (IsAlpha(text[i]) || IsDigit(text[i]) || text[i] == u'+' || text[i] == u'-' || text[i] == u'.'))
    ++i;
  if (i >= text.size() || text[i] != u':') return 0;
  const Text name = LowerAscii(text.substr(0, i));
  if (name != u"sip" && name != u"sips" && (i + 1 == text.size() || IsDigit(text[i + 1]))) return 0;
  return i + 1;
}

// True when text starts with "sip:" or "sips:" in any letter case.
bool StartsWithSipScheme(const Text& text) {
  const size_t length = SchemeLength(text);
  if (length == 0) return false;
  const Text name = LowerAscii(text.substr(0, length - 1));
  return name == u"sip" || name == u"sips";
}

// Takes "sip:" or "sips:" off text (any case); false with why for another scheme or a second one.
bool TakeScheme(Text& rest, bool& secure, bool& hadScheme, const Text& field, const Text& text, Text& why) {
  secure = false;
  hadScheme = false;
  const size_t length = SchemeLength(rest);
  if (length == 0) return true;
  const Text scheme = LowerAscii(rest.substr(0, length - 1));
  if (scheme != u"sip" && scheme != u"sips")
    return Refuse(field, text, u"its scheme \"" + rest.substr(0, length) + u"\" is not sip: or sips:", why);
  secure = scheme == u"sips";
  hadScheme = true;
  rest = rest.substr(length);
  // "sip:sip:host" is a scheme written twice, as a provider's address pasted after a "sip:".
  if (StartsWithSipScheme(rest)) return Refuse(field, text, u"a scheme is written twice", why);
  return true;
}

bool IsHostChar(char16_t c) { return IsAlpha(c) || IsDigit(c) || c == u'-' || c == u'.' || c == u'_'; }

// A character of a display name's word (RFC 3261 §25.1 token), or any letter beyond ASCII: a
// page writes such a name unquoted too.
bool IsDisplayNameChar(char16_t c) {
  return IsAlpha(c) || IsDigit(c) || c >= 0x80 || c == u' ' || c == u'\t' || c == u'-' || c == u'.' || c == u'!' ||
         c == u'%' || c == u'*' || c == u'_' || c == u'+' || c == u'`' || c == u'\'' || c == u'~';
}

// Whether name is a display name: empty, words of token characters, or one quoted string.
bool IsDisplayName(const Text& name) {
  if (name.empty() || name[0] != u'"') {
    for (char16_t c : name)
      if (!IsDisplayNameChar(c)) return false;
    return true;
  }
  size_t i = 1;
  while (i < name.size() && name[i] != u'"') i += name[i] == u'\\' ? 2 : 1;
  return i + 1 == name.size();
}

// The index of the first "<" outside a quoted display name, npos when there is none.
size_t OpeningBracket(const Text& text) {
  bool quoted = false;
  for (size_t i = 0; i < text.size(); ++i) {
    if (quoted && text[i] == u'\\') {
      ++i;
    } else if (text[i] == u'"') {
      quoted = !quoted;
    } else if (!quoted && text[i] == u'<') {
      return i;
    }
  }
  return Text::npos;
}

// A name-addr (RFC 3261 §25.1: a display name, then the address in "<" and ">"), as a
// provider's page and a header's copy write an address or a proxy: rest becomes the address
// inside the brackets; the display name is dropped (the caller ID is a field of its own). A
// text without brackets is left as it is. False with why for a "<" never closed, a ">" that
// closes none, anything after the ">" or before the "<" that is no display name: the
// brackets read as a host name's characters, and the error named a host.
bool TakeNameAddr(Text& rest, const Text& field, const Text& text, Text& why) {
  const size_t open = OpeningBracket(rest);
  if (open == Text::npos) {
    if (rest.find(u'>') != Text::npos) return Refuse(field, text, u"its \">\" closes no \"<\"", why);
    return true;
  }
  const size_t close = rest.find(u'>', open + 1);
  if (close == Text::npos) return Refuse(field, text, u"its \"<\" is not closed by a \">\"", why);
  if (!Trimmed(rest.substr(close + 1)).empty())
    return Refuse(field, text, u"only the address in \"<\" and \">\" is taken, not what follows it", why);
  if (!IsDisplayName(Trimmed(rest.substr(0, open))))
    return Refuse(field, text, u"what stands before its \"<\" is not a display name", why);
  rest = Trimmed(rest.substr(open + 1, close - open - 1));
  return true;
}

// "host", "host:port", "[v6]" or "[v6]:port", checked.
bool CheckHostPort(const Text& hostPort, const Text& field, const Text& text, Text& why) {
  if (hostPort.empty()) return Refuse(field, text, u"it names no host", why);
  size_t hostEnd = 0;
  if (hostPort[0] == u'[') {
    hostEnd = hostPort.find(u']');
    if (hostEnd == Text::npos || hostEnd == 1)
      return Refuse(field, text, u"its IPv6 address has no closing \"]\"", why);
    for (size_t i = 1; i < hostEnd; ++i)
      if (!IsHex(hostPort[i]) && hostPort[i] != u':' && hostPort[i] != u'.')
        return Refuse(field, text, u"its IPv6 address holds \"" + Text(1, hostPort[i]) + u"\"", why);
    ++hostEnd;
  } else {
    while (hostEnd < hostPort.size() && hostPort[hostEnd] != u':') ++hostEnd;
    if (hostEnd == 0) return Refuse(field, text, u"it names no host", why);
    for (size_t i = 0; i < hostEnd; ++i)
      if (!IsHostChar(hostPort[i]))
        return Refuse(field, text, u"a host name cannot hold \"" + Text(1, hostPort[i]) + u"\"", why);
    if (hostEnd < hostPort.size() && hostPort.find(u':', hostEnd + 1) != Text::npos)
      return Refuse(field, text, u"an IPv6 address is written in brackets, as [2001:db8::1]:5060", why);
  }
  if (hostEnd == hostPort.size()) return true;
  if (hostPort[hostEnd] != u':') return Refuse(field, text, u"only a port may follow the host", why);
  const Text port = hostPort.substr(hostEnd + 1);
  long value = 0;
  for (char16_t c : port) {
    if (!IsDigit(c)) return Refuse(field, text, u"its port is not a number", why);
    value = value * 10 + (c - u'0');
    if (value > 65535) break;
  }
  if (port.empty() || value < 1 || value > 65535) return Refuse(field, text, u"its port is not 1 to 65535", why);
  return true;
}

// The parameters after the host (";transport=tcp;lr"): the transport named, if any.
bool ReadParameters(const Text& params, SipNamedTransport& named, const Text& field, const Text& text, Text& why) {
  named = SipNamedTransport::kNone;
  size_t at = 0;
  while (at < params.size()) {
    size_t end = params.find(u';', at);
    if (end == Text::npos) end = params.size();
    const Text param = params.substr(at, end - at);
    at = end + 1;
    const size_t equals = param.find(u'=');
    const Text name = LowerAscii(Trimmed(param.substr(0, equals)));
    const Text value = equals == Text::npos ? Text() : LowerAscii(Trimmed(param.substr(equals + 1)));
    if (name == u"lr" && equals == Text::npos) continue;  // a loose-routing proxy: every route here is one
    if (name != u"transport")
      return Refuse(field, text, u"the parameter \"" + param + u"\" is not taken (only transport= and lr)", why);
    if (named != SipNamedTransport::kNone) return Refuse(field, text, u"it names its transport twice", why);
    if (value == u"udp")
      named = SipNamedTransport::kUdp;
    else if (value == u"tcp")
      named = SipNamedTransport::kTcp;
    else if (value == u"tls")
      named = SipNamedTransport::kTls;
    else
      return Refuse(field, text, u"the transport \"" + param.substr(equals + 1) + u"\" is not UDP, TCP or TLS", why);
  }
  return true;
}

// The host part after the scheme and any user: "host:port;params".
bool ReadHostPart(const Text& rest, bool secure, const Text& field, const Text& text, SipHostField& out, Text& why) {
  if (rest.find(u'?') != Text::npos) return Refuse(field, text, u"headers (\"?...\") are not taken", why);
  const size_t semicolon = rest.find(u';');
  const Text hostPort = Trimmed(rest.substr(0, semicolon));
  if (!CheckHostPort(hostPort, field, text, why)) return false;
  SipNamedTransport named = SipNamedTransport::kNone;
  if (semicolon != Text::npos && !ReadParameters(rest.substr(semicolon + 1), named, field, text, why)) return false;
  if (secure) {
    // RFC 3261 §26.2.2: a sips URI is reached over TLS; "transport=tcp" is TLS over TCP (RFC
    // 5630 §3.2), a datagram transport cannot carry it.
    if (named == SipNamedTransport::kUdp)
      return Refuse(field, text, u"sips: is TLS, which transport=udp cannot carry", why);
    named = SipNamedTransport::kTls;
  }
  out.hostPort = hostPort;
  out.transport = named;
  return true;
}

// The user part of a SIP address, %-escapes undone; false with why for a password or a bad escape.
bool ReadUserPart(const Text& part, const Text& field, const Text& text, Text& user, Text& why) {
  if (part.empty()) return Refuse(field, text, u"it names no user before the \"@\"", why);
  if (part.find(u':') != Text::npos)
    return Refuse(field, text, u"a password or second scheme before the \"@\" is not taken", why);
  user.clear();
  for (size_t i = 0; i < part.size(); ++i) {
    if (part[i] != u'%') {
      user += part[i];
      continue;
    }
    if (i + 2 >= part.size() || !IsHex(part[i + 1]) || !IsHex(part[i + 2]))
      return Refuse(field, text, u"a \"%\" is not followed by two hex digits", why);
    auto hex = [](char16_t c) { return IsDigit(c) ? c - u'0' : Lower(c) - u'a' + 10; };
    user += static_cast<char16_t>(hex(part[i + 1]) * 16 + hex(part[i + 2]));
    i += 2;
  }
  return true;
}

}  // namespace

const char16_t* SipTransportName(SipNamedTransport transport) {
  switch (transport) {
    case SipNamedTransport::kUdp: return u"UDP";
    case SipNamedTransport::kTcp: return u"TCP";
    case SipNamedTransport::kTls: return u"TLS";
    case SipNamedTransport::kNone: break;
  }
  return u"";
}

Text SipHostKey(const Text& host) {
  const Text lower = LowerAscii(host);
  const bool bracketed = lower.size() > 2 && lower.front() == u'[' && lower.back() == u']';
  const Text inner = bracketed ? lower.substr(1, lower.size() - 2) : lower;
  if (inner.find(u':') == Text::npos || inner.size() >= INET6_ADDRSTRLEN) return lower;
  std::string ascii;
  for (char16_t c : inner) {
    if (c > 0x7f) return lower;
    ascii += static_cast<char>(c);
  }
  in6_addr value{};
  char written[INET6_ADDRSTRLEN] = {};
  if (::inet_pton(AF_INET6, ascii.c_str(), &value) != 1 || !::inet_ntop(AF_INET6, &value, written, sizeof(written)))
    return lower;
  return u"[" + Text(written, written + std::strlen(written)) + u"]";
}

Text SipDomainKey(const Text& hostPort, SipNamedTransport transport) {
  size_t colon = Text::npos;
  if (!hostPort.empty() && hostPort.front() == u'[') {
    const size_t close = hostPort.find(u']');
    if (close != Text::npos && close + 1 < hostPort.size() && hostPort[close + 1] == u':') colon = close + 1;
  } else {
    colon = hostPort.find(u':');
  }
  const Text host = SipHostKey(hostPort.substr(0, colon));
  if (colon == Text::npos) return host;
  const Text port = hostPort.substr(colon + 1);
  const Text usual = transport == SipNamedTransport::kTls ? u"5061" : u"5060";
  return port == usual ? host : host + u":" + port;
}

bool ReadSipHostField(const Text& text, const Text& field, SipHostField& out, Text& why) {
  Text rest = Trimmed(text);
  if (!TakeNameAddr(rest, field, text, why)) return false;
  if (rest.empty()) return Refuse(field, text, u"it is empty", why);
  bool secure = false, hadScheme = false;
  if (!TakeScheme(rest, secure, hadScheme, field, text, why)) return false;
  if (rest.find(u'@') != Text::npos)
    return Refuse(field, text, u"it names a user (\"@\"): the " + field + u" is a host, as sip:example.org:5060", why);
  SipHostField read;
  if (!ReadHostPart(rest, secure, field, text, read, why)) return false;
  out = read;
  return true;
}

bool ReadSipAddressField(const Text& text, const Text& field, SipAddressField& out, Text& why) {
  Text rest = Trimmed(text);
  if (!TakeNameAddr(rest, field, text, why)) return false;
  bool secure = false, hadScheme = false;
  if (!TakeScheme(rest, secure, hadScheme, field, text, why)) return false;
  const size_t at = rest.find(u'@');
  SipAddressField read;
  if (!hadScheme) {
    // A user name, or "user@host" as the account's address always was split.
    read.user = at == Text::npos ? rest : rest.substr(0, at);
    if (at != Text::npos && at + 1 < rest.size()) {
      if (!ReadHostPart(rest.substr(at + 1), false, field, text, read.domain, why)) return false;
      read.domainText = rest.substr(at + 1);
    }
    out = read;
    return true;
  }
  if (at == Text::npos) return Refuse(field, text, u"a SIP address names its user, as sip:alice@example.org", why);
  if (!ReadUserPart(rest.substr(0, at), field, text, read.user, why)) return false;
  if (rest.find(u'@', at + 1) != Text::npos) return Refuse(field, text, u"it holds a second \"@\"", why);
  if (!ReadHostPart(rest.substr(at + 1), secure, field, text, read.domain, why)) return false;
  read.domainText = (secure ? u"sips:" : u"sip:") + rest.substr(at + 1);
  read.written = true;
  out = read;
  return true;
}

bool ReadSipUserField(const Text& text, const Text& field, SipAddressField& out, Text& why) {
  const Text trimmed = Trimmed(text);
  // No user name holds "<" or ">": such a text is an address in brackets.
  if (SchemeLength(trimmed) == 0 && trimmed.find_first_of(u"<>") == Text::npos) {
    out = SipAddressField{};
    out.user = text;
    return true;
  }
  return ReadSipAddressField(text, field, out, why);
}

bool ReadSipAccount(const SipAccountTexts& texts, SipNamedTransport setting, SipAccountTarget& out, Text& why) {
  SipAddressField address;
  const bool read = texts.userIsAddress ? ReadSipAddressField(texts.user, texts.userField, address, why)
                                        : ReadSipUserField(texts.user, texts.userField, address, why);
  if (!read) return false;
  SipHostField server = address.domain;
  if (!Trimmed(texts.server).empty() && !ReadSipHostField(texts.server, texts.serverField, server, why)) return false;

  SipHostField proxy;
  if (!Trimmed(texts.proxy).empty() && !ReadSipHostField(texts.proxy, texts.proxyField, proxy, why)) return false;

  // The fields that name a transport, in the order a person reads them.
  struct Named {
    const Text& field;
    const Text& text;
    SipNamedTransport transport;
  };
  const Named named[] = {
      {texts.userField, texts.user, address.domain.transport},
      {texts.serverField, texts.server, Trimmed(texts.server).empty() ? SipNamedTransport::kNone : server.transport},
      {texts.proxyField, texts.proxy, proxy.transport}};
  const Named* first = nullptr;
  for (const Named& n : named) {
    if (n.transport == SipNamedTransport::kNone) continue;
    if (first == nullptr) {
      first = &n;
      continue;
    }
    if (n.transport != first->transport)
      return Refuse(n.field, n.text,
                    Text(u"it names ") + SipTransportName(n.transport) + u" where the " + first->field + u" names " +
                        SipTransportName(first->transport) + u": an account runs on one transport",
                    why);
  }
  SipNamedTransport transport = setting == SipNamedTransport::kNone ? SipNamedTransport::kUdp : setting;
  if (first != nullptr) {
    if (texts.settingChosen && first->transport != transport)
      return Refuse(first->field, first->text,
                    Text(u"it names ") + SipTransportName(first->transport) + u" where the transport chosen is " +
                        SipTransportName(transport) + u": an account runs on one transport",
                    why);
    // Named TLS takes any setting to TLS; a TLS setting is not taken off TLS by a field.
    if (transport == SipNamedTransport::kTls && first->transport != SipNamedTransport::kTls)
      return Refuse(first->field, first->text,
                    Text(u"it names ") + SipTransportName(first->transport) +
                        u", but the account's transport is TLS: set the transport to " +
                        SipTransportName(first->transport) + u" to leave TLS",
                    why);
    transport = first->transport;
  }
  out.user = address.user;
  out.realm = server.hostPort;
  out.proxy = proxy.hostPort;
  out.transport = transport;
  out.named = first != nullptr ? first->transport : SipNamedTransport::kNone;
  return true;
}
