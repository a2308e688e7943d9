// Shared by the account tests: the recording function table bound (the account's codec
// list asks the engine for its codecs), the engine's password scrambling served by OpenSSL
// through the framework's table, a phone for the accounts, and an "accounts" section that
// persists its accounts as repeated "account" elements. Test thread only.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "app/account/Account.h"
#include "app/framework/EngineServices.h"
#include "app/framework/FakeEngine.h"
#include "app/framework/RefCountPtrVector.h"
#include "app/options/NetworkMediaFixture.h"
#include "app/options/OptionsTestSupport.h"  // ScopedEnv
#include "app/phone/Phone.h"

namespace accountstest {

// The account list's persistence as the options root uses it.
struct AccountsSection : TPhoneAwarePersistentRefCountPtrVector<CAccount> {
  using CPersistent::Persist;
  using TPhoneAwarePersistentRefCountPtrVector::TPhoneAwarePersistentRefCountPtrVector;
  void Persist(PropertyBag& bag, bool save) override { PersistItems(bag, u"account", save, {}); }
};

class AccountTest : public optionstest::OptionsTest {
 public:
  void SetUp() override {
    OptionsTest::SetUp();
    // The glue routes scrambling to the recording table; OpenSSL does it here instead.
    engine_ = *GetFrameworkEngine();
    engine_.aesEncrypt = fake_engine::AesEncrypt;
    engine_.aesDecryptChecked = fake_engine::AesDecryptChecked;
    SetFrameworkEngine(&engine_);
  }
  void TearDown() override {
    OptionsTest::TearDown();
    SetFrameworkEngine(nullptr);
  }
  TRefCountPtr<CAccount> NewAccount() {
    auto* account = new CAccount(&core_);
    account->AddRef();
    return TRefCountPtr<CAccount>::Adopt(account);
  }

  FrameworkEngineTable engine_;
  // The phone binds the engine when it is made: the recording table goes in first, so that
  // it never binds the real engine.
  struct RecordingFirst {
    explicit RecordingFirst(AccountTest* test) { test->gluetest::RecordingEngineTest::SetUp(); }
  };
  RecordingFirst recordingFirst_{this};
  CPhone core_;
};

using optionstest::ScopedEnv;

}  // namespace accountstest
