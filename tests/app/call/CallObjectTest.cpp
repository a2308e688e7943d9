// The call object on the recording function table: its construction (outgoing through the
// account's engine user, incoming, transfer target), its destruction, the contact binding,
// the state text, early media and the codec reports into its channels.
#include <gtest/gtest.h>

#include <set>

#include "../framework/RecordingProvider.h"
#include "../framework/TestSupport.h"
#include "CallFixture.h"
#include "TestCallContact.h"
#include "app/account/Account.h"
#include "app/contacts/ContactSearchCall.h"
#include "app/framework/APIProviderManager.h"

namespace calltest {
namespace {

class CallObjectTest : public CallFixture {
 protected:
  // An account with an engine user over the recording table.
  TRefCountPtr<CAccount> Account(eAccountProtocol_tag protocol = EACCOUNT_PROTOCOL_SIP) {
    auto* account = new CAccount(nullptr);
    account->AddRef();
    account->name = CPropertyString(u"Office");
    account->protocolType = TPropertyAccountProtocol(protocol);
    account->userControl.reset(new XWrapperImp::CUserControl(5, nullptr));
    return TRefCountPtr<CAccount>::Adopt(account);
  }
  TRefCountPtr<CCall> Outgoing(CAccount* account, bool video) {
    auto* call = new CCall(phone.Key(), account, nullptr, u"sip:bob@x", video);
    call->AddRef();
    return TRefCountPtr<CCall>::Adopt(call);
  }
};

TEST_F(CallObjectTest, OutgoingCallsThroughTheAccountsEngineUser) {
  struct Row {
    bool video;
    eAccountProtocol_tag protocol;
    int64_t engineAnswer;
    std::string entry;
    std::vector<std::string> events;
    std::string line;
  };
  const Row rows[] = {
      {false, EACCOUNT_PROTOCOL_SIP, 0, "19(5,\"sip:bob@x\",ptr)", {"outgoing_created"}, ") (sip:bob@x) created."},
      {true, EACCOUNT_PROTOCOL_SIP, 0, "138(5,\"sip:bob@x\",ptr)", {"outgoing_created"}, ") (sip:bob@x) created."},
      {false, EACCOUNT_PROTOCOL_IAX, 0, "19(5,\"sip:bob@x\",ptr)", {"outgoing_created", "url_actions"}, "created."},
      // The engine refuses: the call exists without engine call and names its account.
      {false, EACCOUNT_PROTOCOL_SIP, 7, "19(5,\"sip:bob@x\",ptr)", {"outgoing_created"},
       ") (sip:bob@x) initialization failed. Account: Office"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.line);
    const TRefCountPtr<CAccount> account = Account(row.protocol);
    Recorder::Clear();
    Recorder::Answers()[19] = Recorder::Answers()[138] = row.engineAnswer;
    // The engine has the call before its history rows are written, so its INVITE does not wait
    // for them.
    size_t eventsBeforeTheEngine = 99;
    Script<19>() = Script<138>() = [&](qtx_id, const char*, qtx_id* call) {
      eventsBeforeTheEngine = phone.events.size();
      *call = 41;
      return static_cast<qtx_result>(row.engineAnswer);
    };
    LogCapture log;
    TRefCountPtr<CCall> call = Outgoing(account.Get(), row.video);
    EXPECT_EQ(Recorder::Text().substr(0, row.entry.size()), row.entry);
    EXPECT_EQ(eventsBeforeTheEngine, 0u);
    EXPECT_EQ(phone.Take(), row.events);
    EXPECT_TRUE(log.Contains(row.line));
    EXPECT_EQ(call->state, ECALL_STATE_DIALING);
    EXPECT_EQ(call->origin, EORIGIN_LOCAL);
    EXPECT_EQ(call->incomingVideoRequest, row.video);
    EXPECT_EQ(call->outgoingVideoRequest, row.video);
    EXPECT_EQ(call->GetControl() != nullptr, row.engineAnswer == 0);
    EXPECT_EQ(call->GetAccountName(), u"Office");
  }
}

TEST_F(CallObjectTest, IncomingAndTransferTargetCalls) {
  std::set<std::u16string> idents;
  for (int i = 0; i < 3; ++i) {
    TRefCountPtr<CCall> call = Incoming(77 + i);
    EXPECT_EQ(call->ident.GetValue().substr(0, 1), u"V");
    idents.insert(call->ident.GetValue());
    EXPECT_EQ(call->origin, EORIGIN_REMOTE);
    EXPECT_EQ(call->GetName(), u"Bob");
    EXPECT_EQ(call->GetNumber(), u"100");
    EXPECT_EQ(call->GetHost(), u"host.example");
    EXPECT_EQ(call->dnid, u"200");
    EXPECT_EQ(call->terminationOrigin, 0);
    EXPECT_FALSE(call->error->IsError());
  }
  EXPECT_EQ(idents.size(), 3u);
  // A new incoming call rings and, with no account, runs the URL actions.
  auto* raw = new CCall(phone.Key(), nullptr, nullptr, new XWrapperImp::CCallControl(1, 80, "", nullptr), u"1", u"",
                        u"", u"");
  raw->AddRef();
  TRefCountPtr<CCall> incoming = TRefCountPtr<CCall>::Adopt(raw);
  EXPECT_EQ(incoming->state, ECALL_STATE_RINGING);
  EXPECT_EQ(phone.Take(), (std::vector<std::string>{"incoming_created", "url_actions"}));

  // A transfer target: state unknown, local, linked to the referring call, no engine call.
  auto* target = new CCall(phone.Key(), nullptr, nullptr, incoming.Get(), u"300", u"Carol");
  target->AddRef();
  TRefCountPtr<CCall> transfer = TRefCountPtr<CCall>::Adopt(target);
  EXPECT_EQ(transfer->state, ECALL_STATE_UNKNOWN);
  EXPECT_EQ(transfer->origin, EORIGIN_LOCAL);
  EXPECT_TRUE(transfer->isTransferTarget);
  EXPECT_EQ(transfer->transferCall.Get(), incoming.Get());
  EXPECT_EQ(transfer->GetControl(), nullptr);
  EXPECT_EQ(phone.Take(), std::vector<std::string>{"transfer_created"});
  transfer->SetTransferCall(nullptr, false);
}

// Listed or no longer listed by the phone, the account keeps working as the call goes.
TEST_F(CallObjectTest, DestructionRemovesTheFrameCallback) {
  const TRefCountPtr<CAccount> account = Account();
  for (bool listed : {true, false}) {
    phone.listed = listed ? account.Get() : nullptr;
    {
      TRefCountPtr<CCall> call = Incoming(77, ECALL_STATE_ESTABLISHED, account.Get());
      LogCapture log;
      Recorder::Clear();
      call.Reset();
      EXPECT_TRUE(log.Contains(") (100) destroyed."));
    }
    // The frame callback of the engine call is removed either way.
    EXPECT_NE(Recorder::Text().find("(77,ptr,null)"), std::string::npos) << Recorder::Text();
  }
}

TEST_F(CallObjectTest, ContactBinding) {
  TRefCountPtr<CCall> call = Incoming();
  auto make = [] { return calltest::MakeTestCallContact(); };
  const TRefCountPtr<calltest::TestCallContact> first = make();
  const TRefCountPtr<calltest::TestCallContact> second = make();
  LogCapture log;
  call->OnContactFound(first.Get());
  call->OnContactFound(second.Get());
  EXPECT_EQ(call->GetContact(), second.Get());
  EXPECT_EQ(phone.Take(), (std::vector<std::string>{"contact_replaced", "contact_replaced"}));
  EXPECT_TRUE(log.Contains(" found contact "));
  // A changed contact of the same identifier keeps the binding and tells the phone nothing.
  const TRefCountPtr<calltest::TestCallContact> same = make();
  call->OnContactChanged(same.Get());
  EXPECT_EQ(call->GetContact(), second.Get());
  EXPECT_TRUE(phone.Take().empty());
  EXPECT_TRUE(log.Contains(" changed contact to "));
  call->OnContactChanged(nullptr);
  EXPECT_TRUE(log.Contains(" failed to change contact"));
  // No contact found: the call's own contact is hidden and a stored copy takes its place,
  // none when the phone stores none.
  call->OnContactFound(nullptr);
  EXPECT_TRUE(second->IsHidden());
  EXPECT_EQ(call->GetContact(), nullptr);
  EXPECT_EQ(phone.Take(), std::vector<std::string>{"contact_replaced"});
  EXPECT_TRUE(log.Contains(" failed to find a contact"));
}

TEST_F(CallObjectTest, StateTextAndDurations) {
  TRefCountPtr<CCall> call = Incoming();
  struct Row {
    int state;
    bool hold;
    bool remoteHold;
    std::u16string text;
  };
  const Row rows[] = {
      {0, false, false, u"Unknown"},     {1, false, false, u"Dialing"},   {2, false, false, u"Ringing"},
      {3, false, false, u"Early media"}, {4, false, false, u"Established"}, {5, false, false, u"Disconnected"},
      {7, false, false, u""},            {4, true, false, u"On hold"},    {4, false, true, u"Remote hold"},
      {4, true, true, u"On hold"},
  };
  for (const Row& row : rows) {
    call->state = row.state;
    call->isHold = row.hold;
    call->isRemoteHold = row.remoteHold;
    EXPECT_EQ(call->GetStateText(), row.text) << row.state;
  }
  call->startTime = GetLocalTimeNow() - boost::posix_time::seconds(3725);
  EXPECT_GE(call->GetDurationSeconds(), 3725);
  EXPECT_GE(call->GetDurationMilliseconds(), 3725000);
  EXPECT_EQ(call->GetDurationText().substr(0, 7), u"01:02:0");
}

TEST_F(CallObjectTest, EarlyMediaAndCodecReports) {
  TRefCountPtr<CCall> call = Incoming();
  call->OnEarlyMedia(0);
  EXPECT_EQ(call->state, ECALL_STATE_EARLY_MEDIA);
  EXPECT_EQ(phone.Take(), (std::vector<std::string>{"early_media", "url_actions"}));
  // Each report changes one side of one channel.
  call->OnCodecSelected(8, 1, 0, 0, 0);
  call->OnCodecSelected(0, 0, 0, 0, 0);
  call->OnCodecSelected(34, 1, 1, 0, 0);
  EXPECT_EQ(call->audioChannel.localCodecId, 8);
  EXPECT_EQ(call->audioChannel.remoteCodecId, 0);
  EXPECT_EQ(call->videoChannel.localCodecId, 34);
  EXPECT_EQ(call->videoChannel.remoteCodecId, -1);
}

TEST_F(CallObjectTest, RemoteCodecListOffersVideo) {
  const TRefCountPtr<CAccount> account = Account();
  // An account codec list of one audio and one video codec.
  account->codecs.Clear();
  for (auto [id, caps] : {std::pair{0, CCodec::eCapAudio}, std::pair{34, CCodec::eCapVideo}}) {
    auto* codec = new CCodec(nullptr);
    codec->AddRef();
    codec->identifier = TPropertyEnum<CodecEnum_tag, (CodecEnum_tag)0>(static_cast<CodecEnum_tag>(id));
    codec->capabilities = caps;
    account->codecs.Append(TRefCountPtr<CCodec>::Adopt(codec));
  }
  CAPIProviderManager& manager = CAPIProviderManager::GetInstance();
  struct Row {
    int origin;
    int state;
    std::vector<int32_t> ids;
    bool offeredBefore;
    bool offeredAfter;
    size_t fired;
  };
  const Row rows[] = {
      {EORIGIN_REMOTE, ECALL_STATE_RINGING, {0, -1}, true, false, 0},
      {EORIGIN_REMOTE, ECALL_STATE_RINGING, {0, 34, 0, -1}, false, true, 1},
      {EORIGIN_REMOTE, ECALL_STATE_ESTABLISHED, {0, -1}, true, true, 0},
      {EORIGIN_LOCAL, ECALL_STATE_RINGING, {34, -1}, false, false, 0},
  };
  for (const Row& row : rows) {
    RecordingProvider provider;
    manager.AddProvider(&provider);
    TRefCountPtr<CCall> call = Incoming(77, row.state, account.Get());
    call->origin = row.origin;
    call->isVideoOffered = row.offeredBefore;
    call->OnRemoteCodecList(0, row.ids.data());
    EXPECT_EQ(call->isVideoOffered, row.offeredAfter);
    size_t fired = 0;
    for (const auto& [kind, args] : provider.fired)
      fired += kind == eAPICallbackVideoStream && args.size() == 2 && args[0].GetText() == u"offered";
    EXPECT_EQ(fired, row.fired);
    manager.RemoveProvider(&provider);
  }
}

}  // namespace
}  // namespace calltest
