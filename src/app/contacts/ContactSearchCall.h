// CContactSearchCall: the search for the contact behind a call's number. It collects every
// contact the services report, chooses one (by the rule of ContactOfNumber.h), names
// a hidden choice from the call's display name, moves the call history of the other hidden
// contacts of the number to it and removes them, and hands it to the call (ICallContact).
// The call reaches it through its ICallContactSearch link. Application thread.
#pragma once

#include <string>

#include "app/call/CallContact.h"
#include "app/contacts/ContactOfNumber.h"
#include "app/contacts/ContactSearch.h"

class CContact;

class CContactSearchCall : public CContactSearch {
 public:
  CContactSearchCall(CPhone* phone, ICallContact* owner);
  ~CContactSearchCall() override;

  // False for an empty number or a filter that cannot be made.
  bool Start(const std::u16string& number);
  bool StartService(CContactService* service, const std::u16string& number);
  const std::u16string& GetNumber() const { return number_; }
  // The call's face of this search (one reference); it lives as long as the search.
  TRefCountPtr<ICallContactSearch> GetLink();

  void OnContactInserted(XContact::Contact* contact, XContact::Service* service) override;
  void OnSearchComplete(XContact::Service* service) override;
  void OnSearchFinished() override;

 protected:
  ICallContact* Owner() const { return owner_; }
  // The chosen contact (one reference), or null.
  TRefCountPtr<CContact> Choose();
  void MergeHiddenInto(CContact* chosen);
  void ReleaseFound();

 private:
  class Link;
  XContact::Filter* NumberFilter();

  ICallContact* owner_;  // counted
  std::u16string number_;
  CFoundContacts found_;
  TRefCountPtr<ICallContactSearch> link_;
};
