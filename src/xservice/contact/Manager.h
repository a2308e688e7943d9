// The contact manager: merges the current sets of several contact sources into one list,
// sorted by the application's compare function, read by index. It sets one filter on every
// source as its continuous search and follows what the sources report. The application's
// contact list owns one; everything runs on the application thread, without a lock.
#pragma once

#include <cstdint>
#include <map>
#include <vector>

#include "xservice/common/RefCount.h"
#include "xservice/contact/XContact.h"

namespace XContact {

// Negative when a sorts before b, 0 when equal, positive otherwise.
using CompareFunction = int32_t (*)(Contact* a, Contact* b, void* userData);

class Manager : public XCommon::Object {
 public:
  virtual XError SetCompare(CompareFunction compare, void* userData) = 0;
  virtual XError GetCount(int32_t* count) = 0;
  virtual XError GetContact(uint32_t index, Contact** rpContact, Service** rpService) = 0;
  virtual XError Search(Filter* filter, int32_t limit) = 0;
  virtual XError AddService(Service* service, int32_t limit) = 0;
  virtual XError RemoveService(Service* service) = 0;

 protected:
  ~Manager() = default;
};

XError CreateManager(Manager** rpTarget);

}  // namespace XContact

namespace XContactImp {

class Manager : public XCommonImp::TRefCount<XCommonImp::CRefCount, XContact::Manager, XContact::Handler> {
 public:
  Manager();
  ~Manager() override;

  XError SetCompare(XContact::CompareFunction compare, void* userData) override;
  XError GetCount(int32_t* count) override;
  XError GetContact(uint32_t index, XContact::Contact** rpContact, XContact::Service** rpService) override;
  XError Search(XContact::Filter* filter, int32_t limit) override;
  XError AddService(XContact::Service* service, int32_t limit) override;
  XError RemoveService(XContact::Service* service) override;

  void OnSearchComplete(XContact::Service*) override {}
  void OnContactInserted(XContact::Contact* contact, XContact::Service* service) override;
  void OnContactUpdated(XContact::Contact* contact, XContact::Service* service) override;
  void OnContactRemoved(XContact::Contact* contact, XContact::Service* service) override;
  void OnContactDeleted(XContact::Contact* contact, XContact::Service* service) override;
  void OnStatusChanged(XContact::Service*, int32_t) override {}
  void OnError(XContact::Service*, int32_t) override {}

 private:
  // The compare function, then the address: a total order even when the function calls
  // two contacts equal, so a removal's binary search finds the one contact it looks for.
  bool Before(XContact::Contact* a, XContact::Contact* b) const;
  void SortIfNeeded();
  void Remove(XContact::Contact* contact);

  bool needsSort_ = false;
  XContact::CompareFunction compare_;
  void* userData_ = nullptr;
  std::vector<XContact::Contact*> contacts_;                   // no references: sourceOf_ holds them
  std::map<XContact::Service*, int32_t> services_;             // limit per source (0: the manager's); counted
  std::map<XContact::Contact*, XContact::Service*> sourceOf_;  // counted contact keys; sources not counted
  int32_t limit_ = 0;
  XContact::Filter* filter_ = nullptr;  // counted; null when the application searched with none
};

}  // namespace XContactImp
