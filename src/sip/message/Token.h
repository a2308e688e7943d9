// A token with parameters: Event, Subscription-State, Require, Supported, Allow, Reason,
// Security-*, Privacy and the other token-list headers. One thread per object.
#pragma once

#include "sip/message/CategoryMacros.h"
#include "sip/message/ParserCategory.h"

namespace sip {

class Token : public ParserCategory {
 public:
  SIP_CATEGORY_COMMON(Token)
  // A token built from a value (not parsed).
  static Token make(const Data& value) { Token t; t.value_ = value; return t; }

  Data& value() { writable(); return value_; }
  const Data& value() const { checkParsed(); return value_; }
  bool isEqual(const Token& o) const { return value().isEqualNoCase(o.value()); }

 protected:
  void parse(ParseBuffer& pb) override;
  void encodeParsed(std::ostream& os) const override;

 private:
  mutable Data value_;
};

}  // namespace sip
