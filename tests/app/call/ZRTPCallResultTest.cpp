// The call's ZRTP result on the recording function table: the account's ZRTP switch on each
// new engine call (outgoing, incoming, and a transfer target's referring call), the result the engine's success event makes (its API, "confirmSAS" through
// the call's control, the call's "zrtp" property), its replacement by a later exchange and
// its retirement when the call ends, and nothing at all while the feature "zrtp" is off.
#include <gtest/gtest.h>

#include "../framework/RecordingProvider.h"
#include "../framework/TestSupport.h"
#include "CallFixture.h"
#include "app/account/Account.h"
#include "app/call/Call.h"
#include "app/framework/APIProviderManager.h"

namespace calltest {
namespace {

constexpr qtx_id kCall = 40;

class ZRTPCallResultTest : public CallFixture {
 protected:
  void SetUp() override {
    CallFixture::SetUp();
    CAPIProviderManager::GetInstance().AddProvider(&provider_);
  }
  void TearDown() override {
    CAPIProviderManager::GetInstance().RemoveProvider(&provider_);
    CallFixture::TearDown();
  }
  TRefCountPtr<CAccount> Account(bool zrtp) {
    auto* account = new CAccount(nullptr);
    account->AddRef();
    account->userControl.reset(new XWrapperImp::CUserControl(5, nullptr));
    account->optionsZRTP.enable = CPropertyBoolean(zrtp);
    return TRefCountPtr<CAccount>::Adopt(account);
  }
  // The ZRTP success event of engine call kCall with this SAS and hash.
  void Success(const char* sas, int hash = 1) {
    Raise<84>(kCall, "00112233445566778899aabb", 1, 0, 1, 1, sas, hash, 2, 1, 3);
  }
  CVariant Confirm(CZRTPCallSuccess& result, std::vector<CVariant> arguments) {
    Recorder::Clear();
    return provider_.Call(result, u"confirmSAS", std::move(arguments));
  }

  RecordingProvider provider_;
};

TEST_F(ZRTPCallResultTest, NewEngineCallsTakeTheAccountsZrtpSwitch) {
  for (bool zrtp : {true, false}) {
    SCOPED_TRACE(zrtp);
    const TRefCountPtr<CAccount> account = Account(zrtp);
    Script<19>() = [](qtx_id, const char*, qtx_id* call) {
      *call = 41;
      return qtx_result{0};
    };
    Recorder::Clear();
    auto* outgoing = new CCall(phone.Key(), account.Get(), nullptr, u"sip:bob@x", false);
    outgoing->AddRef();
    TRefCountPtr<CCall> out = TRefCountPtr<CCall>::Adopt(outgoing);
    EXPECT_EQ(Count(249), zrtp ? 1 : 0);
    if (zrtp) {
      EXPECT_NE(Recorder::Text().find("249(41,1)"), std::string::npos) << Recorder::Text();
    }
    Recorder::Clear();
    auto* incoming = new CCall(phone.Key(), account.Get(), nullptr, new XWrapperImp::CCallControl(1, 77, "", nullptr),
                               u"100", u"Bob", u"", u"");
    incoming->AddRef();
    TRefCountPtr<CCall> in = TRefCountPtr<CCall>::Adopt(incoming);
    EXPECT_EQ(Count(249), zrtp ? 1 : 0);
    if (zrtp) {
      EXPECT_NE(Recorder::Text().find("249(77,1)"), std::string::npos) << Recorder::Text();
    }
    // A transfer target has no engine call yet: the referring call's control takes the switch.
    Recorder::Clear();
    auto* target = new CCall(phone.Key(), account.Get(), nullptr, in.Get(), u"300", u"Carol");
    target->AddRef();
    TRefCountPtr<CCall> transfer = TRefCountPtr<CCall>::Adopt(target);
    EXPECT_EQ(Recorder::Text(), zrtp ? "249(77,1)" : "");
    transfer->SetTransferCall(nullptr, false);
  }
}

TEST_F(ZRTPCallResultTest, ResultReadsAsReportedAndConfirmsThroughTheCall) {
  TRefCountPtr<CCall> call = Incoming(kCall, ECALL_STATE_ESTABLISHED);
  EXPECT_TRUE(provider_.Get(*call, u"zrtp").second.IsEmpty());
  Success("abcd", 2);
  ASSERT_TRUE(call->zrtpResult);
  CZRTPCallSuccess& result = *call->zrtpResult;
  EXPECT_EQ(phone.Take(), std::vector<std::string>{"event zrtp_success"});
  const CVariant zrtp = provider_.Get(*call, u"zrtp").second;
  EXPECT_EQ(zrtp.GetType(), CVariant::SCRIPTOBJECT);
  EXPECT_EQ(zrtp.GetNumber(), result.GetIdentity());
  struct Row {
    const char16_t* property;
    CVariant value;
  };
  const Row rows[] = {
      {u"zid", CVariant(u"00112233445566778899aabb")},
      {u"knownPeer", CVariant::FromBool(true)},
      {u"cacheMismatch", CVariant::FromBool(false)},
      {u"peerKnowsUs", CVariant::FromBool(true)},
      {u"SAS", CVariant(u"abcd")},
      {u"SASEncoding", CVariant::FromLong(1)},
      {u"hash", CVariant::FromLong(2)},  // N256: no list offers it, the record carries it
      {u"cipher", CVariant::FromLong(2)},
      {u"authTag", CVariant::FromLong(1)},
      {u"keyAgreement", CVariant::FromLong(3)},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(U16ToUTF8(row.property));
    EXPECT_EQ(provider_.Get(result, row.property).second, row.value);
    EXPECT_FALSE(provider_.Set(result, row.property, CVariant(u"x")));
    EXPECT_EQ(provider_.Get(result, row.property).second, row.value);
  }

  // "confirmSAS": the engine's answer decides; a wrong argument list reaches no engine call.
  struct Verdict {
    std::vector<CVariant> arguments;
    int64_t engineAnswer;
    int code;
    std::string engine;
  };
  const Verdict verdicts[] = {
      {{CVariant::FromBool(true)}, 0, 0, "250(40,1)"},
      {{CVariant::FromBool(false)}, 0, 0, "250(40,0)"},
      {{CVariant::FromBool(false)}, 0, 0, "250(40,0)"},  // each call goes to the engine
      {{CVariant::FromBool(true)}, -2, 1, "250(40,1)"},
      {{}, 0, 2, ""},
      {{CVariant(u"yes")}, 0, 3, ""},
  };
  for (const Verdict& v : verdicts) {
    Recorder::Answers()[250] = v.engineAnswer;
    Script<250>() = [&v](qtx_id, int) { return static_cast<qtx_result>(v.engineAnswer); };
    EXPECT_EQ(Confirm(result, v.arguments), CVariant(v.code));
    EXPECT_EQ(Recorder::Text(), v.engine);
  }
}

// A later exchange replaces the result; the earlier one, and the current one once the call
// has ended, answer "confirmSAS" with 1 and reach no engine call.
TEST_F(ZRTPCallResultTest, EarlierOrEndedResultsRefuseTheVerdict) {
  Script<250>() = [](qtx_id, int) { return qtx_result{0}; };
  TRefCountPtr<CCall> call = Incoming(kCall, ECALL_STATE_ESTABLISHED);
  Success("first");
  CZRTPCallSuccess* first = call->zrtpResult.get();
  Success("second");
  CZRTPCallSuccess* second = call->zrtpResult.get();
  ASSERT_NE(first, second);
  EXPECT_EQ(provider_.Get(*call, u"zrtp").second.GetNumber(), second->GetIdentity());
  EXPECT_EQ(provider_.Get(*second, u"SAS").second, CVariant(u"second"));
  // The earlier record is still one the provider reaches: no newer record takes its place.
  EXPECT_EQ(CAPIProviderManager::GetInstance().FindLiveObject(first->GetIdentity()), first);
  EXPECT_EQ(Confirm(*first, {CVariant::FromBool(true)}), CVariant(1));
  EXPECT_EQ(Recorder::Text(), "");
  EXPECT_EQ(Confirm(*second, {CVariant::FromBool(true)}), CVariant(0));
  EXPECT_EQ(Recorder::Text(), "250(40,1)");

  call->OnHangup(0);
  EXPECT_EQ(call->state, ECALL_STATE_DISCONNECTED);
  EXPECT_EQ(Confirm(*second, {CVariant::FromBool(true)}), CVariant(1));
  EXPECT_EQ(Recorder::Text(), "");

  // Many exchanges keep a bounded number of earlier records.
  TRefCountPtr<CCall> busy = Incoming(kCall, ECALL_STATE_ESTABLISHED);
  for (int i = 0; i < 40; ++i) Success("again");
  EXPECT_LE(busy->retiredZrtpResults.size(), CCall::kRetiredZrtpResults);
}

TEST_F(ZRTPCallResultTest, NothingWhileTheFeatureIsOff) {
  TRefCountPtr<CCall> call = Incoming(kCall, ECALL_STATE_ESTABLISHED);
  Success("kept");
  CZRTPCallSuccess* kept = call->zrtpResult.get();
  phone.Take();
  phone.permissions.FindByName(u"zrtp")->enabled = CPropertyBoolean(false);
  Success("ignored");
  EXPECT_EQ(call->zrtpResult.get(), kept);
  EXPECT_EQ(call->zrtpResult->sas.GetValue(), u"kept");
  EXPECT_TRUE(phone.Take().empty());
}

}  // namespace
}  // namespace calltest
