// The smaller header categories: CSeq, Call-ID (also Replaces, Join), numbers with
// parameters (Expires, Session-Expires, Min-SE, Retry-After, Content-Length,
// Max-Forwards, RSeq), plain strings (Subject, User-Agent and every extension header),
// bracketed URIs (Call-Info, Alert-Info), RAck, Warning and the authentication headers.
// One thread per object.
#pragma once

#include <cstdint>

#include "sip/message/CategoryMacros.h"
#include "sip/message/MethodTypes.h"
#include "sip/message/ParserCategory.h"

namespace sip {

class CSeqCategory : public ParserCategory {
 public:
  SIP_CATEGORY_COMMON(CSeqCategory)
  uint32_t& sequence() { writable(); return sequence_; }
  uint32_t sequence() const { checkParsed(); return sequence_; }
  MethodTypes& method() { writable(); return method_; }
  MethodTypes method() const { checkParsed(); return method_; }
  // The method text when method() is UNKNOWN.
  Data& unknownMethodName() { writable(); return unknownMethodName_; }
  const Data& unknownMethodName() const { checkParsed(); return unknownMethodName_; }
  const Data& methodName() const;

 protected:
  void parse(ParseBuffer& pb) override;
  void encodeParsed(std::ostream& os) const override;

 private:
  mutable uint32_t sequence_ = 0;
  mutable MethodTypes method_ = UNKNOWN;
  mutable Data unknownMethodName_;
};

class CallId : public ParserCategory {
 public:
  SIP_CATEGORY_COMMON(CallId)
  Data& value() { writable(); return value_; }
  const Data& value() const { checkParsed(); return value_; }

 protected:
  void parse(ParseBuffer& pb) override;
  void encodeParsed(std::ostream& os) const override;

 private:
  mutable Data value_;
};
using CallID = CallId;

// A delta-seconds value with an optional comment and parameters. Values above 2^32-1
// count as 2^32-1 (RFC 3261 §20.19: a too large expiry is a long expiry, not an error).
class ExpiresCategory : public ParserCategory {
 public:
  SIP_CATEGORY_COMMON(ExpiresCategory)
  uint32_t& value() { writable(); return value_; }
  uint32_t value() const { checkParsed(); return value_; }
  Data& comment() { writable(); return comment_; }
  const Data& comment() const { checkParsed(); return comment_; }

 protected:
  void parse(ParseBuffer& pb) override;
  void encodeParsed(std::ostream& os) const override;

 private:
  mutable uint32_t value_ = 0;
  mutable Data comment_;
};

// A strict unsigned number (Content-Length, Max-Forwards, RSeq): overflow is an error.
class UInt32Category : public ParserCategory {
 public:
  SIP_CATEGORY_COMMON(UInt32Category)
  uint32_t& value() { writable(); return value_; }
  uint32_t value() const { checkParsed(); return value_; }

 protected:
  void parse(ParseBuffer& pb) override;
  void encodeParsed(std::ostream& os) const override;

 private:
  mutable uint32_t value_ = 0;
};

class StringCategory : public ParserCategory {
 public:
  SIP_CATEGORY_COMMON(StringCategory)
  static StringCategory make(const Data& v) { StringCategory s; s.value_ = v; return s; }
  Data& value() { writable(); return value_; }
  const Data& value() const { checkParsed(); return value_; }

 protected:
  void parse(ParseBuffer& pb) override;
  void encodeParsed(std::ostream& os) const override;

 private:
  mutable Data value_;
};

// "<uri>;params" where the URI may be of any scheme (http:, cid:, ...).
class GenericUri : public ParserCategory {
 public:
  SIP_CATEGORY_COMMON(GenericUri)
  Data& uri() { writable(); return uri_; }
  const Data& uri() const { checkParsed(); return uri_; }

 protected:
  void parse(ParseBuffer& pb) override;
  void encodeParsed(std::ostream& os) const override;

 private:
  mutable Data uri_;
};

class RAckCategory : public ParserCategory {
 public:
  SIP_CATEGORY_COMMON(RAckCategory)
  uint32_t& rSequence() { writable(); return rSequence_; }
  uint32_t rSequence() const { checkParsed(); return rSequence_; }
  uint32_t& cSequence() { writable(); return cSequence_; }
  uint32_t cSequence() const { checkParsed(); return cSequence_; }
  MethodTypes& method() { writable(); return method_; }
  MethodTypes method() const { checkParsed(); return method_; }

 protected:
  void parse(ParseBuffer& pb) override;
  void encodeParsed(std::ostream& os) const override;

 private:
  mutable uint32_t rSequence_ = 0;
  mutable uint32_t cSequence_ = 0;
  mutable MethodTypes method_ = UNKNOWN;
  mutable Data methodName_;
};

// Warning: 3-digit code, agent, quoted text (RFC 3261 §20.43).
class WarningCategory : public ParserCategory {
 public:
  SIP_CATEGORY_COMMON(WarningCategory)
  int& code() { writable(); return code_; }
  int code() const { checkParsed(); return code_; }
  Data& hostname() { writable(); return hostname_; }
  const Data& hostname() const { checkParsed(); return hostname_; }
  Data& text() { writable(); return text_; }  // without quotes
  const Data& text() const { checkParsed(); return text_; }

 protected:
  void parse(ParseBuffer& pb) override;
  void encodeParsed(std::ostream& os) const override;

 private:
  mutable int code_ = 399;
  mutable Data hostname_;
  mutable Data text_;
};

// Authorization, Proxy-Authorization, WWW-Authenticate, Proxy-Authenticate and
// Authentication-Info (no scheme): "Digest realm=\"x\", nonce=\"y\", algorithm=MD5".
// Parameters are comma-separated; their quoting is kept as received or as set.
class Auth : public ParserCategory {
 public:
  SIP_CATEGORY_COMMON(Auth)
  Data& scheme() { writable(); return scheme_; }
  const Data& scheme() const { checkParsed(); return scheme_; }

 protected:
  void parse(ParseBuffer& pb) override;
  void encodeParsed(std::ostream& os) const override;

 private:
  mutable Data scheme_;
};

}  // namespace sip
