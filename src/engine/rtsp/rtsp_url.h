// An rtsp:// or rtspu:// URL: made from a text and an optional base (the account's base URL
// or a reply's Content-Base), a relative text resolved against the base, then split into
// scheme, host, port and path by a small state machine over the text's tokens; ToString
// rebuilds the text handed to libcurl. A value type; any thread.
#pragma once

#include <cstddef>
#include <exception>
#include <ostream>

#include "sip/base/Data.h"

namespace qtx {

class RtspUrl {
 public:
  enum Scheme : int { kRtsp = 0, kRtspu = 1 };
  static constexpr int kDefaultPort = 554;

  // A URL that does not parse: the code and the offset (in the resolved text) of the token at
  // which parsing stopped.
  class ParseException : public std::exception {
   public:
    enum Code : int { kUnexpectedToken = 0, kUnknownScheme = 1, kInvalidPort = 2, kUnexpectedEnd = 3 };
    ParseException(int code, int position) : code_(code), position_(position) {}
    int Code() const { return code_; }
    int Position() const { return position_; }
    static const char* GetText(int code);
    const char* what() const noexcept override { return GetText(code_); }

   private:
    int code_;
    int position_;
  };

  RtspUrl() = default;
  // Throws ParseException.
  RtspUrl(const sip::Data& url, const sip::Data& base);

  Scheme GetScheme() const { return scheme_; }
  const sip::Data& GetHost() const { return host_; }
  const sip::Data& GetAuthority() const { return authority_; }
  int GetPort() const { return port_; }
  const sip::Data& GetPath() const { return path_; }
  const sip::Data& GetSource() const { return source_; }
  const sip::Data& ToString() const;

 private:
  void Parse();
  void Token(int kind, size_t start, size_t end);

  int state_ = 0;
  sip::Data source_;  // the resolved text
  size_t spanStart_ = 0, spanEnd_ = 0;
  Scheme scheme_ = kRtsp;
  sip::Data host_;
  sip::Data authority_;
  int port_ = kDefaultPort;
  sip::Data path_;
  mutable bool dirty_ = true;
  mutable sip::Data built_;
};

std::ostream& operator<<(std::ostream& out, const RtspUrl& url);
std::ostream& operator<<(std::ostream& out, const RtspUrl::ParseException& e);

}  // namespace qtx
