// text/plain body (SIP MESSAGE texts, plain NOTIFY bodies). One thread per object.
#pragma once

#include "sip/message/Contents.h"

namespace sip {

class PlainContents : public Contents {
 public:
  PlainContents() : Contents(getStaticType()) {}
  explicit PlainContents(const Data& text, const Mime& type = getStaticType()) : Contents(type), text_(text) {}
  PlainContents(const HeaderFieldValue& hfv, const Mime& type) : Contents(hfv, type) {}

  static const Mime& getStaticType();
  static bool init();
  std::unique_ptr<Contents> clone() const override { return std::make_unique<PlainContents>(*this); }
  const char* errorContext() const override { return "PlainContents"; }

  Data& text() { writable(); return text_; }
  const Data& text() const { checkParsed(); return text_; }

  void parse(ParseBuffer& pb) override { text_ = Data(pb.start(), pb.remaining()); }
  void encodeParsed(std::ostream& os) const override;

 private:
  Data text_;
};

}  // namespace sip
