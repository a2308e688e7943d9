// Shared by the account tests on the recording function table: the phone started through
// the provider manager with the engine's call manager running, accounts of its list, the
// "account" events the recording provider received, the feature switches, and an engine
// error record the glue resolves. Test thread only.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "../phone/PhoneTestHost.h"
#include "AccountEventProvider.h"
#include "Completions.h"
#include "app/account/Account.h"
#include "app/accounts/Accounts.h"
#include "app/glue/Binding.h"
#include "app/glue/GlueFunctions.h"
#include "app/glue/RecordingEngine.h"

namespace accounttest {

using gluetest::Recorder;
using gluetest::Script;

// The engine's error record for kForbiddenCode: a 403 from the registrar.
constexpr int kForbiddenCode = 0x4403;

class AccountEngineTest : public gluetest::RecordingEngineTest, public phonetest::PhoneHostFixture {
 public:
  void SetUp() override {
    RecordingEngineTest::SetUp();
    Script<11>() = [](int, const char*, const char*, const char*, const char*, const char*, const char*) {
      return qtx_result{7};  // the engine user's id
    };
    Script<212>() = [](int code, int* cause, int* protocol, int* layer, int* layerCode, const char** text,
                       const char** file, int* line, const char** function, unsigned* parent) {
      if (code != kForbiddenCode) return qtx_result{-1};
      *cause = 403;
      *protocol = 0;
      *layer = 3;
      *layerCode = 403;
      *text = "Forbidden";
      *file = nullptr;
      *line = 0;
      *function = nullptr;
      *parent = 0;
      return qtx_result{0};
    };
    ASSERT_NE(StartPhone(), nullptr);
    CAPIProviderManager::GetInstance().AddProvider(&events_);
    phone->ApplyOptions();
    ASSERT_TRUE(XWrapperImp::IsEngineRunning());
    Clear();
  }
  void TearDown() override {
    FinishHTTPControlRequests();
    CAPIProviderManager::GetInstance().RemoveProvider(&events_);
    StopPhone();
    RecordingEngineTest::TearDown();
  }
  void Clear() {
    // The kept events hold the accounts: released first, so that what a release reaches is
    // not left in the log.
    provider.fired.clear();
    events_.events.clear();
    Recorder::Clear();
  }
  // A SIP account of the phone's list: "office", alice@example.org over UDP.
  CAccount* AddAccount(const std::u16string& name = u"office", const std::u16string& user = u"alice") {
    auto* account = new CAccount(phone);
    account->AddRef();
    TRefCountPtr<CAccount> held = TRefCountPtr<CAccount>::Adopt(account);
    account->name = CPropertyString(name);
    account->username = CPropertyString(user);
    account->password = CPropertyPassword(u"secret");
    account->context = CPropertyString(u"example.org");
    phone->AddAccount(account);
    return account;
  }
  // An account whose options were applied (its engine user exists), with the client
  // certificate feature off so that a later application registers only on its own marks.
  CAccount* AppliedAccount(const std::u16string& name = u"office", const std::u16string& user = u"alice") {
    SetFeature(u"user_certificate", false);
    CAccount* a = AddAccount(name, user);
    a->UpdateOptions(false);
    Clear();
    return a;
  }
  void SetFeature(const std::u16string& feature, bool on) {
    TRefCountPtr<CFeaturePermission> entry = phone->GetPermissionsManager().FindByName(feature);
    ASSERT_TRUE(entry) << U16ToUTF8(feature);
    entry->enabled = CPropertyBoolean(on);
  }
  // The "account" events since the last take.
  std::vector<std::string> TakeAccountEvents() {
    std::vector<std::string> out;
    out.swap(events_.events);
    return out;
  }
  // The arguments of the first call of slot since the last clear; "-" when none.
  static std::string ArgsOf(int slot) {
    for (const gluetest::Recorded& r : Recorder::Log())
      if (r.slot == slot) return r.args;
    return "-";
  }
  static int Count(int slot) {
    const auto slots = Recorder::Slots();
    return static_cast<int>(std::count(slots.begin(), slots.end(), slot));
  }
  // The slots recorded since the last clear, without the table's bookkeeping slots.
  static std::vector<int> UserSlots() {
    std::vector<int> out;
    for (int slot : Recorder::Slots())
      if (slot != 212 && slot != 213 && slot != 214 && slot != 211) out.push_back(slot);
    return out;
  }

  // Called with each "account" event as it is fired.
  void OnAccountEvent(std::function<void(const std::string&)> f) { events_.onEvent = std::move(f); }

  LogCapture log_;
  AccountEventProvider events_;
};

}  // namespace accounttest
