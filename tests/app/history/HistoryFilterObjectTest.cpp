// The history filter object, the history service's API object and the rows' common details
// over a real HistoryV2.db: the criteria and their search, the live events of an open list,
// what is refused while a search runs, the status change and the delete, the reset of the
// rows' contacts, and "addFilter", "removeFilter" and "deleteAllHistory".
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "HistoryObjectsKit.h"
#include "HistoryRecordDoubles.h"
#include "app/features/FeaturePermissionsManager.h"
#include "app/features/PhoneServices.h"
#include "app/history/objects/HistoryPhone.h"
#include "app/history/HistoryDetailCommon.h"
#include "app/history/objects/HistoryDetail.h"
#include "app/history/objects/HistoryServiceAPI.h"

namespace {

using namespace history_objects;

CVariant S(const std::u16string& text) { return CVariant(text); }
CVariant L(int64_t v) { return CVariant::FromLong(v); }
std::u16string Hex(const std::u16string& text) { return U16ToHex(text); }

// A call of acc-1 to number, with the stored contact c-9 of the local service.
class Call : public history_doubles::Call {
 public:
  explicit Call(std::u16string number) : history_doubles::Call(number, u"acc-1", u"c-9", u"local") {}
};

class StoredContact : public TRefCount, public IHistoryContact {
 public:
  explicit StoredContact(std::u16string ident) : ident_(std::move(ident)) {}
  std::u16string GetHistoryStoreIdent() const override { return ident_; }
  std::u16string GetHistoryKeptIdent() const override { return ident_; }
  bool HasContactService() const override { return true; }

 private:
  std::u16string ident_;
};

// The phone as the history objects see it, reached through the phone-services lookup under
// its own address: it records the items it is asked to report and says when it stops.
class HistoryTestPhone : public IPhoneServices, public IHistoryPhone {
 public:
  HistoryTestPhone() {
    self_ = this;
    SetPhoneServicesLookup(&Lookup);
  }
  ~HistoryTestPhone() {
    SetPhoneServicesLookup(nullptr);
    self_ = nullptr;
  }
  CPhone* Key() { return reinterpret_cast<CPhone*>(this); }
  CFeaturePermissionsManager& GetPermissionsManager() override { return features_; }
  bool SendMessageToApplication(const std::u16string&, const std::vector<CVariant>&) override { return false; }
  CAccounts* GetAccounts() override { return nullptr; }
  std::u16string GetZrtpCachePath() override { return {}; }
  CHistoryDetail* NotifyHistoryUpdatedCommon(CHistoryDetail* detail) override {
    told.push_back(detail);
    FireHistoryUpdatedCommon(detail);
    return detail;
  }
  bool IsHistoryShuttingDown() override { return stopping; }

  std::vector<CHistoryDetail*> told;
  bool stopping = false;

 private:
  static IPhoneServices* Lookup(CPhone* phone) {
    return self_ && phone == self_->Key() ? static_cast<IPhoneServices*>(self_) : nullptr;
  }
  static inline HistoryTestPhone* self_ = nullptr;
  CFeaturePermissionsManager features_;
};

class HistoryFilterObjectTest : public HistoryObjectsTest {
 protected:
  // The common detail the history service attached to the row, or null.
  static CHistoryDetailCommon* CommonOf(XHistory::History* row) {
    void* data = nullptr;
    return row->GetUserData(&data) == 0 ? static_cast<CHistoryDetailCommon*>(data) : nullptr;
  }
  void SetUp() override {
    HistoryObjectsTest::SetUp();
    // Two calls (the first missed), a message, a registration and a file transfer.
    Sql("INSERT INTO HistoryView(Date, Type, Status, Phone, Account, Contact, Provider) VALUES "
        "('2026-12-20T10:00:00', 16, 1, '+1001', 'acc-1', 'c-1', 'local'), "
        "('2026-12-20T11:00:00', 16, 2, '+1002', 'acc-1', 'c-2', 'local'), "
        "('2026-12-21T10:00:00', 32, 2, '+1001', 'acc-2', 'c-1', 'ldap'), "
        "('2026-12-22T10:00:00', 48, 1, '', 'acc-2', '', ''), "
        "('2026-12-22T12:00:00', 112, 2, '+1003', 'acc-1', 'c-3', 'local');"
        "INSERT INTO DetailView(History, Event, Date, Integer) VALUES "
        "(1, 268439552, '2026-12-20T10:00:00', 2), (1, 268440064, '2026-12-20T10:00:30', 2), "
        "(2, 268439552, '2026-12-20T11:00:00', 1), (2, 268439808, '2026-12-20T11:00:01', 4), "
        "(2, 268440064, '2026-12-20T11:01:00', 1), (3, 536875008, '2026-12-21T10:00:00', 2), "
        "(4, 805310464, '2026-12-22T10:00:00', 2), (5, 1879052288, '2026-12-22T12:00:00', 1);");
  }
};

TEST_F(HistoryFilterObjectTest, EachCriterionSelectsItsRows) {
  struct Row {
    const char* what;
    std::function<void(HistoryFilterObjectTest&, CHistoryFilter&)> set;
    int32_t mode, limit;
    uint32_t count;
  };
  auto property = [](const char16_t* name, CVariant value) {
    return [name, value](HistoryFilterObjectTest& t, CHistoryFilter& f) {
      EXPECT_TRUE(t.provider.Set(f, name, value));
      EXPECT_EQ(t.Get(f, name), value);
    };
  };
  auto method = [](const char16_t* name, std::vector<CVariant> args) {
    return [name, args](HistoryFilterObjectTest& t, CHistoryFilter& f) {
      EXPECT_EQ(t.provider.Call(f, name, args).GetLong(), 0);
    };
  };
  auto nothing = [](HistoryFilterObjectTest&, CHistoryFilter&) {};
  const Row rows[] = {
      {"no criterion", nothing, 1, 100, 5},
      {"startDatetime", property(u"startDatetime", S(u"2026-12-21T00:00:00")), 1, 100, 3},
      {"endDatetime", property(u"endDatetime", S(u"2026-12-21T00:00:00")), 1, 100, 2},
      {"status", property(u"status", L(1)), 1, 100, 2},
      {"phone", property(u"phone", S(u"+1001")), 1, 100, 2},
      {"accountIdent", property(u"accountIdent", S(u"acc-2")), 1, 100, 2},
      {"contactIdent", property(u"contactIdent", S(Hex(u"c-1"))), 1, 100, 2},
      {"contactIdent with a prefix", property(u"contactIdent", S(Hex(u"svc c-1"))), 1, 100, 2},
      {"contactServiceIdent", property(u"contactServiceIdent", S(u"ldap")), 1, 100, 1},
      {"addType", method(u"addType", {L(16)}), 1, 100, 2},
      {"presetMissedCalls", method(u"presetMissedCalls", {}), 1, 100, 1},
      {"presetAllContactEntries", method(u"presetAllContactEntries", {S(u"c-1")}), 1, 100, 2},
      {"grouped by contact", nothing, 2, 100, 4},
      {"limit", nothing, 1, 2, 2},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    TRefCountPtr<CHistoryFilter> filter = NewFilter();
    EXPECT_TRUE(Get(*filter, u"histories").IsEmpty());
    EXPECT_EQ(Get(*filter, u"groupMode").GetLong(), 0);
    row.set(*this, *filter);
    CHistories* list = Search(filter.Get(), row.mode, row.limit);
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(Events(filter.Get()), (std::vector<std::string>{"search_started", "search_completed"}));
    EXPECT_EQ(list->GetCount(), row.count);
    EXPECT_EQ(Get(*filter, u"groupMode").GetLong(), row.mode);
    EXPECT_EQ(Get(*filter, u"limit").GetLong(), row.limit);
    EXPECT_FALSE(Get(*filter, u"isBusy").GetBool());
  }
}

TEST_F(HistoryFilterObjectTest, NothingChangesTheCriteriaWhileASearchRuns) {
  TRefCountPtr<CHistoryFilter> filter = NewFilter();
  ASSERT_EQ(provider.Call(*filter, u"apply", {L(1), L(100)}).GetLong(), 0);
  EXPECT_TRUE(Get(*filter, u"isBusy").GetBool());
  EXPECT_FALSE(provider.Set(*filter, u"phone", S(u"+1001")));
  EXPECT_FALSE(provider.Set(*filter, u"status", L(1)));
  EXPECT_FALSE(provider.Set(*filter, u"contactIdent", S(Hex(u"c-1"))));
  EXPECT_EQ(provider.Call(*filter, u"addType", {L(16)}).GetLong(), 1);
  EXPECT_EQ(provider.Call(*filter, u"presetMissedCalls").GetLong(), 1);
  EXPECT_EQ(provider.Call(*filter, u"presetAllContactEntries", {S(u"c-1")}).GetLong(), 1);
  EXPECT_EQ(provider.Call(*filter, u"changeStatus", {L(2)}).GetLong(), 1);
  EXPECT_EQ(provider.Call(*filter, u"apply", {L(2), L(5)}).GetLong(), 1);
  EXPECT_EQ(Get(*filter, u"groupMode").GetLong(), 1);
  Finish(filter.Get());
  // Nothing of it reached the criteria: the search saw every row.
  EXPECT_EQ(filter->GetHistories()->GetCount(), 5u);
  EXPECT_TRUE(provider.Set(*filter, u"phone", S(u"+1001")));
  EXPECT_EQ(Search(filter.Get(), 1)->GetCount(), 2u);
}

TEST_F(HistoryFilterObjectTest, AContactIdentThatIsNoHexTextIsRefused) {
  TRefCountPtr<CHistoryFilter> filter = NewFilter();
  ASSERT_TRUE(provider.Set(*filter, u"contactIdent", S(Hex(u"svc abc"))));
  EXPECT_EQ(Get(*filter, u"contactIdent").GetText(), Hex(u"svc abc"));
  ASSERT_TRUE(provider.Set(*filter, u"contactIdent", S(Hex(u"xyz"))));
  EXPECT_EQ(Get(*filter, u"contactIdent").GetText(), Hex(u"svc xyz"));
  const std::u16string refused[] = {u"zz", u"616", u"6g", u"", Hex(u" \t "), u"61 62"};
  for (const std::u16string& value : refused) {
    SCOPED_TRACE(U16ToUTF8(value));
    EXPECT_FALSE(provider.Set(*filter, u"contactIdent", S(value)));
    EXPECT_EQ(Get(*filter, u"contactIdent").GetText(), Hex(u"svc xyz"));
  }
  EXPECT_FALSE(provider.Set(*filter, u"contactServiceIdent", L(5)));
}

TEST_F(HistoryFilterObjectTest, ChangeStatusAndDeleteWorkOnWhatTheCriteriaSelect) {
  TRefCountPtr<CHistoryFilter> calls = NewFilter();
  ASSERT_EQ(provider.Call(*calls, u"addType", {L(16)}).GetLong(), 0);
  EXPECT_EQ(provider.Call(*calls, u"changeStatus", {L(0)}).GetLong(), 1);
  EXPECT_EQ(provider.Call(*calls, u"changeStatus", {S(u"2")}).GetLong(), 3);
  EXPECT_EQ(provider.Call(*calls, u"changeStatus", {L(2)}).GetLong(), 0);
  EXPECT_EQ(Sql("SELECT group_concat(Status, ' ') FROM (SELECT Status FROM History ORDER BY ID)"), "2 2 2 1 2");
  // A list grouped by contact that the service keeps is searched again after the delete.
  TRefCountPtr<CHistoryFilter> grouped = NewFilter();
  service.AddListFilter(grouped.Get());
  Search(grouped.Get(), XHistory::kGroupContact);
  TRefCountPtr<CHistoryFilter> second = NewFilter();
  ASSERT_TRUE(provider.Set(*second, u"accountIdent", S(u"acc-2")));
  EXPECT_EQ(provider.Call(*second, u"delete").GetLong(), 0);
  EXPECT_EQ(Sql("SELECT group_concat(ID, ' ') FROM History"), "1 2 5");
  // The refresh is a job of the application thread's scheduler; its search then ends as any.
  CAPIProviderManager::GetInstance().GetScheduler().ExecuteEvents();
  while (Count(grouped.Get(), "search_completed") < 2) {
    ASSERT_TRUE(installed.context.WaitForCalls(1)) << "the list was not searched again";
    installed.context.RunOne();
  }
  EXPECT_EQ(Count(grouped.Get(), "search_started"), 2u);
  EXPECT_EQ(grouped->GetHistories()->GetCount(), 3u);
  // Lists of other group modes are not searched again.
  EXPECT_EQ(Count(calls.Get(), "search_started"), 0u);
  EXPECT_TRUE(service.RemoveListFilter(grouped.Get()));
  EXPECT_FALSE(service.RemoveListFilter(grouped.Get()));
}

// A user interface marks what a search found as read from that search's own end, as a window
// does on showing its missed calls: the change is taken and written, and the next run of the
// same filter finds nothing new. The same for the filter's next run started from there.
TEST_F(HistoryFilterObjectTest, TheFilterTakesAChangeOrANewRunFromItsSearchsEnd) {
  struct Hook : RecordingProvider {
    std::function<void(CHistoryFilter*)> atEnd;
    bool FireCallback(uint32_t kind, const std::vector<CVariant>& args) override {
      RecordingProvider::FireCallback(kind, args);
      if (kind == eAPICallbackHistoryFilter && args.size() == 3 && Text(args[2]) == "search_completed" && atEnd) {
        auto at = std::move(atEnd);
        at(ObjectOf<CHistoryFilter>(args[0]));
      }
      return true;
    }
  } hook;
  CAPIProviderManager::GetInstance().AddProvider(&hook);
  TRefCountPtr<CHistoryFilter> missed = NewFilter();
  ASSERT_EQ(hook.Call(*missed, u"addType", {L(16)}).GetLong(), 0);
  ASSERT_TRUE(hook.Set(*missed, u"status", L(1)));
  int64_t changed = -1;
  hook.atEnd = [&](CHistoryFilter* f) { changed = f ? hook.Call(*f, u"changeStatus", {L(2)}).GetLong() : -2; };
  EXPECT_EQ(Search(missed.Get(), XHistory::kGroupEvent)->GetCount(), 1u);
  EXPECT_EQ(changed, 0);
  EXPECT_EQ(Sql("SELECT group_concat(Status, ' ') FROM (SELECT Status FROM History ORDER BY ID)"), "2 2 2 1 2");
  int64_t again = -1;
  hook.atEnd = [&](CHistoryFilter* f) {
    again = f ? hook.Call(*f, u"apply", {CVariant(XHistory::kGroupEvent), CVariant(100)}).GetLong() : -2;
  };
  EXPECT_EQ(Search(missed.Get(), XHistory::kGroupEvent)->GetCount(), 0u);
  EXPECT_EQ(again, 0);
  Finish(missed.Get());
  EXPECT_EQ(missed->GetHistories()->GetCount(), 0u);
  CAPIProviderManager::GetInstance().RemoveProvider(&hook);
}

TEST_F(HistoryFilterObjectTest, AnOpenListIsToldOfNewRowsAndEventsThatMatch) {
  TRefCountPtr<CHistoryFilter> byEvent = NewFilter();
  TRefCountPtr<CHistoryFilter> byContact = NewFilter();
  TRefCountPtr<CHistoryFilter> messages = NewFilter();
  ASSERT_EQ(provider.Call(*messages, u"addType", {L(32)}).GetLong(), 0);
  Search(byEvent.Get(), XHistory::kGroupEvent);
  Search(byContact.Get(), XHistory::kGroupContact);
  Search(messages.Get(), XHistory::kGroupEvent);
  Call call(u"+1009");
  service.AddCallEvent(call, 0x10001000, L(1), nullptr, false);
  service.AddCallEvent(call, 0x10001800, S(u"+1009"), nullptr, false);
  RunApplicationThread();
  EXPECT_EQ(Count(byEvent.Get(), "history_added"), 1u);
  EXPECT_GE(Count(byEvent.Get(), "history_added_detail"), 1u);
  EXPECT_EQ(Count(byContact.Get(), "history_added"), 1u);
  EXPECT_EQ(Count(byContact.Get(), "history_added_detail"), 0u);
  EXPECT_EQ(Count(messages.Get(), "history_added"), 0u);
  // The item of the event names the new row.
  for (auto& [kind, args] : provider.fired) {
    if (Text(args[2]) != "history_added" || ObjectOf<CHistoryFilter>(args[0]) != byEvent.Get()) continue;
    auto* item = ObjectOf<CHistoryDetail>(args[1]);
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(Text(Get(*item, u"phone")), "+1009");
    EXPECT_EQ(item->GetFilter(), byEvent.Get());
  }
}

TEST_F(HistoryFilterObjectTest, ACancelledRunEndsInItsOwnEvent) {
  TRefCountPtr<CHistoryFilter> filter = NewFilter();
  EXPECT_EQ(provider.Call(*filter, u"cancel").GetLong(), 1);  // nothing runs
  ASSERT_EQ(provider.Call(*filter, u"apply", {L(1), L(100)}).GetLong(), 0);
  const int64_t cancelled = provider.Call(*filter, u"cancel").GetLong();
  Finish(filter.Get());
  // The store takes the cancel only while the run waits for the worker.
  if (cancelled == 0) {
    EXPECT_EQ(Events(filter.Get()), std::vector<std::string>{"search_canceled"});
    EXPECT_EQ(filter->GetHistories()->GetCount(), 0u);
  } else {
    EXPECT_EQ(Events(filter.Get()), (std::vector<std::string>{"search_started", "search_completed"}));
  }
  EXPECT_FALSE(Get(*filter, u"isBusy").GetBool());
}

TEST_F(HistoryFilterObjectTest, ResettingTheContactsTellsEveryItemThatWaitsOnce) {
  Call first(u"+1007"), second(u"+1008");
  service.AddCallEvent(first, 0x10001000, L(1), nullptr, false);
  service.AddCallEvent(second, 0x10001000, L(1), nullptr, false);
  TRefCountPtr<StoredContact> alice = MakeCounted<StoredContact>(u"c-7");
  service.UpdateHistoryCommon(first.row, u"+1007", u"acc-1", alice.Get(), u"local");
  CHistoryDetailCommon* common = CommonOf(first.row);
  ASSERT_NE(common, nullptr);
  EXPECT_EQ(common->GetContact(), alice.Get());
  TRefCountPtr<CHistoryFilter> filter = NewFilter();
  service.AddListFilter(filter.Get());
  Search(filter.Get(), XHistory::kGroupEvent);
  provider.fired.clear();
  service.ResetCommonDetails(u"service (local)",
                             [&](CHistoryDetailCommon& c) { return c.GetContact() == alice.Get(); });
  // One row matched: its new item is told once, and the row falls back to its default.
  std::vector<std::string> told;
  for (auto& [kind, args] : provider.fired) {
    ASSERT_EQ(kind, eAPICallbackHistoryFilter);
    told.push_back(Text(args[2]));
    EXPECT_EQ(ObjectOf<CHistoryFilter>(args[0]), filter.Get());
    auto* item = ObjectOf<CHistoryDetail>(args[1]);
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(Get(*item, u"ident"), Get(*MakeCounted<CHistoryDetail>(nullptr, first.row, &service, nullptr), u"ident"));
  }
  EXPECT_EQ(told, std::vector<std::string>{"history_updated_common"});
  EXPECT_EQ(common->GetContact(), nullptr);
  EXPECT_EQ(common->GetWaitingCount(), 0u);
  EXPECT_EQ(alice->GetRefCount(), 1);
  // Items wait only while a search runs, unless forced, and each once; a change tells each
  // in the order they came.
  TRefCountPtr<CHistoryDetail> a = MakeCounted<CHistoryDetail>(nullptr, first.row, &service, filter.Get());
  TRefCountPtr<CHistoryDetail> b = MakeCounted<CHistoryDetail>(nullptr, first.row, &service, nullptr);
  common->AddDetail(a.Get(), false);
  EXPECT_EQ(common->GetWaitingCount(), 0u);
  common->SetSearchStarted(true);
  common->AddDetail(a.Get(), false);
  common->AddDetail(b.Get(), false);
  common->AddDetail(a.Get(), true);
  EXPECT_EQ(common->GetWaitingCount(), 2u);
  provider.fired.clear();
  common->SetContact(alice.Get());
  ASSERT_EQ(provider.fired.size(), 2u);
  EXPECT_EQ(ObjectOf<CHistoryDetail>(provider.fired[0].second[1]), a.Get());
  EXPECT_EQ(ObjectOf<CHistoryDetail>(provider.fired[1].second[1]), b.Get());
  // An item without a filter (its list outlived the filter) names none.
  EXPECT_TRUE(provider.fired[1].second[0].IsEmpty());
  EXPECT_EQ(common->GetWaitingCount(), 0u);
  service.RemoveListFilter(filter.Get());
}

// Items made while the row's contact is sought register from their own constructor: each is
// held while it waits though its maker lets it go at once (as a list made anew during the
// search does), and the contact found tells each once, in the order they came; let go by the
// client told, none stays.
TEST_F(HistoryFilterObjectTest, ItemsMadeWhileTheContactIsSoughtAreHeldUntilTheyAreTold) {
  Call call(u"+1009");
  service.AddCallEvent(call, 0x10001000, L(1), nullptr, false);
  CHistoryDetailCommon* common = CommonOf(call.row);
  ASSERT_NE(common, nullptr);
  TRefCountPtr<CHistoryFilter> filter = NewFilter();
  common->SetSearchStarted(true);
  std::vector<std::unique_ptr<TWeakPtr<CHistoryDetail>>> made;
  for (int i = 0; i < 10; ++i) {
    TRefCountPtr<CHistoryDetail> item = MakeCounted<CHistoryDetail>(nullptr, call.row, &service, filter.Get());
    made.push_back(std::make_unique<TWeakPtr<CHistoryDetail>>(item.Get()));
  }
  EXPECT_EQ(common->GetWaitingCount(), made.size());
  for (const auto& weak : made) ASSERT_TRUE(weak->IsAlive());
  provider.fired.clear();
  TRefCountPtr<StoredContact> found = MakeCounted<StoredContact>(u"c-9");
  common->SetContact(found.Get());
  ASSERT_EQ(provider.fired.size(), made.size());
  for (size_t i = 0; i < made.size(); ++i) {
    EXPECT_EQ(ObjectOf<CHistoryDetail>(provider.fired[i].second[1]), made[i]->Lock().Get());
    EXPECT_EQ(Text(provider.fired[i].second[2]), "history_updated_common");
  }
  EXPECT_EQ(common->GetWaitingCount(), 0u);
  provider.fired.clear();
  for (const auto& weak : made) EXPECT_FALSE(weak->IsAlive());
}

TEST_F(HistoryFilterObjectTest, TheServiceObjectAddsRemovesAndDeletesAll) {
  CHistoryServiceAPI api(nullptr, &service);
  Answer added = CallBack(api, u"addFilter", {CVariant::ScriptHandle(7)});
  EXPECT_EQ(added.result, 0);
  ASSERT_EQ(added.callback.size(), 2u);
  EXPECT_EQ(added.callback[0].GetLong(), 0);
  auto* filter = ObjectOf<CHistoryFilter>(added.callback[1]);
  ASSERT_NE(filter, nullptr);
  ASSERT_EQ(service.GetListFilters().size(), 1u);
  EXPECT_EQ(provider.Call(api, u"addFilter").GetLong(), 2);
  EXPECT_EQ(provider.Call(api, u"addFilter", {L(1)}).GetLong(), 3);
  EXPECT_EQ(provider.Call(api, u"removeFilter", {CVariant(&api)}).GetLong(), 3);
  EXPECT_EQ(provider.Call(api, u"deleteAllHistory").GetLong(), 0);
  EXPECT_EQ(Sql("SELECT count(*) FROM History"), "0");
  EXPECT_EQ(service.GetListFilters().size(), 1u);  // the delete's own filter is gone again
  EXPECT_EQ(provider.Call(api, u"removeFilter", {added.callback[1]}).GetLong(), 0);
  EXPECT_EQ(provider.Call(api, u"removeFilter", {added.callback[1]}).GetLong(), 1);
  // A service without a store hands out no filter and deletes nothing.
  CHistoryService none;
  CHistoryServiceAPI empty(nullptr, &none);
  Answer refused = CallBack(empty, u"addFilter", {CVariant::ScriptHandle(7)});
  EXPECT_EQ(refused.result, 0);
  ASSERT_EQ(refused.callback.size(), 2u);
  EXPECT_EQ(refused.callback[0].GetLong(), 1);
  EXPECT_TRUE(refused.callback[1].IsEmpty());
  EXPECT_EQ(provider.Call(empty, u"deleteAllHistory").GetLong(), 1);
  EXPECT_EQ(provider.Call(empty, u"removeFilter", {added.callback[1]}).GetLong(), 1);
}

TEST_F(HistoryFilterObjectTest, ThePhoneTellsOfChangedRowsAndAfterItsShutdownNothingIsTold) {
  HistoryTestPhone phone;
  Call call(u"+1006");
  service.AddCallEvent(call, 0x10001000, L(1), nullptr, false);
  CHistoryDetailCommon* common = CommonOf(call.row);
  ASSERT_NE(common, nullptr);
  TRefCountPtr<CHistoryFilter> filter = MakeCounted<CHistoryFilter>(phone.Key(), &service);
  TRefCountPtr<CHistoryDetail> item = MakeCounted<CHistoryDetail>(phone.Key(), call.row, &service, filter.Get());
  common->AddDetail(item.Get(), true);
  common->SetContactFromDetail();
  EXPECT_EQ(phone.told, std::vector<CHistoryDetail*>{item.Get()});
  EXPECT_EQ(Count(filter.Get(), "history_updated_common"), 1u);
  // Once the phone stops, a run that ends tells nobody, and still lets go of its reference.
  ASSERT_EQ(provider.Call(*filter, u"apply", {L(1), L(100)}).GetLong(), 0);
  phone.stopping = true;
  while (filter->IsBusy()) {
    ASSERT_TRUE(installed.context.WaitForCalls(1)) << "the search never ended";
    installed.context.RunOne();
  }
  service.AddCallEvent(call, 0x10001800, S(u"+1006"), nullptr, false);
  RunApplicationThread();
  EXPECT_EQ(Events(filter.Get()), std::vector<std::string>{"history_updated_common"});
  item.Reset();
  provider.fired.clear();  // the event's arguments held the filter and the item
  EXPECT_EQ(filter->GetRefCount(), 1);
}

}  // namespace
