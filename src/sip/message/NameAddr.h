// name-addr / addr-spec with header parameters: From, To, Contact (also "*"), Route,
// Record-Route, Path, Service-Route, Refer-To, Referred-By, P-Asserted-Identity,
// Remote-Party-ID and the like. One thread per object.
#pragma once

#include "sip/message/CategoryMacros.h"
#include "sip/message/ParserCategory.h"
#include "sip/message/Uri.h"

namespace sip {

class NameAddr : public ParserCategory {
 public:
  SIP_CATEGORY_COMMON(NameAddr)
  explicit NameAddr(const Uri& uri) : uri_(uri) {}
  NameAddr(const Data& displayName, const Uri& uri) : displayName_(displayName), uri_(uri) {}

  Uri& uri() { writable(); return uri_; }
  const Uri& uri() const { checkParsed(); return uri_; }
  // Display name without quotes and with backslash escapes resolved.
  Data& displayName() { writable(); return displayName_; }
  const Data& displayName() const { checkParsed(); return displayName_; }
  // Contact: * (all contacts, used to remove every binding).
  bool isAllContacts() const { checkParsed(); return allContacts_; }
  void setAllContacts() { writable(); allContacts_ = true; }

  bool operator<(const NameAddr& o) const { return uri() < o.uri(); }

 protected:
  void parse(ParseBuffer& pb) override;
  void encodeParsed(std::ostream& os) const override;

 private:
  mutable Data displayName_;
  mutable Uri uri_;
  mutable bool allContacts_ = false;
};

}  // namespace sip
