// CContactSearchAccountExist: answers whether some visible contact of the local contact
// service has a phone that dials or watches presence through an account. One filter search
// with a limit of one contact; the answer goes to the user interface as the "account"
// callback with "contact_exists_true" or "contact_exists_false". Application thread.
#pragma once

#include "app/contacts/ContactSearch.h"

class CAccount;

class CContactSearchAccountExist : public CContactSearch {
 public:
  CContactSearchAccountExist(CPhone* phone, CAccount* account);
  ~CContactSearchAccountExist() override;

  bool StartService(CContactService* service);
  void OnContactInserted(XContact::Contact* contact, XContact::Service* service) override;
  void OnSearchComplete(XContact::Service* service) override;

  // Starts the search for account on the phone's local service: false when there is no
  // local service, it is disabled, or the search could not start (no answer follows then).
  static bool StartFor(CPhone* phone, CAccount* account);

 private:
  CAccount* account_;  // counted
  bool found_ = false;
};
