// A contact's presence subscription against presence servers scripted with sipp, one
// scenario per row, through the engine's function table: each refusal of the SUBSCRIBE
// (403, 404, 489, 500, 500 with Retry-After), a NOTIFY ending it as rejected and a server that
// never answers are retried, which the host is told as CContactRetrying (55); a pending
// NOTIFY tells the contact offline (53 with 0); one without a body and one whose body is not
// PIDF tell no status. A server that keeps refusing sees the retries 10 s and then 20 s apart.
// A feature-key server tells do-not-disturb on (slot 146) and gets the change to off as a new
// SUBSCRIBE with the CSTA request.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "engine/api/entries.h"
#include "engine/core/proto_type.h"
#include "engine/sip/contact_entries.h"
#include "engine/sip/feature_key_entries.h"
#include "engine/sip/host_pump.h"
#include "engine/sip/sip_engine_fixture.h"
#include "sip/dum/SippUas.h"
#include "peer/temp_folder.h"

namespace {

using sipenginetest::PumpUntil;

std::vector<std::string> g_events;  // host thread only
std::vector<std::chrono::steady_clock::time_point> g_retried;  // when each 55 came
void OnStatus(qtx_id, qtx_id contact, int32_t status, const char*) {
  g_events.push_back("53 " + std::to_string(contact) + " " + std::to_string(status));
}
void OnFeatureKeys(qtx_id, const void* keys, int32_t count) {
  for (int32_t i = 0; i < count; ++i) {
    const auto& key = static_cast<const qtx_feature_key*>(keys)[i];
    g_events.push_back("146 " + std::to_string(key.feature) + " " + std::to_string(key.enabled));
  }
}
void OnRetrying(qtx_id, qtx_id contact) {
  g_events.push_back("55 " + std::to_string(contact));
  g_retried.push_back(std::chrono::steady_clock::now());
}

struct Row {
  const char* what;
  const char* scenario;           // under tests/engine/sip/sipp
  const char* code;               // replaces the scenario's @CODE@; null: none
  std::vector<std::string> keys;  // -key name value pairs
  bool retried;                   // 55; else the NOTIFY's 200
  const char* status;             // with the NOTIFY: the 53 it gives ("0" offline), null none
};

// The scenario as sipp takes it, relative to the helper's folder: the template with its
// code put in, written to a folder of the test's own, or the file as it is.
class Scenario {
 public:
  explicit Scenario(const Row& row) {
    const char* src = std::getenv("VORLAN_SOURCE_DIR");
    const std::filesystem::path root = std::filesystem::absolute(src != nullptr ? src : ".");
    const std::filesystem::path file = root / "tests/engine/sip/sipp" / row.scenario;
    if (row.code == nullptr) {
      path_ = std::filesystem::relative(file, root / "tests/sip/dum/sipp").string();
      return;
    }
    std::string folder = peertest::TempPattern("vorlan-sipp-");
    if (::mkdtemp(folder.data()) == nullptr) return;
    dir_ = folder;
    std::ifstream in(file);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    for (size_t at; (at = text.find("@CODE@")) != std::string::npos;) text.replace(at, 6, row.code);
    std::ofstream(dir_ + "/scenario.xml") << text;
    path_ = std::filesystem::relative(dir_ + "/scenario.xml", root / "tests/sip/dum/sipp").string();
  }
  ~Scenario() {
    std::error_code ignored;
    if (!dir_.empty()) std::filesystem::remove_all(dir_, ignored);
  }
  const std::string& Path() const { return path_; }

 private:
  std::string dir_;
  std::string path_;
};

class PresenceSipp : public sipenginetest::SipEngineTest, public ::testing::WithParamInterface<Row> {
 protected:
  void SetUp() override {
    g_events.clear();
    g_retried.clear();
    SipEngineTest::SetUp();
    callbacks_[53] = reinterpret_cast<qtx_slot>(&OnStatus);
    callbacks_[55] = reinterpret_cast<qtx_slot>(&OnRetrying);
    callbacks_[146] = reinterpret_cast<qtx_slot>(&OnFeatureKeys);
  }
  // sipp serving the row's scenario (its keys, then more arguments), the engine started and
  // alice at sipp watching bob: the contact's id, 0 when a step failed.
  qtx_id WatchBob(const Row& row, std::vector<std::string> more = {}) {
    for (size_t i = 0; i + 1 < row.keys.size(); i += 2)
      more.insert(more.begin(), {"-key", row.keys[i], row.keys[i + 1]});
    scenario_.emplace(row);
    server_.emplace(scenario_->Path(), more);
    if (!server_->started()) return 0;
    Start();
    const std::string realm = "127.0.0.1:" + std::to_string(server_->port());
    const auto user =
        static_cast<qtx_id>(qtxAddUser(qtx::PROTO_SIP, "alice", "secret", "", realm.c_str(), "Alice", "100"));
    qtx_id contact = 0;
    return qtxAddContact2(user, "bob", &contact, 600, -1, 1) == 0 ? contact : 0;
  }

  std::optional<Scenario> scenario_;
  std::optional<sip::test::SippUas> server_;
};
using PresenceSippRetries = PresenceSipp;
using FeatureKeysSipp = PresenceSipp;

// The scenario checks the change's body exactly and fails on any other.
TEST_F(FeatureKeysSipp, TheServersStateInAndAChangeOut) {
  sip::test::SippUas server("../../../engine/sip/sipp/uas_feature_event.xml", {"-m", "2"});
  ASSERT_TRUE(server.started());
  Start();
  const std::string realm = "127.0.0.1:" + std::to_string(server.port());
  const auto user =
      static_cast<qtx_id>(qtxAddUser(qtx::PROTO_SIP, "alice", "secret", "", realm.c_str(), "Alice", "1000"));
  ASSERT_EQ(qtxSetUserBroadSoftFeatureKeySynchronization(user, 1), 0);
  ASSERT_TRUE(PumpUntil([] { return !g_events.empty(); }));
  EXPECT_EQ(g_events, std::vector<std::string>{"146 0 1"});
  const qtx_feature_key off{0, 0, 0, nullptr};
  ASSERT_EQ(qtxSetUserBroadSoftFeatureKeyValue(user, &off), 0);
  ASSERT_TRUE(PumpUntil([&] { return server.poll() >= 0; }));
  EXPECT_EQ(server.poll(), 0);
}

// Each failed start is one 55 and a retry after the watcher's own delay, doubled each time: a
// server refusing every SUBSCRIBE with 500 (each retry a new dialog, so a new sipp call) sees
// the next one 10 s after a refusal, and the one after that 20 s later (a SUBSCRIBE and its
// 500 take well under a second on loopback).
TEST_F(PresenceSippRetries, AKeptRefusalIsRetriedAfterDoublingDelays) {
  const Row row{"retries", "uas_subscribe_refused.xml", "500", {"extra", "X-Row: retries"}, true, nullptr};
  const qtx_id contact = WatchBob(row, {"-m", "4", "-timeout", "90s"});
  ASSERT_NE(contact, 0u);
  ASSERT_TRUE(PumpUntil([&] { return g_retried.size() >= 3; }, 90)) << g_retried.size();
  const double delays[] = {10, 20};
  for (size_t i = 0; i < 2; ++i) {
    SCOPED_TRACE(i);
    const double gap = std::chrono::duration<double>(g_retried[i + 1] - g_retried[i]).count();
    EXPECT_GE(gap, delays[i] - 0.5);
    EXPECT_LE(gap, delays[i] + 10);  // the timer queue and the host's pump on a loaded machine
  }
  EXPECT_EQ(qtxRemoveContact(contact), 0);
}

TEST_P(PresenceSipp, ContactSubscription) {
  const Row& row = GetParam();
  const qtx_id contact = WatchBob(row);
  ASSERT_NE(contact, 0u) << scenario_->Path();
  sip::test::SippUas& server = *server_;
  const std::string retrying = "55 " + std::to_string(contact);
  if (row.retried) {
    // The slowest row: a server that never answers times the SUBSCRIBE out (32 s) first.
    EXPECT_TRUE(PumpUntil([&] { return std::find(g_events.begin(), g_events.end(), retrying) != g_events.end(); }, 90));
  } else {
    ASSERT_TRUE(PumpUntil([&] { return server.poll() >= 0; }, 60));
    EXPECT_EQ(server.poll(), 0);  // the NOTIFY was answered 200
    qtxPollEvents();
  }
  std::vector<std::string> expected;
  if (row.retried) expected.push_back(retrying);
  if (row.status != nullptr) expected.push_back("53 " + std::to_string(contact) + " " + row.status);
  // A retried row may be retried more than once meanwhile: its first event is the one asked.
  if (row.retried && !g_events.empty()) g_events.resize(1);
  EXPECT_EQ(g_events, expected);
}

const Row kRows[] = {
    {"403", "uas_subscribe_refused.xml", "403", {"extra", "X-Row: 403"}, true, nullptr},
    {"404", "uas_subscribe_refused.xml", "404", {"extra", "X-Row: 404"}, true, nullptr},
    {"489", "uas_subscribe_refused.xml", "489", {"extra", "X-Row: 489"}, true, nullptr},
    {"500", "uas_subscribe_refused.xml", "500", {"extra", "X-Row: 500"}, true, nullptr},
    {"500_retry_after", "uas_subscribe_refused.xml", "500", {"extra", "Retry-After: 30"}, true, nullptr},
    {"rejected",
     "uas_subscribe_notified.xml",
     nullptr,
     {"state", "terminated;reason=rejected", "type", "X-Row: rejected", "body", ""},
     true,
     nullptr},
    {"no_answer", "uas_subscribe_silent.xml", nullptr, {}, true, nullptr},
    {"pending",
     "uas_subscribe_notified.xml",
     nullptr,
     {"state", "pending;expires=600", "type", "X-Row: pending", "body", ""},
     false,
     "0"},
    {"no_body",
     "uas_subscribe_notified.xml",
     nullptr,
     {"state", "active;expires=600", "type", "X-Row: empty", "body", ""},
     false,
     nullptr},
    {"not_pidf",
     "uas_subscribe_notified.xml",
     nullptr,
     {"state", "active;expires=600", "type", "Content-Type: text/plain", "body", "open"},
     false,
     nullptr},
};

INSTANTIATE_TEST_SUITE_P(Rows, PresenceSipp, ::testing::ValuesIn(kRows),
                         [](const ::testing::TestParamInfo<Row>& info) { return std::string(info.param.what); });

}  // namespace
