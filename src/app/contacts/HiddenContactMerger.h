// CHiddenContactMerger: the history merge of one saved contact. For each hidden contact that
// shares one of its numbers it moves that contact's history to the saved contact and then
// deletes it. The saved contact holds the merger while the merge runs; the merger holds the
// contact and its search until the search ends. Application thread.
#pragma once

#include "app/contacts/ContactSearchHidden.h"

class CContact;

class CHiddenContactMerger : public IContactSearchHiddenEventHandler, public CPhoneAwareClass {
 public:
  CHiddenContactMerger(CPhone* phone, CContactSearchHidden* search, CContact* contact);
  ~CHiddenContactMerger() override;

  void OnHiddenContactFound(XContact::Contact* hidden) override;
  void OnHiddenSearchFinished() override;

 private:
  TRefCountPtr<CContactSearchHidden> search_;
  TRefCountPtr<CContact> contact_;
};
