// The phone of the URL action tests: the call tests' stand-in phone with a URL action list
// that its calls run, a presence state of the test's choosing and a shell channel that
// records each message and, for "executeApp", runs the command line as the shell does.
// Test thread only.
#pragma once

#include <string>
#include <vector>

#include "app/base/Execute.h"
#include "app/call/CallTestPhone.h"
#include "app/urlactions/OpenURLOnEvent.h"

namespace urlactionstest {

class UrlActionsTestPhone : public calltest::CallTestPhone {
 public:
  UrlActionsTestPhone() : list(Key()) {}

  void RunCallUrlActions(CCall* call) override {
    if (permissions.IsFeatureEnabled(u"open_url_on_event")) list.Execute(COpenURLOnEvent::kTriggerCall, call);
  }
  bool SendMessageToApplication(const std::u16string& name, const std::vector<CVariant>& arguments) override {
    messages.push_back(U16ToUTF8(name));
    if (name == u"executeApp" && !arguments.empty()) qtx::ExecuteCommandLine(arguments[0].GetText(), false);
    return true;
  }
  int32_t GetPresenceState() override { return presenceState; }
  void Disable(const std::u16string& feature) { permissions.FindByName(feature)->enabled = CPropertyBoolean(false); }

  COpenURLOnEvent list;
  int32_t presenceState = 0;
  std::vector<std::string> messages;
};

}  // namespace urlactionstest
