// Identity settings and the digest credential lookup. Read on the SIP thread.
#include "sip/dum/UserProfile.h"

#include "sip/base/DnsUtil.h"

namespace sip {

namespace {

// Names compare without letter case or a final dot; addresses by value, so that "::1" and
// "0:0::1" are one host.
bool sameHost(const Data& a, const Data& b) {
  if (DnsUtil::isIpAddress(a) || DnsUtil::isIpAddress(b)) {
    if (DnsUtil::isIpV6Address(a) && DnsUtil::isIpV6Address(b))
      return DnsUtil::canonicalizeIpV6Address(a) == DnsUtil::canonicalizeIpV6Address(b);
    return a == b;
  }
  auto name = [](const Data& h) {
    return !h.empty() && h.view().back() == '.' ? Data(h.view().substr(0, h.size() - 1)) : h;
  };
  return name(a).isEqualNoCase(name(b));
}

int portOrDefault(const Uri& u) {
  if (u.port() != 0) return u.port();
  const bool tls = u.scheme() == "sips" || (u.exists(p_transport) && u.param(p_transport).isEqualNoCase("tls"));
  return tls ? 5061 : 5060;
}

bool sameServer(const Uri& a, const Uri& b) {
  if (a.host().empty() || !sameHost(a.host(), b.host())) return false;
  // Two URIs naming no port reach the server the same location rules find (RFC 3263).
  return (a.port() == 0 && b.port() == 0) || portOrDefault(a) == portOrDefault(b);
}

}  // namespace

bool UserProfile::isAnonymous() const { return defaultFrom_.uri().host().empty(); }

void UserProfile::setDigestCredential(const Data& realm, const Data& user, const Data& password, bool isA1Hash) {
  credentials_[realm] = DigestCredential{realm, user, password, isA1Hash};
}

void UserProfile::setAccountCredential(const Uri& domain, const Data& user, const Data& password) {
  setDigestCredential(domain.host(), user, password, false);
  accountCredential_ = DigestCredential{Data::Empty, user, password, false};
  accountDomain_ = domain;
}

const UserProfile::DigestCredential* UserProfile::getDigestCredential(const Data& realm) const {
  if (credentialsWithheld()) return nullptr;
  auto it = credentials_.find(realm);
  if (it != credentials_.end()) return &it->second;
  it = credentials_.find(Data::Empty);
  return it == credentials_.end() ? nullptr : &it->second;
}

const UserProfile::DigestCredential* UserProfile::getDigestCredential(const Data& realm, const Uri& hop) const {
  if (const DigestCredential* own = getDigestCredential(realm)) return own;
  if (credentialsWithheld() || !accountCredential_ || !isAccountServer(hop)) return nullptr;
  return &*accountCredential_;
}

bool UserProfile::isAccountServer(const Uri& hop) const {
  if (sameServer(accountDomain_, hop)) return true;
  if (hasOutboundProxy() && sameServer(getOutboundProxy(), hop)) return true;
  for (const NameAddr& route : serviceRoute_)
    if (sameServer(route.uri(), hop)) return true;
  return false;
}

}  // namespace sip
