// SIP, SIPS and tel URIs; see Uri.h.
#include "sip/message/Uri.h"

#include <algorithm>
#include <charconv>
#include <ostream>
#include <cstdint>
#include <cstring>
#include <sstream>
#include <utility>

#include "sip/base/DnsUtil.h"

namespace sip {

namespace {

bool isSchemeChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' || c == '-' ||
         c == '.';
}

// Octet classes as tables: every octet of every URI is checked.
// Marks of the octets the first scan of a URI looks for; ordinary octets carry none.
enum : uint8_t { kForbidden = 1, kQuestion = 2, kAt = 4 };
struct UriOctets {
  uint8_t mark[256];
  bool host[256];
  constexpr UriOctets() : mark(), host() {
    for (int u = 0; u < 256; ++u) {
      // Never unescaped in a URI we accept: controls, space and the delimiters that end a
      // URI in a header.
      if (u < 0x21 || u == 0x7f || u == '<' || u == '>' || u == '"') mark[u] = kForbidden;
      host[u] = (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') || u == '-' || u == '.' ||
                u == '_';
    }
    mark[static_cast<unsigned char>('?')] = kQuestion;
    mark[static_cast<unsigned char>('@')] = kAt;
  }
};
constexpr UriOctets kUriOctets;

uint8_t markOf(char c) { return kUriOctets.mark[static_cast<unsigned char>(c)]; }
bool isHostChar(char c) { return kUriOctets.host[static_cast<unsigned char>(c)]; }

Data unescape(const Data& d) { return d.charUnencoded(); }

// Embedded headers as (lower-case name, unescaped value) pairs, sorted, for comparison.
std::vector<std::pair<Data, Data>> headerSet(const Data& embedded) {
  std::vector<std::pair<Data, Data>> out;
  size_t start = 0;
  while (start <= embedded.size() && !embedded.empty()) {
    size_t amp = embedded.find('&', start);
    if (amp == Data::npos) amp = embedded.size();
    const Data part = embedded.substr(start, amp - start);
    const size_t eq = part.find('=');
    Data name = unescape(eq == Data::npos ? part : part.substr(0, eq)).lowercase();
    Data value = eq == Data::npos ? Data() : unescape(part.substr(eq + 1));
    out.emplace_back(std::move(name), std::move(value));
    start = amp + 1;
    if (amp >= embedded.size()) break;
  }
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace

Uri::Uri(const Data& text) { parse(text.data(), text.size()); }

void Uri::parse(const char* text, size_t length) {
  ParseBuffer pb(text, length, "Uri");
  // Cleared field by field: cheaper than assigning a fresh Uri, and keeps the storage.
  scheme_.clear();
  user_.clear();
  password_.clear();
  hasPassword_ = false;
  host_.clear();
  port_ = 0;
  opaque_.clear();
  params_.clear();
  embedded_.clear();
  const char* s = pb.position();
  while (!pb.eof() && isSchemeChar(pb.peek())) pb.skipChar();
  if (pb.eof()) pb.fail(__FILE__, __LINE__, "unexpected eof");
  if (pb.position() == s || pb.peek() != ':') pb.fail(__FILE__, __LINE__, "expected scheme");
  pb.data(scheme_, s);
  for (const char* c = s; c < pb.position(); ++c) {
    if (*c >= 'A' && *c <= 'Z') {
      scheme_.lowercase();
      break;
    }
  }
  pb.skipChar(':');
  // One pass checks every octet and finds the first '?' (embedded headers follow) and the
  // first '@' before it (the userinfo ends there).
  const char* q = nullptr;
  const char* at = nullptr;
  for (const char* p = pb.position(); p < pb.end(); ++p) {
    const uint8_t mark = markOf(*p);
    if (mark == 0) continue;
    if (mark == kForbidden) {
      pb.reset(p);
      pb.fail(__FILE__, __LINE__, "illegal character in uri");
    }
    if (mark == kQuestion && q == nullptr) q = p;
    else if (mark == kAt && q == nullptr && at == nullptr) at = p;
  }

  if (!isSip() && !isTel()) {
    // Unknown scheme: kept whole, never interpreted.
    s = pb.position();
    pb.skipToEnd();
    pb.data(opaque_, s);
    if (opaque_.empty()) pb.fail(__FILE__, __LINE__, "empty uri");
    return;
  }

  if (isTel()) {
    s = pb.position();
    pb.skipToOneOf(";?");
    pb.data(user_, s);
    if (user_.empty()) pb.fail(__FILE__, __LINE__, "empty telephone number");
    params_.parse(pb, "?");
    if (!pb.eof()) {
      pb.skipChar('?');
      embedded_ = Data(pb.position(), pb.remaining());
    }
    return;
  }

  // userinfo: everything before the '@' that precedes the headers ('@' is not allowed
  // unescaped in parameters or headers).
  if (at) {
    s = pb.position();
    const char* colon = static_cast<const char*>(std::memchr(s, ':', static_cast<size_t>(at - s)));
    if (colon) {
      user_.assign(s, static_cast<size_t>(colon - s));
      password_.assign(colon + 1, static_cast<size_t>(at - colon - 1));
      hasPassword_ = true;
    } else {
      user_.assign(s, static_cast<size_t>(at - s));
    }
    if (user_.empty()) pb.fail(__FILE__, __LINE__, "empty user");
    pb.reset(at + 1);
  }

  if (pb.eof()) pb.fail(__FILE__, __LINE__, "unexpected eof");
  if (pb.peek() == '[') {
    pb.skipChar();
    s = pb.position();
    pb.skipToChar(']');
    pb.data(host_, s);
    pb.skipChar(']');
    if (!DnsUtil::isIpV6Address(host_)) pb.fail(__FILE__, __LINE__, "bad IPv6 reference");
  } else {
    s = pb.position();
    const char* h = s;
    while (h < pb.end() && isHostChar(*h)) ++h;
    pb.reset(h);
    pb.data(host_, s);
  }
  if (host_.empty()) pb.fail(__FILE__, __LINE__, "empty host");
  if (!pb.eof() && pb.peek() == ':') {
    pb.skipChar();
    const uint32_t port = pb.uInt32();
    if (port == 0 || port > 65535) pb.fail(__FILE__, __LINE__, "port out of range");
    port_ = static_cast<int>(port);
  }
  if (!pb.eof() && pb.peek() != ';' && pb.peek() != '?') pb.fail(__FILE__, __LINE__, "illegal character in host");
  params_.parse(pb, "?");
  if (!pb.eof()) {
    pb.skipChar('?');
    embedded_ = Data(pb.position(), pb.remaining());
  }
}

void Uri::encode(std::ostream& os) const {
  std::string text;
  text.reserve(64);
  encodeTo(text);
  os.write(text.data(), static_cast<std::streamsize>(text.size()));
}

void Uri::encodeTo(std::string& out) const {
  auto add = [&out](const Data& d) { out.append(d.data(), d.size()); };
  add(scheme_);
  out += ':';
  if (!opaque_.empty()) {
    add(opaque_);
    return;
  }
  if (!user_.empty()) {
    add(user_);
    if (hasPassword_) {
      out += ':';
      add(password_);
    }
    if (isSip()) out += '@';
  }
  if (isSip()) {
    if (host_.find(':') != Data::npos) {
      out += '[';
      add(host_);
      out += ']';
    } else {
      add(host_);
    }
    if (port_ > 0) {
      char digits[16];
      const auto r = std::to_chars(digits, digits + sizeof digits, port_);
      out += ':';
      out.append(digits, r.ptr);
    }
  }
  params_.encodeTo(out);
  if (!embedded_.empty()) {
    out += '?';
    add(embedded_);
  }
}

Data Uri::toString() const {
  std::string text;
  encodeTo(text);
  return Data(std::move(text));
}

Uri Uri::fromHost(const Data& host, int port) {
  Uri u;
  u.scheme_ = "sip";
  u.host_ = host;
  u.port_ = port;
  return u;
}

Uri Uri::fromTel(const Uri& tel, const Data& host) {
  Uri u;
  u.scheme_ = "sip";
  u.host_ = host;
  if (!tel.isTel()) return u;
  // The telephone-subscriber with its parameters becomes the user part.
  std::ostringstream user;
  user << tel.user_;
  tel.params_.encode(user);
  u.user_ = Data(user.str());
  u.params_.set("user", "phone");
  return u;
}

Data Uri::getAorNoPort() const {
  if (!opaque_.empty()) return scheme_ + ":" + opaque_;
  Data h = host_.find(':') != Data::npos ? "[" + host_ + "]" : host_;
  return user_.empty() ? h : user_ + "@" + h;
}

Data Uri::getAor() const {
  if (port_ <= 0) return getAorNoPort();
  return getAorNoPort() + ":" + Data(port_);
}

bool Uri::operator==(const Uri& o) const {
  if (scheme_ != o.scheme_) return false;
  if (!opaque_.empty() || !o.opaque_.empty()) return opaque_ == o.opaque_;
  // userinfo is case-sensitive after unescaping; tel numbers likewise.
  if (unescape(user_) != unescape(o.user_)) return false;
  if (hasPassword_ != o.hasPassword_ || unescape(password_) != unescape(o.password_)) return false;
  if (isSip()) {
    const bool v6 = host_.find(':') != Data::npos;
    if (v6 ? DnsUtil::canonicalizeIpV6Address(host_) != DnsUtil::canonicalizeIpV6Address(o.host_)
           : !host_.isEqualNoCase(o.host_)) {
      return false;
    }
    if (port_ != o.port_) return false;
  }
  // user, ttl, method, maddr and transport must match when present in either URI; other
  // parameters only when present in both.
  static const char* const kStrict[] = {"user", "ttl", "method", "maddr", "transport"};
  for (const char* name : kStrict) {
    const Parameter* a = params_.find(name);
    const Parameter* b = o.params_.find(name);
    if ((a == nullptr) != (b == nullptr)) return false;
    if (a && !unescape(a->value).isEqualNoCase(unescape(b->value))) return false;
  }
  for (const auto& a : params_.all()) {
    const Parameter* b = o.params_.find(a.name);
    if (b && (a.hasValue != b->hasValue || !unescape(a.value).isEqualNoCase(unescape(b->value)))) return false;
  }
  // Header components are never ignored.
  const auto ha = headerSet(embedded_);
  const auto hb = headerSet(o.embedded_);
  if (ha.size() != hb.size()) return false;
  for (size_t i = 0; i < ha.size(); ++i) {
    if (ha[i].first != hb[i].first || !ha[i].second.isEqualNoCase(hb[i].second)) return false;
  }
  return true;
}

bool Uri::operator<(const Uri& o) const {
  // A total order over a canonical text: unescaped user, lower-case host, lower-case
  // parameters. URIs that differ only in letter case of the host sort as one key.
  auto key = [](const Uri& u) {
    std::ostringstream os;
    os << u.scheme_ << ':' << unescape(u.user_) << '@' << u.host_.lowercased() << ':' << u.port_;
    std::ostringstream ps;
    u.params_.encode(ps);
    os << Data(ps.str()).lowercase() << '?' << u.embedded_ << '#' << u.opaque_;
    return os.str();
  };
  return key(*this) < key(o);
}

std::ostream& operator<<(std::ostream& os, const Uri& uri) {
  uri.encode(os);
  return os;
}

}  // namespace sip
