// CContactService: the base of every contact service (an address book the phone reads).
// Declared with what the contact objects use of it: its ident, which prefixes a contact's
// "ident" and tells two services apart, and its name; the contact-services issue builds the
// kinds over the contact stores. Application thread.
#pragma once

#include <string>
#include <utility>

#include "app/framework/RefCount.h"

class CContactService : public TRefCount {
 public:
  CContactService(std::u16string ident, std::u16string name) : ident_(std::move(ident)), name_(std::move(name)) {}
  ~CContactService() override = default;

  const std::u16string& GetIdent() const { return ident_; }
  const std::u16string& GetName() const { return name_; }
  // Two services are the same service when their idents are equal.
  bool IsSameService(const CContactService* other) const { return other != nullptr && other->ident_ == ident_; }

 private:
  std::u16string ident_;
  std::u16string name_;
};
