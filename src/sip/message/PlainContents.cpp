// Plain and generic text bodies; see PlainContents.h and GenericContents.h.
#include "sip/message/PlainContents.h"

#include <ostream>

#include "sip/message/ContentsFactory.h"
#include "sip/message/GenericContents.h"

namespace sip {

const Mime& PlainContents::getStaticType() {
  static const Mime type("text", "plain");
  return type;
}

bool PlainContents::init() {
  static ContentsFactory<PlainContents> factory;
  return true;
}

void PlainContents::encodeParsed(std::ostream& os) const { os << text_; }

void GenericContents::encodeParsed(std::ostream& os) const { os << text_; }

}  // namespace sip
