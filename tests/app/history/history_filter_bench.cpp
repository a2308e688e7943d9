// A history filter object's search grouped by contact over a large HistoryV2.db, against the
// store's own search with the same criteria delivering to a plain handler, in one run on one
// core; then "contact" and "callSummary" of every item, and the resident size while the items
// are held and after the filter went and the store swept its rows. Built in the optimised
// tree, not run by CI.
//   bench_history_filter [rows]   (1000000 when not given)
#include <malloc.h>
#include <sched.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "../framework/RecordingProvider.h"
#include "HistoryBenchFixture.h"
#include "TempFolder.h"
#include "TestContext.h"
#include "app/framework/APIProviderManager.h"
#include "app/history/HistoryService.h"
#include "app/history/objects/Histories.h"
#include "app/history/objects/HistoryDetail.h"
#include "app/history/objects/HistoryFilter.h"
#include "xservice/common/RefCount.h"
#include "xservice/history/XHistory.h"

namespace {

using Clock = std::chrono::steady_clock;
using history_bench::Collector;
using history_bench::ResidentKb;

double Seconds(Clock::time_point since) { return std::chrono::duration<double>(Clock::now() - since).count(); }

bool Completed(const RecordingProvider& provider) {
  for (const auto& [kind, args] : provider.fired) {
    if (args.size() == 3 && args[2].GetText() == u"search_completed") return true;
  }
  return false;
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
  RecordingProvider provider;
  CAPIProviderManager::GetInstance().AddProvider(&provider);
  const std::string file = folder.File8("HistoryV2.db");
  auto start = Clock::now();
  {
    CHistoryService maker;
    maker.Start(folder.File("HistoryV2.db"), nullptr, nullptr);
    installed.context.RunDeferred();
  }
  history_bench::WriteFixture(file, rows);
  printf("fixture of %d rows written by the CLI in %.1f s\n", rows, Seconds(start));
  {
    // Started first: its start purges week-old account rows, which both searches then miss.
    CHistoryService service;
    service.Start(folder.File("HistoryV2.db"), nullptr, nullptr);
    installed.context.RunDeferred();
    if (!service.HasStore()) return 1;

    XHistory::Filter* plainFilter = service.CreateFilter();
    auto* plain = new Collector;
    start = Clock::now();
    plainFilter->Search(plain, 0, XHistory::kGroupContact);
    while (!plain->done && installed.context.WaitForCalls(1)) installed.context.RunOne();
    const double anchor = Seconds(start);
    const size_t anchored = plain->rows.size();
    plain->Release();
    plainFilter->Release();
    installed.context.RunDeferred();

    const long before = ResidentKb();
    TRefCountPtr<CHistoryFilter> filter = MakeCounted<CHistoryFilter>(nullptr, &service);
    service.AddListFilter(filter.Get());
    start = Clock::now();
    filter->Start(XHistory::kGroupContact, 0);
    while (!Completed(provider) && installed.context.WaitForCalls(1)) installed.context.RunOne();
    const double searched = Seconds(start);
    CHistories* list = filter->GetHistories();
    const uint32_t count = list->GetCount();
    printf("mode-2 search: %u rows, filter object %.3f s, store to a plain handler %.3f s (%zu rows); ratio %.2f "
           "(aim <= 1.5)\n",
           count, searched, anchor, anchored, searched / anchor);

    start = Clock::now();
    std::vector<TRefCountPtr<CHistoryDetail>> items;
    items.reserve(count);
    size_t contacts = 0, summaries = 0;
    for (uint32_t i = 0; i < count; ++i) {
      CHistoryDetail* item = list->CreateItem(i);
      if (!item) continue;
      items.push_back(TRefCountPtr<CHistoryDetail>::Adopt(item));
      contacts += provider.Get(*item, u"contact").second.GetType() == CVariant::SCRIPTOBJECT;
      summaries += provider.Get(*item, u"callSummary").first;
    }
    printf("items with \"contact\" and \"callSummary\": %zu items, %zu contacts, %zu call summaries in %.3f s\n",
           items.size(), contacts, summaries, Seconds(start));
    printf("  resident size while the items are held: %+ld kB\n", ResidentKb() - before);
    items.clear();
    provider.fired.clear();
    service.RemoveListFilter(filter.Get());
    filter.Reset();
    // The store lets the rows nobody holds go at its sweep, on the application thread.
    for (int pass = 0; pass < 3; ++pass) {
      installed.context.RunDeferred();
      CAPIProviderManager::GetInstance().GetScheduler().ExecuteEvents();
    }
    printf("  resident size after the filter went and the sweep ran: %+ld kB (aim within 10240)\n",
           ResidentKb() - before);
    // What the allocator keeps for itself, apart from what is still held.
    malloc_trim(0);
    printf("  the same once the allocator gave its free pages back: %+ld kB\n", ResidentKb() - before);
  }
  installed.context.RunDeferred();
  CAPIProviderManager::GetInstance().RemoveProvider(&provider);
  return 0;
}
