// The peer address's key and lookup forms; see PeerAddress.h.
#include "app/base/PeerAddress.h"

#include <algorithm>

#include "app/framework/TextConvert.h"
#include "app/framework/XServiceContext.h"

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
  std::u16string host;  // lower case; an IPv6 reference with its brackets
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
  split.host = U16ToLower(text.substr(0, colon));
  if (colon != std::u16string::npos) split.port = text.substr(colon + 1);
  return split;
}

// RFC 3261 §19.1.4: a port left out is the scheme's default, so "host" and "host:5060" are
// one place for sip: (5061 for sips:).
bool SamePlace(const HostPort& a, const HostPort& b, const std::u16string& defaultPort) {
  if (a.host.empty() || a.host != b.host) return false;
  const std::u16string& pa = a.port.empty() ? defaultPort : a.port;
  const std::u16string& pb = b.port.empty() ? defaultPort : b.port;
  return pa == pb;
}

// The user of a sip: or sips: address at domain (its escapes read, RFC 3261 §19.1.4), or
// empty when the address is another.
std::u16string UserAtDomain(const std::u16string& address, const std::u16string& domain) {
  const bool secure = HasScheme(address, u"sips:");
  if (!secure && !HasScheme(address, u"sip:")) return {};
  const std::u16string rest = address.substr(secure ? 5 : 4);
  // Parameters, headers, a password or an enclosing name-addr may change where the address
  // leads: such an address is kept as written.
  if (rest.find_first_of(u";?<>, \t") != std::u16string::npos) return {};
  const size_t at = rest.find(u'@');
  if (at == 0 || at == std::u16string::npos || rest.find(u':') < at) return {};
  const HostPort peer = SplitHostPort(rest.substr(at + 1));
  const HostPort own = SplitHostPort(Trimmed(domain));
  if (!SamePlace(peer, own, secure ? u"5061" : u"5060")) return {};
  return U16URLDecode(rest.substr(0, at));
}

}  // namespace

std::u16string PeerAddressKey(const std::u16string& address, const std::u16string& domain,
                              const std::u16string& region) {
  std::u16string key = Trimmed(address);
  if (HasScheme(key, u"sip:") || HasScheme(key, u"sips:")) {
    const std::u16string user = UserAtDomain(key, domain);
    if (user.empty()) return key;
    key = user;
  } else if (HasScheme(key, u"tel:")) {
    // RFC 3966: the number, its parameters (";phone-context=", ";ext=") left aside.
    const size_t parameters = key.find(u';');
    key = key.substr(4, parameters == std::u16string::npos ? parameters : parameters - 4);
  }
  // Only a text with a digit can be a number: a user such as "bob" is no parse's work.
  const bool digit = std::any_of(key.begin(), key.end(), [](char16_t c) { return c >= u'0' && c <= u'9'; });
  return digit ? CServiceContextImp::FormatNumber(key, region) : key;
}

std::vector<std::u16string> PeerAddressForms(const std::u16string& address, const std::u16string& domain,
                                             const std::u16string& region) {
  std::vector<std::u16string> forms;
  const auto add = [&forms](std::u16string form) {
    if (!form.empty() && std::find(forms.begin(), forms.end(), form) == forms.end()) forms.push_back(std::move(form));
  };
  add(Trimmed(address));
  const std::u16string key = PeerAddressKey(address, domain, region);
  add(key);
  const std::u16string place = Trimmed(domain);
  if (!key.empty() && !place.empty() && key.find_first_of(u":@") == std::u16string::npos)
    add(u"sip:" + key + u"@" + place);
  return forms;
}
