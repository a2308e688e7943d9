// What the history object rows share: a history service on a HistoryV2.db of a temporary
// folder, a provider that keeps what the objects fire and call back, and a filter search run
// to its end on the test's application thread.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../framework/RecordingProvider.h"
#include "TempFolder.h"
#include "TestContext.h"
#include "app/framework/APIProviderManager.h"
#include "app/framework/TextConvert.h"
#include "app/history/HistoryService.h"
#include "app/history/objects/Histories.h"
#include "app/history/objects/HistoryFilter.h"
#include "peer/sqlite_cli.h"

namespace history_objects {

inline std::string Text(const CVariant& v) { return U16ToUTF8(v.GetText()); }

// The object a SCRIPTOBJECT value names, as T (null for another class or no object).
template <class T>
T* ObjectOf(const CVariant& v) {
  if (v.GetType() != CVariant::SCRIPTOBJECT) return nullptr;
  return dynamic_cast<T*>(CAPIProviderManager::GetInstance().FindLiveObject(v.GetNumber()));
}

class HistoryObjectsTest : public ::testing::Test {
 public:
  void SetUp() override {
    CAPIProviderManager::GetInstance().AddProvider(&provider);
    service.Start(folder.File("HistoryV2.db"), nullptr, nullptr);
    ASSERT_TRUE(service.HasStore());
  }
  void TearDown() override {
    RunApplicationThread();
    CAPIProviderManager::GetInstance().RemoveProvider(&provider);
  }
  // The rows a step queued are written by the store's worker: stored at once first.
  std::string Sql(const std::string& sql) {
    service.CommitWrites();
    return peertest::SqliteQuery(folder.File8("HistoryV2.db"), sql);
  }
  void RunApplicationThread() {
    installed.context.RunDeferred();
    CAPIProviderManager::GetInstance().GetScheduler().ExecuteEvents();
    installed.context.RunDeferred();
  }
  TRefCountPtr<CHistoryFilter> NewFilter() { return MakeCounted<CHistoryFilter>(nullptr, &service); }
  // The events fired for filter, in order, by name.
  std::vector<std::string> Events(CHistoryFilter* filter) {
    std::vector<std::string> names;
    for (auto& [kind, args] : provider.fired) {
      if (kind == eAPICallbackHistoryFilter && args.size() == 3 && ObjectOf<CHistoryFilter>(args[0]) == filter)
        names.push_back(Text(args[2]));
    }
    return names;
  }
  size_t Count(CHistoryFilter* filter, const std::string& event) {
    size_t n = 0;
    for (const std::string& e : Events(filter)) n += e == event;
    return n;
  }
  // Runs the application thread until the filter's search has ended.
  void Finish(CHistoryFilter* filter) {
    const size_t before = Count(filter, "search_completed") + Count(filter, "search_canceled");
    while (Count(filter, "search_completed") + Count(filter, "search_canceled") == before) {
      ASSERT_TRUE(installed.context.WaitForCalls(1)) << "the search never ended";
      installed.context.RunOne();
    }
  }
  // A search of filter in mode with limit, run to its end; the result list.
  CHistories* Search(CHistoryFilter* filter, int32_t mode, int32_t limit = 100) {
    EXPECT_EQ(provider.Call(*filter, u"apply", {CVariant(mode), CVariant(limit)}).GetLong(), 0);
    Finish(filter);
    return filter->GetHistories();
  }
  struct Answer {
    int64_t result;
    std::vector<CVariant> callback;  // empty when not called
  };
  // Calls method with args and a callback handle; the result and what the callback got.
  Answer CallBack(CAPIObject& object, const std::u16string& method, std::vector<CVariant> args) {
    const size_t before = provider.executed.size();
    CVariant result = provider.Call(object, method, std::move(args));
    Answer answer{result.GetLong(), {}};
    if (provider.executed.size() > before) answer.callback = provider.executed.back().second;
    return answer;
  }
  Answer ItemAt(CAPIObject& list, int64_t index, const char16_t* method = u"itemAt") {
    return CallBack(list, method, {CVariant::FromLong(index), CVariant::ScriptHandle(7)});
  }
  CVariant Get(CAPIObject& object, const std::u16string& name) { return provider.Get(object, name).second; }

  InstalledContext installed;
  Folder folder;
  RecordingProvider provider;
  CHistoryService service;
};

}  // namespace history_objects
