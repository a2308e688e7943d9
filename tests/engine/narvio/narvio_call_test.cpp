// Call and recording reports: the records' JSON (member order, write-always against changed,
// the second write, replies that cannot be read, the merge of later reports), and the
// service's synchronisation through entries 427 and 428 against the stand-in, with the
// outcomes on slot 149.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "engine/narvio/narvio_call_requests.h"
#include "engine/narvio/narvio_entries.h"
#include "engine/narvio/narvio_records.h"
#include "engine/narvio/narvio_service.h"
#include "engine/narvio/narvio_test_support.h"

using narvio_test::NarvioFixture;
using qtx::narvio::CallData;
using qtx::narvio::RecordingData;
using vorlan_test::NarvioStandIn;

namespace {

std::string Write(qtx::utils::Serializable& record) {
  qtx::utils::JSON o = qtx::utils::JSON::CreateObject();
  record.Serialize(o);
  // One line: the golden texts stay readable.
  std::string text = o.ToString(), out;
  bool quoted = false;
  for (char c : text) {
    if (c == '"') quoted = !quoted;
    if (!quoted && (c == '\n' || c == ' ')) continue;
    out += c;
  }
  return out;
}

NarvioCallInfo EmptyCallInfo() {
  NarvioCallInfo info{};
  info.direction = 1;
  return info;
}

TEST(NarvioRecords, CallAndRecordingBodies) {
  struct Row {
    const char* name;
    std::function<std::string()> write;
    std::string json;
  };
  const std::vector<Row> rows = {
      {"every C text null",
       [] {
         CallData c(EmptyCallInfo());
         Write(c);
         return Write(c);  // the second write: the write-always members again
       },
       R"({"source":"desktop","direction":"outbound","type":"phone-call"})"},
      {"source and type given",
       [] {
         NarvioCallInfo info = EmptyCallInfo();
         info.type = "other";
         info.source = "mobile";
         info.direction = 0;
         CallData c(info);
         return Write(c);
       },
       R"({"source":"mobile","direction":"inbound","type":"other"})"},
      {"the engine's created call",
       [] {
         CallData c(7, qtx::narvio::E_CALL_DIRECTION_OUTBOUND, "2024-05-01T09:30:00Z", "100@pbx", "200");
         return Write(c);
       },
       R"({"source":"desktop","direction":"outbound","type":"phone-call","localPhone":"100@pbx",)"
       R"("remotePhone":"200","startedAt":"2024-05-01T09:30:00Z"})"},
      {"written once, then a merged acceptance",
       [] {
         CallData c(7, qtx::narvio::E_CALL_DIRECTION_OUTBOUND, "2024-05-01T09:30:00Z", "100@pbx", "200");
         Write(c);
         CallData later(7);
         later.acceptedAt.Set("2024-05-01T09:30:05Z");
         later.startedAt.Set("2030-01-01T00:00:00Z");  // not merged
         c.MergeFrom(later);
         return Write(c);
       },
       R"({"source":"desktop","direction":"outbound","type":"phone-call","startedAt":"2024-05-01T09:30:00Z",)"
       R"("acceptedAt":"2024-05-01T09:30:05Z"})"},
      {"the engine's stereo recording",
       [] {
         RecordingData r(7, qtx::narvio::E_RECORDING_STEREO, "2024-05-01T09:31:00Z", "rec.wav");
         return Write(r);
       },
       R"({"startedAt":"2024-05-01T09:31:00Z","streams":[{"origin":"stereo","file":{"fileName":"rec.wav",)"
       R"("type":"phone-call"}}]})"},
      {"a stream pointer with a count of 0",
       [] {
         NarvioRecordingStreamInfo stream{1, nullptr, "a.wav", nullptr};
         NarvioRecordingInfo info{nullptr, "2024-05-01T09:31:00Z", nullptr, "c1", 0, &stream};
         RecordingData r(info);
         return Write(r);
       },
       R"({"startedAt":"2024-05-01T09:31:00Z"})"},
  };
  for (const Row& row : rows) EXPECT_EQ(row.write(), row.json) << row.name;

  NarvioCallInfo bad = EmptyCallInfo();
  bad.direction = 2;
  CallData c(bad);
  try {
    Write(c);
    ADD_FAILURE() << "a direction without text was written";
  } catch (const qtx::utils::SerializePropertyException& e) {
    EXPECT_NE(std::string(e.what()).find("Failed convert enum value to string."), std::string::npos);
  }
}

TEST(NarvioRecords, RepliesAndMerges) {
  struct Row {
    const char* name;
    std::string reply;
    bool call;  // a CallData, else a RecordingData
    bool reads;
  };
  const std::string call =
      R"("_id":"c1","source":"desktop","direction":"outbound","startedAt":"s","localPhone":"1","remotePhone":"2")";
  const std::string stream = R"({"origin":"local","file":{"fileId":"f1","fileName":"a.wav","size":12}})";
  const std::vector<Row> rows = {
      {"optional members missing", "{" + call + "}", true, true},
      {"no localPhone", R"({"_id":"c1","source":"desktop","direction":"outbound","startedAt":"s","remotePhone":"2"})",
       true, false},
      {"direction in another case",
       R"({"_id":"c1","source":"desktop","direction":"Outbound","startedAt":"s",)"
       R"("localPhone":"1","remotePhone":"2"})",
       true, false},
      {"no _id", R"({"source":"desktop","direction":"outbound","startedAt":"s","localPhone":"1","remotePhone":"2"})",
       true, false},
      {"a recording with one stream", R"({"_id":"r1","startedAt":"s","streams":[)" + stream + "]}", false, true},
      {"a stream size that is real",
       R"({"_id":"r1","startedAt":"s","streams":[{"origin":"local","file":{)"
       R"("fileId":"f1","fileName":"a.wav","size":12.0}}]})",
       false, false},
      {"a stream without file", R"({"_id":"r1","startedAt":"s","streams":[{"origin":"local"}]})", false, false},
  };
  for (const Row& row : rows) {
    bool read = true;
    try {
      const auto json = qtx::utils::JSON::Parse(row.reply);
      if (row.call) {
        CallData c;
        c.Deserialize(json);
        EXPECT_EQ(c.summary.Value(), "") << row.name;
        EXPECT_EQ(c.finishedAt.Value(), "") << row.name;
      } else {
        RecordingData r;
        r.Deserialize(json);
        EXPECT_EQ(r.streams.Value().front().fileId.Value(), "f1") << row.name;
      }
    } catch (const qtx::utils::DeserializePropertyException&) {
      read = false;
    }
    EXPECT_EQ(read, row.reads) << row.name;
  }

  // A service id once held is never replaced; a recording takes only its end.
  CallData held(1);
  held.id.Set("mine");
  CallData other(1);
  other.id.Set("theirs");
  other.finishedAt.Set("f");
  held.MergeFrom(other);
  EXPECT_EQ(held.id.Value(), "mine");
  EXPECT_EQ(held.finishedAt.Value(), "f");
  RecordingData recording(1, qtx::narvio::E_RECORDING_LOCAL, "s1", "a.wav");
  RecordingData end(1);
  end.id.Set("r9");
  end.startedAt.Set("s2");
  end.finishedAt.Set("f");
  recording.MergeFrom(end);
  EXPECT_EQ(recording.id.Value(), "r9");
  EXPECT_EQ(recording.startedAt.Value(), "s1");
  EXPECT_EQ(recording.finishedAt.Value(), "f");
}

// ---- through the entries, against the stand-in ----

struct EventSeen {
  int32_t kind, result;
  uint64_t callId;
  std::string text;
  bool operator==(const EventSeen& o) const {
    return kind == o.kind && result == o.result && callId == o.callId && text == o.text;
  }
};
std::ostream& operator<<(std::ostream& out, const EventSeen& e) {
  return out << "(" << e.kind << "," << e.result << "," << e.callId << ",\"" << e.text << "\")";
}

std::mutex gMutex;
std::vector<EventSeen> gEvents;

void OnEventState(int32_t kind, NarvioEventStateInfo info) {
  std::lock_guard<std::mutex> l(gMutex);
  gEvents.push_back({kind, info.result, info.callId, info.text != nullptr ? info.text : "<null>"});
}

class NarvioCalls : public NarvioFixture {
 protected:
  void SetUp() override {
    NarvioFixture::SetUp();
    table_[qtx::kSlotNarvioEventState] = reinterpret_cast<qtx_slot>(&OnEventState);
    {
      std::lock_guard<std::mutex> l(gMutex);
      gEvents.clear();
    }
    standIn_.Script("/oauth/token", {NarvioStandIn::Json(200, NarvioStandIn::TokensJson("acc-C", "ref-C"))});
    InitReady();
    ASSERT_EQ(qtxNarvioServiceSetTokens("", "ref-0"), 0);
    ASSERT_TRUE(Pump([&] { return HasState(3); }));
  }
  void TearDown() override {
    ExpectNotLogged({"acc-C", "ref-C"});
    NarvioFixture::TearDown();
  }
  std::vector<EventSeen> Events() {
    std::lock_guard<std::mutex> l(gMutex);
    return gEvents;
  }
  bool WaitEvents(size_t n) {
    return Pump([&] { return Events().size() >= n; });
  }
  static std::string Body(const vorlan_test::NarvioSeen& seen) {
    qtx::utils::JSON json = qtx::utils::JSON::Parse(seen.request.body);
    std::string text = json.ToString(), out;
    bool quoted = false;
    for (char c : text) {
      if (c == '"') quoted = !quoted;
      if (!quoted && (c == '\n' || c == ' ')) continue;
      out += c;
    }
    return out;
  }
  static std::string CallReply(const std::string& id) {
    return R"({"_id":")" + id +
           R"(","source":"desktop","direction":"outbound","startedAt":"s","localPhone":"1","remotePhone":"2"})";
  }
};

// Created, accepted before the service answered, finished: one POST, then one PUT carrying
// both the acceptance and the end.
TEST_F(NarvioCalls, AcceptanceBeforeTheAnswerGoesOutWithTheEnd) {
  standIn_.Script("/api/v1/calls", {NarvioStandIn::Json(201, CallReply("svc/1"))});
  standIn_.Script("/api/v1/calls/svc%2F1", {NarvioStandIn::Json(200, CallReply("svc/1"))});
  standIn_.Hold("/api/v1/calls");
  auto& service = qtx::narvio::Service::GetInstance();
  uint64_t out = 0;
  ASSERT_EQ(service.CallUpdate(CallData(41, qtx::narvio::E_CALL_DIRECTION_OUTBOUND, "t0", "100@pbx", "200"), &out), 0);
  EXPECT_EQ(out, 41u);
  ASSERT_TRUE(standIn_.WaitFor("/api/v1/calls", 1));
  CallData accepted(41);
  accepted.acceptedAt.Set("t1");
  out = 0;
  EXPECT_EQ(service.CallUpdate(accepted, &out), 0);  // waits for the service id
  EXPECT_EQ(out, 0u);
  standIn_.Release("/api/v1/calls");
  ASSERT_TRUE(WaitEvents(2));
  EXPECT_EQ(Events(), (std::vector<EventSeen>{{0, 0, 41, ""}, {1, 0, 41, "svc/1"}}));
  CallData finished(41);
  finished.finishedAt.Set("t2");
  ASSERT_EQ(service.CallUpdate(finished, nullptr), 0);
  ASSERT_TRUE(standIn_.WaitFor("/api/v1/calls/svc%2F1", 1));
  const auto posts = standIn_.Seen("/api/v1/calls");
  ASSERT_EQ(posts.size(), 1u);
  EXPECT_EQ(posts[0].request.method, "POST");
  EXPECT_EQ(posts[0].request.Header("Content-Type"), "application/json");
  EXPECT_EQ(Body(posts[0]), R"({"source":"desktop","direction":"outbound","type":"phone-call",)"
                            R"("localPhone":"100@pbx","remotePhone":"200","startedAt":"t0"})");
  const auto puts = standIn_.Seen("/api/v1/calls/svc%2F1");
  ASSERT_EQ(puts.size(), 1u);
  EXPECT_EQ(puts[0].request.method, "PUT");
  EXPECT_EQ(Body(puts[0]), R"({"source":"desktop","direction":"outbound","type":"phone-call","startedAt":"t0",)"
                           R"("acceptedAt":"t1","finishedAt":"t2"})");
  // The end was the call's last report: the same id starts over and lacks a direction.
  CallData again(41);
  again.acceptedAt.Set("t3");
  EXPECT_EQ(service.CallUpdate(again, nullptr), -1);
  Pump([] { return false; }, 100);
  EXPECT_EQ(Events().size(), 2u);  // an update's answer posts nothing
}

// A recording of a known call: created on the call's route, the first stream's file id
// stored, one kind-4 event per stream of the answer; its end goes to the recording's route.
TEST_F(NarvioCalls, RecordingOfAKnownCallAndItsEnd) {
  standIn_.Script("/api/v1/calls", {NarvioStandIn::Json(201, CallReply("c1"))});
  standIn_.Script(
      "/api/v1/calls/c1/recordings",
      {NarvioStandIn::Json(201, R"({"_id":"r1","startedAt":"s","streams":[)"
                                R"({"origin":"stereo","file":{"fileId":"f1","fileName":"a.wav","size":1}},)"
                                R"({"origin":"local","file":{"fileId":"","fileName":"b.wav","size":1}}]})")});
  standIn_.Script("/api/v1/calls/recordings/r1",
                  {NarvioStandIn::Json(200, R"({"_id":"r1","startedAt":"s","streams":[]})")});
  auto& service = qtx::narvio::Service::GetInstance();
  // A recording of a call never reported: stale.
  EXPECT_EQ(service.RecordingUpdate(RecordingData(99, qtx::narvio::E_RECORDING_STEREO, "r0", "a.wav"), nullptr), -2);
  ASSERT_EQ(service.CallUpdate(CallData(52, qtx::narvio::E_CALL_DIRECTION_INBOUND, "t0", "1", "2"), nullptr), 0);
  ASSERT_TRUE(WaitEvents(2));
  uint64_t out = 0;
  ASSERT_EQ(service.RecordingUpdate(RecordingData(52, qtx::narvio::E_RECORDING_STEREO, "r0", "a.wav"), &out), 0);
  EXPECT_EQ(out, 52u);
  ASSERT_TRUE(WaitEvents(6));
  EXPECT_EQ(
      Events(),
      (std::vector<EventSeen>{
          {0, 0, 52, ""}, {1, 0, 52, "c1"}, {2, 0, 52, ""}, {3, 0, 52, "f1"}, {4, 0, 52, "f1"}, {4, -2, 52, ""}}));
  const auto creates = standIn_.Seen("/api/v1/calls/c1/recordings");
  ASSERT_EQ(creates.size(), 1u);
  EXPECT_EQ(Body(creates[0]), R"({"startedAt":"r0","streams":[{"origin":"stereo","file":{"fileName":"a.wav",)"
                              R"("type":"phone-call"}}]})");
  RecordingData closed(52);
  closed.finishedAt.Set("r1end");
  ASSERT_EQ(service.RecordingUpdate(closed, nullptr), 0);
  ASSERT_TRUE(standIn_.WaitFor("/api/v1/calls/recordings/r1", 1));
  const auto updates = standIn_.Seen("/api/v1/calls/recordings/r1");
  EXPECT_EQ(updates[0].request.method, "PUT");
  EXPECT_EQ(Body(updates[0]), R"({"finishedAt":"r1end"})");  // the streams, already sent, are not again
}

// The application's records through entries 427 and 428, and answers that cannot be used.
TEST_F(NarvioCalls, EntriesAndUnusableAnswers) {
  standIn_.Script("/api/v1/calls", {NarvioStandIn::Json(201, R"({"_id":"c9","direction":"outbound"})"),
                                    NarvioStandIn::Json(201, ""), NarvioStandIn::Json(500, "{}")});
  NarvioCallInfo info{};
  info.direction = 1;
  info.startedAt = "t0";
  info.localPhone = "1";
  info.remotePhone = "2";
  struct Row {
    const char* name;
    std::string text;
  };
  const std::vector<Row> rows = {
      {"no source in the answer",
       "Failed to parse call request data : Failed to deserialize property : key = source; "
       "reason = Failed to find object with key name : source"},
      {"an empty answer", "Failed to parse call request data : Error because the response is empty."},
      {"HTTP 500 after the retries", "Request failed due to network error : 500"},
  };
  size_t events = 0;
  for (const Row& row : rows) {
    qtx_id id = 0;
    ASSERT_EQ(qtxNarvioCallUpdate(&info, &id), 0) << row.name;
    ASSERT_TRUE(WaitEvents(events + 2)) << row.name;
    const auto seen = Events();
    EXPECT_EQ(seen[events], (EventSeen{0, 0, id, ""})) << row.name;
    EXPECT_EQ(seen[events + 1], (EventSeen{1, -2, id, row.text})) << row.name;
    events += 2;
  }
  // Without a start time: kept, -1.
  NarvioCallInfo partial{};
  partial.direction = 0;
  EXPECT_EQ(qtxNarvioCallUpdate(&partial, nullptr), -1);
  EXPECT_EQ(qtxNarvioCallUpdate(nullptr, nullptr), -1);
  // A recording naming its call's service id needs no stored call.
  standIn_.Script("/api/v1/calls/c%3F7/recordings",
                  {NarvioStandIn::Json(201, R"({"_id":"r7","startedAt":"r0","streams":[]})")});
  NarvioRecordingStreamInfo stream{1, "other", "x.wav", "en"};
  NarvioRecordingInfo recording{nullptr, "r0", nullptr, "c?7", 1, &stream};
  qtx_id rid = 0;
  ASSERT_EQ(qtxNarvioRecordingUpdate(&recording, &rid), 0);
  ASSERT_TRUE(WaitEvents(events + 2));
  const auto seen = Events();
  EXPECT_EQ(seen[events], (EventSeen{2, 0, rid, ""}));
  EXPECT_EQ(seen[events + 1], (EventSeen{3, -1, rid, "No Narvio File ID provided."}));
  const auto creates = standIn_.Seen("/api/v1/calls/c%3F7/recordings");
  ASSERT_EQ(creates.size(), 1u);
  EXPECT_EQ(Body(creates[0]), R"({"startedAt":"r0","streams":[{"origin":"local","file":{"fileName":"x.wav",)"
                              R"("type":"other","languageCode":"en"}}]})");
}

}  // namespace
