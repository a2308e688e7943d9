// MSRP URL (RFC 4975 section 9): scheme, optional user, host, optional port, session id and
// transport, as found in To-Path, From-Path and Use-Path. A plain value used by the path
// headers, the sessions (their local and relay URLs) and the connection manager's keys.
// One thread per object.
#pragma once

#include <iosfwd>

#include "sip/base/Data.h"

namespace msrp {

class MsrpUrl {
 public:
  MsrpUrl() = default;
  // Parses the text; a bad URL leaves the fields parsed so far (see parse).
  explicit MsrpUrl(const sip::Data& text);
  MsrpUrl(const MsrpUrl&) = default;
  MsrpUrl& operator=(const MsrpUrl&) = default;

  // Reads the first URL of the text (a To-Path value may hold more after a blank). Never
  // throws: a failure is logged and the fields read before it keep their new values.
  void parse(const sip::Data& text);
  // As parse, reporting a failure to the caller instead of the log: false with the reason.
  bool Parse(const sip::Data& text, sip::Data& error);

  // scheme://[user@]host[:port][/session];transport, or nothing when every text is empty.
  void Encode(std::ostream& os) const;
  sip::Data ToData() const;

  sip::Data& scheme() { return m_scheme; }
  const sip::Data& scheme() const { return m_scheme; }
  sip::Data& host() { return m_host; }
  const sip::Data& host() const { return m_host; }
  sip::Data& user() { return m_user; }
  const sip::Data& user() const { return m_user; }
  int& port() { return m_port; }
  int port() const { return m_port; }
  sip::Data& sessionId() { return m_sessionId; }
  const sip::Data& sessionId() const { return m_sessionId; }
  sip::Data& transport() { return m_transport; }
  const sip::Data& transport() const { return m_transport; }

  // RFC 4975 section 6.1: the user part takes no part; scheme, host and transport ignore
  // case, the session id does not; IPv6 hosts compare in canonical form.
  bool operator==(const MsrpUrl& other) const;
  bool operator!=(const MsrpUrl& other) const { return !(*this == other); }
  // Map-key order: user, host, port, session id, transport.
  bool operator<(const MsrpUrl& other) const;

 private:
  sip::Data m_scheme;     // lower-case
  sip::Data m_host;       // an IPv6 address without its brackets
  sip::Data m_user;       // empty when the URL has none
  int m_port = 0;         // 0 when the URL has none
  sip::Data m_sessionId;
  sip::Data m_transport;  // as written, e.g. "tcp"
};

std::ostream& operator<<(std::ostream& os, const MsrpUrl& url);

}  // namespace msrp
