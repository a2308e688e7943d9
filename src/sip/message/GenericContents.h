// A body of any MIME type the stack has no class for, kept as text. Also what
// Contents::createContents gives for unregistered types. One thread per object.
#pragma once

#include "sip/message/Contents.h"

namespace sip {

class GenericContents : public Contents {
 public:
  GenericContents(const Data& text, const Mime& type) : Contents(type), text_(text) {}
  GenericContents(const HeaderFieldValue& hfv, const Mime& type) : Contents(hfv, type) {}

  std::unique_ptr<Contents> clone() const override { return std::make_unique<GenericContents>(*this); }
  const char* errorContext() const override { return "GenericContents"; }

  Data& text() { writable(); return text_; }
  const Data& text() const { checkParsed(); return text_; }

  void parse(ParseBuffer& pb) override { text_ = Data(pb.start(), pb.remaining()); }
  void encodeParsed(std::ostream& os) const override;

 private:
  Data text_;
};

}  // namespace sip
