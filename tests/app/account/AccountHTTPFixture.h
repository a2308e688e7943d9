// Shared by the tests of the account's HTTP requests: the phone without an engine (HTTP phone
// control and the provider requests need none; their transfers run on threads of their own),
// the "account" events, the log, and the test thread acting as the application thread.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "../phone/PhoneTestHost.h"
#include "AccountEventProvider.h"
#include "Completions.h"
#include "app/framework/LoopbackHttpServer.h"

namespace accounttest {

class AccountHTTPTest : public ::testing::Test, public phonetest::PhoneHostFixture {
 public:
  void SetUp() override {
    ASSERT_NE(StartPhone(), nullptr);
    CAPIProviderManager::GetInstance().AddProvider(&events_);
  }
  void TearDown() override {
    FinishHTTPControlRequests();
    CAPIProviderManager::GetInstance().RemoveProvider(&events_);
    StopPhone();
  }
  void Clear() {
    provider.fired.clear();
    events_.events.clear();
  }
  std::vector<std::string> TakeAccountEvents() {
    std::vector<std::string> out;
    out.swap(events_.events);
    return out;
  }

  LogCapture log_;
  AccountEventProvider events_;
};

}  // namespace accounttest
