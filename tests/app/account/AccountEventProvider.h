// A provider that keeps the "account" events the phone fires, each with the account's state
// at that moment. Test thread only.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "../framework/RecordingProvider.h"
#include "app/account/Account.h"

namespace accounttest {

// Keeps every "account" event as "event:state" (the account's state when it was fired), with
// ":cause" appended while the error record (the third argument) holds an error.
class AccountEventProvider : public RecordingProvider {
 public:
  bool FireCallback(uint32_t kind, const std::vector<CVariant>& args) override {
    if (kind != eAPICallbackAccount) return true;
    EXPECT_EQ(args.size(), 3u);
    auto* account = dynamic_cast<CAccount*>(args.at(0).GetObject().Get());
    auto* error = dynamic_cast<CDetailedError*>(args.at(2).GetObject().Get());
    EXPECT_NE(account, nullptr);
    EXPECT_NE(error, nullptr);
    if (!account || !error) return true;
    EXPECT_EQ(error, account->detailedError.Get());
    std::string line = U16ToUTF8(args.at(1).GetText()) + ":" + std::to_string(account->state.GetValue());
    if (error->IsError()) line += ":" + std::to_string(error->cause.GetValue());
    events.push_back(line);
    if (onEvent) onEvent(line);
    return true;
  }
  std::vector<std::string> events;
  std::function<void(const std::string&)> onEvent;  // called with each line as it is kept
};

}  // namespace accounttest
