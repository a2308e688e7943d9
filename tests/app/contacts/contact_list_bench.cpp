// The contact list's text filter over the local store against the store's own search of the
// same filter, in one run on one core: 100,000 stored contacts, the list's "filter" with one
// three-letter word until its "search_completed", then the first 100 items, and the store's
// search of that filter until it completes. Printed: both times, their ratio (aim: within
// 1.5) and the memory each contact object made for the items costs. Built in the
// optimised tree, not run by CI.
//   bench_contact_list [contacts]   (100000 when not given)
#include <malloc.h>
#include <sched.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "ContactCollector.h"
#include "ContactTestPhone.h"
#include "TempFolder.h"
#include "TestContext.h"
#include "app/contacts/ContactService.h"
#include "app/contacts/ContactServices.h"
#include "app/contacts/ContactServicesPhone.h"
#include "app/contacts/Contacts.h"
#include "app/framework/APIProviderManager.h"
#include "app/framework/AppLog.h"
#include "xservice/contact/LocalStore.h"
#include "xservice/contact/Manager.h"
#include "xservice/contact/Query.h"

namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point since) { return std::chrono::duration<double>(Clock::now() - since).count(); }

class BenchPhone : public contacttest::ContactTestPhone, public IContactServicesPhone {
 public:
  bool IsContactSafeMode() override { return false; }
  std::u16string GetContactDatabasePath() override { return dbPath; }
  CContactServices* GetContactServiceList() override { return list; }
  CContactServices* list = nullptr;
  std::u16string dbPath;
};

XContact::XString X(const std::u16string& s) { return XContact::XString{s.data(), static_cast<uint32_t>(s.size())}; }

const char16_t* const kFirst[] = {u"Ada",   u"Alan", u"Anna", u"Bert",  u"Cleo", u"Dora", u"Emil", u"Fritz",
                                  u"Greta", u"Hugo", u"Ines", u"Jonas", u"Karl", u"Lena", u"Mara", u"Nils"};

bool Seed(const std::u16string& path, int count) {
  XContact::Service* store = nullptr;
  if (XContact::CreateLocal(path.data(), static_cast<uint32_t>(path.size()), 0, &store) != 0) return false;
  static_cast<XContactImp::Local*>(store)->WaitForSchema();
  bool ok = true;
  for (int i = 0; i < count && ok; ++i) {
    XContact::Contact* c = nullptr;
    if (store->CreateContact(&c) != 0) return false;
    XContact::Name* name = nullptr;
    c->GetName(&name);
    name->SetFirst(X(kFirst[i % 16]));
    const std::u16string last = u"Person" + UTF8ToU16(std::to_string(i));
    name->SetLast(X(last));
    name->Release();
    XContact::Phone* phone = nullptr;
    c->AddPhone(&phone);
    phone->SetType(XContact::kHome | XContact::kVoice);
    const std::u16string number = UTF8ToU16("020 7" + std::to_string(1000000 + i));
    phone->SetPhone(X(number));
    phone->Release();
    ok = c->Save() == 0;
    c->Release();
  }
  store->Release();
  return ok;
}

// The heap in use: the resident pages a process gains for small objects come from it, and
// pages freed by the seeding would hide them from a reading of VmRSS.
size_t HeapInUse() { return mallinfo2().uordblks; }

}  // namespace

int main(int argc, char** argv) {
  const int count = argc > 1 ? std::atoi(argv[1]) : 100000;
  cpu_set_t one;
  CPU_ZERO(&one);
  CPU_SET(0, &one);
  sched_setaffinity(0, sizeof one, &one);

  InstalledContext installed;
  Folder folder;
  BenchPhone phone;
  phone.dbPath = folder.File("ContactsV2.db");
  std::printf("seeding %d contacts...\n", count);
  if (!Seed(phone.dbPath, count)) {
    std::fprintf(stderr, "seeding failed\n");
    return 1;
  }
  bool completed = false;
  auto target = std::make_shared<AppLogTarget>();
  target->level = eLogLevelDebug;
  target->sink = [&](const char*, int, int, const std::u16string& message, const std::u16string&) {
    if (message.rfind(u"CONTACTS : Filter completed; Service name = Vorlan5", 0) == 0) completed = true;
  };
  SetAppLogTarget(target);
  auto pump = [&](const std::function<bool()>& done) {
    const auto end = Clock::now() + std::chrono::seconds(600);
    while (!done() && Clock::now() < end) {
      installed.context.RunDeferred();
      CAPIProviderManager::GetInstance().GetScheduler().ExecuteEvents();
      std::this_thread::yield();
    }
    return done();
  };

  {
    CContacts view(&phone);
    CContactServices list(phone.Key());
    phone.list = &list;
    list.SetManager(view.GetManager(), &view);
    list.Apply(false);
    CContactService* local = list.GetLocalService();
    if (!local || !pump([&] { return local->GetState() == ECONTACT_SERVICE_STATE_READY; })) {
      std::fprintf(stderr, "the local service did not become ready\n");
      return 1;
    }
    pump([&] { return completed; });  // the list's first fill

    const std::u16string word = u"ann";
    completed = false;
    const auto listStart = Clock::now();
    view.Filter(word, 0, false, true);
    pump([&] { return completed; });
    std::vector<TRefCountPtr<CContact>> items;
    for (uint32_t i = 0; i < 100; ++i)
      if (TRefCountPtr<CContact> c = view.GetContactAt(i)) items.push_back(c);
    const double listSeconds = Seconds(listStart);

    XContact::Filter* filter = nullptr;
    XContact::CreateTextFilter(word.data(), static_cast<uint32_t>(word.size()), 4, false, false, &filter);
    ContactCollector* counter = new ContactCollector;
    XCommon::Control* control = nullptr;
    const auto storeStart = Clock::now();
    local->GetXService()->Find(filter, 0, counter, &control);
    pump([&] { return counter->done; });
    const double storeSeconds = Seconds(storeStart);
    if (control) control->Release();
    filter->Release();

    int32_t listed = 0;
    view.GetManager()->GetCount(&listed);
    // The contact objects of many items, for the memory each costs.
    const size_t before = HeapInUse();
    const uint32_t made = static_cast<uint32_t>(std::min<int32_t>(listed, 10000));
    std::vector<TRefCountPtr<CContact>> many;
    for (uint32_t i = 100; i < made; ++i)
      if (TRefCountPtr<CContact> c = view.GetContactAt(i)) many.push_back(c);
    const size_t after = HeapInUse();

    std::printf("contacts %d, listed %d, store found %ld\n", count, listed, counter->found);
    std::printf("list filter + 100 items: %.3f s; store search: %.3f s; ratio %.2f (aim 1.5)\n", listSeconds,
                storeSeconds, storeSeconds > 0 ? listSeconds / storeSeconds : 0.0);
    if (!many.empty())
      std::printf("memory per contact object: %.0f bytes of heap (%zu objects)\n",
                  (static_cast<double>(after) - static_cast<double>(before)) / static_cast<double>(many.size()),
                  many.size());
    counter->Release();
    many.clear();
    items.clear();
    view.SetClosing();
    list.UnregisterAll();
    phone.list = nullptr;
  }
  pump([] { return true; });
  SetAppLogTarget(nullptr);
  return 0;
}
