// A call object's reports to the transcription service, against the service's stand-in: its
// creation, an acceptance the service has not yet answered for, its end, and a recording
// opened and closed in between, each reaching the service in order with the call's fields.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "engine/call/call.h"
#include "engine/call/stub_user.h"
#include "engine/narvio/narvio_entries.h"
#include "engine/narvio/narvio_test_support.h"
#include "utils/base/json.h"

namespace {

using narvio_test::NarvioFixture;
using vorlan_test::NarvioStandIn;

class Account : public qtx::test::StubUser {
 public:
  Account()
      : StubUser(qtx::PROTO_SIP, "alice", "secret", "proxy.example.org", "example.org", "Alice", "100", nullptr, false,
                 0) {}
};

// A protocol call with nothing of its own.
class BareCall : public qtx::Call {
 public:
  explicit BareCall(std::shared_ptr<qtx::User> user) : Call(qtx::PROTO_SIP, std::move(user), 1) {}
  void OnMixerChanged() override {}
  void onRecordingStarted() override {}
  void onRecordingStopped() override {}
};

std::string Member(const vorlan_test::NarvioSeen& seen, const char* key) {
  try {
    return qtx::utils::JSON::Parse(seen.request.body).Get(key).GetString();
  } catch (const qtx::utils::ExceptionBase&) {
    return "<none>";
  }
}

std::mutex gMutex;
std::vector<int32_t> gKinds;  // slot 149's kinds of successful outcomes, in order

void OnEventState(int32_t kind, NarvioEventStateInfo info) {
  std::lock_guard<std::mutex> l(gMutex);
  if (info.result == 0) gKinds.push_back(kind);
}

class CallNarvio : public NarvioFixture {
 protected:
  void SetUp() override {
    NarvioFixture::SetUp();
    table_[qtx::kSlotNarvioEventState] = reinterpret_cast<qtx_slot>(&OnEventState);
    {
      std::lock_guard<std::mutex> l(gMutex);
      gKinds.clear();
    }
    standIn_.Script("/oauth/token", {NarvioStandIn::Json(200, NarvioStandIn::TokensJson("acc-K", "ref-K"))});
    InitReady();
    ASSERT_EQ(qtxNarvioServiceSetTokens("", "ref-0"), 0);
    ASSERT_TRUE(Pump([&] { return HasState(3); }));
  }
  // Until the service's answer of that kind has been stored and reported.
  bool Answered(int32_t kind) {
    return Pump([&] {
      std::lock_guard<std::mutex> l(gMutex);
      return std::find(gKinds.begin(), gKinds.end(), kind) != gKinds.end();
    });
  }
  std::shared_ptr<Account> user_ = std::make_shared<Account>();
};

TEST_F(CallNarvio, CreationAcceptanceRecordingAndEndInOrder) {
  standIn_.Script("/api/v1/calls", {NarvioStandIn::Json(201, R"({"_id":"k1","source":"desktop",)"
                                                             R"("direction":"outbound","startedAt":"s",)"
                                                             R"("localPhone":"1","remotePhone":"2"})")});
  standIn_.Script("/api/v1/calls/k1", {NarvioStandIn::Json(200, R"({"_id":"k1","source":"desktop",)"
                                                                R"("direction":"outbound","startedAt":"s",)"
                                                                R"("localPhone":"1","remotePhone":"2"})")});
  standIn_.Script("/api/v1/calls/k1/recordings",
                  {NarvioStandIn::Json(201, R"({"_id":"rk","startedAt":"s","streams":[{"origin":"mixed",)"
                                            R"("file":{"fileId":"fk","fileName":"rec.wav","size":0}}]})")});
  standIn_.Script("/api/v1/calls/recordings/rk", {NarvioStandIn::Json(200, R"({"_id":"rk","startedAt":"s",)"
                                                                           R"("streams":[]})")});
  standIn_.Hold("/api/v1/calls");
  ASSERT_EQ(user_->AddCodec(0), 0);  // the recording's format follows the account's first codec
  const std::string path = ::testing::TempDir() + "narvio-call-" + std::to_string(getpid()) + ".wav";
  {
    BareCall call(user_);
    call.SetEventCallCreatedStatus(qtx::EventCallCreated::Sent);
    ASSERT_TRUE(standIn_.WaitFor("/api/v1/calls", 1));
    EXPECT_EQ(call.Accept(), 0);  // before the service's answer: held back
    standIn_.Release("/api/v1/calls");
    ASSERT_TRUE(Answered(1));  // the call's service id, which its recording's route needs
    EXPECT_EQ(call.OpenRecording(path, qtx::audio::E_RECORDING_MIXED), 0);
    ASSERT_TRUE(Answered(3));  // the recording's own id, which its end's route needs
    EXPECT_EQ(call.CloseRecording(), 0);
    ASSERT_TRUE(standIn_.WaitFor("/api/v1/calls/recordings/rk", 1));
  }
  ASSERT_TRUE(standIn_.WaitFor("/api/v1/calls/k1", 1));
  std::remove(path.c_str());

  const auto create = standIn_.Seen("/api/v1/calls");
  ASSERT_EQ(create.size(), 1u);
  EXPECT_EQ(create[0].request.method, "POST");
  EXPECT_EQ(Member(create[0], "source"), "desktop");
  EXPECT_EQ(Member(create[0], "direction"), "outbound");
  EXPECT_EQ(Member(create[0], "localPhone"), "alice@example.org");
  EXPECT_NE(Member(create[0], "startedAt"), "<none>");
  EXPECT_EQ(Member(create[0], "acceptedAt"), "<none>");
  const auto recording = standIn_.Seen("/api/v1/calls/k1/recordings");
  ASSERT_EQ(recording.size(), 1u);
  EXPECT_EQ(recording[0].request.method, "POST");
  const auto closed = standIn_.Seen("/api/v1/calls/recordings/rk");
  ASSERT_EQ(closed.size(), 1u);
  EXPECT_NE(Member(closed[0], "finishedAt"), "<none>");
  const auto update = standIn_.Seen("/api/v1/calls/k1");
  ASSERT_EQ(update.size(), 1u);
  EXPECT_EQ(update[0].request.method, "PUT");
  EXPECT_NE(Member(update[0], "acceptedAt"), "<none>");
  EXPECT_NE(Member(update[0], "finishedAt"), "<none>");
  EXPECT_EQ(Member(update[0], "startedAt"), Member(create[0], "startedAt"));
  ExpectNotLogged({"acc-K", "ref-K"});
}

}  // namespace
