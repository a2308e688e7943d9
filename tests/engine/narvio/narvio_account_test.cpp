// The account-information requests through entries 424, 426, 429 and 430 and slots 151 to
// 154: the records read from the stand-in's replies, texts null against empty, the errors
// of a reply that cannot be used, and one event per request with the id the entry returned.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <sstream>

#include "engine/narvio/narvio_entries.h"
#include "engine/narvio/narvio_test_support.h"

using narvio_test::NarvioFixture;
using vorlan_test::NarvioStandIn;

namespace {

// One callback's record, copied into owned strings so a test can compare it after the callback has
// returned. The profile and summary records carry no result, so their handlers store 0 for state
// and error.
struct Seen {
  int slot;
  qtx_id request;
  int32_t state = 0, error = 0;                   // list events only
  std::vector<std::vector<std::string>> entries;  // texts; "<null>" for a null pointer
};

// Guards gSeen. The handlers are plain functions with no context argument, so what they record has
// to live in globals.
std::mutex gMutex;
std::vector<Seen> gSeen;

// Keeps a null pointer apart from an empty text, which the expected rows rely on; building a
// std::string from null would be undefined.
std::string T(const char* s) { return s != nullptr ? s : "<null>"; }

// The record is built before the lock is taken, so the mutex is held only for the push. With a
// count of 0 the array pointer is never read.
void OnIntegrations(qtx_id id, NarvioIntegrationsListInfo info) {
  Seen s{151, id, info.result.state, info.result.error, {}};
  for (uint64_t i = 0; i < info.count; ++i) {
    const auto& e = info.integrations[i];
    s.entries.push_back({T(e.providerName), T(e.status), T(e.createdAt), T(e.updatedAt)});
  }
  std::lock_guard<std::mutex> l(gMutex);
  gSeen.push_back(s);
}
// With no state or error in the record, a request that failed shows only as four "<null>" texts.
void OnProfile(qtx_id id, NarvioProfileInfo p) {
  std::lock_guard<std::mutex> l(gMutex);
  gSeen.push_back({152, id, 0, 0, {{T(p.role), T(p.status), T(p.fullName), T(p.email)}}});
}
void OnSummary(qtx_id id, NarvioCallSummaryInfo c) {
  std::lock_guard<std::mutex> l(gMutex);
  gSeen.push_back({153, id, 0, 0, {{T(c.id), T(c.summary), T(c.aiStatus)}}});
}
void OnLanguages(qtx_id id, NarvioTranscriptLanguagesInfo info) {
  Seen s{154, id, info.result.state, info.result.error, {}};
  for (uint64_t i = 0; i < info.count; ++i) s.entries.push_back({T(info.languages[i].name), T(info.languages[i].code)});
  std::lock_guard<std::mutex> l(gMutex);
  gSeen.push_back(s);
}

class NarvioAccount : public NarvioFixture {
 protected:
  void SetUp() override {
    NarvioFixture::SetUp();
    // The casts fit every handler into the table's one pointer type, so the compiler no longer
    // checks a handler's signature against its slot. A changed record type must be changed here by
    // hand.
    table_[qtx::kSlotNarvioIntegrationsList] = reinterpret_cast<qtx_slot>(&OnIntegrations);
    table_[qtx::kSlotNarvioProfile] = reinterpret_cast<qtx_slot>(&OnProfile);
    table_[qtx::kSlotNarvioCallSummary] = reinterpret_cast<qtx_slot>(&OnSummary);
    table_[qtx::kSlotNarvioTranscriptLanguageList] = reinterpret_cast<qtx_slot>(&OnLanguages);
    {
      // gSeen outlives each test, so events of an earlier one are dropped. The inner block
      // releases the mutex before the pumping below, during which handlers may need it.
      std::lock_guard<std::mutex> l(gMutex);
      gSeen.clear();
    }
    // The token reply must be scripted before the tokens are set. Its "acc-S" is the bearer token
    // that the profile and summary test later expects on a request.
    standIn_.Script("/oauth/token", {NarvioStandIn::Json(200, NarvioStandIn::TokensJson("acc-S", "ref-S"))});
    InitReady();
    ASSERT_EQ(qtxNarvioServiceSetTokens("", "ref-0"), 0);
    ASSERT_TRUE(Pump([&] { return HasState(3); }));
  }

  // The one event of that request.
  Seen EventOf(qtx_id id) {
    // Stays empty when no event comes: the failed expectation does not stop the test, so callers
    // must check the entry count before indexing.
    Seen out{};
    EXPECT_TRUE(Pump([&] {
      std::lock_guard<std::mutex> l(gMutex);
      for (const auto& s : gSeen) {
        if (s.request == id) {
          out = s;
          return true;
        }
      }
      return false;
    }));
    // This condition never holds, so pumping goes on to its limit and gives a duplicate event the
    // chance to arrive before the count. The mutex is taken only afterwards, since it is not
    // recursive and the handlers lock it too.
    Pump([] { return false; }, 50);
    std::lock_guard<std::mutex> l(gMutex);
    EXPECT_EQ(std::count_if(gSeen.begin(), gSeen.end(), [&](const Seen& s) { return s.request == id; }), 1);
    return out;
  }
};

TEST_F(NarvioAccount, ProfileAndSummaryRecords) {
  struct Row {
    std::string path;
    vorlan_test::HttpReply reply;
    // A std::function, because the summary requests carry a captured call id while the profile
    // entry is a plain function.
    std::function<qtx_result(qtx_id*)> ask;
    int slot;
    std::vector<std::string> texts;
  };
  auto summary = [](const char* id) { return [id](qtx_id* out) { return qtxNarvioGetCallSummary(id, out); }; };
  // A missing field voids the whole record: without "email" or "aiStatus" every text is null, even
  // those the reply held. A field that is present but null, as the summary of "c/1", comes out as
  // an empty text instead.
  const std::vector<Row> rows = {
      {"/api/v1/profile",
       NarvioStandIn::Json(200, R"({"role":"admin","status":"active","fullName":"Ann Lee","email":"ann@x","extra":1})"),
       &qtxNarvioProfile,
       152,
       {"admin", "active", "Ann Lee", "ann@x"}},
      {"/api/v1/profile",
       NarvioStandIn::Json(200, R"({"role":"admin","status":"active","fullName":"Ann Lee"})"),
       &qtxNarvioProfile,
       152,
       {"<null>", "<null>", "<null>", "<null>"}},
      {"/api/v1/profile",
       NarvioStandIn::Json(404, "{}"),
       &qtxNarvioProfile,
       152,
       {"<null>", "<null>", "<null>", "<null>"}},
      // The id is one path segment: "/" cannot reach another route.
      {"/api/v1/calls/c%2F1",
       NarvioStandIn::Json(200, R"({"_id":"c/1","summary":null,"aiStatus":"done"})"),
       summary("c/1"),
       153,
       {"c/1", "", "done"}},
      {"/api/v1/calls/c2",
       NarvioStandIn::Json(200, R"({"_id":"c2","summary":"We met.","aiStatus":"done"})"),
       summary("c2"),
       153,
       {"c2", "We met.", "done"}},
      {"/api/v1/calls/c3",
       NarvioStandIn::Json(200, R"({"_id":"c3","summary":"x"})"),
       summary("c3"),
       153,
       {"<null>", "<null>", "<null>"}},
  };
  for (const Row& row : rows) {
    // Several rows share the profile path, so the reply is scripted just before its own request.
    standIn_.Script(row.path, {row.reply});
    qtx_id id = 0;
    ASSERT_EQ(row.ask(&id), 0) << row.path;
    const Seen seen = EventOf(id);
    EXPECT_EQ(seen.slot, row.slot) << row.path;
    ASSERT_EQ(seen.entries.size(), 1u);
    EXPECT_EQ(seen.entries[0], row.texts) << row.path;
  }
  EXPECT_EQ(standIn_.Seen("/api/v1/calls/c%2F1")[0].request.Header("Authorization"), "Bearer acc-S");
  for (const auto& line : log_->Lines()) {
    // The summary is private: in traces only.
    if (line.text.find("We met.") != std::string::npos) {
      EXPECT_EQ(line.level, 5) << line.text;
    }
  }
  // Starts at 5 so the check below proves that a refused call overwrites it with all ones.
  qtx_id id = 5;
  EXPECT_EQ(qtxNarvioGetCallSummary("", &id), -1);
  EXPECT_EQ(id, ~qtx_id{0});
  EXPECT_EQ(qtxNarvioGetCallSummary(nullptr, &id), -1);
}

TEST_F(NarvioAccount, ListRepliesAndTheirErrors) {
  struct Row {
    std::string path;
    vorlan_test::HttpReply reply;
    qtx_result (*ask)(qtx_id*);
    int slot;
    int32_t state, error;
    std::vector<std::vector<std::string>> entries;
  };
  // An absent "createdAt" is tolerated and reads as empty, but an absent "status" fails the whole
  // list with state 4, error 2, as does an object where the array belongs. Text that is not JSON
  // gives error 1, and a 403 gives state 3 with error 0.
  const std::vector<Row> rows = {
      {"/api/v1/integrations", NarvioStandIn::Json(200, R"({"list":[]})"), &qtxNarvioIntegrationsList, 151, 0, 0, {}},
      {"/api/v1/integrations",
       NarvioStandIn::Json(200, R"({"list":[{"providerName":"crm","status":"ok","updatedAt":"u"}]})"),
       &qtxNarvioIntegrationsList,
       151,
       0,
       0,
       {{"crm", "ok", "", "u"}}},
      {"/api/v1/integrations",
       NarvioStandIn::Json(200, R"({"list":[{"providerName":"crm"}]})"),
       &qtxNarvioIntegrationsList,
       151,
       4,
       2,
       {}},
      {"/api/v1/integrations", NarvioStandIn::Json(200, "not json"), &qtxNarvioIntegrationsList, 151, 4, 1, {}},
      {"/api/v1/settings/transcript-languages",
       NarvioStandIn::Json(200, R"({"languages":[{"name":"English","code":"en"},{"name":"Deutsch","code":"de"}]})"),
       &qtxNarvioListTranscriptLanguages,
       154,
       0,
       0,
       {{"English", "en"}, {"Deutsch", "de"}}},
      {"/api/v1/settings/transcript-languages",
       NarvioStandIn::Json(200, R"({"languages":{"name":"English"}})"),
       &qtxNarvioListTranscriptLanguages,
       154,
       4,
       2,
       {}},
      {"/api/v1/settings/transcript-languages",
       NarvioStandIn::Json(403, "{}"),
       &qtxNarvioListTranscriptLanguages,
       154,
       3,
       0,
       {}},
  };
  for (const Row& row : rows) {
    standIn_.Script(row.path, {row.reply});
    // Drops earlier rows' lines, so the line looked for below must come from this request.
    log_->Clear();
    qtx_id id = 0;
    ASSERT_EQ(row.ask(&id), 0) << row.path;
    const Seen seen = EventOf(id);
    EXPECT_EQ(seen.slot, row.slot);
    EXPECT_EQ(seen.state, row.state) << row.path << " " << row.reply.raw;
    EXPECT_EQ(seen.error, row.error) << row.path;
    EXPECT_EQ(seen.entries, row.entries) << row.path;
    if (row.slot == 151 && row.state == 0) {
      std::ostringstream line;
      // The id is printed in hex and the count in decimal: id 26 with one provider reads
      // "requestId= 0x1a, Received providers= 1". std::hex stays in force until std::dec resets
      // it.
      line << "IntegrationsListRequest::OnDone: requestId= 0x" << std::hex << id << ", Received providers= " << std::dec
           << row.entries.size();
      EXPECT_TRUE(log_->Has(line.str(), 5)) << line.str();
    }
  }
}

TEST_F(NarvioAccount, RefusedOutsideTheAuthorizedState) {
  // SetUp has already reached state 3, so the service is torn down first to get the refusal. The
  // code is -2, unlike the -1 for a bad call id, and the id is again all ones.
  qtxNarvioServiceDestroy();
  qtx_id id = 0;
  EXPECT_EQ(qtxNarvioProfile(&id), -2);
  EXPECT_EQ(id, ~qtx_id{0});
  // Only the prefix is matched, because the number after "0x" is not known to the test.
  EXPECT_TRUE(log_->HasPrefix("InternalRequestStart: Invalid state= Initial, requestId= 0x"));
}

}  // namespace
