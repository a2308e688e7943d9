// CContactSearch: one search for contacts over one contact service or over every ready
// service of the phone. It is the store's handler for its queries: it keeps the services
// still working, hands each found contact and each finished service to its kind, tells the
// kind once when the whole search is done, and can be cancelled. The kinds (call, account,
// hidden, history, subscription, text message) add their criteria and their reaction to the
// results. Application thread; the store may drop its references on a worker.
#pragma once

#include <cstdint>
#include <set>
#include <string>

#include "app/framework/LocalTime.h"
#include "app/framework/Property.h"
#include "app/framework/RefCount.h"
#include "xservice/contact/XContact.h"

class CContactService;

class CContactSearch : public TRefCount, public XContact::Handler, public CPhoneAwareClass {
 public:
  explicit CContactSearch(CPhone* phone);
  ~CContactSearch() override;

  // The store's references act on the same count.
  int64_t AddRef() override { return TRefCount::AddRef(); }
  int64_t Release() override { return TRefCount::Release(); }

  const std::u16string& GetIdent() const { return ident_.GetValue(); }
  XContact::Handler* GetHandler() { return this; }

  // Filter searches (limit 0: no limit) and searches by a store identifier.
  bool Start(XContact::Filter* filter, uint32_t limit);
  bool StartService(CContactService* service, XContact::Filter* filter, uint32_t limit);
  bool StartByIdent(const std::u16string& contactId);
  bool StartServiceByIdent(CContactService* service, const std::u16string& contactId);
  bool StartReadyServiceByIdent(const std::u16string& contactId, CContactService* service);
  bool Restart();
  void Cancel();
  bool IsCancelled() const { return cancelled_; }
  // Some service still runs the search.
  bool IsSearching() const { return !services_.empty(); }
  // The service of that ident no longer runs this search; true when it did.
  virtual bool RemoveService(const std::u16string& serviceIdent);
  // The last service finished (not after Cancel).
  virtual void OnSearchFinished() {}

  void OnSearchComplete(XContact::Service* service) override;
  void OnContactInserted(XContact::Contact*, XContact::Service*) override {}
  void OnContactUpdated(XContact::Contact*, XContact::Service*) override {}
  void OnContactRemoved(XContact::Contact*, XContact::Service*) override {}
  void OnContactDeleted(XContact::Contact*, XContact::Service*) override {}
  void OnStatusChanged(XContact::Service*, int32_t) override {}
  void OnError(XContact::Service*, int32_t) override {}

 protected:
  bool StartOnService(CContactService* service);
  void Log(const std::u16string& text) const;
  const std::u16string& Id() const { return ident_.GetValue(); }

 private:
  void StartAllReady();
  void SetFilter(XContact::Filter* filter, uint32_t limit);

  CPropertyIdent ident_;
  XContact::Filter* filter_ = nullptr;  // counted
  uint32_t limit_ = 0;
  std::u16string contactId_;
  bool cancelled_ = false;
  std::set<std::u16string> services_;  // idents of the services still searching
  ptime startTime_;
};
