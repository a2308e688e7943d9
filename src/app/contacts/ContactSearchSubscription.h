// CContactSearchSubscription: for one account and one contact service, finds the contacts
// with a phone that belongs to the account (by its dial or presence account, or by following
// the service's presence account) and subscribes the phones whose presence account is the
// account. The contact service starts it when a registered account and a ready service meet.
// Application thread.
#pragma once

#include <cstdint>

#include "app/contacts/ContactSearch.h"

class CAccount;

class CContactSearchSubscription : public CContactSearch {
 public:
  CContactSearchSubscription(CPhone* phone, CAccount* account);
  ~CContactSearchSubscription() override;

  // False when the filter cannot be made or the service refuses the search.
  bool Start(CContactService* service, int32_t limit);

  void OnContactInserted(XContact::Contact* contact, XContact::Service* service) override;

 private:
  // One search of the account's phones and of those whose presence mapping is mapping (0:
  // the account's own phones only).
  bool StartMapping(CContactService* service, int32_t mapping, int32_t limit);

  TRefCountPtr<CAccount> account_;
};
