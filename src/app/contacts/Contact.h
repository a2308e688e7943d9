// CContact: one contact of the phone. Declared with what the calls use (the identifier, the
// hidden flag that marks a contact made for a call, the name parts); the contact issue builds
// it as an API object over the contact services. Application thread.
#pragma once

#include <string>

#include "app/framework/RefCount.h"

class CContact : public TRefCount {
 public:
  const std::u16string& GetId() const { return id_; }
  bool IsHidden() const { return hidden_; }
  void SetHidden(bool hidden) { hidden_ = hidden; }
  void SetFirstName(const std::u16string& name) { firstName_ = name; }
  void SetMiddleName(const std::u16string& name) { middleName_ = name; }
  void SetLastName(const std::u16string& name) { lastName_ = name; }
  const std::u16string& GetFirstName() const { return firstName_; }
  const std::u16string& GetMiddleName() const { return middleName_; }
  const std::u16string& GetLastName() const { return lastName_; }

 private:
  std::u16string id_;
  bool hidden_ = false;
  std::u16string firstName_;
  std::u16string middleName_;
  std::u16string lastName_;
};
