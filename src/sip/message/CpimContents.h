// message/cpim body (RFC 3862): message headers (From, To, DateTime, Subject, NS, Require
// and others, in order), then the wrapped MIME part with its own headers (Content-Type
// at least) and its body. Used by the MSRP chat code. One thread per object.
#pragma once

#include <utility>
#include <vector>

#include "sip/message/Contents.h"
#include "sip/message/NameAddr.h"

namespace sip {

class CpimContents : public Contents {
 public:
  using HeaderList = std::vector<std::pair<Data, Data>>;

  CpimContents() : Contents(getStaticType()) {}
  CpimContents(const HeaderFieldValue& hfv, const Mime& type) : Contents(hfv, type) {}

  static const Mime& getStaticType();
  static bool init();
  std::unique_ptr<Contents> clone() const override { return std::make_unique<CpimContents>(*this); }
  const char* errorContext() const override { return "CpimContents"; }

  // Message headers in order, names as written.
  const HeaderList& getHeaders() const { checkParsed(); return headers_; }
  // First value of a message header (name compared without regard to case), or empty.
  const Data& header(const Data& name) const;
  bool exists(const Data& name) const;
  void addHeader(const Data& name, const Data& value);
  // From and To as name-addresses; a malformed one fails when read (ParseException).
  NameAddr getFrom() const { return NameAddr(header("From")); }
  NameAddr getTo() const { return NameAddr(header("To")); }

  // The wrapped part: its headers, its type (text/plain when it gives none) and body.
  const HeaderList& getContentHeaders() const { checkParsed(); return contentHeaders_; }
  const Mime& getContentType() const { checkParsed(); return contentType_; }
  void setContentType(const Mime& type);
  const Data& getBody() const { checkParsed(); return body_; }
  void setBody(const Data& body) { writable(); body_ = body; }

  void parse(ParseBuffer& pb) override;
  void encodeParsed(std::ostream& os) const override;

 private:
  HeaderList headers_;
  HeaderList contentHeaders_;
  Mime contentType_ = Mime("text", "plain");
  Data body_;
};

}  // namespace sip
