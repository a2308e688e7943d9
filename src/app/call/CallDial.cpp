// The call's side of dialling: the remote number the phone settles on after creating the
// call. Application thread.
#include "app/call/Call.h"

void CCall::UpdateContactByNumber(const std::u16string& newNumber, const std::u16string& /*further*/) {
  if (newNumber == number) return;
  number = newNumber;
  // The contact search for the number starts here once contact searches exist.
}
