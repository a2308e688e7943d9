// The local contact store against the sqlite3 CLI running its own statements, and the
// contact manager's sort against std::sort. One core (the CLI children inherit it), every
// figure in one run, printed as ratios. Built in the optimised tree, not run by CI.
//   bench_contact_store [contacts] [queries]   (100000 and 1000 when not given)
#include <sched.h>
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include "ContactCollector.h"
#include "TempFolder.h"
#include "TestContext.h"
#include "xservice/common/RefCount.h"
#include "xservice/common/Text.h"
#include "xservice/contact/InPlace.h"
#include "xservice/contact/LocalStore.h"
#include "xservice/contact/Manager.h"
#include "xservice/contact/Query.h"

namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point since) { return std::chrono::duration<double>(Clock::now() - since).count(); }

// Every name has at least three characters, so the search words cut from them in main are full
// length. One starts outside ASCII, which takes the text conversion and the comparison beyond
// single bytes.
const char* const kFirst[] = {"Ada",   "Alan",  "Anna", "Bert",  "Cleo",  "Dora", "Emil", "Fritz", "Greta", "Hugo",
                              "Ines",  "Jonas", "Karl", "Lena",  "Mara",  "Nils", "Olga", "Paul",  "Rosa",  "Sven",
                              "Tilda", "Ute",   "Vera", "Wilma", "Xaver", "Yara", "Zeno", "Ölund", "Ivan",  "Mila"};
const char* const kSyllables[] = {"ber", "man", "son", "hof", "stein", "berg", "ler", "kow", "ski", "ton"};

struct Person {
  std::u16string first, last, company, phone1, phone2;
};

std::u16string U16(const std::string& s) { return XCommonImp::FromUTF8(s.data(), s.size()); }

// Draws from the generator four times per person, once for the first name and three times for the
// syllables. With the same seed and count the people are therefore the same in every run.
Person MakePerson(std::mt19937& random, int i) {
  Person p;
  p.first = U16(kFirst[random() % std::size(kFirst)]);
  std::string last;
  for (int k = 0; k < 3; ++k) last += kSyllables[random() % std::size(kSyllables)];
  // Plain ASCII arithmetic, which holds because every syllable starts with a lower-case letter
  // from a to z.
  last[0] = static_cast<char>(last[0] - 'a' + 'A');
  p.last = U16(last);
  p.company = U16("Company " + std::to_string(i % 997));
  char number[32];
  // For i = 123456 this gives "020 7912 3456", and the second number below is "07700 923456". The
  // first stays unique up to a million contacts, the second repeats after 100,000.
  snprintf(number, sizeof number, "020 79%02d %04d", i / 10000 % 100, i % 10000);
  p.phone1 = U16(number);
  snprintf(number, sizeof number, "07700 9%05d", i % 100000);
  p.phone2 = U16(number);
  return p;
}

// The result points into the given string and copies nothing, so that string must outlive it.
XContact::XString X(const std::u16string& s) { return XContact::XString{s.data(), static_cast<uint32_t>(s.size())}; }

// Every contact gets its own Save, which is the cost the import measures. The name, info and phone
// objects are released as soon as they are filled, and the contact is released whether or not the
// save worked.
bool SaveNew(XContact::Service* store, const Person& p) {
  XContact::Contact* c = nullptr;
  if (store->CreateContact(&c) != 0) return false;
  XContact::Name* name = nullptr;
  XContact::Info* info = nullptr;
  c->GetName(&name);
  name->SetFirst(X(p.first));
  name->SetLast(X(p.last));
  name->Release();
  c->GetInfo(&info);
  info->SetCompany(X(p.company));
  info->Release();
  for (const std::u16string* number : {&p.phone1, &p.phone2}) {
    XContact::Phone* phone = nullptr;
    c->AddPhone(&phone);
    phone->SetType(XContact::kHome | XContact::kVoice);
    phone->SetPhone(X(*number));
    phone->Release();
  }
  bool ok = c->Save() == 0;
  c->Release();
  return ok;
}

// Writes down every statement the store's connection runs, values as literals.
struct Trace {
  // SQLite calls this on the thread that runs the statement, which need not be the one that
  // attached the trace, hence the lock. For a trigger's body the text is a comment, but the
  // statement is still the outer one. Without the early return that statement would be written
  // down again and replayed twice.
  static int OnStatement(unsigned, void* self, void* statement, void* text) {
    if (static_cast<const char*>(text)[0] == '-') return 0;  // a trigger's body
    // The expanded text belongs to the caller and has to go back through sqlite3_free. It is null
    // when memory runs out, and an empty line is kept then.
    char* sql = sqlite3_expanded_sql(static_cast<sqlite3_stmt*>(statement));
    auto* trace = static_cast<Trace*>(self);
    std::lock_guard<std::mutex> lock(trace->mutex);
    trace->lines.push_back(sql ? sql : "");
    sqlite3_free(sql);
    return 0;
  }
  // The connection keeps a bare pointer to this object, so Detach must come before the Trace is
  // destroyed. The store has to be a Local, since the cast does not check it.
  void Attach(XContact::Service* store) {
    sqlite3_trace_v2(static_cast<XContactImp::Local*>(store)->Db().Handle(), SQLITE_TRACE_STMT, &Trace::OnStatement,
                     this);
  }
  static void Detach(XContact::Service* store) {
    sqlite3_trace_v2(static_cast<XContactImp::Local*>(store)->Db().Handle(), 0, nullptr, nullptr);
  }
  std::mutex mutex;
  std::vector<std::string> lines;
};

// Waits until the schema is there and runs the calls deferred meanwhile, so neither falls into a
// time measured afterwards. Gives null when the store cannot be created.
XContact::Service* Open(InstalledContext& installed, const Folder& folder) {
  std::u16string path = folder.File("Contacts.db");
  XContact::Service* store = nullptr;
  if (XContact::CreateLocal(path.data(), path.size(), 0, &store) != 0) return nullptr;
  static_cast<XContactImp::Local*>(store)->WaitForSchema();
  installed.context.RunDeferred();
  return store;
}

void Close(InstalledContext& installed, XContact::Service* store) {
  store->Release();
  // Runs the calls still deferred after the release, so they do not fall into the next
  // measurement.
  installed.context.RunDeferred();
}

// Runs the script with the CLI on the file; the seconds it took.
double RunCli(const std::string& file, const std::string& script) {
  // The time includes starting the shell and the CLI and opening the file, which weighs most on
  // short scripts.
  std::string command = "sqlite3 '" + file + "' < '" + script + "' > /dev/null";
  auto start = Clock::now();
  if (std::system(command.c_str()) != 0) fprintf(stderr, "sqlite3 failed: %s\n", command.c_str());
  return Seconds(start);
}

// A setting of the store's own connection, as text. The CLI runs with the same synchronous
// level; the journal mode is the file's and comes with it.
std::string Pragma(XContact::Service* store, const char* name) {
  sqlite3_stmt* s = nullptr;
  std::string sql = std::string("PRAGMA ") + name;
  sqlite3_prepare_v2(static_cast<XContactImp::Local*>(store)->Db().Handle(), sql.c_str(), -1, &s, nullptr);
  std::string value;
  // The text belongs to the statement, so it is copied before the finalize. A name that yields no
  // row gives an empty string.
  if (s && sqlite3_step(s) == SQLITE_ROW) value = reinterpret_cast<const char*>(sqlite3_column_text(s, 0));
  sqlite3_finalize(s);
  return value;
}

// WriteScript puts this at the head of each script. main replaces it with the timed store's own
// level, which has to happen before the first script is written.
std::string synchronous = "2";

void WriteScript(const std::string& path, const std::vector<std::string>& lines, bool oneTransaction) {
  std::ofstream out(path);
  out << "PRAGMA synchronous=" << synchronous << ";\n";
  if (oneTransaction) out << "BEGIN;\n";
  for (const std::string& line : lines) {
    // SQLite refuses a BEGIN inside a transaction, so the store's own pairs are dropped when one
    // pair surrounds the whole script. The comparison is with the whole text, so a change in how
    // the store words these statements has to be followed here.
    if (oneTransaction && (line == "BEGIN" || line == "COMMIT")) continue;
    out << line << ";\n";
  }
  if (oneTransaction) out << "COMMIT;\n";
}

// Blocks until a call is waiting and then runs it, so the benchmark does not spin on the one core
// that the store's work also needs. The count is read before the collector is released.
long RunSearch(InstalledContext& installed, XContact::Service* store, XContact::Filter* filter) {
  auto* collector = new ContactCollector;
  XCommon::Control* control = nullptr;
  store->Find(filter, 0, collector, &control);
  while (!collector->done) {
    installed.context.WaitForCalls(1);
    installed.context.RunDeferred();
  }
  long found = collector->found;
  if (control) control->Release();
  collector->Release();
  return found;
}

// The second figure of statm is the resident size in pages. With pages of 4096 bytes, 1000 pages
// give 4000 KiB.
long ResidentKiB() {
  std::ifstream statm("/proc/self/statm");
  long size = 0, resident = 0;
  statm >> size >> resident;
  return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

// Compares UTF-16 code units and not by a language's rules, so "Ölund" comes after "Zeno". Equal
// first names give 0 and leave the tie to the caller.
int32_t ByFirstName(XContact::Contact* a, XContact::Contact* b, void*) {
  XContact::Name *na = nullptr, *nb = nullptr;
  a->GetName(&na);
  b->GetName(&nb);
  XContact::XString fa, fb;
  na->GetFirst(&fa);
  nb->GetFirst(&fb);
  na->Release();
  nb->Release();
  int order = std::u16string_view(fa.data, fa.length).compare(std::u16string_view(fb.data, fb.length));
  return order < 0 ? -1 : order > 0 ? 1 : 0;
}

}  // namespace

int main(int argc, char** argv) {
  // The count has to be at least 1: the query words are picked modulo it, and the manager part
  // reads the contact at index 0.
  const int count = argc > 1 ? std::atoi(argv[1]) : 100000;
  // Each text filter scans every contact (a LIKE with a leading "%" uses no index): at
  // 100,000 contacts a query takes about a second and a half, store and CLI alike.
  const int queries = argc > 2 ? std::atoi(argv[2]) : 1000;
  cpu_set_t one;
  CPU_ZERO(&one);
  CPU_SET(sched_getcpu(), &one);
  // Set before any store is opened, because threads started later take over the mask as well.
  sched_setaffinity(0, sizeof one, &one);
  InstalledContext installed;
  std::vector<Person> people;
  std::mt19937 random(20261228);
  for (int i = 0; i < count; ++i) people.push_back(MakePerson(random, i));

  // Import: the statements are written down in a first run, the store is timed in a second.
  Folder traced, timed, anchorA, anchorB, scripts;
  Trace trace;
  {
    // The traced run has its own folder, so the timed store starts empty too, and its cost of
    // expanding and copying each statement stays out of the figures. The trace is attached after
    // Open and so holds no statement that creates the schema.
    XContact::Service* store = Open(installed, traced);
    trace.Attach(store);
    for (const Person& p : people) SaveNew(store, p);
    Trace::Detach(store);
    Close(installed, store);
  }
  XContact::Service* store = Open(installed, timed);
  synchronous = Pragma(store, "synchronous");
  auto start = Clock::now();
  for (const Person& p : people) {
    if (!SaveNew(store, p)) fprintf(stderr, "save failed\n");
  }
  double storeImport = Seconds(start);
  // The scripts insert into tables they do not create, so Open makes the schema first. Each store
  // is closed again before the CLI writes to its file.
  for (Folder* f : {&anchorA, &anchorB}) Close(installed, Open(installed, *f));  // empty files of the store's schema
  // Script A, with everything in one transaction, saves the commit per contact. Script B keeps the
  // transactions as the store ran them and is the closer comparison.
  WriteScript(scripts.File8("a.sql"), trace.lines, true);
  WriteScript(scripts.File8("b.sql"), trace.lines, false);
  double cliA = RunCli(anchorA.File8("Contacts.db"), scripts.File8("a.sql"));
  double cliB = RunCli(anchorB.File8("Contacts.db"), scripts.File8("b.sql"));
  printf("journal mode %s, synchronous %s\n", Pragma(store, "journal_mode").c_str(), synchronous.c_str());
  printf("import of %d contacts: store %.2f s, CLI one transaction %.2f s, CLI one per contact %.2f s\n", count,
         storeImport, cliA, cliB);
  printf("  store / B %.2f (aim <= 2), store / A %.2f (aim <= 4)\n", storeImport / cliB, storeImport / cliA);

  // Queries: the timed run, then the same searches traced for the CLI's texts.
  std::vector<std::u16string> words, numbers;
  for (int i = 0; i < queries; ++i) {
    // The large stride spreads the picks over the whole list: with 100,000 contacts, query 1 takes
    // person 7919 and query 13 person 2947.
    words.push_back(people[(i * 7919) % count].first.substr(0, 3));
    // Turns the stored national form into the international one: "020 7900 0042" loses its spaces
    // and its leading zero and becomes "+442079000042". The lookup thus has to match across the
    // two forms.
    numbers.push_back(u"+44" + [&] {
      std::u16string n;
      for (char16_t c : people[(i * 104729) % count].phone1) {
        if (c != u' ') n += c;
      }
      return n.substr(1);
    }());
  }
  auto textFilter = [&](int i) {
    XContact::Filter* f = nullptr;
    XContact::CreateTextFilter(words[i].data(), words[i].size(), 4, false, false, &f);
    return f;
  };
  auto lookupFilter = [&](int i) {
    XContact::Filter* f = nullptr;
    XContact::XString n = X(numbers[i]);
    XContact::CreateFilter(&n, 1, 4, false, &f);
    return f;
  };
  double times[2] = {0, 0};
  long found[2] = {0, 0};
  // Pass 0 is timed without a trace, and pass 1 repeats the same searches to collect their
  // statements. Tracing in the timed pass would charge its cost to the store.
  for (int pass = 0; pass < 2; ++pass) {
    Trace queryTrace[2];
    for (int kind = 0; kind < 2; ++kind) {
      if (pass == 1) queryTrace[kind].Attach(store);
      start = Clock::now();
      for (int i = 0; i < queries; ++i) {
        // A filter is created and released for every search, inside the timed part.
        XContact::Filter* f = kind == 0 ? textFilter(i) : lookupFilter(i);
        long n = RunSearch(installed, store, f);
        if (pass == 0) found[kind] += n;
        f->Release();
      }
      if (pass == 0) times[kind] = Seconds(start);
      Trace::Detach(store);
    }
    if (pass == 0) continue;
    const char* names[2] = {"text filters", "number lookups"};
    const double aims[2] = {3, 2};
    for (int kind = 0; kind < 2; ++kind) {
      std::vector<std::string> selects;
      for (const std::string& line : queryTrace[kind].lines) {
        // Keeps the statements that begin with SELECT, so whatever else the connection ran during
        // the searches is not charged to the CLI.
        if (line.rfind("SELECT", 0) == 0) selects.push_back(line);
      }
      std::string script = scripts.File8(kind == 0 ? "text.sql" : "lookup.sql");
      WriteScript(script, selects, false);
      // Reads the file of the timed store, which is still open, so both sides search the same
      // contacts.
      double cli = RunCli(timed.File8("Contacts.db"), script);
      printf("%d %s (%ld contacts delivered): store %.3f s, CLI %.3f s (%zu statements); ratio %.2f (aim <= %.0f)\n",
             queries, names[kind], found[kind], times[kind], cli, selects.size(), times[kind] / cli, aims[kind]);
    }
  }
  Close(installed, store);

  // Manager: insert notifications and one read against std::sort of the same pointers.
  std::vector<XContact::Contact*> contacts;
  // These contacts belong to no store and get only a first name, the one field ByFirstName reads.
  for (const Person& p : people) {
    XContact::Contact* c = nullptr;
    XContact::CreateContact(&c);
    XContact::Name* name = nullptr;
    c->GetName(&name);
    name->SetFirst(X(p.first));
    name->Release();
    contacts.push_back(c);
  }
  // The sort works on a copy, so the manager below still receives the contacts in their unsorted
  // order.
  std::vector<XContact::Contact*> copy = contacts;
  start = Clock::now();
  std::sort(copy.begin(), copy.end(), [](XContact::Contact* a, XContact::Contact* b) {
    int32_t order = ByFirstName(a, b, nullptr);
    // With 30 first names ties are the rule, and the address decides them. std::less orders any
    // two pointers, which a plain < does not promise for separate objects.
    return order != 0 ? order < 0 : std::less<XContact::Contact*>()(a, b);
  });
  double sortTime = Seconds(start);
  // Taken once the contacts and the sorted copy exist, so the growth measured later leaves them
  // out.
  long before = ResidentKiB();
  XContact::Manager* manager = nullptr;
  XContact::CreateManager(&manager);
  manager->SetCompare(ByFirstName, nullptr);
  // The cast goes down to the implementing class and up again to Handler, so the insertions can be
  // sent to it directly, without a store.
  auto* handler = static_cast<XContact::Handler*>(static_cast<XContactImp::Manager*>(manager));
  start = Clock::now();
  for (XContact::Contact* c : contacts) handler->OnContactInserted(c, nullptr);
  XContact::Contact* first = nullptr;
  XContact::Service* none = nullptr;
  // The read is inside the timed part, so any ordering left until the first read is counted too.
  manager->GetContact(0, &first, &none);
  double managerTime = Seconds(start);
  long after = ResidentKiB();
  printf(
      "manager: %d inserts and one read %.3f s, std::sort %.3f s; ratio %.2f (aim <= 1.5); %.0f bytes per held "
      "contact\n",
      count, managerTime, sortTime, managerTime / sortTime, (after - before) * 1024.0 / count);
  // Each contact leaves the manager before the manager is released, and the benchmark gives up its
  // own references last.
  first->Release();
  for (XContact::Contact* c : contacts) handler->OnContactRemoved(c, nullptr);
  manager->Release();
  for (XContact::Contact* c : contacts) c->Release();
  return 0;
}
