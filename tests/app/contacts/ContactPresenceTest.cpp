// A contact's aggregate states and history count: the presence ranks, the reports a silent
// contact leaves out, the new count from -1 through increments, and history rows moved
// between store records in a real HistoryV2.db.
#include <gtest/gtest.h>

#include <string>

#include "../framework/TestSupport.h"
#include "ContactFixture.h"
#include "app/history/HistoryDetailCommon.h"
#include "xservice/history/XHistory.h"

namespace contacttest {
namespace {

class ContactPresenceTest : public ContactFixture {
 protected:
  // The rows a step queued are written by the store's worker: stored at once first.
  std::string History(const std::string& sql) {
    phone.history.CommitWrites();
    return peertest::SqliteQuery(folder.File8("HistoryV2.db"), sql);
  }
  // Starts the history store on HistoryV2.db.
  void StartHistory() {
    phone.history.Start(folder.File("HistoryV2.db"), nullptr, nullptr);
    ASSERT_TRUE(phone.history.HasStore());
  }
  // A contact of service named first, saved.
  TRefCountPtr<CContact> Saved(CContactService* service, const std::u16string& first) {
    TRefCountPtr<CContact> contact = NewContact(false, service);
    contact->SetNameParts(first, u"", u"");
    EXPECT_TRUE(contact->SaveNow(false, false));
    return contact;
  }
};

TEST_F(ContactPresenceTest, PresenceRanks) {
  enum { NA = 0, OFFLINE = 1, INVISIBLE = 2, ONLINE = 3, AWAY = 4, BUSY = 5, PHONE = 6, LUNCH = 7, BE_BACK = 8 };
  struct Row {
    std::vector<int32_t> phones;
    int32_t combined;
  };
  const Row rows[] = {
      {{}, NA},
      {{ONLINE, AWAY}, AWAY},
      {{AWAY, ONLINE}, AWAY},
      {{BUSY, PHONE}, BUSY},
      {{PHONE, BUSY}, PHONE},
      {{LUNCH, BE_BACK, BUSY}, LUNCH},
      {{OFFLINE, INVISIBLE}, INVISIBLE},
      {{ONLINE, 9}, ONLINE},
      {{9, OFFLINE}, OFFLINE},
      {{-1, AWAY}, AWAY},
  };
  for (const Row& row : rows) {
    int32_t state = NA;
    for (int32_t p : row.phones) state = CContact::CombinePresence(state, p);
    EXPECT_EQ(state, row.combined) << ::testing::PrintToString(row.phones);
  }
  // Without subscriptions every phone is NOT_AVAILABLE: nothing changes, nothing is told.
  TRefCountPtr<CContact> contact = NewContact();
  contact->GetPhones().AddPhoneOfType(ECONTACT_PHONE_TYPE_PHONE)->SetNumber(u"1002");
  EXPECT_FALSE(contact->UpdatePresence());
  EXPECT_FALSE(contact->UpdateRemoteCallsState());
  EXPECT_TRUE(phone.Take().empty());
  // "state" answers 0 while presence is off, whatever is held.
  phone.features.off.insert(u"presence");
  EXPECT_EQ(Number(*contact, u"state"), 0);
}

TEST_F(ContactPresenceTest, NewCount) {
  struct Row {
    bool silent;
    std::vector<std::string> events;
  };
  const Row rows[] = {{false, {"updated_new_count", "updated_new_count", "updated_new_count"}}, {true, {}}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.silent ? "silent" : "not silent");
    TRefCountPtr<CContact> contact = NewContact(row.silent);
    LogCapture log;
    // From -1 an increment counts 1 and asks for a recount, which a contact without a
    // service does not start.
    contact->IncrementNewCount();
    EXPECT_EQ(Number(*contact, u"historyNewCount"), 1);
    contact->IncrementNewCount();
    EXPECT_EQ(contact->GetHistoryNewCount(), 2);
    contact->DecrementNewCount();
    EXPECT_EQ(contact->GetHistoryNewCount(), 2);
    EXPECT_FALSE(contact->SetNewCount(2));
    EXPECT_TRUE(contact->SetNewCount(0));
    EXPECT_EQ(phone.Take(), row.events);
    EXPECT_TRUE(log.Contains(") history new count updated from -1 to 1"));
    EXPECT_TRUE(log.Contains(") history new count updated from 2 to 0"));
  }
}

TEST_F(ContactPresenceTest, HistoryMovesBetweenRecords) {
  phone.history.Start(folder.File("HistoryV2.db"), nullptr, nullptr);
  ASSERT_TRUE(phone.history.HasStore());
  TRefCountPtr<CContact> from = NewContact();
  from->SetNameParts(u"From", u"", u"");
  from->GetPhones().AddPhoneOfType(ECONTACT_PHONE_TYPE_PHONE)->SetNumber(u"1002");
  from->GetPhones().AddPhoneOfType(ECONTACT_PHONE_TYPE_PHONE)->SetNumber(u"1003");
  ASSERT_TRUE(from->SaveNow(false, false));
  TRefCountPtr<CContact> to = NewContact();
  to->SetNameParts(u"To", u"", u"");
  ASSERT_TRUE(to->SaveNow(false, false));
  TRefCountPtr<CContact> other = NewContact();
  other->SetNameParts(u"Other", u"", u"");
  ASSERT_TRUE(other->SaveNow(false, false));
  const std::string f = U16ToUTF8(from->GetId()), t = U16ToUTF8(to->GetId()), o = U16ToUTF8(other->GetId());
  History("INSERT INTO HistoryView(Date, Type, Status, Contact, Phone) VALUES "
          "('2026-12-01T10:00:00', 16, 1, '" + f + "', '1002'), ('2026-12-01T10:01:00', 32, 1, '" + f + "', '1003'), "
          "('2026-12-01T10:02:00', 16, 2, '" + f + "', '1002'), ('2026-12-01T10:03:00', 16, 1, '" + o + "', '1002');");
  auto contacts = [&] { return History("SELECT group_concat(Contact, ' ') FROM (SELECT Contact FROM HistoryView ORDER BY Date)"); };
  ASSERT_EQ(contacts(), f + " " + f + " " + f + " " + o);
  // The rows of one phone's number first, then the rest.
  XHistory::Filter* filter = phone.history.CreateFilter();
  ASSERT_NE(filter, nullptr);
  EXPECT_TRUE(CContact::MovePhoneHistory(from->GetStoreContact(), from->GetPhones()[1], to->GetStoreContact(), filter,
                                         phone.Key()));
  filter->Release();
  EXPECT_EQ(contacts(), f + " " + t + " " + f + " " + o);
  filter = phone.history.CreateFilter();
  EXPECT_TRUE(CContact::MoveHistory(from->GetStoreContact(), to->GetStoreContact(), filter, phone.Key()));
  filter->Release();
  EXPECT_EQ(contacts(), t + " " + t + " " + t + " " + o);
  // The contact's new rows: its new calls and messages.
  XHistory::Filter* counting = to->CreateNewCountFilter();
  ASSERT_NE(counting, nullptr);
  counting->Release();
  // No filter, no move.
  EXPECT_FALSE(CContact::MoveHistory(from->GetStoreContact(), to->GetStoreContact(), nullptr, phone.Key()));
}

// The contact's history through the history service's filters: the recount of its new rows
// (only for a contact of a service), "historyChangeStatus" marking its rows read and counting
// again, and "deleteHistory" removing its rows only, and a hidden contact with them.
TEST_F(ContactPresenceTest, CountsAndDeletionThroughTheHistory) {
  StartHistory();
  const TRefCountPtr<CContactService> service = MakeCounted<CContactService>(u"S1", u"Local");
  TRefCountPtr<CContact> contact = Saved(service.Get(), u"Ada");
  TRefCountPtr<CContact> other = Saved(service.Get(), u"Other");
  TRefCountPtr<CContact> bare = NewContact();
  const std::string a = U16ToUTF8(contact->GetId()), o = U16ToUTF8(other->GetId());
  History(
      "INSERT INTO HistoryView(Date, Type, Status, Contact, Phone) VALUES "
      "('2026-12-01T10:00:00', 16, 1, '" +
      a + "', '1002'), ('2026-12-01T10:01:00', 32, 1, '" + a +
      "', '1002'), "
      "('2026-12-01T10:02:00', 16, 2, '" +
      a + "', '1002'), ('2026-12-01T10:03:00', 16, 1, '" + o +
      "', '1003'); "
      // A search reaches rows through their events.
      "INSERT INTO DetailView(History, Event, Date, Integer) SELECT ID, 805310464, Date, 2 FROM HistoryView;");
  phone.Take();
  // Runs the application thread until the count reached the contact.
  auto deliver = [&](CContact& owner, int32_t before) {
    for (int i = 0; i < 100 && owner.GetHistoryNewCount() == before; ++i) {
      if (!installed.context.WaitForCalls(1)) break;
      installed.context.RunOne();
    }
    installed.context.RunDeferred();
  };

  EXPECT_EQ(provider.Call(*bare, u"updateNewCount").GetLong(), 1);
  EXPECT_EQ(provider.Call(*contact, u"updateNewCount").GetLong(), 0);
  deliver(*contact, -1);
  EXPECT_EQ(contact->GetHistoryNewCount(), 2);
  EXPECT_EQ(phone.Take(), std::vector<std::string>{"updated_new_count"});

  EXPECT_EQ(provider.Call(*contact, u"historyChangeStatus", {CVariant(int32_t{XHistory::kStatusRead})}).GetLong(), 0);
  deliver(*contact, 2);
  EXPECT_EQ(contact->GetHistoryNewCount(), 0);
  EXPECT_EQ(History("SELECT group_concat(Status, ' ') FROM (SELECT Status FROM HistoryView ORDER BY Date)"), "2 2 2 1");
  EXPECT_EQ(provider.Call(*contact, u"historyChangeStatus", {CVariant(u"read")}).GetLong(), 3);

  EXPECT_EQ(provider.Call(*contact, u"deleteHistory").GetLong(), 0);
  installed.context.RunDeferred();
  EXPECT_EQ(History("SELECT group_concat(Contact, ' ') FROM HistoryView"), o);
  // A contact that is not hidden stays.
  EXPECT_EQ(Sql("SELECT count(*) FROM ContactView WHERE ID = " + a), "1");
}

// A history row's common part shows the contact its fields name when that contact is stored
// in a contact service; a contact of the phone (stored nowhere) only names the row.
TEST_F(ContactPresenceTest, AHistoryRowShowsItsStoredContact) {
  StartHistory();
  const TRefCountPtr<CContactService> service = MakeCounted<CContactService>(u"S1", u"Local");
  TRefCountPtr<CContact> stored = Saved(service.Get(), u"Ada");
  TRefCountPtr<CContact> own = MakeCounted<CContact>(phone.Key(), false);
  struct Row {
    const char* what;
    CContact* contact;
    bool shown;
  };
  for (const Row& row : {Row{"stored", stored.Get(), true}, Row{"of the phone", own.Get(), false}}) {
    XHistory::History* entry = phone.history.CreateHistory(32);
    ASSERT_NE(entry, nullptr) << row.what;
    CHistoryDetailCommon* common = phone.history.GetOrCreateDetailCommon(entry, u"1002");
    ASSERT_NE(common, nullptr) << row.what;
    phone.history.UpdateHistoryCommon(entry, u"1002", u"acc", static_cast<IHistoryContact*>(row.contact), u"S1");
    EXPECT_EQ(common->GetContact() == static_cast<IHistoryContact*>(row.contact), row.shown) << row.what;
    phone.history.ReleaseHistoryUserData(entry);
    entry->Release();
  }
}

}  // namespace
}  // namespace contacttest
