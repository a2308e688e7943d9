// MSRP URL parsing, writing and comparison; see msrp_url.h.
#include "msrp/msrp_url.h"

#include <ostream>
#include <sstream>

#include "msrp/msrp_log.h"
#include "sip/base/DnsUtil.h"
#include "sip/base/ParseBuffer.h"

namespace msrp {

MsrpUrl::MsrpUrl(const sip::Data& text) { parse(text); }

void MsrpUrl::parse(const sip::Data& text) {
  sip::Data error;
  if (!Parse(text, error)) MSRP_DEBUG_LOG("Failed parsing MsrpUrl " << text << ": " << error);
}

bool MsrpUrl::Parse(const sip::Data& text, sip::Data& error) {
  try {
    sip::ParseBuffer pb(text, "MsrpUrl");
    pb.skipWhitespace();
    const char* anchor = pb.position();
    pb.skipToOneOf(":@");
    pb.assertNotEof();
    pb.data(m_scheme, anchor);
    m_scheme.lowercase();
    pb.skipChar(':');

    if (pb.remaining() >= 2 && pb.position()[0] == '/' && pb.position()[1] == '/') pb.skipN(2);

    // The user part ends at an '@' inside this URL only: a To-Path value may hold further
    // URLs after a blank, and their user parts are not ours.
    sip::ParseBuffer urlOnly(pb);
    urlOnly.skipToOneOf(" \t\r\n", "@");
    if (!urlOnly.eof() && *urlOnly == '@') {
      anchor = pb.position();
      pb.reset(urlOnly.position());
      pb.data(m_user, anchor);
      pb.skipChar('@');
    } else {
      m_user.clear();
    }

    if (pb.peek() == '[' && !pb.eof()) {
      pb.skipChar('[');
      anchor = pb.position();
      pb.skipToChar(']');
      pb.data(m_host, anchor);
      pb.skipChar(']');
      pb.skipToOneOf(":/;");
    } else {
      anchor = pb.position();
      pb.skipToOneOf(":/;");
      pb.data(m_host, anchor);
    }
    pb.assertNotEof();

    if (*pb == ':') {
      pb.skipChar();
      m_port = pb.integer();
      pb.skipToOneOf("/;");
      pb.assertNotEof();
    } else {
      m_port = 0;
    }

    if (*pb == '/') {
      pb.skipChar();
      anchor = pb.position();
      pb.skipToChar(';');
      pb.data(m_sessionId, anchor);
    } else {
      m_sessionId.clear();
    }

    pb.skipChar(';');
    if (pb.eof()) pb.fail(__FILE__, __LINE__, "no transport parameter found after semi-colon");
    anchor = pb.position();
    pb.skipToOneOf(" \",\r");
    pb.data(m_transport, anchor);
  } catch (const sip::ParseException& e) {
    error = e.getMessage();
    return false;
  }
  return true;
}

void MsrpUrl::Encode(std::ostream& os) const {
  if (m_scheme.empty() && m_user.empty() && m_host.empty() && m_sessionId.empty() && m_transport.empty()) return;
  os << m_scheme << "://" << m_user;
  if (!m_user.empty() && !m_host.empty()) os << '@';
  // Only an IPv6 address holds a ':' in a host; without brackets its port would be lost.
  if (m_host.find(':') != sip::Data::npos) {
    os << '[' << m_host << ']';
  } else {
    os << m_host;
  }
  if (m_port != 0) os << ':' << m_port;
  if (!m_sessionId.empty()) os << '/' << m_sessionId;
  os << ';' << m_transport;
}

sip::Data MsrpUrl::ToData() const {
  std::ostringstream os;
  Encode(os);
  return sip::Data(os.str());
}

namespace {
bool SameHost(const sip::Data& a, const sip::Data& b) {
  if (sip::DnsUtil::isIpV6Address(a) && sip::DnsUtil::isIpV6Address(b)) {
    return sip::DnsUtil::canonicalizeIpV6Address(a) == sip::DnsUtil::canonicalizeIpV6Address(b);
  }
  if (!sip::DnsUtil::isIpV4Address(a) || !sip::DnsUtil::isIpV4Address(b)) return a.isEqualNoCase(b);
  return a == b;
}
}  // namespace

bool MsrpUrl::operator==(const MsrpUrl& other) const {
  return SameHost(m_host, other.m_host) && m_scheme.isEqualNoCase(other.m_scheme) && m_port == other.m_port &&
         m_sessionId == other.m_sessionId && m_transport.isEqualNoCase(other.m_transport);
}

bool MsrpUrl::operator<(const MsrpUrl& other) const {
  if (m_user != other.m_user) return m_user < other.m_user;
  if (m_host != other.m_host) return m_host < other.m_host;
  if (m_port != other.m_port) return m_port < other.m_port;
  if (m_sessionId != other.m_sessionId) return m_sessionId < other.m_sessionId;
  return m_transport < other.m_transport;
}

std::ostream& operator<<(std::ostream& os, const MsrpUrl& url) {
  url.Encode(os);
  return os;
}

}  // namespace msrp
