// The contact list's text filter over the local store against the store's own search of the
// same filter, in one run on one core: 100,000 stored contacts, the list's "filter" with one
// three-letter word (or the word given) until its "search_completed", then the first 100 items, and the store's
// search of that filter until it completes. Printed: both times, their ratio (aim: within
// 1.5) and the memory each contact object made for the items costs; then the whole list with
// its first 100 items, before and after another program renamed one contact in the file, with
// the application thread's longest pass in each (the longest another client's answer waits;
// aim: 100 ms or less). Built in the optimised tree, not run by CI.
//   bench_contact_list [contacts] [word]   (100000 and "ann" when not given; "" for the whole list)
// With "csv": a CSV file of about megabytes MB read by the CSV import ("analyzeFile"): rows
// per second and the peak resident memory over the idle size (aim: at most 64 MB whatever
// the size); then copies imported contacts into the local store one by one ("copy"; aim: at
// most 1 ms a contact), beside the sqlite3 command-line tool importing the same rows into a
// table of the same columns.
//   bench_contact_list csv [megabytes] [copies]   (50 and 10000 when not given)
// With "keys": what the window's search does per keystroke, over 10,000 contacts (or the
// count given): the filter "m" and then "" again, each until its "search_completed" and the
// first 30 items (the rows a window shows); the median of each over the rounds. Before them,
// the first 30 items read a second after the list's first fill.
//   bench_contact_list keys [contacts] [rounds]   (10000 and 20 when not given)
// With "first": over 100,000 stored contacts (or the count given), once the searched texts
// were read, copies imported contacts into the store one by one as "Import contacts" does,
// then the first letter typed ("m") and the first erase ("") half a second after the copy ended, each
// until its "search_completed" and the first 30 items (aim: 100 ms or less each).
//   bench_contact_list first [contacts] [copies]   (100000 and 1000 when not given)
// With "saves": over 100,000 stored contacts (or the count given), once the searched texts
// were read, a run of saves (300 unless given: new contacts and renames of known ones, as a
// client's edits are), then the letter "m" typed 50, 150 and 500 ms after the run's last save,
// each until its "search_completed" and the first 30 items; then 4 s of a save every 50 ms
// with the letter and its erase typed in turns meanwhile, the median and slowest of each
// (aim: 100 ms or less each, however recent the last save).
//   bench_contact_list saves [contacts] [run]   (100000 and 300 when not given)
#include <malloc.h>
#include <sched.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "ContactCollector.h"
#include "ContactTestPhone.h"
#include "TempFolder.h"
#include "TestContext.h"
#include "app/contacts/Contact.h"
#include "app/contacts/ContactCSVImport.h"
#include "app/contacts/ContactService.h"
#include "app/contacts/ContactServices.h"
#include "app/contacts/ContactServicesPhone.h"
#include "app/contacts/Contacts.h"
#include "app/framework/APIProviderManager.h"
#include "app/framework/AppLog.h"
#include "utils/base/memory_return.h"
#include "xservice/contact/Builder.h"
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

// Runs the application thread's work until done (at most 10 minutes); done's answer then.
// Sets completed when the local list's filter logs its completion.
void WatchFilterCompletion(bool& completed) {
  auto target = std::make_shared<AppLogTarget>();
  target->level = eLogLevelDebug;
  target->sink = [&completed](const char*, int, int, const std::u16string& message, const std::u16string&) {
    if (message.rfind(u"CONTACTS : Filter completed; Service name = Vorlan5", 0) == 0) completed = true;
  };
  SetAppLogTarget(target);
}

bool Pump(InstalledContext& installed, const std::function<bool()>& done, double* longest = nullptr) {
  const auto end = Clock::now() + std::chrono::seconds(600);
  while (!done() && Clock::now() < end) {
    const auto pass = Clock::now();
    installed.context.RunDeferred();
    CAPIProviderManager::GetInstance().GetScheduler().ExecuteEvents();
    if (longest) *longest = std::max(*longest, Seconds(pass));
    std::this_thread::yield();
  }
  return done();
}

// The contacts view and the service list over the phone's store, made as the phone makes them,
// with the list's local service; the view is closed as the phone closes it when this goes.
struct StoreView {
  explicit StoreView(BenchPhone& owner) : phone(owner), view(&owner), list(owner.Key()) {
    phone.list = &list;
    list.SetManager(view.GetManager(), &view);
    list.Apply(false);
    local = list.GetLocalService();
  }
  ~StoreView() {
  }
  // Whether the local service became ready; says so on standard error when it did not.
  bool Ready(InstalledContext& installed) {
    if (local && Pump(installed, [&] { return local->GetState() == ECONTACT_SERVICE_STATE_READY; })) return true;
    std::fprintf(stderr, "the local service did not become ready\n");
    return false;
  }
  BenchPhone& phone;
  CContacts view;
  CContactServices list;
  CContactService* local = nullptr;
};

// The contacts an import read, once it lists expected of them.
std::vector<TRefCountPtr<CContact>> ImportedContacts(InstalledContext& installed, CContactCSVImport& import,
                                                     int32_t expected) {
  int32_t listed = 0;
  Pump(installed, [&] {
    import.GetContacts().GetManager()->GetCount(&listed);
    return listed == expected;
  });
  std::vector<TRefCountPtr<CContact>> sources;
  for (int32_t i = 0; i < listed; ++i)
    if (TRefCountPtr<CContact> c = import.GetContacts().GetContactAt(static_cast<uint32_t>(i))) sources.push_back(c);
  return sources;
}

// Copies each contact into local as "Import contacts" does, one "copy" each with the
// application thread's turn between two; how many were copied.
size_t CopyEach(InstalledContext& installed, const std::vector<TRefCountPtr<CContact>>& sources, CContactService* local) {
  size_t copied = 0;
  for (const TRefCountPtr<CContact>& c : sources) {
    if (c->CopyTo(local)) ++copied;
    installed.context.RunDeferred();
    CAPIProviderManager::GetInstance().GetScheduler().ExecuteEvents();
  }
  return copied;
}

// A /proc/self/status figure in kB.
long StatusKb(const char* field) {
  std::ifstream in("/proc/self/status");
  std::string line;
  const size_t n = std::strlen(field);
  while (std::getline(in, line))
    if (line.compare(0, n, field) == 0) return std::atol(line.c_str() + n + 1);
  return -1;
}

// Rows of five columns (first, last, phone, company, city) until bytes are written.
long WriteCsv(const std::string& path, long bytes) {
  std::ofstream out(path, std::ios::binary);
  out << "First,Last,Phone,Company,City\n";
  long rows = 0, written = 0;
  while (written < bytes) {
    const std::string row = "Given" + std::to_string(rows) + ",\"Family, " + std::to_string(rows) + "\",+1 555 " +
                            std::to_string(1000000 + rows) + ",Company of the long name " + std::to_string(rows % 977) +
                            ",Springfield\n";
    out << row;
    written += static_cast<long>(row.size());
    ++rows;
  }
  return rows;
}

int CsvBench(int argc, char** argv, InstalledContext& installed, Folder& folder, BenchPhone& phone) {
  const long megabytes = argc > 2 ? std::atol(argv[2]) : 50;
  const int copies = argc > 3 ? std::atoi(argv[3]) : 10000;
  auto pump = [&](const std::function<bool()>& done) { return Pump(installed, done); };
  const std::string big = folder.File8("big.csv");
  const long rows = WriteCsv(big, megabytes * 1000 * 1000);
  const std::string small = folder.File8("copies.csv");
  {
    std::ofstream out(small, std::ios::binary);
    out << "First,Last,Phone,Company,City\n";
    for (int i = 0; i < copies; ++i)
      out << "Given" << i << ",Family" << i << ",+1 555 " << 1000000 + i << ",Company " << i % 977 << ",Springfield\n";
  }
  int status = 0;
  {
    StoreView store(phone);
    if (!store.Ready(installed)) return 1;
    CContactService* local = store.local;
    {
      // Reading the big file: the idle size first, then the peak from there.
      TRefCountPtr<CContactCSVImport> import = MakeCounted<CContactCSVImport>(phone.Key());
      import->Initialize(',', '"');
      malloc_trim(0);
      const long idle = StatusKb("VmRSS:");
      std::ofstream("/proc/self/clear_refs") << "5";  // the peak starts again from here
      const auto start = Clock::now();
      const int answer = import->AnalyzeFile(UTF8ToU16(big));
      const double seconds = Seconds(start);
      const long peak = StatusKb("VmHWM:");
      std::printf("csv read: %ld MB, %ld rows in %.2f s: %.0f rows/s; peak RSS over idle %.1f MB (aim 64); answer %d\n",
                  megabytes, rows, seconds, static_cast<double>(rows) / seconds,
                  static_cast<double>(peak - idle) / 1024.0, answer);
      import = TRefCountPtr<CContactCSVImport>();
    }
    {
      // Copying imported contacts into the local store, one "copy" each.
      TRefCountPtr<CContactCSVImport> import = MakeCounted<CContactCSVImport>(phone.Key());
      import->Initialize(',', '"');
      import->AnalyzeFile(UTF8ToU16(small));
      import->SetColumnType(0, XContact::kFirstName);
      import->SetColumnType(1, XContact::kLastName);
      import->SetColumnType(2, XContact::kHomePhone);
      import->SetColumnType(3, XContact::kCompany);
      import->SetColumnType(4, XContact::kHomeCity);
      import->ProcessData();
      std::vector<TRefCountPtr<CContact>> sources = ImportedContacts(installed, *import, copies);
      const auto start = Clock::now();
      const size_t copied = CopyEach(installed, sources, local);
      const double seconds = Seconds(start);
      const std::string db = folder.File8("cli.db");
      const std::string cli = "sqlite3 '" + db +
                              "' 'CREATE TABLE t(First, Last, Phone, Company, City)' '.mode csv' "
                              "'.import --skip 1 " +
                              small + " t'";
      const auto cliStart = Clock::now();
      const int cliStatus = std::system(cli.c_str());
      const double cliSeconds = Seconds(cliStart);
      std::printf(
          "copy into the local store: %zu of %d in %.2f s: %.3f ms a contact (aim 1); sqlite3 CLI import of "
          "the same rows: %.3f s (%.4f ms a row)%s\n",
          copied, copies, seconds, copied ? seconds * 1000.0 / static_cast<double>(copied) : 0.0, cliSeconds,
          cliSeconds * 1000.0 / copies, cliStatus == 0 ? "" : " (sqlite3 failed)");
      if (copied != static_cast<size_t>(copies)) status = 1;
      sources.clear();
      import = TRefCountPtr<CContactCSVImport>();
    }
  }
  pump([] { return true; });
  return status;
}

}  // namespace

// The context, a folder with a store of seeded contacts and the phone over it, with the list's
// filter completions watched (completed).
struct SeededBench {
  explicit SeededBench(int count) {
    phone.dbPath = folder.File("ContactsV2.db");
    seeded = Seed(phone.dbPath, count);
    if (!seeded) std::fprintf(stderr, "seeding failed\n");
    WatchFilterCompletion(completed);
  }
  InstalledContext installed;
  Folder folder;
  BenchPhone phone;
  bool seeded = false;
  bool completed = false;
};

// The filter and its first 30 items, alternately "m" and "" as a person typing and erasing.
int KeysBench(int argc, char** argv) {
  const int count = argc > 2 ? std::atoi(argv[2]) : 10000;
  const int rounds = argc > 3 ? std::max(1, std::atoi(argv[3])) : 20;
  SeededBench bench(count);
  if (!bench.seeded) return 1;
  InstalledContext& installed = bench.installed;
  BenchPhone& phone = bench.phone;
  bool& completed = bench.completed;
  auto pump = [&](const std::function<bool()>& done) { return Pump(installed, done); };
  int status = 0;
  {
    StoreView store(phone);
    if (!store.Ready(installed)) return 1;
    CContacts& view = store.view;
    pump([&] { return completed; });
    // The first read after the fill, as the window's first show of the list makes it once the
    // application thread has been idle a second.
    const auto idle = Clock::now();
    pump([&] { return Seconds(idle) >= 1.0; });
    const auto firstStart = Clock::now();
    {
      std::vector<TRefCountPtr<CContact>> items;
      for (uint32_t i = 0; i < 30; ++i)
        if (TRefCountPtr<CContact> c = view.GetContactAt(i)) items.push_back(c);
    }
    std::printf("contacts %d: the first 30 items after the fill in %.1f ms\n", count, Seconds(firstStart) * 1000);
    std::vector<double> typed, erased;
    int32_t typedCount = 0, erasedCount = 0;
    for (int round = 0; round < rounds; ++round) {
      for (const char16_t* word : {u"m", u""}) {
        completed = false;
        const auto start = Clock::now();
        view.Filter(word, 0, false, false);
        pump([&] { return completed; });
        std::vector<TRefCountPtr<CContact>> items;
        for (uint32_t i = 0; i < 30; ++i)
          if (TRefCountPtr<CContact> c = view.GetContactAt(i)) items.push_back(c);
        (*word ? typed : erased).push_back(Seconds(start));
        view.GetManager()->GetCount(*word ? &typedCount : &erasedCount);
      }
    }
    std::sort(typed.begin(), typed.end());
    std::sort(erased.begin(), erased.end());
    std::printf("contacts %d, %d rounds: \"m\" lists %d in %.1f ms (median), \"\" lists %d in %.1f ms\n", count,
                rounds, typedCount, typed[typed.size() / 2] * 1000, erasedCount, erased[erased.size() / 2] * 1000);
    if (erasedCount != count) status = 1;
  }
  pump([] { return true; });
  SetAppLogTarget(nullptr);
  return status;
}

// The first letter and the first erase after a copy into the store, as a person searches
// right after "Import contacts" ended.
int FirstKeyBench(int argc, char** argv) {
  const int count = argc > 2 ? std::atoi(argv[2]) : 100000;
  const int copies = argc > 3 ? std::max(1, std::atoi(argv[3])) : 1000;
  SeededBench bench(count);
  if (!bench.seeded) return 1;
  InstalledContext& installed = bench.installed;
  Folder& folder = bench.folder;
  BenchPhone& phone = bench.phone;
  bool& completed = bench.completed;
  const std::string csv = folder.File8("copies.csv");
  {
    std::ofstream out(csv, std::ios::binary);
    // Named as the seeded ones are, so that a letter finds as large a share of them.
    out << "First,Last,Phone\n";
    for (int i = 0; i < copies; ++i)
      out << U16ToUTF8(kFirst[i % 16]) << ",Copied" << i << ",+1 555 " << 1000000 + i << "\n";
  }
  auto pump = [&](const std::function<bool()>& done) { return Pump(installed, done); };
  int status = 0;
  {
    StoreView store(phone);
    if (!store.Ready(installed)) return 1;
    CContacts& view = store.view;
    CContactService* local = store.local;
    pump([&] { return completed; });
    // The first 30 items after a filter's answer, as the window shows them.
    const auto shown = [&](const char16_t* word, int32_t* listed) {
      completed = false;
      const auto start = Clock::now();
      view.Filter(word, 0, false, false);
      pump([&] { return completed; });
      std::vector<TRefCountPtr<CContact>> items;
      for (uint32_t i = 0; i < 30; ++i)
        if (TRefCountPtr<CContact> c = view.GetContactAt(i)) items.push_back(c);
      const double ms = Seconds(start) * 1000;
      view.GetManager()->GetCount(listed);
      return ms;
    };
    int32_t listed = 0;
    // Before the copy, as a person who searched once already: the texts are read by then.
    const double typedBefore = shown(u"m", &listed);
    const double erasedBefore = shown(u"", &listed);
    TRefCountPtr<CContactCSVImport> import = MakeCounted<CContactCSVImport>(phone.Key());
    import->Initialize(',', '"');
    import->AnalyzeFile(UTF8ToU16(csv));
    import->SetColumnType(0, XContact::kFirstName);
    import->SetColumnType(1, XContact::kLastName);
    import->SetColumnType(2, XContact::kHomePhone);
    import->ProcessData();
    std::vector<TRefCountPtr<CContact>> sources = ImportedContacts(installed, *import, copies);
    const auto copyStart = Clock::now();
    const size_t copied = CopyEach(installed, sources, local);
    const double copySeconds = Seconds(copyStart);
    sources.clear();
    import = TRefCountPtr<CContactCSVImport>();
    // The half second a person takes from the import's last count to the search box's first
    // key; the application thread goes on meanwhile.
    const auto ended = Clock::now();
    pump([&] { return Seconds(ended) >= 0.5; });
    int32_t typedCount = 0, erasedCount = 0;
    const double typed = shown(u"m", &typedCount);
    const double erased = shown(u"", &erasedCount);
    std::printf("contacts %d, before a copy: \"m\" in %.1f ms, \"\" in %.1f ms\n", count, typedBefore, erasedBefore);
    std::printf("copied %zu of %d in %.2f s; right after it:\n", copied, copies, copySeconds);
    std::printf("  the first letter typed: \"m\" lists %d in %.1f ms (aim: 100 ms or less)\n", typedCount, typed);
    std::printf("  the first erase: \"\" lists %d in %.1f ms (aim: 100 ms or less)\n", erasedCount, erased);
    if (copied != static_cast<size_t>(copies) || erasedCount != count + copies) status = 1;
  }
  pump([] { return true; });
  SetAppLogTarget(nullptr);
  return status;
}

// A search right after the phone's own saves, and during a stream of them.
int SavesBench(int argc, char** argv) {
  const int count = argc > 2 ? std::atoi(argv[2]) : 100000;
  const int run = argc > 3 ? std::max(1, std::atoi(argv[3])) : 300;
  SeededBench bench(count);
  if (!bench.seeded) return 1;
  InstalledContext& installed = bench.installed;
  BenchPhone& phone = bench.phone;
  bool& completed = bench.completed;
  int status = 0;
  {
    StoreView store(phone);
    if (!store.Ready(installed)) return 1;
    CContacts& view = store.view;
    XContact::Service* local = store.local->GetXService();
    Pump(installed, [&] { return completed; });
    // Each save a new contact or, every other one, a rename of one made before, on the
    // application thread as a client's request runs.
    std::vector<XContact::Contact*> made;
    int saves = 0;
    const auto save = [&] {
      XContact::Contact* c = nullptr;
      const bool rename = saves % 2 == 1 && !made.empty();
      if (rename) {
        c = made[static_cast<size_t>(saves) % made.size()];
      } else if (local->CreateContact(&c) == 0) {
        made.push_back(c);
      }
      if (!c) return;
      XContact::Name* name = nullptr;
      c->GetName(&name);
      name->SetFirst(X(kFirst[saves % 16]));
      name->SetLast(X(u"Saved" + UTF8ToU16(std::to_string(saves))));
      name->Release();
      if (c->Save() != 0) status = 1;
      ++saves;
    };
    // The application thread's work until done, with tick asked at each pass.
    const auto pumpWith = [&](const std::function<bool()>& done, const std::function<void()>& tick) {
      return Pump(installed, [&] {
        tick();
        return done();
      });
    };
    const auto nothing = [] {};
    const auto shown = [&](const char16_t* word, const std::function<void()>& tick) {
      completed = false;
      const auto start = Clock::now();
      view.Filter(word, 0, false, false);
      pumpWith([&] { return completed; }, tick);
      std::vector<TRefCountPtr<CContact>> items;
      for (uint32_t i = 0; i < 30; ++i)
        if (TRefCountPtr<CContact> c = view.GetContactAt(i)) items.push_back(c);
      return Seconds(start) * 1000;
    };
    // As a person who searched once already, a second after the list's first fill: the texts
    // are read by then.
    const auto idle = Clock::now();
    Pump(installed, [&] { return Seconds(idle) >= 1.0; });
    const double before = shown(u"m", nothing);
    shown(u"", nothing);
    std::printf("contacts %d, before any save: \"m\" in %.1f ms\n", count, before);
    for (const int after : {50, 150, 500}) {
      std::printf("  %d ms after a run of %d saves: \"m\" in", after, run);
      for (int round = 0; round < 3; ++round) {
        for (int i = 0; i < run; ++i) {
          save();
          installed.context.RunDeferred();
          CAPIProviderManager::GetInstance().GetScheduler().ExecuteEvents();
        }
        const auto ended = Clock::now();
        Pump(installed, [&] { return Seconds(ended) * 1000 >= after; });
        std::printf(" %.1f", shown(u"m", nothing));
        shown(u"", nothing);
      }
      std::printf(" ms (aim: 100 ms or less)\n");
    }
    std::vector<double> typed, erased;
    auto lastSave = Clock::now();
    const auto stream = [&] {
      if (Seconds(lastSave) < 0.05) return;
      lastSave = Clock::now();
      save();
    };
    const auto streamStart = Clock::now();
    const int savedBefore = saves;
    while (Seconds(streamStart) < 4.0) {
      typed.push_back(shown(u"m", stream));
      erased.push_back(shown(u"", stream));
      const auto pause = Clock::now();
      pumpWith([&] { return Seconds(pause) >= 0.03; }, stream);
    }
    std::sort(typed.begin(), typed.end());
    std::sort(erased.begin(), erased.end());
    std::printf(
        "  during a save every 50 ms (%d saves, %zu letters and erases): \"m\" in %.1f ms (median), slowest %.1f ms; "
        "\"\" in %.1f ms, slowest %.1f ms (aim: 100 ms or less)\n",
        saves - savedBefore, typed.size(), typed[typed.size() / 2], typed.back(), erased[erased.size() / 2],
        erased.back());
    for (XContact::Contact* c : made) c->Release();
  }
  Pump(installed, [] { return true; });
  SetAppLogTarget(nullptr);
  return status;
}

int main(int argc, char** argv) {
  qtx::utils::SetProgramAllocator();  // as the program's main, before any thread
  if (argc > 1 && std::string(argv[1]) == "keys") return KeysBench(argc, argv);
  if (argc > 1 && std::string(argv[1]) == "first") return FirstKeyBench(argc, argv);
  if (argc > 1 && std::string(argv[1]) == "saves") return SavesBench(argc, argv);
  if (argc > 1 && std::string(argv[1]) == "csv") {
    InstalledContext installed;
    Folder folder;
    BenchPhone phone;
    phone.dbPath = folder.File("ContactsV2.db");
    return CsvBench(argc, argv, installed, folder, phone);
  }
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
  WatchFilterCompletion(completed);
  auto pump = [&](const std::function<bool()>& done) { return Pump(installed, done); };

  {
    StoreView store(phone);
    if (!store.Ready(installed)) return 1;
    CContacts& view = store.view;
    CContactService* local = store.local;
    pump([&] { return completed; });  // the list's first fill
    // The store reads its searched texts after the first whole list: a lookup queued behind
    // them ends once they are read, so the filter below is not timed waiting for them.
    const auto readStart = Clock::now();
    {
      ContactCollector* idle = new ContactCollector;
      XCommon::Control* control = nullptr;
      local->GetXService()->Lookup(u"0", 1, idle, &control);
      pump([&] { return idle->done; });
      if (control) control->Release();
      idle->Release();
    }
    const double readSeconds = Seconds(readStart);

    const std::u16string word = argc > 2 ? UTF8ToU16(argv[2]) : u"ann";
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
    std::printf("the store's worker busy after the first fill (its texts read): %.3f s\n", readSeconds);
    std::printf("list filter + 100 items: %.3f s; store search: %.3f s; ratio %.2f (aim 1.5)\n", listSeconds,
                storeSeconds, storeSeconds > 0 ? listSeconds / storeSeconds : 0.0);
    if (!many.empty())
      std::printf("memory per contact object: %.0f bytes of heap (%zu objects)\n",
                  (static_cast<double>(after) - static_cast<double>(before)) / static_cast<double>(many.size()),
                  many.size());
    counter->Release();
    many.clear();
    items.clear();

    // Another program renames one contact (the sqlite3 CLI), then the whole list runs with its
    // first 100 items: the application thread's longest pass meanwhile is the longest any
    // other client's answer waits (aim: 100 ms or less), beside the same list with nothing
    // written before it.
    const auto wholeList = [&](double* longest) {
      completed = false;
      const auto start = Clock::now();
      view.Filter(u"", 0, false, true);
      const auto done = [&] { return completed; };
      Pump(installed, done, longest);
      for (uint32_t i = 0; i < 100; ++i)
        if (TRefCountPtr<CContact> c = view.GetContactAt(i)) items.push_back(c);
      items.clear();
      return Seconds(start);
    };
    double quietLongest = 0, writtenLongest = 0;
    wholeList(nullptr);
    const double quietSeconds = wholeList(&quietLongest);
    const std::string cli = "sqlite3 -cmd '.timeout 10000' '" + folder.File8("ContactsV2.db") +
                            "' \"UPDATE Name SET First = 'Quentin' WHERE Contact = 1\"";
    const int cliStatus = std::system(cli.c_str());
    const double writtenSeconds = wholeList(&writtenLongest);
    completed = false;
    view.Filter(u"quentin", 0, false, true);
    pump([&] { return completed; });
    int32_t renamed = 0;
    view.GetManager()->GetCount(&renamed);
    std::printf(
        "whole list + 100 items: %.3f s, the application thread's longest pass %.1f ms; after another program's "
        "write: %.3f s, longest pass %.1f ms (aim 100)%s; the renamed contact found %d time(s)\n",
        quietSeconds, quietLongest * 1000, writtenSeconds, writtenLongest * 1000,
        cliStatus == 0 ? "" : " (sqlite3 failed)", renamed);
  }
  pump([] { return true; });
  SetAppLogTarget(nullptr);
  return 0;
}
