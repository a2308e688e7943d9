// The service's contacts: the records read from a list answer and written into a call's
// report, their C records both ways, and the contacts list through entry 423 and slot 150
// against the stand-in (routes, parameters, the answers that cannot be used), with a call's
// contact through entry 422.
#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>

#include "engine/narvio/narvio_contact_records.h"
#include "engine/narvio/narvio_entries.h"
#include "engine/narvio/narvio_records.h"
#include "engine/narvio/narvio_test_support.h"

using narvio_test::NarvioFixture;
using qtx::narvio::ContactData;
using qtx::narvio::ContactListData;
using vorlan_test::NarvioStandIn;

namespace {

std::string Written(qtx::utils::Serializable& record) {
  qtx::utils::JSON object = qtx::utils::JSON::CreateObject();
  record.Serialize(object);
  return object.ToString();
}

std::string Compact(std::string text) {
  text.erase(std::remove_if(text.begin(), text.end(), [](char c) { return c == ' ' || c == '\n'; }), text.end());
  return text;
}

std::string T(const char* s) { return s != nullptr ? s : "<null>"; }

const char* const kContact =
    R"({"_id":"k1","remote":{"id":"r1","provider":"crm"},"displayName":"Ann","type":"lead","email":["a@x"],)"
    R"("phones":[{"type":"mobile","phone":"+4930"}]})";

TEST(NarvioContactRecords, WritingAndTheCRecords) {
  const char* emails[] = {"a@x", nullptr, "b@x"};
  const NarvioContactPhoneInfo phones[] = {{1, "+4930"}, {6, nullptr}, {4, "+4931"}};
  NarvioContactInfo full{"k1", "r1", "crm", "Ann", "A", nullptr, "Lee", 1, "u", "Acme", 3, emails, 3, phones};
  NarvioContactInfo onlyId{};
  onlyId.id = "k2";
  struct Row {
    const char* name;
    NarvioContactInfo info;
    std::string json;
  };
  const Row rows[] = {
      {"full", full,
       R"({"_id":"k1","remote":{"id":"r1","provider":"crm"},"displayName":"Ann","firstName":"A","lastName":"Lee",)"
       R"("type":"lead","url":"u","company":"Acme","email":["a@x","b@x"],)"
       R"("phones":[{"type":"mobile","phone":"+4930"},{"type":"home","phone":"+4931"}]})"},
      // Null texts are not given: neither e-mail nor phones, remote empty, type always.
      {"only an id", onlyId, R"({"_id":"k2","remote":{},"type":"contact"})"},
  };
  for (const Row& row : rows) {
    ContactData contact(row.info);
    EXPECT_EQ(Compact(Written(contact)), row.json) << row.name;
    // Written once: the changed-only members go, the always members stay.
    const std::string second = Compact(Written(contact));
    EXPECT_EQ(second.find("displayName"), std::string::npos) << row.name;
    EXPECT_NE(second.find("\"type\""), std::string::npos) << row.name;
  }

  ContactData contact(full);
  NarvioContactInfo a{}, b{};
  contact.ToInfo(a);
  EXPECT_EQ(T(a.id) + T(a.remoteId) + T(a.remoteProvider) + T(a.middleName) + T(a.company), "k1r1crm<null>Acme");
  ASSERT_EQ(a.emailCount, 2u);
  EXPECT_EQ(T(a.emails[1]), "b@x");
  ASSERT_EQ(a.phoneCount, 2u);
  EXPECT_EQ(a.phones[1].type, 4);
  contact.ToInfo(b);
  EXPECT_EQ(std::string(b.phones[0].number), "+4930");
  EXPECT_EQ(a.type, b.type);

  // A phone without a type converts as unknown; an empty record as unknown without texts.
  ContactData bare;
  bare.phones.Set({qtx::narvio::PhoneData()});
  bare.phones.MutableValue()[0].phone.Set("1");
  NarvioContactInfo c{};
  bare.ToInfo(c);
  EXPECT_EQ(c.type, 4);
  EXPECT_EQ(c.id, nullptr);
  EXPECT_EQ(c.emails, nullptr);
  ASSERT_EQ(c.phoneCount, 1u);
  EXPECT_EQ(c.phones[0].type, 7);

  ContactData badType;
  badType.type.Set(static_cast<qtx::narvio::eNarvioContactType_tag>(9));
  try {
    Written(badType);
    ADD_FAILURE() << "type 9 written";
  } catch (const qtx::utils::SerializePropertyException& e) {
    EXPECT_NE(std::string(e.what()).find("key = type; reason = Failed convert enum value to string."),
              std::string::npos);
  }

  // A call's report carries its contact after the times.
  NarvioCallInfo call{};
  call.direction = 1;
  call.startedAt = "s";
  call.contact = &onlyId;
  qtx::narvio::CallData record(call);
  const std::string body = Compact(Written(record));
  EXPECT_NE(body.find(R"("startedAt":"s","contact":{"_id":"k2","remote":{},"type":"contact"})"), std::string::npos)
      << body;
}

class NarvioContactReading : public NarvioFixture {
 protected:
  std::vector<std::string> ErrorLines() {
    std::vector<std::string> out;
    for (const auto& line : log_->Lines()) {
      if (line.level == 2 && line.text.find("ContactListData::Deserialize") != std::string::npos) {
        out.push_back(line.text);
      }
    }
    return out;
  }
};

TEST_F(NarvioContactReading, ListAnswers) {
  const std::string query = R"("query":{"start":0,"limit":10,"total":3})";
  const std::string pagination =
      R"("pagination":{"next_page_url":"u","next_page":true,"next_start":10,"next_limit":10,"next_pageId":"p2"})";
  struct Row {
    std::string name;
    std::string body;
    int contacts;  // -1: the list left unset
    bool querySet, paginationSet;
    std::vector<std::string> failed;  // the members logged as failed, in order
  };
  const std::vector<Row> rows = {
      {"one contact", "{\"list\":[" + std::string(kContact) + "]," + query + "," + pagination + "}", 1, true, true, {}},
      {"empty list", "{\"list\":[]," + query + "," + pagination + "}", 0, true, true, {}},
      {"display name null",
       R"({"list":[{"_id":"k","remote":{},"displayName":null,"type":"contact","email":[],"phones":[]}]})",
       1,
       false,
       false,
       {"m_Query", "m_Pagination"}},
      {"remote null",
       R"({"list":[{"_id":"k","remote":null,"type":"contact","email":[],"phones":[]}]})",
       1,
       false,
       false,
       {"m_Query", "m_Pagination"}},
      {"id null drops the list",
       R"({"list":[{"_id":null,"remote":{},"type":"contact","email":[],"phones":[]}]})",
       -1,
       false,
       false,
       {"m_Contacts", "m_Query", "m_Pagination"}},
      {"no phones drops the list",
       R"({"list":[{"_id":"k","remote":{},"type":"contact","email":[]}],)" + pagination + "}",
       -1,
       false,
       true,
       {"m_Contacts", "m_Query"}},
      {"no remote",
       R"({"list":[{"_id":"k","type":"contact","email":[],"phones":[]}]})",
       -1,
       false,
       false,
       {"m_Contacts", "m_Query", "m_Pagination"}},
      {"phone type work",
       R"({"list":[{"_id":"k","remote":{},"type":"contact","email":[],"phones":[{"type":"work","phone":"1"}]}]})",
       -1,
       false,
       false,
       {"m_Contacts", "m_Query", "m_Pagination"}},
      {"phone type Mobile",
       R"({"list":[{"_id":"k","remote":{},"type":"contact","email":[],"phones":[{"type":"Mobile","phone":"1"}]}]})",
       -1,
       false,
       false,
       {"m_Contacts", "m_Query", "m_Pagination"}},
      {"contact type customer",
       R"({"list":[{"_id":"k","remote":{},"type":"customer","email":[],"phones":[]}]})",
       -1,
       false,
       false,
       {"m_Contacts", "m_Query", "m_Pagination"}},
      {"limit a real",
       R"({"list":[],"query":{"start":0,"limit":10.0,"total":3}})",
       0,
       true,
       false,
       {"m_Query", "m_Pagination"}},
      {"empty object", "{}", -1, false, false, {"m_Contacts", "m_Query", "m_Pagination"}},
  };
  for (const Row& row : rows) {
    log_->Clear();
    ContactListData data;
    data.Deserialize(qtx::utils::JSON::Parse(row.body));
    EXPECT_EQ(data.m_Contacts.IsSet() ? static_cast<int>(data.m_Contacts.Value().size()) : -1, row.contacts)
        << row.name;
    EXPECT_EQ(data.m_Query.IsSet(), row.querySet) << row.name;
    EXPECT_EQ(data.m_Pagination.IsSet(), row.paginationSet) << row.name;
    const auto lines = ErrorLines();
    ASSERT_EQ(lines.size(), row.failed.size()) << row.name;
    for (size_t i = 0; i < lines.size(); ++i) {
      EXPECT_NE(lines[i].find("ContactListData::Deserialize: " + row.failed[i] + " failed : "), std::string::npos)
          << row.name << ": " << lines[i];
    }
  }

  ContactListData partial;
  partial.Deserialize(qtx::utils::JSON::Parse(R"({"query":{"start":0,"limit":10.0,"total":3}})"));
  EXPECT_TRUE(partial.m_Query.Value().start.IsSet());
  EXPECT_FALSE(partial.m_Query.Value().limit.IsSet());
  EXPECT_FALSE(partial.m_Query.Value().total.IsSet());

  // The contact without an id: the list's error names "list" and carries the inner one.
  log_->Clear();
  ContactListData noId;
  noId.Deserialize(qtx::utils::JSON::Parse(R"({"list":[{"remote":{},"type":"contact","email":[],"phones":[]}]})"));
  ASSERT_EQ(ErrorLines().size(), 3u);
  EXPECT_NE(ErrorLines()[0].find("key = list; reason = Failed to deserialize property : key = _id"), std::string::npos)
      << ErrorLines()[0];

  ContactListData remoteEmpty;
  remoteEmpty.Deserialize(
      qtx::utils::JSON::Parse(R"({"list":[{"_id":"k","remote":{},"type":"contact","email":[],"phones":[]}]})"));
  const auto& remote = remoteEmpty.m_Contacts.Value()[0].remote.Value();
  EXPECT_EQ(remote.id.Value() + "|" + remote.provider.Value(), "|");
}

// ---- the list through the entries ----

struct ListSeen {
  qtx_id request;
  std::string criteriaId;
  int32_t state, error, httpCode;
  std::vector<std::string> contacts;  // "_id/display/first phone"
  std::string pagination;
};

std::mutex gMutex;
std::vector<ListSeen> gLists;

void OnList(qtx_id request, NarvioContactSearchInfo criteria, NarvioContactsListInfo list) {
  ListSeen s{request, T(criteria.id), list.result.state, list.result.error, list.result.httpCode, {}, {}};
  for (uint64_t i = 0; i < list.contactCount; ++i) {
    const NarvioContactInfo& c = list.contacts[i];
    s.contacts.push_back(T(c.id) + "/" + T(c.displayName) + "/" + (c.phoneCount ? T(c.phones[0].number) : "-"));
  }
  s.pagination = T(list.pagination.nextPageUrl) + "," + std::to_string(list.pagination.nextPage) + "," +
                 std::to_string(list.pagination.nextStart) + "," + T(list.pagination.nextPageId);
  std::lock_guard<std::mutex> l(gMutex);
  gLists.push_back(s);
}

class NarvioContacts : public NarvioFixture {
 protected:
  void SetUp() override {
    NarvioFixture::SetUp();
    table_[qtx::kSlotNarvioContactsList] = reinterpret_cast<qtx_slot>(&OnList);
    {
      std::lock_guard<std::mutex> l(gMutex);
      gLists.clear();
    }
    standIn_.Script("/oauth/token", {NarvioStandIn::Json(200, NarvioStandIn::TokensJson("acc-C", "ref-C"))});
    InitReady();
    ASSERT_EQ(qtxNarvioServiceSetTokens("", "ref-0"), 0);
    ASSERT_TRUE(Pump([&] { return HasState(3); }));
  }

  ListSeen EventOf(qtx_id id) {
    ListSeen out{};
    EXPECT_TRUE(Pump([&] {
      std::lock_guard<std::mutex> l(gMutex);
      auto it = std::find_if(gLists.begin(), gLists.end(), [&](const ListSeen& s) { return s.request == id; });
      if (it == gLists.end()) return false;
      out = *it;
      return true;
    }));
    return out;
  }
};

TEST_F(NarvioContacts, RoutesAndParameters) {
  const int32_t lead[] = {1};
  const int32_t unknown[] = {4};
  const int32_t nine[] = {9};
  const int32_t two[] = {0, 4, 1};
  struct Row {
    std::string name;
    NarvioContactSearchInfo criteria;
    std::string path, query;  // the request the stand-in saw, its query as the request base writes it
  };
  auto base = [] { return NarvioContactSearchInfo{}; };
  std::vector<Row> rows;
  {
    auto c = base();
    c.id = "k/1";
    c.provider = "crm";
    c.typeCount = 1;
    c.types = lead;
    c.search = "ann";
    c.phone = "1";
    c.limit = 5;
    c.pageId = "p";
    c.reverseLookup = 1;  // a lookup wins
    rows.push_back({"lookup", c, "/api/v1/contacts/k%2F1", "provider=crm&type=lead&"});
  }
  {
    auto c = base();
    c.id = "k";
    c.provider = "crm";
    c.typeCount = 1;
    c.types = unknown;
    rows.push_back({"lookup of an unknown type", c, "/api/v1/contacts/k", "provider=crm&type=unknown&"});
  }
  {
    auto c = base();
    c.id = "";  // an empty id is no id
    c.reverseLookup = 1;
    c.phone = "+4930";
    c.region = "DE";
    c.search = "x";
    rows.push_back({"reverse lookup", c, "/api/v1/reverse-lookup", "phone=%2b4930&region=DE&"});
  }
  {
    auto c = base();
    c.start = 20;
    rows.push_back({"limit 0", c, "/api/v1/contacts", ""});
  }
  {
    auto c = base();
    c.limit = 50;
    c.provider = "";
    rows.push_back({"paged, empty provider", c, "/api/v1/contacts", "limit=50&provider=&start=0&"});
  }
  {
    auto c = base();
    c.start = -3;
    c.limit = 5;
    c.typeCount = 3;
    c.types = two;
    c.search = "a b";
    c.nationalNumber = "030";
    c.pageId = "p2";
    rows.push_back({"list filters", c, "/api/v1/contacts",
                    "limit=5&nationalNumber=030&pageId=p2&search=a+b&start=-3&types=contactlead&"});
  }
  {
    auto c = base();
    c.typeCount = 1;
    c.types = unknown;
    rows.push_back({"types unknown", c, "/api/v1/contacts", "types=&"});
  }
  {
    auto c = base();
    c.typeCount = 1;
    c.types = nine;
    rows.push_back({"types nine", c, "/api/v1/contacts", "types=&"});
  }
  const std::string empty = R"({"list":[],"query":{"start":0,"limit":0,"total":0}})";
  standIn_.Script("/api/v1/contacts", {NarvioStandIn::Json(200, empty)});
  standIn_.Script("/api/v1/contacts/k%2F1", {NarvioStandIn::Json(200, empty)});
  standIn_.Script("/api/v1/contacts/k", {NarvioStandIn::Json(200, empty)});
  standIn_.Script("/api/v1/reverse-lookup", {NarvioStandIn::Json(200, empty)});
  for (const Row& row : rows) {
    const size_t before = standIn_.Seen(row.path).size();
    qtx_id id = 0;
    ASSERT_EQ(qtxNarvioContactsList(&row.criteria, &id), 0) << row.name;
    const ListSeen seen = EventOf(id);
    EXPECT_EQ(seen.criteriaId, T(row.criteria.id)) << row.name;
    const auto requests = standIn_.Seen(row.path);
    ASSERT_EQ(requests.size(), before + 1) << row.name;
    EXPECT_EQ(requests.back().request.method, "GET") << row.name;
    EXPECT_EQ(requests.back().query, row.query) << row.name;
    EXPECT_EQ(requests.back().request.Header("Authorization"), "Bearer acc-C") << row.name;
  }
}

TEST_F(NarvioContacts, IncompleteCriteriaAndUnusableAnswers) {
  const int32_t lead[] = {1};
  const int32_t ten[] = {10};
  struct Missing {
    std::string name;
    NarvioContactSearchInfo criteria;
    std::string line;
  };
  auto base = [] { return NarvioContactSearchInfo{}; };
  std::vector<Missing> missing;
  {
    auto c = base();
    c.id = "k";
    c.typeCount = 1;
    c.types = lead;
    missing.push_back({"no provider", c, "Missing 'provider' required because contact id is present"});
    c.provider = "";
    missing.push_back({"empty provider", c, "Missing 'provider' required because contact id is present"});
    c.provider = "crm";
    c.typeCount = 0;
    missing.push_back({"no type", c, "Missing 'type' required because contact id is present"});
    c.typeCount = 1;
    c.types = ten;
    missing.push_back({"type outside the table", c, "Missing 'type'"});
  }
  {
    auto c = base();
    c.reverseLookup = 1;
    c.phone = "1";
    missing.push_back({"no region", c, "Missing 'region' required because reverse lookup is taking place."});
  }
  for (const Missing& row : missing) {
    log_->Clear();
    qtx_id id = 0;
    EXPECT_EQ(qtxNarvioContactsList(&row.criteria, &id), -2) << row.name;
    EXPECT_EQ(id, ~qtx_id{0}) << row.name;
    EXPECT_TRUE(log_->HasPrefix("ListContactRequest: Failed to validate input data : " + row.line)) << row.name;
    EXPECT_TRUE(log_->Has("ContactsList: Failed to create ListContactRequest.", 2)) << row.name;
  }
  NarvioContactSearchInfo list{};
  EXPECT_EQ(qtxNarvioContactsList(nullptr, nullptr), -1);
  EXPECT_EQ(qtxNarvioContactsList(&list, nullptr), -1);

  const std::string pagination =
      R"("pagination":{"next_page_url":"u","next_page":true,"next_start":10,"next_limit":10,"next_pageId":"p2"})";
  struct Answer {
    std::string name;
    vorlan_test::HttpReply reply;
    int32_t state, error, httpCode;
    std::vector<std::string> contacts;
    std::string pagination;
  };
  const std::vector<Answer> answers = {
      {"one contact",
       NarvioStandIn::Json(200, "{\"list\":[" + std::string(kContact) + "]," + pagination + "}"),
       0,
       0,
       200,
       {"k1/Ann/+4930"},
       "u,1,10,p2"},
      {"a bad contact keeps the pagination",
       NarvioStandIn::Json(200, R"({"list":[{"_id":"k","remote":{},"type":"contact","email":[]}],)" + pagination + "}"),
       0,
       0,
       200,
       {},
       "u,1,10,p2"},
      {"empty body", NarvioStandIn::Json(200, ""), 4, 0, 200, {}, "<null>,0,0,<null>"},
      {"not json", NarvioStandIn::Json(200, "<html>"), 4, 1, 200, {}, "<null>,0,0,<null>"},
      {"404", NarvioStandIn::Json(404, "{}"), 3, 0, 404, {}, "<null>,0,0,<null>"},
  };
  for (const Answer& row : answers) {
    standIn_.Script("/api/v1/contacts", {row.reply});
    qtx_id id = 0;
    ASSERT_EQ(qtxNarvioContactsList(&list, &id), 0) << row.name;
    const ListSeen seen = EventOf(id);
    EXPECT_EQ(seen.state, row.state) << row.name;
    EXPECT_EQ(seen.httpCode, row.httpCode) << row.name;
    if (row.state == 4) {
      EXPECT_EQ(seen.error, row.error) << row.name;
    }
    EXPECT_EQ(seen.contacts, row.contacts) << row.name;
    EXPECT_EQ(seen.pagination, row.pagination) << row.name;
  }
}

TEST_F(NarvioContacts, CallContactIsAnUpdateOfTheKnownCall) {
  standIn_.Script("/api/v1/calls/c%2F9", {NarvioStandIn::Json(200, R"({"_id":"c/9"})")});
  const char* emails[] = {"a@x"};
  const NarvioContactPhoneInfo phones[] = {{3, "+4930"}};
  NarvioContactInfo contact{};
  contact.firstName = "Ann";
  contact.company = "Acme";
  contact.emailCount = 1;
  contact.emails = emails;
  contact.phoneCount = 1;
  contact.phones = phones;
  ASSERT_EQ(qtxNarvioSetCallContact("c/9", &contact), 0);
  ASSERT_TRUE(standIn_.WaitFor("/api/v1/calls/c%2F9", 1));
  const auto seen = standIn_.Seen("/api/v1/calls/c%2F9")[0];
  EXPECT_EQ(seen.request.method, "PUT");
  EXPECT_NE(Compact(seen.request.body)
                .find(R"("contact":{"remote":{},"firstName":"Ann","type":"contact","company":"Acme",)"
                      R"("email":["a@x"],"phones":[{"type":"phone","phone":"+4930"}]})"),
            std::string::npos)
      << seen.request.body;
  EXPECT_EQ(qtxNarvioSetCallContact(nullptr, &contact), -1);
  EXPECT_EQ(qtxNarvioSetCallContact("c", nullptr), -1);
  // Before authorization the start gate refuses it.
  ASSERT_EQ(qtxNarvioServiceDestroy(), 0);
  EXPECT_EQ(qtxNarvioSetCallContact("c/9", &contact), -2);
}

}  // namespace
