// message/sipfrag body (RFC 3420): a start line with optional headers and body, as carried
// by the NOTIFYs of a REFER subscription. One thread per object.
#pragma once

#include <memory>

#include "sip/message/Contents.h"
#include "sip/message/SipMessage.h"

namespace sip {

class SipFrag : public Contents {
 public:
  SipFrag() : Contents(getStaticType()), message_(std::make_unique<SipMessage>()) {}
  SipFrag(const HeaderFieldValue& hfv, const Mime& type) : Contents(hfv, type), message_(std::make_unique<SipMessage>()) {}
  SipFrag(const SipFrag& o) : Contents(o), message_(std::make_unique<SipMessage>(*o.message_)) {}
  SipFrag& operator=(const SipFrag& o);

  static const Mime& getStaticType();
  static bool init();
  std::unique_ptr<Contents> clone() const override { return std::make_unique<SipFrag>(*this); }
  const char* errorContext() const override { return "SipFrag"; }

  SipMessage& message() { writable(); return *message_; }
  const SipMessage& message() const { checkParsed(); return *message_; }

  void parse(ParseBuffer& pb) override;
  void encodeParsed(std::ostream& os) const override;

 private:
  std::unique_ptr<SipMessage> message_;  // never null
};

}  // namespace sip
