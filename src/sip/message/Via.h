// A Via value: "SIP/2.0/UDP host:port;branch=..;rport;received=..".
// Used by the transaction and transport layers and by the registration rport checks.
// One thread per object.
#pragma once

#include "sip/message/CategoryMacros.h"
#include "sip/message/ParserCategory.h"

namespace sip {

class Via : public ParserCategory {
 public:
  SIP_CATEGORY_COMMON(Via)

  Data& protocolName() { writable(); return protocolName_; }
  const Data& protocolName() const { checkParsed(); return protocolName_; }
  Data& protocolVersion() { writable(); return protocolVersion_; }
  const Data& protocolVersion() const { checkParsed(); return protocolVersion_; }
  Data& transport() { writable(); return transport_; }
  const Data& transport() const { checkParsed(); return transport_; }
  Data& sentHost() { writable(); return sentHost_; }  // without brackets for IPv6
  const Data& sentHost() const { checkParsed(); return sentHost_; }
  int& sentPort() { writable(); return sentPort_; }    // 0: none given
  int sentPort() const { checkParsed(); return sentPort_; }

 protected:
  void parse(ParseBuffer& pb) override;
  void encodeParsed(std::ostream& os) const override;

 private:
  mutable Data protocolName_ = "SIP";
  mutable Data protocolVersion_ = "2.0";
  mutable Data transport_ = "UDP";
  mutable Data sentHost_;
  mutable int sentPort_ = 0;
};

}  // namespace sip
