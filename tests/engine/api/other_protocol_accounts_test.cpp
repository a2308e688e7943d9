// The account entries that serve every protocol, for an IAX2 account that the call manager
// owns (its protocol manager a test double, and the engine's own IAX2 manager): each entry finds the account through
// the call manager before any SIP lookup and stores its value there; the SIP-only entries do not find it; removing it
// goes through the call manager too.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/api/entries.h"
#include "engine/call/call_manager_component.h"
#include "engine/call/call_manager_doubles.h"
#include "engine/codec/codec_list.h"
#include "engine/core/engine_components.h"
#include "engine/core/lifecycle_entries.h"
#include "engine/core/proto_type.h"
#include "engine/iax2/iax2_call_manager.h"
#include "engine/sip/sip_call_manager_component.h"

namespace {

using qtx::User;
using qtx::calltest::Journal;
using qtx::calltest::TestCallManager;
using qtx::calltest::TestProtocolManager;

constexpr int kIaxPort = 4569;  // the test manager binds nothing

Journal& TheJournal() {
  static Journal journal;
  return journal;
}

// Its protocol managers make accounts of the protocol they run.
class IaxCallManager : public TestCallManager {
 public:
  IaxCallManager() : TestCallManager(&TheJournal()) {}

 protected:
  std::shared_ptr<qtx::ProtocolManager> CreateProtocolManager(qtx::ProtoType_tag type) override {
    return std::make_shared<TestProtocolManager>(this, &TheJournal(), kIaxPort, type);
  }
};

std::unique_ptr<qtx::CallManager> MakeIaxCallManager() { return std::make_unique<IaxCallManager>(); }
std::unique_ptr<qtx::EngineComponent> CreateIaxCallManagerComponent() {
  return qtx::CreateCallManagerComponentWith(&MakeIaxCallManager);
}

// The parameter: the engine's own IAX2 manager (true) or the test double (false).
class OtherProtocolAccounts : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    qtx::ClearEngineComponents();
    qtx::RegisterEngineComponent(qtx::kStageCallManager, "CallManager",
                                 GetParam() ? &qtx::CreateIax2CallManagerComponent : &CreateIaxCallManagerComponent);
    qtx::RegisterEngineComponent(qtx::kStageSipCallManager, "SipCallManager", &qtx::CreateSipCallManagerComponent);
    ASSERT_EQ(qtxCreateCallbackTable(44, &callbacks_), 0);
    ASSERT_EQ(qtxInitCallManager(callbacks_, 0, 0), 0);
    // The real manager binds a port of the system's choice.
    ASSERT_EQ(qtxStartCallManager(qtx::PROTO_IAX, GetParam() ? 0 : kIaxPort), 0);
    id_ = static_cast<qtx_id>(qtxAddUser(qtx::PROTO_IAX, "carol", "secret", "127.0.0.1", "", "Carol", "200"));
    ASSERT_NE(static_cast<qtx_result>(id_), -1);
    user_ = qtx::GetCallManager()->GetUser(id_);
    ASSERT_TRUE(user_);
    ASSERT_EQ(user_->GetProtocol(), qtx::PROTO_IAX);
  }
  void TearDown() override {
    user_.reset();
    qtxDestroyCallManager();
    qtxDestroyCallbackTable(callbacks_);
    qtx::ClearEngineComponents();
  }

 public:
  // The account's codec ids in order.
  std::vector<int> CodecIds() {
    std::vector<int> out;
    const auto list = user_->GetCodecList();  // the copy must outlive the loop
    for (const auto& p : list->Profiles()) out.push_back(p->CodecId());
    return out;
  }

 protected:
  qtx_slot* callbacks_ = nullptr;
  qtx_id id_ = 0;
  std::shared_ptr<User> user_;
};

TEST_P(OtherProtocolAccounts, EntriesOfEveryProtocolReachTheAccount) {
  // In order, on the one account: each answers 0 and leaves its value on it.
  struct Row {
    const char* entry;
    std::function<qtx_result(qtx_id)> call;
    std::function<bool(OtherProtocolAccounts&, User&)> stored;
  };
  const std::vector<Row> rows = {
      {"SetUserRegistrationTime", [](qtx_id id) { return qtxSetUserRegistrationTime(id, 120); },
       [](auto&, User& u) { return u.GetRegistrationExpiry() == 120; }},
      {"SetUserFlags", [](qtx_id id) { return qtxSetUserFlags(id, 5); }, [](auto&, User& u) { return u.GetFlags() == 5u; }},
      {"ResetUserFlags", [](qtx_id id) { return qtxResetUserFlags(id, 4); },
       [](auto&, User& u) { return u.GetFlags() == 1u; }},
      {"SetUserMixType", [](qtx_id id) { return qtxSetUserMixType(id, 3); },
       [](auto&, User& u) { return u.GetMixType() == 3; }},
      {"SetUserMusicService", [](qtx_id id) { return qtxSetUserMusicService(id, 1); },
       [](auto&, User& u) { return u.GetMusicService(); }},
      {"SetUserForceIPv4", [](qtx_id id) { return qtxSetUserForceIPv4(id, 1); },
       [](auto&, User& u) { return !u.UseIPv6(); }},
      {"SetUserCallAutoRejectTimeout", [](qtx_id id) { return qtxSetUserCallAutoRejectTimeout(id, 30); },
       [](auto&, User& u) { return u.GetIncomingCallAutoRejectTimeout() == 30000; }},
      {"SetUserRtpCollisionState", [](qtx_id id) { return qtxSetUserRtpCollisionState(id, 2); },
       [](auto&, User& u) { return static_cast<int>(u.GetRtpCollisionState()) == 2; }},
      {"SetUserDtmfAutoplay", [](qtx_id id) { return qtxSetUserDtmfAutoplay(id, 0); },
       [](auto&, User& u) { return u.GetDtmfAutoplay() == 0; }},
      {"ClearUserCodecList", [](qtx_id id) { return qtxClearUserCodecList(id); },
       [](auto& t, User&) { return t.CodecIds().empty(); }},
      {"AddUserCodec", [](qtx_id id) { return qtxAddUserCodec(id, 0); },
       [](auto& t, User&) {
         const std::vector<int> ids = t.CodecIds();  // the telephone events come along
         return !ids.empty() && ids.front() == 0;
       }},
      {"SetUserCodecParameters", [](qtx_id id) { return qtxSetUserCodecParameters(id, 0, 64000, 0, 0); },
       [](auto&, User&) { return true; }},
      {"SetVideoFMTPEnabled", [](qtx_id id) { return qtxSetVideoFMTPEnabled(id, 1); },
       [](auto&, User& u) { return u.GetVideoFmtpEnabled(); }},
  };
  for (const Row& r : rows) {
    EXPECT_EQ(r.call(id_), 0) << r.entry;
    EXPECT_TRUE(r.stored(*this, *user_)) << r.entry;
  }
  int granted = -1;
  EXPECT_EQ(qtxGetUserRegistrationTime(id_, &granted), 0);
  EXPECT_EQ(granted, 0);  // nothing granted yet
  // The account's own checks still answer: G.711 has no DTX, 2 names no codec.
  EXPECT_EQ(qtxSetUserCodecParameters(id_, 0, 64000, 1, 0), -2);
  EXPECT_EQ(qtxAddUserCodec(id_, 2), -2);
}

TEST_P(OtherProtocolAccounts, SipOnlyEntriesDoNotFindIt) {
  const struct {
    const char* entry;
    std::function<qtx_result(qtx_id)> call;
  } rows[] = {
      {"SetAuthUsername", [](qtx_id id) { return qtxSetAuthUsername(id, "auth"); }},
      {"SetUserTransport", [](qtx_id id) { return qtxSetUserTransport(id, 1); }},
      {"SetUserRport", [](qtx_id id) { return qtxSetUserRport(id, 1); }},
      {"SetUserKeepAliveTime", [](qtx_id id) { return qtxSetUserKeepAliveTime(id, 30); }},
      {"AddUserOutboundProxyUrl", [](qtx_id id) { return qtxAddUserOutboundProxyUrl(id, "sip:p.example"); }},
      {"SetUserSessionTimers", [](qtx_id id) { return qtxSetUserSessionTimers(id, 1, 90); }},
      {"RequestMessagesWaiting", [](qtx_id id) { return qtxRequestMessagesWaiting(id, 600); }},
  };
  for (const auto& r : rows) EXPECT_EQ(r.call(id_), -1) << r.entry;
  EXPECT_EQ(qtxCancelMessagesWaiting(id_), -2);  // no mailbox watched for it
}

TEST_P(OtherProtocolAccounts, RemovedThroughTheCallManager) {
  // The account shuts down and, like a protocol account, asks the call manager to drop it.
  if (!GetParam()) std::static_pointer_cast<qtx::calltest::TestUser>(user_)->removeOnShutdown = true;
  user_.reset();
  const int shutdowns = TheJournal().Count("shutdown carol");
  EXPECT_EQ(qtxRemoveUser(id_), 0);
  if (!GetParam()) {
    EXPECT_EQ(TheJournal().Count("shutdown carol"), shutdowns + 1);
  }
  EXPECT_TRUE(qtx::calltest::WaitFor([&] { return !qtx::GetCallManager()->GetUser(id_); }));
  EXPECT_EQ(qtxSetUserMixType(id_, 1), -1);
}

INSTANTIATE_TEST_SUITE_P(Managers, OtherProtocolAccounts, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return info.param ? "Iax2Manager" : "TestManager";
                         });

}  // namespace
