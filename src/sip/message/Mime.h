// A MIME type "type/subtype;params" (Content-Type, Accept). Type and subtype compare
// without regard to case and without parameters; Mime is also the key of the body
// factory map. One thread per object.
#pragma once

#include "sip/message/CategoryMacros.h"
#include "sip/message/ParserCategory.h"

namespace sip {

class Mime : public ParserCategory {
 public:
  SIP_CATEGORY_COMMON(Mime)
  Mime(const Data& type, const Data& subType) : type_(type), subType_(subType) {}

  Data& type() { writable(); return type_; }
  const Data& type() const { checkParsed(); return type_; }
  Data& subType() { writable(); return subType_; }
  const Data& subType() const { checkParsed(); return subType_; }

  bool operator==(const Mime& o) const;
  bool operator!=(const Mime& o) const { return !(*this == o); }
  bool operator<(const Mime& o) const;

 protected:
  void parse(ParseBuffer& pb) override;
  void encodeParsed(std::ostream& os) const override;

 private:
  mutable Data type_;
  mutable Data subType_;
};

}  // namespace sip
