// The history items over rows the history service wrote into a real HistoryV2.db: the lists'
// shared "itemAt" rules, the call, account, message and detail items, the conversion of a
// detail's value, the error record, and the lists a client keeps after their owner went.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "HistoryObjectsKit.h"
#include "HistoryRecordDoubles.h"
#include "app/base/DetailedError.h"
#include "app/contacts/Contact.h"
#include "app/contacts/ContactPhones.h"
#include "app/history/HistoryErrorRecord.h"
#include "app/history/objects/HistoryCall.h"
#include "app/history/objects/HistoryDetail.h"
#include "app/history/objects/HistorySummaries.h"

namespace {

using namespace history_objects;

using history_doubles::Account;
using history_doubles::Call;
using history_doubles::Message;

CVariant S(const char16_t* text) { return CVariant(std::u16string(text)); }
CVariant L(int64_t v) { return CVariant::FromLong(v); }

class HistoryItemsTest : public HistoryObjectsTest {
 protected:
  // A call with codecs both ways, two finished transfers (the local one failed), two
  // recordings made part 2 first, and a termination error; an account whose registration
  // failed; a messages-waiting row with a negative counter; a message.
  void Fixture() {
    const CDetailedErrorNoAPI unavailable(503, u"Service Unavailable", EERROR_LAYER_SIP, 503, 0);
    CDetailedErrorNoAPI busy(486, u"Busy Here", EERROR_LAYER_SIP, 486, 0);
    busy.protocol = EACCOUNT_PROTOCOL_IAX;
    struct Event {
      uint32_t code;
      CVariant value;
      const CDetailedErrorNoAPI* error;
    };
    const Event events[] = {
        {0x10001000, L(1), nullptr},
        {0x10001800, S(u"+442079460123"), nullptr},
        {0x10001600, S(u"Bob"), nullptr},
        {0x10002000, S(u"100"), nullptr},
        {0x10001100, L(4), nullptr},
        {0x10003300, S(u"PCMU"), nullptr},
        {0x10003300, S(u"G722"), nullptr},
        {0x10003400, S(u"PCMA"), nullptr},
        {0x10003500, S(u"H264"), nullptr},
        {0x10003600, S(u"VP8"), nullptr},
        {0x10003700, L(1), nullptr},
        {0x10002300, S(u"rec_part2.wav"), nullptr},
        {0x10002400, S(u"rec_part2.wav"), nullptr},
        {0x10002300, S(u"rec_part1.wav"), nullptr},
        {0x10002400, S(u"rec_part1.wav"), nullptr},
        {0x10002500, S(u"carol"), nullptr},
        {0x10002600, S(u"carol"), &unavailable},
        {0x10002540, S(u"frank"), nullptr},
        {0x10002680, S(u"frank"), nullptr},
        {0x10001500, L(65), nullptr},
        {0x10001200, L(2), &busy},
    };
    for (const Event& e : events) service.AddCallEvent(call, e.code, e.value, e.error, false);
    const CDetailedErrorNoAPI forbidden(403, u"Forbidden", EERROR_LAYER_SIP, 403, 0);
    service.AddAccountEvent(registration, 0x30001000, L(2), &forbidden, true);
    service.AddAccountEvent(mwi, 0x30001200, CVariant(), nullptr, false);
    service.AddAccountEvent(mwi, 0x30001600, L(-3), nullptr, false);
    service.AddAccountEvent(mwi, 0x30001700, L(4), nullptr, false);
    message = MakeCounted<Message>();
    service.AddMessageEvent(*message, u"c-1", 0x20001000, L(2), nullptr, true);
    service.AddMessageEvent(*message, u"c-1", 0x20001200, S(u"text/plain"), nullptr, false);
    service.AddMessageEvent(*message, u"c-1", 0x20001300, S(u"hello"), nullptr, false);
  }
  // The rows of a search grouped by event, one item each, by type.
  std::map<int64_t, TRefCountPtr<CHistoryDetail>> Items(CHistoryFilter* filter) {
    CHistories* list = Search(filter, XHistory::kGroupEvent);
    std::map<int64_t, TRefCountPtr<CHistoryDetail>> items;
    for (uint32_t i = 0; list && i < list->GetCount(); ++i) {
      Answer a = ItemAt(*list, i);
      CHistoryDetail* item = ObjectOf<CHistoryDetail>(a.callback.at(1));
      if (!item) continue;
      TRefCountPtr<CHistoryDetail> held(item);
      const int64_t key =
          item->GetType() == XHistory::kTypeAccount && Get(*item, u"isError").GetBool() ? 49 : item->GetType();
      items.emplace(key, held);
    }
    return items;
  }

  Call call{u"+442079460123", u"account-1", u"c-7", u"local"};
  Account registration, mwi;
  TRefCountPtr<Message> message;
};

TEST_F(HistoryItemsTest, EveryListAnswersItemAtByTheSameRules) {
  Fixture();
  TRefCountPtr<CHistoryFilter> filter = NewFilter();
  auto items = Items(filter.Get());
  ASSERT_EQ(items.count(XHistory::kTypeCall), 1u);
  CHistoryCall* summary = items[XHistory::kTypeCall]->GetCallSummary();
  ASSERT_NE(summary, nullptr);
  struct List {
    const char* what;
    CAPIObject* list;
    const char16_t* method;
    int64_t count;
    int notGiven;  // the code of a row the store does not give
  };
  CHistories* rows = filter->GetHistories();
  const List lists[] = {
      {"history list", rows, u"itemAt", rows->GetCount(), 1},
      {"local audio codecs", &summary->LocalAudioCodecs(), u"itemAt", 2, 1},
      {"remote video codecs", &summary->RemoteVideoCodecs(), u"itemAt", 1, 1},
      {"local transfers", &summary->LocalTransfers(), u"visit", 1, 12},
      {"recordings", &summary->Recordings(), u"itemAt", 2, 12},
  };
  struct Case {
    const char* what;
    std::vector<CVariant> args;
    int64_t result;
    bool called;
  };
  for (const List& l : lists) {
    SCOPED_TRACE(l.what);
    EXPECT_EQ(Get(*l.list, u"count").GetSize(), static_cast<uint64_t>(l.count));
    const Case cases[] = {
        {"index 0", {L(0), CVariant::ScriptHandle(7)}, 0, true},
        {"index count", {L(l.count), CVariant::ScriptHandle(7)}, 12, true},
        {"index -1", {L(-1), CVariant::ScriptHandle(7)}, 12, true},
        // Past every list, where its low bits named item 1.
        {"index 2^32 + 1", {L((int64_t{1} << 32) + 1), CVariant::ScriptHandle(7)}, 12, true},
        {"a text index", {S(u"0"), CVariant::ScriptHandle(7)}, 3, false},
        {"one argument", {L(0)}, 2, false},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(c.what);
      Answer a = CallBack(*l.list, l.method, c.args);
      EXPECT_EQ(a.result, c.result);
      ASSERT_EQ(!a.callback.empty(), c.called);
      if (!c.called) continue;
      EXPECT_EQ(a.callback[0].GetLong(), c.result);
      const size_t values = std::u16string(l.method) == u"visit" ? 4 : 2;
      EXPECT_EQ(a.callback.size(), values);
      if (c.result != 0) {
        for (size_t i = 1; i < a.callback.size(); ++i) EXPECT_TRUE(a.callback[i].IsEmpty());
      } else {
        EXPECT_FALSE(a.callback[1].IsEmpty());
      }
    }
  }
  // The codec texts and the store's order of the recordings (by file, ascending).
  EXPECT_EQ(Text(ItemAt(summary->LocalAudioCodecs(), 1).callback[1]), "G722");
  EXPECT_EQ(Text(ItemAt(summary->RemoteAudioCodecs(), 0).callback[1]), "PCMA");
  EXPECT_EQ(Text(ItemAt(summary->LocalVideoCodecs(), 0).callback[1]), "H264");
  auto* first = ObjectOf<CHistoryCallRecordings>(ItemAt(summary->Recordings(), 0).callback[1]);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(Text(Get(*first, u"file")), "rec_part1.wav");
  EXPECT_FALSE(Text(Get(*first, u"startedDate")).empty());
  EXPECT_EQ(Get(*first, u"uploadStatus").GetSize(), 0u);
  EXPECT_EQ(Text(Get(*first, u"narvioRecID")), "");
  // Two reads of one index make two objects; two visits give two error objects.
  EXPECT_NE(ItemAt(summary->Recordings(), 1).callback[1].GetNumber(),
            ItemAt(summary->Recordings(), 1).callback[1].GetNumber());
  Answer local = ItemAt(summary->LocalTransfers(), 0, u"visit");
  Answer again = ItemAt(summary->LocalTransfers(), 0, u"visit");
  EXPECT_EQ(Text(local.callback[1]), "carol");
  EXPECT_EQ(local.callback[2].GetLong(), 1);
  auto* error = ObjectOf<CDetailedError>(local.callback[3]);
  ASSERT_NE(error, nullptr);
  EXPECT_EQ(error->cause.GetValue(), 503);
  EXPECT_EQ(error->text.GetValue(), u"Service Unavailable");
  EXPECT_NE(local.callback[3].GetNumber(), again.callback[3].GetNumber());
  Answer remote = ItemAt(summary->RemoteTransfers(), 0, u"visit");
  EXPECT_EQ(Text(remote.callback[1]), "frank");
  EXPECT_EQ(ObjectOf<CDetailedError>(remote.callback[3])->cause.GetValue(), 0);
}

TEST_F(HistoryItemsTest, TheItemsReadTheirRowsAsStored) {
  Fixture();
  TRefCountPtr<CHistoryFilter> filter = NewFilter();
  auto items = Items(filter.Get());
  ASSERT_EQ(items.size(), 4u);
  CHistoryDetail& callRow = *items[XHistory::kTypeCall];
  CHistoryCall& c = *callRow.GetCallSummary();
  EXPECT_EQ(Get(c, u"origin").GetLong(), 1);  // the created event's value
  EXPECT_TRUE(Get(c, u"established").GetBool());
  EXPECT_TRUE(Get(c, u"video").GetBool());
  EXPECT_EQ(Get(c, u"duration").GetLong(), 65);
  EXPECT_EQ(Text(Get(c, u"peerName")), "Bob");
  EXPECT_EQ(Text(Get(c, u"peerNumber")), "+442079460123");
  EXPECT_EQ(Text(Get(c, u"dnid")), "100");
  EXPECT_EQ(Text(Get(c, u"narvioCallIdent")), "");
  CVariant termination = Get(c, u"terminationError");
  auto* busy = ObjectOf<CDetailedError>(termination);
  ASSERT_NE(busy, nullptr);
  EXPECT_EQ(busy->cause.GetValue(), 486);
  EXPECT_EQ(busy->text.GetValue(), u"Busy Here");
  EXPECT_EQ(busy->layer.GetValue(), EERROR_LAYER_SIP);
  // The stored protocol comes back (it used to read 0, SIP, for every error).
  EXPECT_EQ(busy->protocol.GetValue(), EACCOUNT_PROTOCOL_IAX);
  EXPECT_EQ(Get(c, u"terminationError").GetNumber(), termination.GetNumber());
  EXPECT_FALSE(provider.Set(c, u"origin", L(2)));
  // The detail item of the call row.
  EXPECT_EQ(Get(callRow, u"type").GetLong(), XHistory::kTypeCall);
  EXPECT_EQ(Get(callRow, u"status").GetLong(), XHistory::kStatusRead);
  EXPECT_EQ(Text(Get(callRow, u"phone")), "+442079460123");
  EXPECT_EQ(Text(Get(callRow, u"datetime")), "2026-12-28T05:00:00");
  EXPECT_EQ(Text(Get(callRow, u"contactIdent")), U16ToUTF8(U16ToHex(u"local c-7")));
  EXPECT_EQ(Get(callRow, u"groupMode").GetLong(), XHistory::kGroupEvent);
  EXPECT_EQ(Get(callRow, u"callSummary").GetNumber(), Get(callRow, u"callSummary").GetNumber());
  EXPECT_FALSE(provider.Get(callRow, u"accountSummary").first);
  EXPECT_FALSE(provider.Get(callRow, u"fileTransferSummary").first);
  EXPECT_TRUE(provider.Get(callRow, u"fileTransfer").second.IsEmpty());
  EXPECT_EQ(Get(callRow, u"message").GetType(), CVariant::POINTER);
  EXPECT_EQ(Get(callRow, u"account").GetType(), CVariant::POINTER);
  // Until the stored contact is known the row shows one made from its number, the same
  // for every item of the row.
  CVariant contact = Get(callRow, u"contact");
  auto* shown = ObjectOf<CContact>(contact);
  ASSERT_NE(shown, nullptr);
  EXPECT_EQ(shown->GetNameFirst(), u"+442079460123");
  EXPECT_EQ(shown->GetPhones().GetDisplayNumber(), u"+442079460123");
  TRefCountPtr<CHistoryDetail> other = MakeCounted<CHistoryDetail>(nullptr, callRow.GetRow(), &service, nullptr);
  EXPECT_EQ(Get(*other, u"contact").GetNumber(), contact.GetNumber());
  EXPECT_FALSE(provider.Set(callRow, u"type", L(32)));
  EXPECT_TRUE(provider.Set(callRow, u"status", L(XHistory::kStatusNew)));
  EXPECT_EQ(Get(callRow, u"status").GetLong(), XHistory::kStatusNew);
  EXPECT_EQ(Sql("SELECT Status FROM History WHERE Type = 16"), "1");
  // The account rows.
  CHistoryDetail& failed = *items[49];
  CHistoryAccount& a = *failed.GetAccountSummary();
  EXPECT_TRUE(Get(a, u"isRegistration").GetBool());
  EXPECT_FALSE(Get(a, u"isMWI").GetBool());
  CVariant refused = Get(a, u"error");
  EXPECT_EQ(ObjectOf<CDetailedError>(refused)->cause.GetValue(), 403);
  EXPECT_EQ(Get(a, u"error").GetNumber(), refused.GetNumber());
  EXPECT_EQ(Get(failed, u"status").GetLong(), XHistory::kStatusNew);
  EXPECT_EQ(Get(failed, u"detailValue").GetLong(), 1);  // a failed registration
  CHistoryAccount& w = *items[XHistory::kTypeAccount]->GetAccountSummary();
  EXPECT_TRUE(Get(w, u"isMWI").GetBool());
  EXPECT_FALSE(Get(w, u"isRegistration").GetBool());
  EXPECT_EQ(Get(w, u"newMessages").GetLong(), -3);
  EXPECT_EQ(Get(w, u"oldMessages").GetLong(), 4);
  EXPECT_EQ(Text(Get(w, u"domain")), "");
  EXPECT_EQ(ObjectOf<CDetailedError>(Get(w, u"error"))->cause.GetValue(), 0);
  EXPECT_EQ(Get(*items[XHistory::kTypeAccount], u"contact").GetType(), CVariant::POINTER);
  // The message row.
  CHistoryDetail& m = *items[XHistory::kTypeMessage];
  CHistoryMessage& text = *m.GetMessageSummary();
  EXPECT_EQ(Get(text, u"origin").GetLong(), 2);
  EXPECT_EQ(Text(Get(text, u"mime")), "text/plain");
  EXPECT_EQ(Text(Get(text, u"body")), "hello");
  EXPECT_FALSE(Get(text, u"type").GetBool());
  EXPECT_EQ(ObjectOf<CDetailedError>(Get(text, u"error"))->cause.GetValue(), 0);
  EXPECT_FALSE(provider.Get(m, u"callSummary").first);
}

TEST_F(HistoryItemsTest, ADetailsValueIsConvertedByRowTypeAndEvent) {
  struct Row {
    int type;
    uint32_t event;
    int64_t integer;
    const char* string;
    const char* mapped;
    bool withError;
    CVariant value;
  };
  const char* none = "";
  const Row rows[] = {
      {16, 0x10001000, 2, none, none, false, L(2)},
      {16, 0x10001000, 7, none, none, false, L(0)},
      {16, 0x10003800, 3, none, none, false, L(3)},
      {16, 0x10001100, 4, none, none, false, L(4)},
      {16, 0x10001100, 5, none, none, false, L(0)},
      {16, 0x10001500, 5000000000, none, none, false, L(5000000000)},
      {16, 0x10001800, 0, "bob", "x", false, S(u"bob")},
      {16, 0x10002540, 0, "frank", none, false, S(u"frank")},
      {16, 0x10003400, 0, "x", "PCMA", false, S(u"PCMA")},
      {16, 0x10002100, 3, "x", "y", false, S(u"")},
      {32, 0x20001000, 2, none, none, false, L(2)},
      {32, 0x20001200, 0, "x", "text/plain", false, S(u"text/plain")},
      {32, 0x20001300, 0, "hi", "x", false, S(u"hi")},
      {48, 0x30001000, 1, none, none, false, L(2)},
      {48, 0x30001000, 2, none, none, false, L(3)},
      {48, 0x30001000, 2, none, none, true, L(1)},
      {48, 0x30001000, 3, none, none, false, L(1)},
      {48, 0x30001100, 1, none, none, false, L(2)},
      {48, 0x30001100, 3, none, none, false, L(1)},
      {48, 0x30001200, 1, none, none, false, S(u"")},
      {48, 0x30001400, 0, "x", "alice", false, S(u"alice")},
      {48, 0x30001900, -2, none, none, false, L(-2)},
      {112, 0x70001100, 4, none, none, false, L(2)},
      {112, 0x70001200, 9, none, none, false, L(0)},
      {112, 0x70001400, 0, "f.txt", none, false, S(u"f.txt")},
      {112, 0x70001600, 3000000000, none, none, false, L(3000000000)},
      {64, 0x40001000, 1, "x", "y", false, S(u"")},
  };
  std::string sql = "INSERT INTO Error(Code, Text, Layer, LayerCode, Protocol) VALUES (403, 'Forbidden', 3, 403, 0);";
  int id = 1;
  for (const Row& r : rows) {
    sql += "INSERT INTO HistoryView(Date, Type, Status) VALUES ('2026-12-20T10:00:" + std::to_string(10 + id) + "', " +
           std::to_string(r.type) + ", 2);";
    sql += "INSERT INTO DetailView(History, Event, Date, Integer, String, Mapped, Error) VALUES (" +
           std::to_string(id) + ", " + std::to_string(r.event) + ", '2026-12-20T11:00:00', " +
           std::to_string(r.integer) + ", '" + r.string + "', '" + r.mapped + "', " + (r.withError ? "1" : "NULL") +
           ");";
    ++id;
  }
  Sql(sql);
  TRefCountPtr<CHistoryFilter> filter = NewFilter();
  CHistories* list = Search(filter.Get(), XHistory::kGroupNone, 1000);
  ASSERT_EQ(list->GetCount(), std::size(rows));
  std::map<std::string, CVariant> byIdent;
  for (uint32_t i = 0; i < list->GetCount(); ++i) {
    auto* item = ObjectOf<CHistoryDetail>(ItemAt(*list, i).callback.at(1));
    ASSERT_NE(item, nullptr);
    byIdent[Text(Get(*item, u"ident"))] = Get(*item, u"detailValue");
    EXPECT_EQ(Text(Get(*item, u"detailDatetime")), "2026-12-20T11:00:00");
  }
  id = 1;
  for (const Row& r : rows) {
    SCOPED_TRACE(std::to_string(r.type) + " " + std::to_string(r.event) + " " + std::to_string(r.integer));
    const CVariant& got = byIdent[std::to_string(id++)];
    EXPECT_EQ(got.GetType(), r.value.GetType());
    if (r.value.GetType() == CVariant::LONG)
      EXPECT_EQ(got.GetLong(), r.value.GetLong());
    else
      EXPECT_EQ(Text(got), Text(r.value));
  }
}

TEST_F(HistoryItemsTest, ARowWithoutACurrentEventReadsEmpty) {
  // A row saved before its first event, as a message's row is.
  XHistory::History* row = service.CreateHistory(XHistory::kTypeCall);
  ASSERT_NE(row, nullptr);
  row->Save();
  TRefCountPtr<CHistoryDetail> item = MakeCounted<CHistoryDetail>(nullptr, row, &service, nullptr);
  row->Release();
  EXPECT_EQ(Get(*item, u"event").GetLong(), 0);
  EXPECT_EQ(Text(Get(*item, u"detailDatetime")), "");
  EXPECT_EQ(Get(*item, u"detailValue").GetType(), CVariant::STRING);
  EXPECT_EQ(Text(Get(*item, u"detailValue")), "");
  EXPECT_FALSE(Get(*item, u"isError").GetBool());
  EXPECT_EQ(Text(Get(*item, u"contactIdent")), "20");
}

TEST_F(HistoryItemsTest, AStoredErrorComesBackWithEveryField) {
  struct Case {
    const char* what;
    CDetailedErrorNoAPI error;
    eAccountProtocol_tag protocol;
  };
  const Case cases[] = {
      {"IAX", CDetailedErrorNoAPI(34, u"No circuit", EERROR_LAYER_IAX, 34, 0), EACCOUNT_PROTOCOL_IAX},
      {"RTSP without text", CDetailedErrorNoAPI(454, u"", EERROR_LAYER_RTSP, 454, 0), EACCOUNT_PROTOCOL_RTSP},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Account account;
    CDetailedErrorNoAPI error = c.error;
    error.protocol = c.protocol;
    service.AddAccountEvent(account, 0x30001000, L(2), &error, false);
    XHistory::Error* stored = nullptr;
    ASSERT_EQ(account.row->GetError(&stored), 0);
    CDetailedErrorNoAPI loaded(1, u"old", EERROR_LAYER_SIP, 1, 0);
    loaded.protocol = EACCOUNT_PROTOCOL_UNKNOWN;
    LoadHistoryError(loaded, stored);
    stored->Release();
    EXPECT_EQ(loaded.cause.GetValue(), c.error.cause.GetValue());
    EXPECT_EQ(loaded.text.GetValue(), c.error.text.GetValue());
    EXPECT_EQ(loaded.layer.GetValue(), c.error.layer.GetValue());
    EXPECT_EQ(loaded.layerCode.GetValue(), c.error.layerCode.GetValue());
    EXPECT_EQ(loaded.protocol.GetValue(), c.protocol);
  }
  EXPECT_EQ(Sql("SELECT group_concat(Protocol, ' ') FROM Error"), "1 3");
}

TEST_F(HistoryItemsTest, ListsAClientKeepsOutliveTheirOwners) {
  Fixture();
  CVariant codecs, recordings, list;
  {
    TRefCountPtr<CHistoryFilter> filter = NewFilter();
    auto items = Items(filter.Get());
    CHistoryDetail* callRow = items[XHistory::kTypeCall].Get();
    CVariant summary = Get(*callRow, u"callSummary");
    codecs = Get(*ObjectOf<CHistoryCall>(summary), u"localAudioCodecs");
    recordings = Get(*ObjectOf<CHistoryCall>(summary), u"recordings");
    list = Get(*filter, u"histories");
  }
  // Filter, items and the call item are gone; what the client kept still reads the rows.
  provider.executed.clear();
  provider.fired.clear();
  RunApplicationThread();
  auto* kept = ObjectOf<CHistoryCallStringVector>(codecs);
  ASSERT_NE(kept, nullptr);
  EXPECT_EQ(Get(*kept, u"count").GetSize(), 2u);
  EXPECT_EQ(Text(ItemAt(*kept, 0).callback[1]), "PCMU");
  auto* walker = ObjectOf<CHistoryCallRecordingsVisitor>(recordings);
  ASSERT_NE(walker, nullptr);
  EXPECT_EQ(Text(Get(*ObjectOf<CHistoryCallRecordings>(ItemAt(*walker, 1).callback[1]), u"file")), "rec_part2.wav");
  auto* rows = ObjectOf<CHistories>(list);
  ASSERT_NE(rows, nullptr);
  Answer a = ItemAt(*rows, 0);
  ASSERT_EQ(a.result, 0);
  auto* orphan = ObjectOf<CHistoryDetail>(a.callback[1]);
  EXPECT_EQ(orphan->GetFilter(), nullptr);
  EXPECT_FALSE(Text(Get(*orphan, u"ident")).empty());
}

}  // namespace
