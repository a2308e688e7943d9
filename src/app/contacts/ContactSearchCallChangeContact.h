// CContactSearchCallChangeContact: the call's lookup after the peer of a running call
// changed. It searches and chooses as the call search does; when no contact has the new
// number it makes a hidden contact of the local service with one phone of that number,
// dialled through the call's account, and it hands the result to the call as a changed
// contact. Application thread.
#pragma once

#include <string>

#include "app/contacts/ContactSearchCall.h"

class CContactSearchCallChangeContact : public CContactSearchCall {
 public:
  CContactSearchCallChangeContact(CPhone* phone, ICallContact* owner, std::u16string accountId);

  void OnSearchFinished() override;

 private:
  // The new hidden contact of the number, saved; empty when none could be made with its phone.
  TRefCountPtr<CContact> CreateHiddenContact();

  std::u16string accountId_;
};
