// SIP, SIPS and tel URIs (RFC 3261 §19.1, RFC 3966), with other schemes kept opaque.
// Parts: scheme, user, password, host, port, parameters, embedded headers; equality after
// RFC 3261 §19.1.4, tel to SIP conversion after §19.1.6, and an order for map keys.
// Used by NameAddr, the request line and the account code. One thread per object.
#pragma once

#include <iosfwd>
#include <string>
#include <vector>

#include "sip/base/Data.h"
#include "sip/base/ParseBuffer.h"
#include "sip/message/ParameterList.h"

namespace sip {

class Uri {
 public:
  Uri() = default;
  // Parses the whole text; throws ParseException (context "Uri") when it is no URI.
  explicit Uri(const Data& text);

  // Parses exactly [text, text+length); throws ParseException.
  void parse(const char* text, size_t length);
  void encode(std::ostream& os) const;
  // Same text, appended to out.
  void encodeTo(std::string& out) const;
  Data toString() const;

  // A SIP URI of this host and port 5060-less form: "sip:host".
  static Uri fromHost(const Data& host, int port = 0);
  // RFC 3261 §19.1.6: tel:+1-555;p=v -> sip:+1-555;p=v@host;user=phone.
  static Uri fromTel(const Uri& tel, const Data& host);

  Data& scheme() { return scheme_; }
  const Data& scheme() const { return scheme_; }
  Data& user() { return user_; }              // as on the wire (escapes kept)
  const Data& user() const { return user_; }
  Data& password() { return password_; }
  const Data& password() const { return password_; }
  bool hasPassword() const { return hasPassword_; }
  void setPassword(const Data& p) { password_ = p; hasPassword_ = true; }
  Data& host() { return host_; }              // without brackets for IPv6
  const Data& host() const { return host_; }
  int& port() { return port_; }               // 0: none given
  int port() const { return port_; }
  // Text after "scheme:" of a scheme the stack does not parse (urn:, http:, ...).
  const Data& opaque() const { return opaque_; }

  ParameterList& params() { return params_; }
  const ParameterList& params() const { return params_; }
  bool exists(const ParamName& p) const { return params_.exists(p); }
  const Data& param(const ParamName& p) const { return params_.get(p.name); }
  void setParam(const ParamName& p, const Data& value) { params_.set(p.name, value); }
  void remove(const ParamName& p) { params_.remove(p.name); }

  // Embedded headers after '?', as on the wire without the '?'.
  bool hasEmbedded() const { return !embedded_.empty(); }
  const Data& embedded() const { return embedded_; }
  void setEmbedded(const Data& e) { embedded_ = e; }

  bool isSip() const { return scheme_ == "sip" || scheme_ == "sips"; }
  bool isTel() const { return scheme_ == "tel"; }
  bool empty() const { return scheme_.empty(); }
  // user@host[:port] and user@host.
  Data getAor() const;
  Data getAorNoPort() const;

  bool operator==(const Uri& o) const;
  bool operator!=(const Uri& o) const { return !(*this == o); }
  bool operator<(const Uri& o) const;

 private:
  Data scheme_;
  Data user_;
  Data password_;
  bool hasPassword_ = false;
  Data host_;
  int port_ = 0;
  Data opaque_;
  ParameterList params_;
  Data embedded_;
};

std::ostream& operator<<(std::ostream& os, const Uri& uri);

}  // namespace sip
