// CContactSearchHidden: finds hidden contacts (the ones made for calls and messages of
// numbers no contact had) and hands each, as it arrives, to its handler: the history merge
// of a saved contact, or the deletion after all history went. It keeps no results.
// Application thread.
#pragma once

#include <cstdint>

#include "app/contacts/ContactSearch.h"

class IContactSearchHiddenEventHandler : public TRefCount {
 public:
  // One hidden contact found (its store record).
  virtual void OnHiddenContactFound(XContact::Contact* contact) = 0;
  // One contact service finished; a handler that holds the search lets it go on the first.
  virtual void OnHiddenSearchFinished() = 0;
};

class CContactSearchHidden : public CContactSearch {
 public:
  explicit CContactSearchHidden(CPhone* phone) : CContactSearch(phone) {}
  ~CContactSearchHidden() override = default;

  // Set after a successful start. A search that no service took (none was ready) tells the
  // handler at once that it finished: nothing else ever would, and the handler would keep
  // itself and the search alive for good.
  void SetHandler(IContactSearchHiddenEventHandler* handler);
  uint32_t GetFoundCount() const { return found_; }

  void OnContactInserted(XContact::Contact* contact, XContact::Service* service) override;
  void OnSearchComplete(XContact::Service* service) override;

 private:
  TRefCountPtr<IContactSearchHiddenEventHandler> LiveHandler() const { return handler_.Lock(); }

  TWeakPtr<IContactSearchHiddenEventHandler> handler_;
  uint32_t found_ = 0;
};
