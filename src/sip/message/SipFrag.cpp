// message/sipfrag bodies; see SipFrag.h.
#include "sip/message/SipFrag.h"

#include "sip/message/ContentsFactory.h"

namespace sip {

// Holds a partial SIP message as a body: parse() gives the remaining bytes to
// SipMessage::parseFragment and encodeParsed() writes them back through encodeFragment. Copying
// makes a new SipMessage, so two bodies do not share one.
SipFrag& SipFrag::operator=(const SipFrag& o) {
  if (this == &o) return *this;
  Contents::operator=(o);
  message_ = std::make_unique<SipMessage>(*o.message_);
  return *this;
}

const Mime& SipFrag::getStaticType() {
  static const Mime type("message", "sipfrag");
  return type;
}

bool SipFrag::init() {
  static ContentsFactory<SipFrag> factory;
  return true;
}

void SipFrag::parse(ParseBuffer& pb) {
  message_ = SipMessage::parseFragment(pb.start(), pb.remaining());
  pb.skipToEnd();
}

void SipFrag::encodeParsed(std::ostream& os) const { message_->encodeFragment(os); }

}  // namespace sip
