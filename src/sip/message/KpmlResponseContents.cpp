// KPML response bodies; see KpmlResponseContents.h.
#include "sip/message/KpmlResponseContents.h"

#include <ostream>

#include "sip/base/Log.h"
#include "sip/message/ContentsFactory.h"

namespace sip {

KpmlResponseContents::KpmlResponseContents(const KpmlResponseContents& other)
    : Contents(getStaticType()), code_(other.code_), text_(other.text_), digits_(other.digits_), tag_(other.tag_) {}

const Mime& KpmlResponseContents::getStaticType() {
  static const Mime type("application", "kpml-response+xml");
  return type;
}

bool KpmlResponseContents::init() {
  static ContentsFactory<KpmlResponseContents> factory;
  return true;
}

void KpmlResponseContents::parse(ParseBuffer&) {
  SIP_ERR_LOG(Subsystem::CONTENTS, "parse called on kpml response");
}

void KpmlResponseContents::encodeParsed(std::ostream& os) const {
  // Every text is escaped: the tag comes from the subscriber's request and would otherwise
  // let a peer write markup into our NOTIFY.
  os << "<?xml version=\"1.0\"?>\r\n"
     << "<kpml-response xmlns=\"urn:ietf:params:xml:ns:kpml-response\"\r\n"
     << "      xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\"\r\n"
     << "      xsi:schemaLocation=\"urn:ietf:params:xml:ns:kpml-response kpml-response.xsd\"\r\n"
     << "      version=\"1.0\"\r\n"
     << "      code=\"" << code_ << "\"\r\n"
     << "      text=\"" << text_.xmlCharDataEncode() << "\"";
  if (!digits_.empty()) os << "\r\n      digits=\"" << digits_.xmlCharDataEncode() << "\"";
  if (!tag_.empty()) os << "\r\n      tag=\"" << tag_.xmlCharDataEncode() << "\"";
  os << "/>\r\n";
}

}  // namespace sip
