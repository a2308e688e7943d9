// The history objects against real contact services: a detail item of a row that names a
// stored contact shows that contact once its service found it, and "deleteAllHistory" takes
// the hidden contacts with the rows, over real HistoryV2.db and ContactsV2.db files.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "HistoryRecordDoubles.h"
#include "app/contacts/Contact.h"
#include "app/contacts/ContactServices.h"
#include "app/contacts/Contacts.h"
#include "app/contacts/ServiceFixture.h"
#include "app/history/HistoryDetailCommon.h"
#include "app/history/objects/HiddenContactDeleter.h"
#include "app/history/objects/Histories.h"
#include "app/history/objects/HistoryDetail.h"
#include "app/history/objects/HistoryFilter.h"
#include "app/history/objects/HistoryServiceAPI.h"
#include "peer/sqlite_cli.h"
#include "xservice/history/XHistory.h"

namespace {

using contacttest::SeedContact;

class HistoryContactsTest : public contacttest::ServiceListFixture {
 protected:
  void SetUp() override {
    ServiceListFixture::SetUp();
    history.Start(folder.File("HistoryV2.db"), nullptr, nullptr);
    ASSERT_TRUE(history.HasStore());
  }
  static SeedContact Person(const char16_t* first, const char16_t* number, bool hidden) {
    SeedContact seed{first};
    seed.number = number;
    seed.hidden = hidden;
    return seed;
  }
  std::string Contacts(const std::string& sql) { return peertest::SqliteQuery(folder.File8("ContactsV2.db"), sql); }
  // The rows a step queued are written by the store's worker: stored at once first.
  std::string History(const std::string& sql) {
    history.CommitWrites();
    return peertest::SqliteQuery(folder.File8("HistoryV2.db"), sql);
  }
  int Told(const CHistoryDetail* item) {
    int n = 0;
    for (const auto& [kind, args] : provider.fired)
      n += kind == eAPICallbackHistoryFilter && args.size() == 3 && args[1].GetNumber() == item->GetIdentity() &&
                   args[2].GetText() == u"history_updated_common"
               ? 1
               : 0;
    return n;
  }
  // How often the filter's "history-filter" events carried text.
  int Fired(const CHistoryFilter* filter, const std::u16string& text) {
    int n = 0;
    for (const auto& [kind, args] : provider.fired)
      n += kind == eAPICallbackHistoryFilter && args.size() == 3 && args[0].GetNumber() == filter->GetIdentity() &&
                   args[2].GetText() == text
               ? 1
               : 0;
    return n;
  }
  CContact* Shown(CHistoryDetail& item) {
    const auto [ok, value] = provider.Get(item, u"contact");
    EXPECT_TRUE(ok);
    return dynamic_cast<CContact*>(CAPIProviderManager::GetInstance().FindLiveObject(value.GetNumber()));
  }

  CHistoryService& history = phone.history;
};

// A call row naming a stored contact of the local service: the first read shows the contact
// made from the number and starts the search; both items that read meanwhile are told once,
// and then show the stored contact.
TEST_F(HistoryContactsTest, AnItemShowsTheStoredContactOfItsRowOnceItsServiceFoundIt) {
  Start({Person(u"Ada", u"01632 960777", false)});
  const std::u16string id = UTF8ToU16(Contacts("SELECT ID FROM Contact"));
  history_doubles::Call call(u"01632960777", u"acc-1", id, list->GetLocalService()->GetIdent());
  history.AddCallEvent(call, 0x10001000, CVariant::FromLong(1), nullptr, false);
  ASSERT_NE(call.row, nullptr);
  const TRefCountPtr<CHistoryDetail> first = MakeCounted<CHistoryDetail>(phone.Key(), call.row, &history, nullptr);
  const TRefCountPtr<CHistoryDetail> second = MakeCounted<CHistoryDetail>(phone.Key(), call.row, &history, nullptr);
  CContact* before = Shown(*first);
  ASSERT_NE(before, nullptr);
  EXPECT_EQ(before->GetNameFirst(), u"01632960777");
  EXPECT_EQ(Shown(*second), before);
  Shown(*first);
  void* data = nullptr;
  ASSERT_EQ(call.row->GetUserData(&data), 0);
  auto* common = static_cast<CHistoryDetailCommon*>(data);
  ASSERT_NE(common, nullptr);
  ASSERT_TRUE(Pump([&] { return !common->IsSearchStarted(); }));
  Pump([] { return true; });
  EXPECT_EQ(Told(first.Get()), 1);
  EXPECT_EQ(Told(second.Get()), 1);
  for (CHistoryDetail* item : {first.Get(), second.Get()}) {
    CContact* after = Shown(*item);
    ASSERT_NE(after, nullptr);
    EXPECT_EQ(after->GetNameFirst(), u"Ada");
    EXPECT_EQ(after->GetId(), id);
  }
  // Shown already: no further search.
  EXPECT_FALSE(common->IsSearchStarted());
  history.ReleaseHistoryUserData(call.row);
}

// A contact service whose source is made anew lets go of its contacts once the new source is
// ready: the rows of an open list that showed one keep it until then, are told, show the
// contact made from their number while a read looks the stored contact up in the new source,
// and are told again when it is found.
TEST_F(HistoryContactsTest, ARecreatedServiceSendsItsRowsBackToTheirNumbers) {
  Start({Person(u"Ada", u"01632 960777", false)});
  const std::u16string id = UTF8ToU16(Contacts("SELECT ID FROM Contact"));
  CContactService* local = list->GetLocalService();
  history_doubles::Call call(u"01632960777", u"acc-1", id, local->GetIdent());
  history.AddCallEvent(call, 0x10001000, CVariant::FromLong(1), nullptr, false);
  const TRefCountPtr<CHistoryFilter> filter = MakeCounted<CHistoryFilter>(phone.Key(), &history);
  history.AddListFilter(filter.Get());
  auto completed = [&] { return Fired(filter.Get(), u"search_completed"); };
  ASSERT_EQ(provider.Call(*filter, u"apply", {CVariant(1), CVariant(100)}).GetLong(), 0);
  ASSERT_TRUE(Pump([&] { return completed() == 1; }));
  ASSERT_EQ(filter->GetHistories()->GetCount(), 1u);
  const auto item = TRefCountPtr<CHistoryDetail>::Adopt(filter->GetHistories()->CreateItem(0));
  ASSERT_TRUE(item);
  Shown(*item);
  ASSERT_TRUE(Pump([&] { return Told(item.Get()) == 1; }));
  ASSERT_EQ(Shown(*item)->GetNameFirst(), u"Ada");

  const int before = Fired(filter.Get(), u"history_updated_common");
  log.Clear();
  local->Apply(true);
  // Told at once, a read looked in a source that could not answer yet and kept the number.
  EXPECT_EQ(Fired(filter.Get(), u"history_updated_common"), before);
  ASSERT_TRUE(Pump([&] { return Fired(filter.Get(), u"history_updated_common") == before + 1; }));
  EXPECT_EQ(local->GetState(), ECONTACT_SERVICE_STATE_READY);
  EXPECT_EQ(
      log.Contains("History started resetting common details for service (" + U16ToUTF8(local->GetName()) + ").", ""),
      1);
  CContact* fallback = Shown(*item);
  ASSERT_NE(fallback, nullptr);
  EXPECT_EQ(fallback->GetNameFirst(), u"01632960777");

  ASSERT_TRUE(Pump([&] { return Told(item.Get()) == 2; }));
  EXPECT_EQ(Shown(*item)->GetNameFirst(), u"Ada");
  history.RemoveListFilter(filter.Get());
}

// "deleteAllHistory": the rows go, then the hidden contacts of every ready service; the
// visible ones stay. Without a ready service the deleter is done at once.
TEST_F(HistoryContactsTest, DeletingAllHistoryTakesTheHiddenContactsAndKeepsTheVisibleOnes) {
  Start({Person(u"", u"01632 960777", true), Person(u"Vera", u"01632 960111", false),
         Person(u"", u"01632 960222", true)});
  const std::string rows =
      "INSERT INTO HistoryView(Date, Type, Status, Contact, Phone) VALUES "
      "('2026-12-01T10:00:00', 16, 1, '1', '01632 960777'), ('2026-12-01T10:01:00', 16, 1, '2', '01632960111');";
  History(rows);
  CHistoryServiceAPI api(phone.Key(), &history);
  // No service list: the rows go, the deleter is done at once and every contact stays.
  phone.list = nullptr;
  EXPECT_EQ(provider.Call(api, u"deleteAllHistory").GetLong(), 0);
  ASSERT_NE(api.GetHiddenContactDeleter(), nullptr);
  EXPECT_FALSE(api.GetHiddenContactDeleter()->IsRunning());
  EXPECT_EQ(History("SELECT count(*) FROM History"), "0");
  EXPECT_EQ(Contacts("SELECT count(*) FROM Contact"), "3");
  phone.list = list.get();

  History(rows);
  log.Clear();
  EXPECT_EQ(provider.Call(api, u"deleteAllHistory").GetLong(), 0);
  ASSERT_NE(api.GetHiddenContactDeleter(), nullptr);
  ASSERT_TRUE(Pump([&] { return log.Contains("Contact search (", ") destroyed.") == 1; }));
  EXPECT_FALSE(api.GetHiddenContactDeleter()->IsRunning());
  Pump([] { return true; });
  EXPECT_EQ(History("SELECT count(*) FROM History"), "0");
  EXPECT_EQ(Contacts("SELECT count(*) FROM Contact"), "1");
  EXPECT_EQ(Contacts("SELECT group_concat(First) FROM Name"), "Vera");
}

}  // namespace
