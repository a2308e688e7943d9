// Shared by the option tests: the recording function table bound and started, the
// application log captured as "level:text" lines, and Config.xml sections loaded from and
// saved to XML text. Test thread only.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "app/framework/APIObject.h"
#include "app/framework/AppLog.h"
#include "app/framework/Persistent.h"
#include "app/framework/PropertyBag.h"
#include "app/glue/RecordingEngine.h"
#include "app/glue/RecordingHandlers.h"

namespace optionstest {

class OptionsTest : public gluetest::RecordingEngineTest {
 public:
  void SetUp() override {
    gluetest::RecordingEngineTest::SetUp();
    auto target = std::make_shared<AppLogTarget>();
    target->level = eLogLevelDebug;
    target->sink = [this](const char*, int, int level, const std::u16string& message, const std::u16string&) {
      std::lock_guard<std::mutex> hold(logsLock_);  // worker threads of the objects under test log too
      logs_.push_back(std::to_string(level) + ":" + U16ToUTF8(message));
    };
    SetAppLogTarget(target);
    BindAndStart(&phone_);
  }
  void TearDown() override {
    SetAppLogTarget(nullptr);
    gluetest::RecordingEngineTest::TearDown();
  }
  // The engine calls and log lines since the last Take, then both start empty.
  std::string TakeCalls() {
    std::string text = gluetest::Recorder::Text();
    gluetest::Recorder::Clear();
    return text;
  }
  std::vector<std::string> TakeLogs() {
    std::lock_guard<std::mutex> hold(logsLock_);
    return std::exchange(logs_, {});
  }

  gluetest::TracePhone phone_;
  std::mutex logsLock_;
  std::vector<std::string> logs_;
};

// Loads the section `name` of an "options" document held in xml.
inline void LoadSection(CPersistent& object, const std::string& name, const std::string& xml) {
  std::istringstream in("<?xml version=\"1.0\"?>\n<options>" + xml + "</options>\n");
  CXMLParser parser;
  ASSERT_TRUE(parser.Load(in));
  CPropertyBag root(parser, u"options", false);
  object.Persist(root, UTF8ToU16(name), false, false);
}

// The section `name` as saved, without the document around it.
inline std::string SaveSection(CPersistent& object, const std::string& name) {
  std::istringstream in("<?xml version=\"1.0\"?>\n<options/>\n");
  CXMLParser parser;
  EXPECT_TRUE(parser.Load(in));
  {
    CPropertyBag root(parser, u"options", false);
    object.Persist(root, UTF8ToU16(name), true, false);
  }
  std::ostringstream out;
  parser.Save(out);
  std::string text = out.str();
  size_t from = text.find("<" + name);
  size_t to = text.rfind("</options>");
  return from == std::string::npos ? "" : text.substr(from, to - from);
}

inline CVariant Get(CAPIObject& object, const std::u16string& name) {
  TAPIGetterContext context(nullptr);
  EXPECT_TRUE(object.GetProperty(name, context)) << U16ToUTF8(name);
  return context.result;
}
inline bool Set(CAPIObject& object, const std::u16string& name, const CVariant& value) {
  TAPISetterContext context(nullptr, value);
  return object.SetProperty(name, context);
}
inline void Call(CAPIObject& object, const std::u16string& method) {
  TAPIMethodContext context(nullptr, std::vector<CVariant>{});
  EXPECT_TRUE(object.CallMethod(method, context)) << U16ToUTF8(method);
}

}  // namespace optionstest
