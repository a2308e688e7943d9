// Shared pieces of the option-group tests: a provider that records the phone events and
// drives objects by name, a fixture over the recording function table with a phone, and
// Config.xml section round trips through a temporary file. Test thread only.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "../framework/RecordingProvider.h"
#include "../framework/TestSupport.h"
#include "app/framework/APIProviderManager.h"
#include "app/glue/RecordingEngine.h"
#include "app/phone/Phone.h"

namespace optionstest {

using ::ScopedEnv;

class EventProvider : public RecordingProvider {
 public:
  // The codes of the "tls_status" phone events, in order.
  std::vector<int> TlsCodes() const {
    std::vector<int> codes;
    for (const auto& [kind, args] : fired)
      if (kind == 0 && args.size() == 5 && args[0].GetText() == u"tls_status") codes.push_back(args[4].GetLong());
    return codes;
  }
};

class OptionsEngineTest : public gluetest::RecordingEngineTest {
 protected:
  void SetUp() override {
    RecordingEngineTest::SetUp();
    BindAndStart(&handler_);
    CAPIProviderManager::GetInstance().AddProvider(&provider_);
  }
  void TearDown() override {
    CAPIProviderManager::GetInstance().RemoveProvider(&provider_);
    RecordingEngineTest::TearDown();
  }
  void DisableFeature(const std::u16string& name) {
    phone_.GetPermissionsManager().FindByName(name)->enabled = CPropertyBoolean(false);
  }
  static std::string Calls() { return gluetest::Recorder::Text(); }
  // The texts of the application log lines since the last call.
  std::vector<std::string> TakeLog() {
    std::vector<std::string> texts;
    for (const auto& line : log_.Lines()) texts.push_back(line.text);
    texts.erase(texts.begin(), texts.begin() + static_cast<long>(std::min(seen_, texts.size())));
    seen_ += texts.size();
    return texts;
  }
  void ClearRecord() {
    gluetest::Recorder::Clear();
    provider_.fired.clear();
    TakeLog();
  }

  LogCapture log_;
  size_t seen_ = 0;

  // The phone binds the engine when it is made: the recording table is installed first, so
  // that it never binds the real engine.
  struct RecordingFirst {
    explicit RecordingFirst(OptionsEngineTest* test) { test->RecordingEngineTest::SetUp(); }
  };

  XWrapperImp::IPhoneHandler handler_;
  RecordingFirst recordingFirst_{this};
  CPhone phone_;
  EventProvider provider_;
};

// Loads `xml` (a document whose root is the section) into the object, then saves the object
// and answers the saved document.
template <class Options>
std::string LoadAndSave(Options& options, const std::u16string& section, const std::string& xml) {
  TempDir dir;
  WriteBytes(dir.File8("in.xml"), xml);
  EXPECT_TRUE(options.PersistXMLFile(dir.File("in.xml"), section, false, false));
  EXPECT_TRUE(options.PersistXMLFile(dir.File("out.xml"), section, true, true));
  return ReadBytes(dir.File8("out.xml"));
}

}  // namespace optionstest
