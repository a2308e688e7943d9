// application/kpml-response+xml body (RFC 4730): the result code and text a KPML notifier
// puts into its NOTIFYs and, for a match, the digits and the pattern's tag. Only written:
// a received one is useless to us and keeps its defaults. One thread per object.
#pragma once

#include "sip/message/Contents.h"

namespace sip {

class KpmlResponseContents : public Contents {
 public:
  KpmlResponseContents() : Contents(getStaticType()) {}
  KpmlResponseContents(int code, const Data& text) : Contents(getStaticType()), code_(code), text_(text) {}
  // tag may be null.
  KpmlResponseContents(int code, const Data& text, const char* tag)
      : Contents(getStaticType()), code_(code), text_(text), tag_(tag) {}
  // A match: 200 "OK" with the digits and the pattern's tag (may be null).
  KpmlResponseContents(const Data& digits, const char* tag)
      : Contents(getStaticType()), code_(200), text_("OK"), digits_(digits), tag_(tag) {}
  KpmlResponseContents(const HeaderFieldValue& hfv, const Mime& type) : Contents(hfv, type) {}
  // Fields only: the copy has this class's own MIME type.
  KpmlResponseContents(const KpmlResponseContents& other);
  KpmlResponseContents& operator=(const KpmlResponseContents& other) = default;

  static const Mime& getStaticType();
  static bool init();
  std::unique_ptr<Contents> clone() const override { return std::make_unique<KpmlResponseContents>(*this); }
  const char* errorContext() const override { return "KpmlResponseContents"; }

  int code() const { checkParsed(); return code_; }
  const Data& text() const { checkParsed(); return text_; }
  const Data& digits() const { checkParsed(); return digits_; }
  const Data& tag() const { checkParsed(); return tag_; }

  // Logs and reads nothing.
  void parse(ParseBuffer& pb) override;
  void encodeParsed(std::ostream& os) const override;

 private:
  int code_ = -1;
  Data text_;
  Data digits_;
  Data tag_;  // from the subscriber's request
};

}  // namespace sip
