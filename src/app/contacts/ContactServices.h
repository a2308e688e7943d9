// CContactServices: the phone's one list of contact services, the options section
// "contact_services". It creates a service of the right kind for every stored element, makes
// sure the local store and the address book exist, applies all services, restarts the failed
// ones after a network change or a resume, and attaches every running source to the contact
// list view (its manager and handler). Owned by the options root. Application thread.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "app/contacts/ContactService.h"
#include "app/framework/APIObject.h"
#include "app/framework/RefCountPtrVector.h"

class CContactServices : public TPersistentRefCountPtrVector<CContactService>,
                         public CPhoneAwareClass,
                         public CAPIObject {
 public:
  explicit CContactServices(CPhone* phone);
  ~CContactServices() override;
  CContactServices(const CContactServices&) = delete;
  CContactServices& operator=(const CContactServices&) = delete;

  // The contact list view's manager (counted) and the view as the sources' handler.
  bool SetManager(XContact::Manager* manager, XContact::Handler* handler);
  XContact::Manager* GetManager() const { return manager_; }

  using CPersistent::Persist;
  void Persist(PropertyBag& bag, bool save) override;
  TRefCountPtr<CContactService> CreateService(PropertyBag& bag);

  void Apply(bool force);
  bool Activate() {
    Apply(false);
    return true;
  }
  void RestartServices();
  void UnregisterAll();
  // Drops the cached local and address book services and every element (before an options
  // load, and when provisioning replaces the services).
  void Release();
  void Clear() { TRefCountPtrVector<CContactService>::Clear(); }
  void Reset() override { Clear(); }

  TRefCountPtr<CContactService> FindService(const std::u16string& ident) const;
  TRefCountPtr<CContactService> FindReadyService(const std::u16string& ident) const;
  CContactService* GetLocalService() const { return local_.Get(); }
  CContactService* GetAddressBookService() const { return addressBook_.Get(); }

  TRefCountPtr<CContactService> AddLocalService(const CVariant& userData, const std::u16string& path);
  TRefCountPtr<CContactService> AddMacService(const CVariant& userData);
  // The remote kinds' creation: none when the feature tree forbids the kind or a setting is
  // refused; otherwise the service, announced "added" and applied.
  struct LdapSettings {
    std::u16string name, host, username, password, root;
    int limit = 0;
    int authentication = 1;
  };
  TRefCountPtr<CContactService> AddLdapService(const CVariant& userData, const LdapSettings& settings);
  struct XmlSettings {
    std::u16string name, uri, username, password;
    int authType = 0;
  };
  TRefCountPtr<CContactService> AddXmlService(const CVariant& userData, const XmlSettings& settings);
  // A new Google service named text (null while "contacts_google" is off), announced.
  TRefCountPtr<CContactService> AddGoogleService(const std::u16string& text, const CVariant& userData);
  // A new Salesforce service named text (null while "contacts_salesforce" is off), announced.
  TRefCountPtr<CContactService> AddSalesforceService(const std::u16string& text, const CVariant& userData);
  // A new Narvio service named text (null while "contacts_narvio" is off), announced; not
  // the list's own Narvio service, which only the Narvio service object makes.
  TRefCountPtr<CContactService> AddNarvioService(const std::u16string& text, const CVariant& userData);
  // The Narvio service object became authorised: the list's Narvio service (made once,
  // "Narvio service") is switched on and applied.
  void EnableNarvioService();
  // It is switching off: the list's Narvio service is switched off and applied.
  void DisableNarvioService();
  CContactService* GetNarvioService() const { return narvio_.Get(); }
  bool RemoveService(CContactService* service);
  bool RegisterService(CContactService* service);
  bool UnregisterService(CContactService* service);

 private:
  template <class Kind>
  TRefCountPtr<Kind> NewService();
  TRefCountPtr<CContactService> Announce(const TRefCountPtr<CContactService>& service, const CVariant& userData);

  XContact::Manager* manager_ = nullptr;  // counted
  XContact::Handler* handler_ = nullptr;  // not counted: the view outlives the list's use of it
  TRefCountPtr<CContactService> local_;
  TRefCountPtr<CContactService> addressBook_;
  TRefCountPtr<CContactService> narvio_;  // the Narvio service object's one
};

CAPIClass* GetContactServicesClass(uint64_t typeKey);
