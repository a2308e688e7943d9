// ICallContact: the counted face through which a contact search reports the contact it found
// (or a changed one) for a call's number and reads the party it searches for. The call and
// the remote call implement it. Application thread.
#pragma once

#include <string>

#include "app/framework/RefCount.h"

class CContact;

class ICallContact : public TRefCount {
 public:
  ~ICallContact() override = default;
  // The search ended with contact, or with none.
  virtual void OnContactFound(CContact* contact) = 0;
  virtual void OnContactChanged(CContact* contact) = 0;
  virtual CContact* GetContact() const = 0;
  virtual std::u16string GetName() const = 0;
  virtual std::u16string GetNumber() const = 0;
  virtual std::u16string GetHost() const = 0;
};
