// CHiddenContactDeleter: after all history went, deletes every hidden contact a search finds
// (they existed only to carry that history). Holds its search until the first service
// finished; the history service's API object keeps the deleter of the last run. Application
// thread.
#pragma once

#include "app/contacts/ContactSearchHidden.h"

class CHiddenContactDeleter : public IContactSearchHiddenEventHandler {
 public:
  explicit CHiddenContactDeleter(CContactSearchHidden* search);
  ~CHiddenContactDeleter() override;

  // Starts a search for the hidden contacts of every ready service and answers its deleter,
  // or null when the search did not start.
  static TRefCountPtr<CHiddenContactDeleter> StartFor(CPhone* phone);

  void OnHiddenContactFound(XContact::Contact* hidden) override;
  void OnHiddenSearchFinished() override;

  // The search still runs for this deleter.
  bool IsRunning() const { return static_cast<bool>(search_); }

 private:
  TRefCountPtr<CContactSearchHidden> search_;
};
