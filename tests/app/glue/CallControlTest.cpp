// Calls through the glue on the real engine, baresip as the far end on 127.0.0.1: an
// outgoing call made by a user control, its events reaching the test's call handler, hold,
// unhold, a key and the hang-up through the call control; an incoming call reaching the
// test's user handler as a call control, accepted, a key, a hold and a resume from the far
// end, hung up there.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/glue/Binding.h"
#include "app/glue/EventPump.h"
#include "app/glue/GlueFunctions.h"
#include "app/glue/LibraryWrapper.h"
#include "baresip/baresip_process.h"
#include "peer/peer_port.h"

namespace gluetest {
namespace {

using namespace XWrapperImp;

constexpr int kRate = 8000;

// Every call event the test looks at, in arrival order ("Name" or "Name(value)").
struct CallEvents : ICallHandler {
  std::vector<std::string> seen;
  bool Saw(const std::string& event) const {
    for (const std::string& s : seen)
      if (s == event) return true;
    return false;
  }
  void OnRinging() override { seen.push_back("Ringing"); }
  void OnAccepted(int32_t) override { seen.push_back("Accepted"); }
  void OnHold() override { seen.push_back("Hold"); }
  void OnHoldCompleted(int64_t result) override { seen.push_back("HoldCompleted(" + std::to_string(result) + ")"); }
  void OnUnhold() override { seen.push_back("Unhold"); }
  void OnUnholdCompleted(int64_t result) override {
    seen.push_back("UnholdCompleted(" + std::to_string(result) + ")");
  }
  void OnCodecInfo(int32_t codec) override { seen.push_back("CodecInfo(" + std::to_string(codec) + ")"); }
  void OnDtmfReceived(int32_t digit) override { seen.push_back("DtmfReceived(" + std::to_string(digit) + ")"); }
  void OnHangup(int32_t) override { seen.push_back("Hangup"); }
  void OnFailure(int32_t) override { seen.push_back("Failure"); }
  void OnRejected(int32_t) override { seen.push_back("Rejected"); }
};

// The account's handler: an incoming call's control is kept for the test and given `events`
// at once, as an application does (the codec of the offer is announced right after the call).
struct Incoming : IUserHandler {
  ICallControl* call = nullptr;
  ICallHandler* events = nullptr;
  int64_t handlerSet = -1;
  std::string remoteUser;
  int32_t answerAfter = 0;
  ~Incoming() override {
    if (call != nullptr) call->Release();
  }
  void OnIncomingCall(ICallControl* control, const char*, const char* user, const char*, const char*,
                      int32_t delay) override {
    if (call != nullptr) call->Release();
    call = control;
    if (events != nullptr) handlerSet = control->SetHandler(events);
    remoteUser = user != nullptr ? user : "";
    answerAfter = delay;
  }
};

// The phone: a call for no account reaches it; its control is kept for the test.
struct Phone : IPhoneHandler {
  ICallControl* call = nullptr;
  int32_t answerAfter = 0;
  ~Phone() override {
    if (call != nullptr) call->Release();
  }
  void OnIncomingCall(ICallControl* control, const char*, const char*, const char*, const char*,
                      int32_t delay) override {
    if (call != nullptr) call->Release();
    call = control;
    answerAfter = delay;
  }
};

class CallControlTest : public ::testing::Test {
 protected:
  void SetUp() override {
    missing_ = baresiptest::Missing({"g711", "aufile", "stdio", "menu", "account"});
    if (!missing_.empty()) GTEST_SKIP() << "not installed: " << missing_;
    wrapper_ = std::make_unique<CLibraryWrapper>(phone_, nullptr);
    port_ = static_cast<uint16_t>(peertest::FreeLoopbackPort());
    ASSERT_EQ(CreateHandleRegistry(port_, nullptr, 0), 0);
    // An account without registrar, on PCMU: calls go straight to the far end's address.
    ASSERT_EQ(CreateSIPUser("alice", "secret", "", "127.0.0.1", "Alice", "100", &incoming_, &user_), 0);
    ASSERT_EQ(user_->ClearCodecList(), 0);
    ASSERT_EQ(user_->AddCodec(0), 0);
    ASSERT_FALSE(bob_.Dir().empty());
    baresiptest::WriteWav(bob_.Dir() + "/in.wav", kRate, std::vector<int16_t>(kRate * 60, 0));
  }
  void TearDown() override {
    if (user_ != nullptr) user_->Release();
    wrapper_.reset();
  }
  // baresip as bob, PCMU, answering as `answermode` says.
  bool StartBob(const char* answermode) {
    return bob_.Start("sip_trans_def udp\nnet_interface 127.0.0.1\nmodule stdio.so\nmodule g711.so\n"
                      "module aufile.so\nmodule_app account.so\nmodule_app menu.so\n"
                      "audio_source aufile," + bob_.Dir() + "/in.wav\n",
                      std::string(";answermode=") + answermode + ";audio_codecs=PCMU");
  }
  bool BobLogs(const std::string& text, size_t from = 0) {
    return PumpUntil([&] { return bob_.Log().find(text, from) != std::string::npos; });
  }

  std::string missing_;
  Phone phone_;
  std::unique_ptr<CLibraryWrapper> wrapper_;
  uint16_t port_ = 0;
  Incoming incoming_;
  IUserControl* user_ = nullptr;
  baresiptest::Process bob_;
};

TEST_F(CallControlTest, OutgoingCallHoldUnholdKeyAndHangupThroughTheCallControl) {
  ASSERT_TRUE(StartBob("manual")) << bob_.Log();
  CallEvents events;
  ICallControl* call = nullptr;
  ASSERT_EQ(user_->CreateCall(bob_.Aor().c_str(), &events, &call), 0);
  ASSERT_NE(call, nullptr);
  EXPECT_NE(call->GetHandle(), 0u);
  ASSERT_TRUE(PumpUntil([&] { return events.Saw("Ringing"); })) << bob_.Log();
  ASSERT_TRUE(bob_.Command("/accept"));
  ASSERT_TRUE(PumpUntil([&] { return events.Saw("Accepted"); })) << bob_.Log();

  // Hold and unhold are re-INVITEs bob answers: each completes with the engine's success.
  size_t logged = bob_.Log().size();
  ASSERT_EQ(call->Hold(), 0);
  ASSERT_TRUE(PumpUntil([&] { return events.Saw("HoldCompleted(0)"); })) << bob_.Log();
  EXPECT_TRUE(BobLogs("got re-INVITE", logged)) << bob_.Log();
  logged = bob_.Log().size();
  ASSERT_EQ(call->Unhold(), 0);
  ASSERT_TRUE(PumpUntil([&] { return events.Saw("UnholdCompleted(0)"); })) << bob_.Log();
  EXPECT_TRUE(BobLogs("got re-INVITE", logged)) << bob_.Log();

  // A key on the audio stream (RFC 4733), then our hang-up ends bob's call.
  ASSERT_EQ(call->SendDtmf(5), 0);
  EXPECT_TRUE(BobLogs("received event: '5'")) << bob_.Log();
  ASSERT_EQ(call->Hangup(), 0);
  EXPECT_TRUE(PumpUntil([&] { return events.Saw("Hangup"); })) << ::testing::PrintToString(events.seen);
  EXPECT_TRUE(BobLogs("session closed")) << bob_.Log();
  EXPECT_FALSE(events.Saw("Failure"));
  call->Release();
}

TEST_F(CallControlTest, RefusedCallReachesTheHandlerAsRejected) {
  ASSERT_TRUE(StartBob("manual")) << bob_.Log();
  CallEvents events;
  ICallControl* call = nullptr;
  ASSERT_EQ(user_->CreateCall(bob_.Aor().c_str(), &events, &call), 0);
  ASSERT_TRUE(PumpUntil([&] { return events.Saw("Ringing"); })) << bob_.Log();
  ASSERT_TRUE(bob_.Command("/hangup"));
  // bob's refusal of the ringing call is a final failure answer: rejected, nothing else.
  EXPECT_TRUE(PumpUntil([&] { return events.seen.size() > 1; }));
  EXPECT_EQ(events.seen, (std::vector<std::string>{"Ringing", "Rejected"}));
  call->Release();
}

TEST_F(CallControlTest, IncomingCallBecomesACallControlOfTheAccountsHandler) {
  ASSERT_TRUE(StartBob("manual")) << bob_.Log();
  CallEvents events;
  incoming_.events = &events;
  ASSERT_TRUE(bob_.Command("/dial sip:alice@127.0.0.1:" + std::to_string(port_)));
  ASSERT_TRUE(PumpUntil([&] { return incoming_.call != nullptr; })) << bob_.Log();
  EXPECT_EQ(incoming_.remoteUser, "bob");
  ICallControl* call = incoming_.call;
  EXPECT_NE(call->GetHandle(), 0u);
  ASSERT_EQ(incoming_.handlerSet, 0);
  ASSERT_EQ(call->Ringing(), 0);
  ASSERT_EQ(call->Accept(false), 0);
  ASSERT_TRUE(BobLogs("established")) << bob_.Log();

  EXPECT_TRUE(PumpUntil([&] { return events.Saw("CodecInfo(0)"); }))
      << "PCMU, the account's one codec; seen: " << ::testing::PrintToString(events.seen);

  // A key bob presses arrives on the call's handler, so do bob's hold and resume; bob's
  // hang-up ends the call there.
  ASSERT_TRUE(bob_.Command("7"));
  EXPECT_TRUE(PumpUntil([&] { return events.Saw("DtmfReceived(7)"); })) << bob_.Log();
  ASSERT_TRUE(bob_.Command("/hold"));
  EXPECT_TRUE(PumpUntil([&] { return events.Saw("Hold"); })) << bob_.Log();
  ASSERT_TRUE(bob_.Command("/resume"));
  EXPECT_TRUE(PumpUntil([&] { return events.Saw("Unhold"); })) << bob_.Log();
  ASSERT_TRUE(bob_.Command("/hangup"));
  EXPECT_TRUE(PumpUntil([&] { return events.Saw("Hangup"); })) << bob_.Log();
}

// With the account gone, bob's call is for no account: it reaches the phone as a call control
// (no answer-after delay) and is negotiated with the engine's own codec list; the phone's
// hang-up ends it at bob.
TEST_F(CallControlTest, CallForNoAccountReachesThePhone) {
  user_->Release();
  user_ = nullptr;
  ClearCodecList();
  ASSERT_EQ(AddCodec(0), 0);
  ASSERT_TRUE(StartBob("manual")) << bob_.Log();
  ASSERT_TRUE(bob_.Command("/dial sip:alice@127.0.0.1:" + std::to_string(port_)));
  ASSERT_TRUE(PumpUntil([&] { return phone_.call != nullptr; })) << bob_.Log();
  EXPECT_EQ(incoming_.call, nullptr);
  EXPECT_EQ(phone_.answerAfter, -1);
  EXPECT_NE(phone_.call->GetHandle(), 0u);
  ASSERT_EQ(phone_.call->Hangup(), 0) << bob_.Log();
  EXPECT_TRUE(BobLogs("session closed")) << bob_.Log();
}

}  // namespace
}  // namespace gluetest
