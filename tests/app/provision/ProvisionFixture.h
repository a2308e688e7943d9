// Shared by the provisioning tests: the phone on the test's application queue (no engine:
// the exchanges are HTTP transfers on threads of their own), a provisioning object of the
// test's own over that phone, the recording HTTP stand-in and the "phone" events.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "../phone/PhoneTestHost.h"
#include "app/framework/LoopbackHttpServer.h"
#include "app/framework/PersistentParser.h"
#include "app/options/root/Options.h"
#include "app/provision/Provision.h"

namespace provisiontest {

// The HTTP authentication types of the preference (app/accounts/OptionEnums.h declares a
// class the phone's headers declare too, so the tests name the values).
constexpr eHTTPAuthType_tag kAuthBasic = static_cast<eHTTPAuthType_tag>(1);
constexpr eHTTPAuthType_tag kAuthURL = static_cast<eHTTPAuthType_tag>(2);

// One fired "phone" event: its name and the arguments after it.
struct Event {
  std::string name;
  std::vector<CVariant> args;
};

class ProvisionTest : public ::testing::Test, public phonetest::PhoneHostFixture {
 public:
  void SetUp() override {
    ASSERT_NE(StartPhone(), nullptr);
    provision_ = std::make_unique<CProvision>(phone);
  }
  void TearDown() override {
    provision_.reset();
    StopPhone();
  }
  COptions& Options() { return phone->GetOptions(); }
  void AddURL(const std::string& url) { provision_->GetURLs().Append(new CProvisionURL(UTF8ToU16(url))); }
  // The provisioning events fired since the last call (the phone's own are left out).
  std::vector<Event> TakeEvents() {
    std::vector<Event> out;
    for (const auto& [kind, args] : provider.fired) {
      if (kind != eAPICallbackPhone || args.empty()) continue;
      const std::string name = U16ToUTF8(args[0].GetText());
      if (name.find("provision") == std::string::npos) continue;
      out.push_back({name, std::vector<CVariant>(args.begin() + 1, args.end())});
    }
    provider.fired.clear();
    return out;
  }
  // Runs the application queue until an event of that name was fired (kept for TakeEvents).
  bool WaitForEvent(const std::string& name) {
    return phonetest::RunUntil([&] {
      for (const auto& [kind, args] : provider.fired)
        if (kind == eAPICallbackPhone && !args.empty() && U16ToUTF8(args[0].GetText()) == name) return true;
      return false;
    });
  }
  static std::unique_ptr<CXMLParser> Document(const std::string& xml) {
    auto document = std::make_unique<CXMLParser>();
    std::istringstream in(xml);
    document->Load(in);
    return document;
  }
  std::string ConfigFile() { return DataFolder() + "/Config.xml"; }

  RecordingHttpServer server_;
  std::unique_ptr<CProvision> provision_;
};

}  // namespace provisiontest
