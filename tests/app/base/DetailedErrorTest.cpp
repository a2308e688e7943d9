// The detailed error record: construction, Clear/Set/Assign, IsError, the engine-error
// lookup through a test engine table holding one record, and the read-only API.
#include <gtest/gtest.h>

#include <string>

#include "app/base/DetailedError.h"
#include "app/framework/EngineServices.h"

namespace {

// One engine record, removed by errorMapRemove as the engine's map does.
struct OneRecordEngine {
  static inline bool present = false;
  static inline int protocol = 0;
  static inline int engineLayer = 3;  // the engine's layer number
  static inline int lookups = 0;
  static inline int removals = 0;
  static inline std::string text, file, function;
  static constexpr int kCode = 0x12345;

  static intptr_t GetInfo(int code, int* cause, int* proto, int* layer, int* layerCode, const char** t,
                          const char** f, int* line, const char** fn, unsigned* parent) {
    ++lookups;
    if (!present || code != kCode) return 1;
    *cause = 486;
    *proto = protocol;
    *layer = engineLayer;
    *layerCode = 77;
    *t = text.c_str();
    *f = file.c_str();
    *line = 123;
    *fn = function.c_str();
    *parent = 9;
    return 0;
  }
  static intptr_t Remove(int code, uint64_t owner) {
    ++removals;
    if (code == kCode && owner == 0) {
      present = false;
      text = file = function = "freed";  // the record's texts are gone after the removal
    }
    return 0;
  }
};

class DetailedErrorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    OneRecordEngine::present = true;
    OneRecordEngine::protocol = 0;
    OneRecordEngine::engineLayer = 3;
    OneRecordEngine::lookups = OneRecordEngine::removals = 0;
    OneRecordEngine::text = "Busy Here \xc3\xa9";
    OneRecordEngine::file = "sip_call.cpp";
    OneRecordEngine::function = "OnFailure";
    table.errorMapGetInfo = &OneRecordEngine::GetInfo;
    table.errorMapRemove = &OneRecordEngine::Remove;
    SetFrameworkEngine(&table);
  }
  void TearDown() override { SetFrameworkEngine(nullptr); }
  FrameworkEngineTable table;
};

TEST_F(DetailedErrorTest, ConstructionRows) {
  CDetailedErrorNoAPI plain;
  EXPECT_EQ(plain.cause.GetValue(), 0);
  EXPECT_EQ(plain.text.GetValue(), u"");
  EXPECT_EQ(plain.layer.GetValue(), EERROR_LAYER_UNKNOWN);
  EXPECT_EQ(plain.protocol.GetValue(), EACCOUNT_PROTOCOL_UNKNOWN);
  EXPECT_FALSE(plain.IsError());
  CDetailedErrorNoAPI valued(503, u"down", EERROR_LAYER_HTTP, 4, 11);
  EXPECT_EQ(valued.protocol.GetValue(), EACCOUNT_PROTOCOL_SIP);
  EXPECT_EQ(valued.systemCode.GetValue(), 11);
  valued.Set(1, u"x", EERROR_LAYER_SIP, 2, 3);
  EXPECT_EQ(valued.protocol.GetValue(), EACCOUNT_PROTOCOL_SIP);
  plain.Set(1, u"x", EERROR_LAYER_SIP, 2, 3);
  EXPECT_EQ(plain.protocol.GetValue(), EACCOUNT_PROTOCOL_UNKNOWN);
}

TEST_F(DetailedErrorTest, IsErrorRows) {
  for (int c : {0, 16, 200}) EXPECT_FALSE(CDetailedErrorNoAPI(c, u"", EERROR_LAYER_SIP, 0, 0).IsError()) << c;
  for (int c : {17, 127, 486, -1, 1}) EXPECT_TRUE(CDetailedErrorNoAPI(c, u"", EERROR_LAYER_SIP, 0, 0).IsError()) << c;
}

TEST_F(DetailedErrorTest, AssignCopiesOnlyTheFourFields) {
  CDetailedErrorNoAPI source(486, u"busy", EERROR_LAYER_SIP, 5, 6);
  source.protocol = EACCOUNT_PROTOCOL_RTSP;
  source.sourceFile = std::u16string(u"f");
  source.sourceLine = 3;
  source.parentCode = 8;
  CDetailedErrorNoAPI target;
  target.Assign(source);
  EXPECT_EQ(target.cause.GetValue(), 486);
  EXPECT_EQ(target.text.GetValue(), u"busy");
  EXPECT_EQ(target.layer.GetValue(), EERROR_LAYER_SIP);
  EXPECT_EQ(target.layerCode.GetValue(), 5);
  EXPECT_EQ(target.protocol.GetValue(), EACCOUNT_PROTOCOL_UNKNOWN);
  EXPECT_EQ(target.systemCode.GetValue(), 0);
  EXPECT_EQ(target.sourceFile.GetValue(), u"");
  EXPECT_EQ(target.sourceLine.GetValue(), 0);
  EXPECT_EQ(target.parentCode.GetValue(), 0);
  CDetailedErrorNoAPI copy(source);
  EXPECT_EQ(copy.protocol.GetValue(), EACCOUNT_PROTOCOL_RTSP);
  EXPECT_EQ(copy.parentCode.GetValue(), 8);
}

TEST_F(DetailedErrorTest, EngineErrorFillsOnceThenIsGone) {
  CDetailedErrorNoAPI record(1, u"before", EERROR_LAYER_HTTP, 2, 42);
  record.SetFromEngineError(OneRecordEngine::kCode);
  EXPECT_EQ(record.cause.GetValue(), 486);
  EXPECT_EQ(record.layer.GetValue(), EERROR_LAYER_SIP);
  EXPECT_EQ(record.layerCode.GetValue(), 77);
  EXPECT_EQ(record.text.GetValue(), u"Busy Here \u00e9");
  EXPECT_EQ(record.protocol.GetValue(), EACCOUNT_PROTOCOL_SIP);
  EXPECT_EQ(record.sourceFile.GetValue(), u"sip_call.cpp");
  EXPECT_EQ(record.sourceLine.GetValue(), 123);
  EXPECT_EQ(record.functionName.GetValue(), u"OnFailure");
  EXPECT_EQ(record.parentCode.GetValue(), 9);
  EXPECT_EQ(record.systemCode.GetValue(), 0);
  EXPECT_EQ(OneRecordEngine::removals, 1);
  record.text = std::u16string(u"kept");
  record.SetFromEngineError(OneRecordEngine::kCode);
  EXPECT_EQ(record.text.GetValue(), u"kept");
  EXPECT_EQ(record.cause.GetValue(), 486);
  EXPECT_EQ(OneRecordEngine::removals, 2);  // the removal is sent either way
}

TEST_F(DetailedErrorTest, UnknownCodeLeavesTheRecordAndZeroClearsWithoutTheEngine) {
  CDetailedErrorNoAPI record(1, u"before", EERROR_LAYER_HTTP, 2, 42);
  record.SetFromEngineError(999);
  EXPECT_EQ(record.text.GetValue(), u"before");
  EXPECT_EQ(record.systemCode.GetValue(), 42);
  int lookups = OneRecordEngine::lookups;
  record.SetFromEngineError(0);
  EXPECT_EQ(OneRecordEngine::lookups, lookups);
  EXPECT_EQ(record.text.GetValue(), u"");
  EXPECT_EQ(record.protocol.GetValue(), EACCOUNT_PROTOCOL_UNKNOWN);
}

TEST_F(DetailedErrorTest, EngineProtocolMapping) {
  const std::pair<int, eAccountProtocol_tag> rows[] = {{0, EACCOUNT_PROTOCOL_SIP},     {1, EACCOUNT_PROTOCOL_IAX},
                                                       {2, EACCOUNT_PROTOCOL_UNKNOWN}, {3, EACCOUNT_PROTOCOL_RTSP},
                                                       {4, EACCOUNT_PROTOCOL_UNKNOWN}, {-1, EACCOUNT_PROTOCOL_UNKNOWN}};
  for (const auto& [engine, account] : rows) {
    OneRecordEngine::present = true;
    OneRecordEngine::protocol = engine;
    CDetailedErrorNoAPI record;
    record.SetFromEngineError(OneRecordEngine::kCode);
    EXPECT_EQ(record.protocol.GetValue(), account) << engine;
  }
}

// The engine numbers its RTSP layers 6 and 7 and its ZRTP layers 8 and 9, the application 8
// to 11: unmapped, an RTSP failure would show an undefined layer and a ZRTP one as RTSP.
TEST_F(DetailedErrorTest, EngineLayerMapping) {
  const std::pair<int, eErrorLayer_tag> rows[] = {
      {1, EERROR_LAYER_WRAPPER},     {2, EERROR_LAYER_SIP_LOCAL},  {3, EERROR_LAYER_SIP},
      {4, EERROR_LAYER_IAX_LOCAL},   {5, EERROR_LAYER_IAX},        {6, EERROR_LAYER_RTSP_LOCAL},
      {7, EERROR_LAYER_RTSP},        {8, EERROR_LAYER_ZRTP_LOCAL}, {9, EERROR_LAYER_ZRTP},
      {14, EERROR_LAYER_XHISTORY}};
  for (const auto& [engine, application] : rows) {
    OneRecordEngine::present = true;
    OneRecordEngine::engineLayer = engine;
    CDetailedErrorNoAPI record;
    record.SetFromEngineError(OneRecordEngine::kCode);
    EXPECT_EQ(record.layer.GetValue(), application) << engine;
  }
}

TEST_F(DetailedErrorTest, NullEntriesAnswerAsNoRecord) {
  FrameworkEngineTable empty;
  SetFrameworkEngine(&empty);
  CDetailedErrorNoAPI record(1, u"before", EERROR_LAYER_HTTP, 2, 42);
  record.SetFromEngineError(OneRecordEngine::kCode);
  EXPECT_EQ(record.text.GetValue(), u"before");
  SetFrameworkEngine(nullptr);
  record.SetFromEngineError(OneRecordEngine::kCode);
  EXPECT_EQ(record.cause.GetValue(), 1);
}

TEST_F(DetailedErrorTest, ApiPropertiesAreReadOnly) {
  auto* created = new CDetailedError(486, u"busy", EERROR_LAYER_SIP, 3, 0);
  created->AddRef();
  TRefCountPtr<CDetailedError> error = TRefCountPtr<CDetailedError>::Adopt(created);
  auto get = [&](const char16_t* name) {
    TAPIGetterContext ctx(nullptr);
    EXPECT_TRUE(error->GetProperty(name, ctx)) << U16ToUTF8(name);
    return ctx.result;
  };
  EXPECT_EQ(get(u"q931Code").GetNumber(), 486u);
  EXPECT_EQ(get(u"text").GetText(), u"busy");
  EXPECT_EQ(get(u"layer").GetNumber(), 3u);
  EXPECT_EQ(get(u"layerCode").GetNumber(), 3u);
  EXPECT_EQ(get(u"protocol").GetNumber(), 0u);
  EXPECT_EQ(get(u"isError").GetType(), CVariant::BOOLEAN);
  EXPECT_NE(get(u"isError").GetNumber(), 0u);
  for (const char16_t* name : {u"q931Code", u"text", u"layer", u"layerCode", u"protocol", u"isError"}) {
    TAPISetterContext set(nullptr, CVariant(1));
    EXPECT_FALSE(error->SetProperty(name, set)) << U16ToUTF8(name);
  }
  EXPECT_EQ(error->cause.GetValue(), 486);
  EXPECT_NE(error->GetAPIClass()->FindMethod(u"setUserData"), nullptr);
}

}  // namespace
