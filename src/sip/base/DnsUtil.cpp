// Address literal helpers; see DnsUtil.h.
#include "sip/base/DnsUtil.h"

#include <arpa/inet.h>
#include <unistd.h>

#include <climits>
#include <string>

namespace sip {

namespace {
std::string stripBrackets(const Data& text) {
  std::string s = text.str();
  if (s.size() >= 2 && s.front() == '[' && s.back() == ']') s = s.substr(1, s.size() - 2);
  return s;
}
}  // namespace

bool DnsUtil::isIpV4Address(const Data& text) {
  // Strict dotted quad: four decimal parts 0..255, no leading sign or blank.
  int parts = 0;
  int value = -1;
  int digits = 0;
  for (char c : text.view()) {
    if (c >= '0' && c <= '9') {
      value = (value < 0 ? 0 : value) * 10 + (c - '0');
      if (++digits > 3 || value > 255) return false;
    } else if (c == '.') {
      if (value < 0 || ++parts > 3) return false;
      value = -1;
      digits = 0;
    } else {
      return false;
    }
  }
  return parts == 3 && value >= 0;
}

bool DnsUtil::isIpV6Address(const Data& text) {
  const std::string s = stripBrackets(text);
  // inet_pton stops at a NUL: "::1\0junk" must not pass as "::1".
  if (s.size() < 2 || s.size() > INET6_ADDRSTRLEN || s.find('\0') != std::string::npos) return false;
  in6_addr a{};
  return ::inet_pton(AF_INET6, s.c_str(), &a) == 1;
}

Data DnsUtil::canonicalizeIpV6Address(const Data& text) {
  in6_addr a{};
  if (!inet_pton(text, a)) return text;
  return inet_ntop(a);
}

Data DnsUtil::inet_ntop(const in_addr& addr) {
  // Written here: the C library's goes through sprintf, and every request received and every
  // Via and SDP address written asks for this text.
  const auto* b = reinterpret_cast<const unsigned char*>(&addr.s_addr);
  char buf[INET_ADDRSTRLEN];
  size_t n = 0;
  for (int i = 0; i < 4; ++i) {
    if (i != 0) buf[n++] = '.';
    const unsigned v = b[i];
    if (v >= 100) buf[n++] = static_cast<char>('0' + v / 100);
    if (v >= 10) buf[n++] = static_cast<char>('0' + v / 10 % 10);
    buf[n++] = static_cast<char>('0' + v % 10);
  }
  return Data(buf, n);
}

Data DnsUtil::inet_ntop(const in6_addr& addr) {
  char buf[INET6_ADDRSTRLEN] = {};
  if (!::inet_ntop(AF_INET6, &addr, buf, sizeof buf)) return Data();
  return Data(buf);
}

bool DnsUtil::inet_pton(const Data& text, in_addr& out) {
  if (!isIpV4Address(text)) return false;
  return ::inet_pton(AF_INET, text.c_str(), &out) == 1;
}

bool DnsUtil::inet_pton(const Data& text, in6_addr& out) {
  const std::string s = stripBrackets(text);
  if (s.size() > INET6_ADDRSTRLEN || s.find('\0') != std::string::npos) return false;
  return ::inet_pton(AF_INET6, s.c_str(), &out) == 1;
}

Data DnsUtil::getLocalHostName() {
  char buf[HOST_NAME_MAX + 1] = {};
  if (::gethostname(buf, sizeof buf - 1) != 0) return Data();
  return Data(buf);
}

}  // namespace sip
