// CContacts: the phone's contact list view. It holds the contact store's merged list (the
// sorted union of every attached service's current set) and is the handler every service
// reports to: status and errors go to the service's CContactService, contact notices to the
// phone's contact event sink. The services are attached by the contact service list.
// Application thread.
#pragma once

#include <cstdint>
#include <string>

#include "app/framework/APIObject.h"
#include "app/framework/RefCount.h"
#include "app/framework/RefCountPtrVector.h"
#include "xservice/contact/XContact.h"

class CContact;
class CContactService;
class IContactEventHandler;

// The contacts the user selected.
class CContactsBasic : public CAPIObject, public TRefCountPtrVector<CContact> {
 public:
  CContactsBasic();
  // Clears every listed contact's selected flag and empties the list.
  void ClearSelection();
};

class CContacts : public XContact::Handler, public CAPIObject {
 public:
  // sink: the owner's contact event sink; may be null.
  explicit CContacts(IContactEventHandler* sink);
  virtual ~CContacts();
  CContacts(const CContacts&) = delete;
  CContacts& operator=(const CContacts&) = delete;

  XContact::Manager* GetManager() const { return manager_; }
  bool SetSortMode(uint32_t mode);
  bool Filter(const std::u16string& text, uint32_t mode, bool favouritesOnly, bool force);
  TRefCountPtr<CContact> GetContactAt(uint32_t index);
  bool SelectContact(CContact* contact, bool select);
  bool SelectAllContacts(bool select);
  void ApplyOptions() {}
  // Set by the owner when its destruction begins: every notice is ignored from then on.
  void SetClosing() { closing_ = true; }

  const std::u16string& GetCurrentFilter() const { return filterText_; }
  int32_t GetCurrentFlags() const { return flags_; }
  uint32_t GetCurrentSortMode() const { return sortMode_; }
  bool callbackMode = false;  // "enableCallbackMode": inserted and removed notices reach the phone
  CContactsBasic& GetSelected() { return selected_; }

  // The owner fixes the view's life: counting does nothing.
  int64_t AddRef() override { return 0; }
  int64_t Release() override { return 0; }
  void OnSearchComplete(XContact::Service* service) override;
  void OnContactInserted(XContact::Contact* contact, XContact::Service* service) override;
  void OnContactUpdated(XContact::Contact* contact, XContact::Service* service) override;
  void OnContactRemoved(XContact::Contact* contact, XContact::Service* service) override;
  void OnContactDeleted(XContact::Contact* contact, XContact::Service* service) override;
  void OnStatusChanged(XContact::Service* service, int32_t status) override;
  void OnError(XContact::Service* service, int32_t code) override;

 private:
  // The CContact attached to the store contact, else a new one made by the sink (null
  // without a sink).
  TRefCountPtr<CContact> ContactOf(XContact::Contact* contact, XContact::Service* service);
  void Unselect(XContact::Contact* contact);

  XContact::Manager* manager_ = nullptr;  // counted
  CContactsBasic selected_;
  std::u16string filterText_;
  int32_t flags_ = 0;
  uint32_t sortMode_ = 0;
  bool closing_ = false;
  IContactEventHandler* sink_;  // not counted
};

// The CContactService a store service holds as its user data, or null.
CContactService* ServiceRecordOf(XContact::Service* service);
CAPIClass* GetContactsClass(uint64_t typeKey);
CAPIClass* GetContactsBasicClass(uint64_t typeKey);
