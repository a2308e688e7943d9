// The history store against the sqlite3 CLI running the store's own statement texts (the
// values written in as literals) on the same file: four searches, the trim and the
// recording of call rows, on one core, every figure in one run, printed as ratios; and the
// resident size after a large search's rows are let go. Built in the optimised tree, not
// run by CI.
//   bench_history_store [rows]   (1000000 when not given)
#include <sched.h>
#include <sqlite3.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "HistoryBenchFixture.h"
#include "TempFolder.h"
#include "TestContext.h"
#include "xservice/common/RefCount.h"
#include "xservice/history/HistoryService.h"
#include "xservice/history/XHistory.h"

namespace {

using Clock = std::chrono::steady_clock;
using history_bench::Collector;
using history_bench::ResidentKb;
using history_bench::WriteFixture;

double Seconds(Clock::time_point since) { return std::chrono::duration<double>(Clock::now() - since).count(); }

// Every statement the connection runs, with its bound values written in, once per run: SQLite
// reports a statement again at the start of each trigger program it fires.
struct Trace {
  static int OnStatement(unsigned, void* self, void* statement, void* text) {
    auto* trace = static_cast<Trace*>(self);
    if (static_cast<const char*>(text)[0] == '-') return 0;
    char* full = sqlite3_expanded_sql(static_cast<sqlite3_stmt*>(statement));
    const bool again = statement == trace->last && full && !trace->lines.empty() && trace->lines.back() == full;
    trace->last = statement;
    if (full && !again) trace->lines.emplace_back(full);
    sqlite3_free(full);
    return 0;
  }
  void* last = nullptr;
  void Attach(XHistory::Service* s) {
    sqlite3_trace_v2(static_cast<XHistoryImp::Service*>(s)->Db().Handle(), SQLITE_TRACE_STMT, &Trace::OnStatement,
                     this);
  }
  void Detach(XHistory::Service* s) {
    sqlite3_trace_v2(static_cast<XHistoryImp::Service*>(s)->Db().Handle(), 0, nullptr, nullptr);
  }
  std::vector<std::string> lines;
};

// The CLI on the store's connection settings: without its foreign keys a DELETE of History
// rows would leave their Detail rows behind and cost the CLI a fraction of the store's work.
double RunCli(const std::string& file, const std::vector<std::string>& statements) {
  const std::string script = file + ".sql";
  {
    std::ofstream out(script);
    out << "PRAGMA foreign_keys=ON;\n";
    for (const std::string& s : statements) out << s << ";\n";
  }
  const std::string command = "sqlite3 '" + file + "' < '" + script + "' > /dev/null";
  const auto start = Clock::now();
  if (std::system(command.c_str()) != 0) fprintf(stderr, "sqlite3 failed: %s\n", command.c_str());
  return Seconds(start);
}

XHistory::Service* Open(const std::string& file) {
  const std::u16string path(file.begin(), file.end());
  XHistory::Service* s = nullptr;
  if (XHistory::CreateService(path.data(), static_cast<uint32_t>(path.size()), &s) != 0) return nullptr;
  return s;
}

}  // namespace

int main(int argc, char** argv) {
  const int rows = argc > 1 ? std::atoi(argv[1]) : 1000000;
  cpu_set_t one;
  CPU_ZERO(&one);
  CPU_SET(0, &one);
  sched_setaffinity(0, sizeof one, &one);
  InstalledContext installed;
  Folder folder;
  const std::string file = folder.File8("HistoryV2.db");
  if (XHistory::Service* maker = Open(file)) maker->Release();
  installed.context.RunDeferred();
  auto start = Clock::now();
  WriteFixture(file, rows);
  printf("fixture of %d rows written by the CLI in %.1f s\n", rows, Seconds(start));

  XHistory::Service* service = Open(file);
  if (!service) return 1;
  struct Search {
    const char* what;
    int32_t limit, mode;
    void (*criteria)(XHistory::Filter*);
  };
  const Search searches[] = {
      {"newest row per contact with new counts (mode 2)", 0, XHistory::kGroupContact, [](XHistory::Filter*) {}},
      {"one contact's rows (mode 1, limit 100)", 100, XHistory::kGroupEvent,
       [](XHistory::Filter* f) { f->SetContact(u"c-17", 4); }},
      {"missed calls (limit 100)", 100, XHistory::kGroupNone,
       [](XHistory::Filter* f) {
         const XHistory::FilterEvent events[] = {{0x10001000, 2, 0}, {0x10001100, 4, 1}};
         f->AddTypeEvents(XHistory::kTypeCall, events, 2);
       }},
      {"one account's count (mode 3, limit 1)", 1, XHistory::kGroupAccount,
       [](XHistory::Filter* f) {
         f->AddType(XHistory::kTypeAccount);
         f->SetAccount(u"acc-9", 5);
         f->SetStatus(XHistory::kStatusNew);
       }},
  };
  for (const Search& s : searches) {
    XHistory::Filter* filter = nullptr;
    service->CreateFilter(&filter);
    s.criteria(filter);
    auto* collector = new Collector;
    const long before = ResidentKb();
    Trace trace;
    trace.Attach(service);
    start = Clock::now();
    filter->Search(collector, s.limit, s.mode);
    while (!collector->done && installed.context.WaitForCalls(1)) installed.context.RunOne();
    const double store = Seconds(start);
    trace.Detach(service);
    const size_t delivered = collector->rows.size();
    collector->Drop();
    installed.context.RunDeferred();
    const double cli = RunCli(file, trace.lines);
    printf("%s: %zu rows, store %.3f s, CLI %.3f s; ratio %.2f (aim <= 1.5)\n", s.what, delivered, store, cli,
           store / cli);
    if (s.mode == XHistory::kGroupContact) {
      // The sweep that follows the report lets the released rows go.
      for (int i = 0; i < 100; ++i) {
        usleep(10000);
        installed.context.RunDeferred();
      }
      printf("  resident size after the rows were let go: %+ld kB (aim within 10240)\n", ResidentKb() - before);
    }
    collector->Release();
    filter->Release();
  }
  service->Release();
  installed.context.RunDeferred();

  // The trim to 2,000 rows, each on a copy of the file.
  const std::string storeCopy = folder.File8("trim-store.db"), cliCopy = folder.File8("trim-cli.db");
  std::filesystem::copy_file(file, storeCopy);
  std::filesystem::copy_file(file, cliCopy);
  XHistory::Service* trimmed = Open(storeCopy);
  XHistory::Filter* trim = nullptr;
  trimmed->CreateFilter(&trim);
  Trace trimTrace;
  trimTrace.Attach(trimmed);
  start = Clock::now();
  trim->Delete(nullptr, 2000, true, true);
  const double storeTrim = Seconds(start);
  trim->Release();  // before its service, which it does not count
  trimmed->Release();
  installed.context.RunDeferred();
  const double cliTrim = RunCli(cliCopy, trimTrace.lines);
  printf("trim to 2000 rows: store %.3f s, CLI %.3f s (%zu statements); ratio %.2f (aim <= 1.5)\n", storeTrim, cliTrim,
         trimTrace.lines.size(), storeTrim / cliTrim);
  if (getenv("BENCH_SHOW_TRIM"))
    for (const std::string& line : trimTrace.lines) printf("  %s\n", line.substr(0, 300).c_str());

  // Recording: 10,000 call rows, one save each, on a fresh file; the CLI runs the same
  // statements, one transaction per row as the store does, on another.
  const std::string recordStore = folder.File8("record-store.db"), recordCli = folder.File8("record-cli.db");
  XHistory::Service* recorder = Open(recordStore);
  if (XHistory::Service* blank = Open(recordCli)) blank->Release();
  Trace recordTrace;
  recordTrace.Attach(recorder);
  start = Clock::now();
  for (int i = 0; i < 10000; ++i) {
    XHistory::History* row = nullptr;
    recorder->CreateHistory(XHistory::kTypeCall, &row);
    row->SetDate(u"2026-12-28T05:00:00", 19);
    row->SetStatus(XHistory::kStatusRead);
    XHistory::Detail* d = nullptr;
    row->GetDetail(&d);
    d->SetEvent(0x10001000);
    d->SetDate(u"2026-12-28T05:00:00", 19);
    d->SetInteger(1);
    d->Release();
    row->Save();
    row->Release();
  }
  const double storeRecord = Seconds(start);
  recorder->Release();
  installed.context.RunDeferred();
  const double cliRecord = RunCli(recordCli, recordTrace.lines);
  printf("recording 10000 call rows: store %.3f s, CLI %.3f s (%zu statements); ratio %.2f (aim <= 2)\n", storeRecord,
         cliRecord, recordTrace.lines.size(), storeRecord / cliRecord);

  // A registration's start: one row written in four saves (its start, the account, the
  // server, the user name). Save by save each is a commit on the calling thread; as one step
  // (BeginWrites .. EndWrites) they are only queued there, and the store's worker writes and
  // commits them in one transaction.
  const auto threadCpu = [] {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
  };
  constexpr int kSteps = 2000;
  double perStep[2] = {0, 0};
  for (const bool gathered : {false, true}) {
    XHistory::Service* store = Open(folder.File8(gathered ? "steps-gathered.db" : "steps-single.db"));
    const double cpu = threadCpu();
    start = Clock::now();
    for (int i = 0; i < kSteps; ++i) {
      if (gathered) store->BeginWrites();
      XHistory::History* row = nullptr;
      store->CreateHistory(XHistory::kTypeAccount, &row);
      row->SetDate(u"2026-12-28T05:00:00", 19);
      row->SetStatus(XHistory::kStatusRead);
      for (int e = 0; e < 4; ++e) {
        XHistory::History* event = nullptr;
        if (e == 0) {
          event = row;
          row->AddRef();
        } else if (row->CreateSubEvent(&event) != 0) {
          break;
        }
        XHistory::Detail* d = nullptr;
        event->GetDetail(&d);
        d->SetEvent(0x30001000 + e);
        d->SetDate(u"2026-12-28T05:00:00", 19);
        d->SetString(u"alice@example.com", 17);
        d->Release();
        event->Save();
        event->Release();
      }
      if (gathered) store->EndWrites();
      row->Release();
    }
    const double wall = Seconds(start);
    perStep[gathered ? 1 : 0] = (threadCpu() - cpu) / kSteps * 1e6;
    store->Release();
    installed.context.RunDeferred();
    printf("%d registration starts (a row in four saves) %s: %.3f s, calling thread's CPU %.1f us a step\n", kSteps,
           gathered ? "as one step each" : "save by save", wall, perStep[gathered ? 1 : 0]);
  }
  printf("  the step's CPU on the calling thread: %.2fx of save by save\n", perStep[1] / perStep[0]);
  return 0;
}
