// Binding, unbinding, engine start and stop and the framework's engine services, against the
// recording function table.
#include <gtest/gtest.h>

#include <cstring>

#include "app/framework/EngineServices.h"
#include "app/framework/Tools.h"
#include "app/glue/Binding.h"
#include "app/glue/GlueFunctions.h"
#include "app/glue/HandleRegistry.h"
#include "app/glue/RecordingEngine.h"

namespace gluetest {
namespace {

using namespace XWrapperImp;

class BindingTest : public RecordingEngineTest {};

TEST_F(BindingTest, BindFillsVersion101ThenErrorMapCallbackTableVideoAndEventQueue) {
  IPhoneHandler phone;
  BindEngine(&phone, this);
  // Slot 0 of the log is the filler, which saw the version the glue wrote first.
  EXPECT_EQ(Recorder::Text(), "0(101) 210(1) 3(44,ptr) 142(ptr) 348(ptr,ptr,ptr)");
  EXPECT_NE(callbacks_[qtx::kSlotCallHangup], nullptr);
  EXPECT_EQ(callbacks_[qtx::kSlotMessagesWaiting] != nullptr, true);
  // A slot the glue does not route keeps what the engine put there.
  EXPECT_EQ(callbacks_[qtx::kSlotGeneralFailure], nullptr);
}

TEST_F(BindingTest, UnbindingARunningEngineStopsItThenHandsTheTableBack) {
  IPhoneHandler phone;
  BindAndStart(&phone);
  EXPECT_TRUE(IsEngineRunning());
  UnbindEngine();
  EXPECT_EQ(Recorder::Slots(), (std::vector<int>{6, 4}));
  EXPECT_FALSE(IsEngineRunning());
  Recorder::Clear();
  UnbindEngine();  // bound no more: no second stop
  EXPECT_EQ(Recorder::Slots(), (std::vector<int>{4}));
}

TEST_F(BindingTest, CreateHandleRegistryAnswersTheEnginesRefusal) {
  IPhoneHandler phone;
  BindEngine(&phone, this);
  Recorder::Clear();
  Recorder::Answers()[5] = -2;  // already initialised
  EXPECT_EQ(CreateHandleRegistry(5061, nullptr, 0), -2);
  Recorder::Answers()[5] = 0;
  EXPECT_EQ(CreateHandleRegistry(5061, "pem", 0), 0);  // a length of 0 adds nothing
  // A registry still there is deleted first (which stops its engine): none is lost.
  EXPECT_EQ(Recorder::Text(), "5(ptr,5061,0) 6() 5(ptr,5061,0)");
}

TEST_F(BindingTest, FrameworkServicesWorkWhileBoundAndFailAfterRelease) {
  Script<173>() = [](const char*, char* out, size_t, const char*, int) {
    std::strcpy(out, "c2VjcmV0");
    return qtx_result{0};
  };
  Script<362>() = [](const char*, char* host, int* port) {
    std::strcpy(host, "proxy.example.org");
    *port = 3128;
    return qtx_result{0};
  };
  IPhoneHandler phone;
  BindEngine(&phone, this);
  EXPECT_EQ(EncryptPassword(u"secret"), u"c2VjcmV0");
  const FrameworkEngineTable* engine = GetFrameworkEngine();
  ASSERT_NE(engine, nullptr);
  char host[32] = {};
  int port = 0;
  EXPECT_EQ(engine->proxyGetForUrl("http://a/", host, sizeof host, &port), 0);
  EXPECT_STREQ(host, "proxy.example.org");
  EXPECT_EQ(port, 3128);
  // A host buffer too small gets a failure, not a cut proxy name.
  char small[8] = {};
  EXPECT_EQ(engine->proxyGetForUrl("http://a/", small, sizeof small, &port), -2);
  EXPECT_STREQ(small, "");
  // The detailed-error lookups reach the engine's error map (slots 212 and 214).
  Script<212>() = [](int code, int* cause, int*, int*, int*, const char** text, const char**, int*, const char**,
                     unsigned*) {
    *cause = code + 1;
    *text = "from the map";
    return qtx_result{0};
  };
  Script<214>() = [](int code, qtx_id owner) { return qtx_result{code == 5 && owner == 0 ? 0 : -1}; };
  int cause = 0, protocol = 0, layer = 0, layerCode = 0, line = 0;
  const char *text = nullptr, *file = nullptr, *function = nullptr;
  unsigned parent = 0;
  ASSERT_NE(engine->errorMapGetInfo, nullptr);
  EXPECT_EQ(engine->errorMapGetInfo(5, &cause, &protocol, &layer, &layerCode, &text, &file, &line, &function, &parent), 0);
  EXPECT_EQ(cause, 6);
  EXPECT_STREQ(text, "from the map");
  ASSERT_NE(engine->errorMapRemove, nullptr);
  EXPECT_EQ(engine->errorMapRemove(5, 0), 0);
  UnbindEngine();
  EXPECT_EQ(GetFrameworkEngine(), nullptr);
  EXPECT_EQ(EncryptPassword(u"secret"), u"");
}

TEST_F(BindingTest, LastErrorInfoIsZeroUntilAFailureIsConverted) {
  IPhoneHandler phone;
  BindAndStart(&phone);
  ErrorInfo info;
  info.cause = 7;
  GetLastErrorInfo(&info);
  EXPECT_EQ(info.cause, 0u);
  EXPECT_EQ(info.text, nullptr);
  Script<215>() = [](int* code, int, int, int, int, const char*, int, qtx_id, const char*, int, const char*, int) {
    *code = 0x1234;
    return qtx_result{0};
  };
  Script<212>() = [](int code, int* cause, int* protocol, int* layer, int* local, const char** text, const char**,
                     int*, const char**, unsigned*) {
    EXPECT_EQ(code, 0x1234);
    *cause = 34;
    *protocol = 486;
    *layer = 2;
    *local = 9;
    *text = "busy";
    return qtx_result{0};
  };
  EXPECT_EQ(SetLastError(9, 34, "busy", 486, 2, 0), 0x1234u);
  GetLastErrorInfo(&info);
  EXPECT_EQ(info.cause, 34u);
  EXPECT_EQ(info.protocolCode, 486u);
  EXPECT_EQ(info.localError, 9u);
  EXPECT_STREQ(info.text, "busy");
}

}  // namespace
}  // namespace gluetest
