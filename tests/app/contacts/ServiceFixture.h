// The fixture of the contact-service rows: the service layer's test context, a temporary
// folder for ContactsV2.db, the recording phone with the services' face (safe mode, the
// database path), a provider that keeps the "contact-service" events, the application log
// lines, the scheduler's thread, and a pump that plays the application thread (deferred store
// reports, then the scheduler's due jobs) until a condition holds.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "../framework/RecordingProvider.h"
#include "ContactTestPhone.h"
#include "LogLines.h"
#include "TempFolder.h"
#include "TestContext.h"
#include "app/contacts/ContactService.h"
#include "app/contacts/ContactServices.h"
#include "app/contacts/ContactServicesPhone.h"
#include "app/contacts/Contacts.h"
#include "app/framework/APIProviderManager.h"
#include "app/framework/AppLog.h"
#include "app/framework/TextConvert.h"
#include "xservice/contact/LocalStore.h"

namespace contacttest {

class ServicePhone : public ContactTestPhone, public IContactServicesPhone {
 public:
  bool IsContactSafeMode() override { return safeMode; }
  std::u16string GetContactDatabasePath() override { return dbPath; }
  CContactServices* GetContactServiceList() override { return list; }
  CContactServices* list = nullptr;
  bool safeMode = false;
  std::u16string dbPath;
};

// One contact written straight into the local store file before the services start.
struct SeedContact {
  std::u16string first{}, last{}, display{}, company{};
  std::u16string number = u"01632 960999";
  bool favourite = false;
  bool hidden = false;
  std::u16string dialAccount{};      // custom dial mapping when not empty
  std::u16string presenceAccount{};  // custom presence mapping when not empty
};

inline XCommon::XString X(const std::u16string& s) {
  return XCommon::XString{s.data(), static_cast<uint32_t>(s.size())};
}

class ServiceFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    CAPIProviderManager::GetInstance().AddProvider(&provider);
    phone.dbPath = folder.File("ContactsV2.db");
    // The scheduler's thread, as in the program: it moves a job added with a delay (the
    // history's gathered refresh after a burst of service state changes) to the ready list
    // once due. Without it such a job stayed waiting, every job due at once then queued
    // behind it, and no service of this process became ready again.
    ASSERT_TRUE(CAPIProviderManager::GetInstance().GetScheduler().Start([] { return true; }));
  }
  void TearDown() override {
    // Jobs queued for services of this test go with it.
    Pump([] { return true; });
    CAPIProviderManager::GetInstance().GetScheduler().Stop();
    CAPIProviderManager::GetInstance().RemoveProvider(&provider);
  }
  // Plays the application thread until done() holds; false after 30 s.
  bool Pump(const std::function<bool()>& done) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    for (;;) {
      installed.context.RunDeferred();
      CAPIProviderManager::GetInstance().GetScheduler().ExecuteEvents();
      if (done()) return true;
      if (std::chrono::steady_clock::now() > end) return false;
      std::this_thread::yield();
    }
  }
  // Writes the contacts into the local store file at the phone's database path.
  void SeedLocal(const std::vector<SeedContact>& contacts) {
    XContact::Service* store = nullptr;
    const std::u16string& path = phone.dbPath;
    ASSERT_EQ(XContact::CreateLocal(path.data(), static_cast<uint32_t>(path.size()), 0, &store), 0);
    for (const SeedContact& seed : contacts) {
      XContact::Contact* c = nullptr;
      ASSERT_EQ(store->CreateContact(&c), 0);
      XContact::Name* n = nullptr;
      ASSERT_EQ(c->GetName(&n), 0);
      n->SetFirst(X(seed.first));
      n->SetLast(X(seed.last));
      n->SetDisplay(X(seed.display));
      n->SetFlag(seed.favourite);
      n->Release();
      XContact::Info* info = nullptr;
      ASSERT_EQ(c->GetInfo(&info), 0);
      info->SetCompany(X(seed.company));
      info->Release();
      XContact::Phone* p = nullptr;
      ASSERT_EQ(c->AddPhone(&p), 0);
      p->SetPhone(X(seed.number));
      p->SetType(XContact::kHome | XContact::kVoice);
      if (!seed.dialAccount.empty()) {
        p->SetAccountMappingType(XContact::kMappingCustom);
        p->SetAccount(X(seed.dialAccount));
      }
      if (!seed.presenceAccount.empty()) {
        p->SetPresenceMappingType(XContact::kMappingCustom);
        p->SetPresence(X(seed.presenceAccount));
      }
      p->Release();
      if (seed.hidden) c->SetHidden(true);
      ASSERT_EQ(c->Save(), 0);
      c->Release();
    }
    store->Release();
  }
  // The texts of the "contact-service" events fired for service (every service: null).
  std::vector<std::string> Events(const CContactService* service = nullptr) {
    std::vector<std::string> out;
    for (const auto& [kind, args] : provider.fired) {
      if (kind != eAPICallbackContactService || args.size() < 2) continue;
      if (service && args[0].GetNumber() != service->GetIdentity()) continue;
      out.push_back(U16ToUTF8(args[1].GetText()));
    }
    return out;
  }

  InstalledContext installed;
  Folder folder;
  ServicePhone phone;
  RecordingProvider provider;
  LogLines log;
};

// The same with the phone's service list attached to a contact list view.
class ServiceListFixture : public ServiceFixture {
 protected:
  void SetUp() override {
    ServiceFixture::SetUp();
    view = std::make_unique<CContacts>(&phone);
    list = std::make_unique<CContactServices>(phone.Key());
    phone.list = list.get();
    list->SetManager(view->GetManager(), view.get());
  }
  void TearDown() override {
    view->SetClosing();
    list->UnregisterAll();
    phone.list = nullptr;
    list.reset();
    view.reset();
    ServiceFixture::TearDown();
  }
  // Writes the contacts, then starts the built-in services and waits for the local one.
  void Start(const std::vector<SeedContact>& contacts) {
    SeedLocal(contacts);
    list->Apply(false);
    ASSERT_TRUE(Pump([this] { return list->GetLocalService()->GetState() == ECONTACT_SERVICE_STATE_READY; }));
  }

  std::unique_ptr<CContacts> view;
  std::unique_ptr<CContactServices> list;
};

}  // namespace contacttest
