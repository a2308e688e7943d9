// CContactSearchCall: the search for the contact of a call's number. Declared with what the
// call keeps of it (the number searched); the contact-search issue builds the search over the
// contact services and its report to the call. Application thread.
#pragma once

#include <string>

#include "app/framework/RefCount.h"

class CContactSearchCall : public TRefCount {
 public:
  const std::u16string& GetNumber() const { return number_; }

 private:
  std::u16string number_;
};
