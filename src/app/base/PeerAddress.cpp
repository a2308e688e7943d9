// The peer address's key and lookup forms; see PeerAddress.h.
#include "app/base/PeerAddress.h"

#include <algorithm>

#include "app/base/SipAccountFields.h"

#include "app/framework/TextConvert.h"
#include "app/framework/XServiceContext.h"
#include "utils/base/address_password.h"

namespace {

bool IsBlank(char16_t c) {
  return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n' || c == u'\u00a0' || c == u'\u3000';
}

std::u16string Trimmed(const std::u16string& text) {
  size_t from = 0, to = text.size();
  while (from < to && IsBlank(text[from])) ++from;
  while (to > from && IsBlank(text[to - 1])) --to;
  return text.substr(from, to - from);
}

// Whether text starts with scheme (lower-case ASCII, with its ":"), letter case aside.
bool HasScheme(const std::u16string& text, const std::u16string& scheme) {
  return text.size() > scheme.size() && U16ToLower(text.substr(0, scheme.size())) == scheme;
}

struct HostPort {
  std::u16string host;  // as hosts are compared (SipHostKey): lower case, an IPv6 address by its value
  std::u16string port;  // empty when none is written
};

HostPort SplitHostPort(const std::u16string& text) {
  HostPort split;
  size_t colon = std::u16string::npos;
  if (!text.empty() && text.front() == u'[') {
    const size_t close = text.find(u']');
    if (close != std::u16string::npos && close + 1 < text.size() && text[close + 1] == u':') colon = close + 1;
  } else {
    colon = text.find(u':');
  }
  split.host = SipHostKey(text.substr(0, colon));
  if (colon != std::u16string::npos) split.port = text.substr(colon + 1);
  return split;
}

// A sip: or sips: address taken apart; ok is false for one that names no user at a host, or
// that carries headers or an enclosing name-addr, which may change what it is. A password
// written in it is no part of whom it names: it is left out.
struct SipAddress {
  bool ok = false;
  std::u16string user;  // as written, escapes and all
  HostPort place;
};

SipAddress ParseSipAddress(const std::u16string& written) {
  SipAddress parsed;
  const std::u16string address = PeerAddressWithoutPassword(written);
  const bool secure = HasScheme(address, u"sips:");
  if (!secure && !HasScheme(address, u"sip:")) return parsed;
  const std::u16string rest = address.substr(secure ? 5 : 4);
  if (rest.find_first_of(u"?<>, \t") != std::u16string::npos) return parsed;
  // RFC 3261 §25.1: the userinfo ends at the '@' (its password left out above).
  const size_t at = rest.find(u'@');
  if (at == 0 || at == std::u16string::npos) return parsed;
  // RFC 3261 §19.1.1: the parameters follow the host; "user=phone" and the others say how the
  // party is reached, not who it is.
  const size_t parameters = rest.find(u';', at);
  parsed.place =
      SplitHostPort(rest.substr(at + 1, parameters == std::u16string::npos ? parameters : parameters - at - 1));
  if (parsed.place.host.empty()) return parsed;
  parsed.user = rest.substr(0, at);
  parsed.ok = true;
  return parsed;
}

// Whether the address is at domain: the same host. A port in the account's domain says where
// its server listens; peers of the domain write their addresses with it, with the default
// port or with none (the server's own From lines name the host alone).
bool AtDomain(const SipAddress& address, const std::u16string& domain) {
  const HostPort own = SplitHostPort(Trimmed(domain));
  return address.ok && !own.host.empty() && address.place.host == own.host;
}

bool HasDigit(const std::u16string& text) {
  return std::any_of(text.begin(), text.end(), [](char16_t c) { return c >= u'0' && c <= u'9'; });
}

// A user as its key reads: escapes read, a number in E.164 when valid for region, else
// without its visual separators.
std::u16string UserKey(const SipAddress& address, const std::u16string& region) {
  const std::u16string user = U16URLDecode(address.user);
  return HasDigit(user) ? CServiceContextImp::FormatNumber(user, region) : user;
}

// One party's SIP address in one form, "sip:user@host": its port, parameters and the
// scheme's security say how it is reached, not who it is.
std::u16string Canonical(const SipAddress& address, const std::u16string& region) {
  return u"sip:" + UserKey(address, region) + u"@" + address.place.host;
}

}  // namespace

std::u16string PeerAddressKey(const std::u16string& address, const std::u16string& domain,
                              const std::u16string& region) {
  std::u16string key = Trimmed(address);
  if (HasScheme(key, u"sip:") || HasScheme(key, u"sips:")) {
    const SipAddress sip = ParseSipAddress(key);
    if (!sip.ok) return PeerAddressWithoutPassword(key);
    return AtDomain(sip, domain) ? UserKey(sip, region) : Canonical(sip, region);
  } else if (HasScheme(key, u"tel:")) {
    // RFC 3966: the number, its parameters (";phone-context=", ";ext=") left aside.
    const size_t parameters = key.find(u';');
    key = key.substr(4, parameters == std::u16string::npos ? parameters : parameters - 4);
  }
  // Only a text with a digit can be a number: a user such as "bob" is no parse's work.
  return HasDigit(key) ? CServiceContextImp::FormatNumber(key, region) : key;
}

std::u16string PeerAddressAt(const std::u16string& address, const std::u16string& domain) {
  const std::u16string trimmed = Trimmed(address);
  const SipAddress sip = ParseSipAddress(trimmed);
  return AtDomain(sip, domain) ? U16URLDecode(sip.user) : PeerAddressWithoutPassword(trimmed);
}

std::u16string PeerOfReportedParty(const std::u16string& user, const std::u16string& address,
                                   const std::u16string& domain) {
  // Without a domain (no SIP account) every party would be a stranger: the user as before.
  if (user.empty() || Trimmed(domain).empty() || address.find(u'@') == std::u16string::npos) return user;
  const SipAddress sip = ParseSipAddress(u"sip:" + Trimmed(address));
  return sip.ok ? PeerAddressAt(u"sip:" + Trimmed(address), domain) : user;
}

std::u16string PeerAddressNormal(const std::u16string& number, const std::u16string& region) {
  const SipAddress sip = ParseSipAddress(Trimmed(number));
  return sip.ok ? Canonical(sip, region) : CServiceContextImp::FormatNumber(PeerAddressWithoutPassword(number), region);
}

std::vector<std::u16string> PeerAddressForms(const std::u16string& address, const std::u16string& domain,
                                             const std::u16string& region) {
  std::vector<std::u16string> forms;
  const auto add = [&forms](std::u16string form) {
    if (!form.empty() && std::find(forms.begin(), forms.end(), form) == forms.end()) forms.push_back(std::move(form));
  };
  add(Trimmed(PeerAddressWithoutPassword(address)));
  const std::u16string key = PeerAddressKey(address, domain, region);
  add(key);
  if (key.empty()) return forms;
  const std::u16string place = Trimmed(domain);
  if (key.find_first_of(u":@") == std::u16string::npos) {
    if (place.empty()) return forms;
    const std::u16string host = SplitHostPort(place).host;
    for (const std::u16string& at : {place, host, host + u":5060"}) {
      add(u"sip:" + key + u"@" + at);
      add(u"sip:" + key + u"@" + at + u";user=phone");
    }
    add(u"sips:" + key + u"@" + host);
    return forms;
  }
  if (!ParseSipAddress(key).ok) return forms;
  add(key + u";user=phone");
  add(key + u":5060");
  add(key + u":5060;user=phone");
  return forms;
}

std::u16string PeerAddressWithoutPassword(const std::u16string& address) {
  return UTF8ToU16(qtx::utils::AddressWithoutPassword(U16ToUTF8(address)));
}
