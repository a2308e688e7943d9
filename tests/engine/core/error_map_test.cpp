// Result normalisation, error codes, the error registry and its C entries.
#include "engine/core/error_msg.h"

#include <gtest/gtest.h>

#include "engine/core/enum_clamps.h"
#include "engine/core/error_entries.h"
#include "engine/core/result_codes.h"

namespace {

using qtx::ErrorMap;

class ErrorMapTest : public ::testing::Test {
 protected:
  void SetUp() override { ErrorMap::SetEnabled(true); }
  void TearDown() override {
    ErrorMap::SetEnabled(false);
    ErrorMap::GetInstance().RemoveOwner(qtx::kNoOwner);
  }
};

TEST(ResultCodes, ToApiResultKeepsMinusSevenToOne) {
  const struct {
    std::int64_t in, out;
  } cases[] = {{1, 1}, {0, 0}, {-1, -1}, {-4, -4}, {-5, -5}, {-6, -6}, {-7, -7},
               {2, -2}, {-8, -2}, {-9, -2}, {1000, -2}, {INT64_MIN, -2}};
  for (const auto& c : cases) EXPECT_EQ(qtx::ToApiResult(c.in), c.out) << c.in;
}

TEST(EnumClamps, OutOfRangeValuesBecomeTheFixedValue) {
  EXPECT_EQ(qtx::ClampCertCheckResult(12), 12);
  EXPECT_EQ(qtx::ClampCertCheckResult(-1), 13);
  EXPECT_EQ(qtx::ClampAesKeyType(3), 3);
  EXPECT_EQ(qtx::ToDigestType(7), 4);
  EXPECT_EQ(qtx::ClampProxyProtocol(2), 2);
  EXPECT_EQ(qtx::ClampProxyProtocol(9), 3);
  EXPECT_EQ(qtx::ClampProxyMode(7), 0);
  EXPECT_EQ(qtx::ClampRegexKind(5), 2);
  EXPECT_EQ(qtx::ClampFetchMethod(9), 0);
  EXPECT_EQ(qtx::ClampFetchMethod(7), 7);
  EXPECT_FALSE(qtx::ClampBool(2));
  EXPECT_TRUE(qtx::ClampBool(1));
  // Unknown authentication flags must not turn into "any method" (Basic in clear).
  for (int v : {0, -1, 4, 100}) EXPECT_EQ(qtx::ClampFetchAuthFlags(v), qtx::kFetchAuthSafeOnly);
  for (int v : {1, 2, 3}) EXPECT_EQ(qtx::ClampFetchAuthFlags(v), v);
}

TEST_F(ErrorMapTest, CodeLayoutIsSequenceAboveCause) {
  ErrorMap map;
  const int first = map.Report(13, 0, qtx::kOwnerCall, 7, "f.cpp", 3, "fn", nullptr);
  EXPECT_EQ(first, 0x166);  // sequence 1, cause 102
  const int second = map.Report(22, 0, qtx::kOwnerCall, 7, "f.cpp", 4, "fn", nullptr);
  EXPECT_EQ(second, (2 << 8) | 16);
  const auto msg = map.Find(first);
  ASSERT_TRUE(msg);
  EXPECT_EQ(msg->cause, 102);
  EXPECT_EQ(msg->layer, qtx::kErrorLayerLocal);
  EXPECT_EQ(msg->layerCode, 13);
  EXPECT_EQ(msg->text, "Request timed out");
  EXPECT_EQ(msg->owner, 7);
  // A record made but not stored still uses up its sequence number.
  map.CreateError(0, 0, 0, qtx::kNoOwner, nullptr, 0, nullptr, nullptr);
  EXPECT_EQ(map.Report(0, 0, 0, qtx::kNoOwner, nullptr, 0, nullptr, nullptr) >> 8, 4);
}

TEST_F(ErrorMapTest, DisabledMapReportsBareCausesAndStoresNothing) {
  ErrorMap::SetEnabled(false);
  ErrorMap map;
  EXPECT_EQ(map.Report(22, 0, 0, qtx::kNoOwner, nullptr, 0, nullptr, nullptr), 16);
  EXPECT_EQ(map.ReportSipLayer(13, 0, qtx::kNoOwner, nullptr, 0, nullptr, "x"), 102);
  EXPECT_EQ(map.ReportSip(true, true, 486, "Busy Here", 17, {}, 2, 1, nullptr, 0, nullptr), 17);
  EXPECT_EQ(map.ReportZrtp(qtx::kErrorLayerZrtpRemote, 5, "t", 1, nullptr, 0, nullptr, nullptr),
            111);
  EXPECT_EQ(map.AddFromHost(31, 0, 1, 0, "t", 0, -1, nullptr, 0, nullptr, 0), 31);
  EXPECT_EQ(map.Size(), 0u);
  EXPECT_EQ(qtxErrorCodeToCause(16), 16);
}

TEST_F(ErrorMapTest, HostCauseAboveSevenBitsKeepsFullCauseInRecord) {
  ErrorMap map;
  const int code = map.AddFromHost(200, 1, 4, 9, "host", qtx::kOwnerUser, 3, "h.cpp", 5, "f", 0);
  EXPECT_EQ(code & 0xff, 72);
  ASSERT_TRUE(map.Find(code));
  EXPECT_EQ(map.Find(code)->cause, 200);
}

TEST_F(ErrorMapTest, SipResponseWarningsChainAsParents) {
  ErrorMap map;
  const int code = map.ReportSip(true, true, 486, "Busy Here", 17,
                                 {{399, "first"}, {370, "second"}}, qtx::kOwnerCall, 9,
                                 "s.cpp", 1, "f");
  EXPECT_EQ(map.Size(), 1u);  // only the final record is stored
  const auto msg = map.Find(code);
  ASSERT_TRUE(msg);
  EXPECT_EQ(msg->layer, 3);
  EXPECT_EQ(msg->layerCode, 486);
  EXPECT_EQ(msg->cause, 17);
  ASSERT_TRUE(msg->parent);
  EXPECT_EQ(msg->parent->text, "second");
  EXPECT_EQ(msg->parent->layerCode, 370);
  ASSERT_TRUE(msg->parent->parent);
  EXPECT_EQ(msg->parent->parent->text, "first");
  EXPECT_FALSE(msg->parent->parent->parent);
  const int s = code >> 8;
  EXPECT_EQ(msg->parent->code >> 8, s - 1);
  EXPECT_EQ(msg->parent->parent->code >> 8, s - 2);
  EXPECT_EQ(msg->parent->code & 0xff, 127);

  const int none = map.ReportSip(false, false, 0, "", 127, {}, 2, 9, nullptr, 0, nullptr);
  const auto unspecified = map.Find(none);
  ASSERT_TRUE(unspecified);
  EXPECT_EQ(unspecified->layer, 2);
  EXPECT_EQ(unspecified->layerCode, 127);
  EXPECT_EQ(unspecified->text, "Unspecified reason or internal error");
}

TEST_F(ErrorMapTest, SipLayerLocalErrorUsesTableTextWhenNoneGiven) {
  ErrorMap map;
  const auto a = map.Find(map.ReportSipLayer(23, 2, 1, nullptr, 0, nullptr, nullptr));
  const auto b = map.Find(map.ReportSipLayer(23, 2, 1, nullptr, 0, nullptr, "custom"));
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->text, "User busy");
  EXPECT_EQ(b->text, "custom");
  EXPECT_EQ(a->layer, 3);
  EXPECT_EQ(a->protocol, 0);
}

TEST_F(ErrorMapTest, CodesStayPositiveWhenTheCounterGoesRound) {
  ErrorMap map(ErrorMap::kMaxSequence);
  // A live record that already uses sequence 1.
  auto old = map.CreateError(0, 0, 0, qtx::kNoOwner, nullptr, 0, nullptr, nullptr);
  EXPECT_EQ(static_cast<std::uint32_t>(old->code) >> 8, ErrorMap::kMaxSequence);
  EXPECT_GT(old->code, 0);
  auto live = std::make_shared<qtx::ErrorMsg>();
  live->code = ErrorMap::MakeCode(1, 16);
  map.Add(live);
  for (int i = 0; i < 3; ++i) {
    const int code = map.Report(22, 0, 0, qtx::kNoOwner, nullptr, 0, nullptr, nullptr);
    EXPECT_GT(code, 0);
    EXPECT_NE(code >> 8, 1) << "reused the sequence of a live record";
    EXPECT_EQ(code >> 8, 2 + i);
  }
  EXPECT_EQ(map.Find(ErrorMap::MakeCode(1, 16)), live);
}

TEST_F(ErrorMapTest, RemovalByCodeByOwnerAndAll) {
  ErrorMap& map = ErrorMap::GetInstance();
  const int a = map.Report(1, 0, 1, 100, nullptr, 0, nullptr, nullptr);
  const int b = map.Report(2, 0, 1, 100, nullptr, 0, nullptr, nullptr);
  const int c = map.Report(3, 0, 2, 200, nullptr, 0, nullptr, nullptr);
  const int d = map.Report(4, 0, 0, qtx::kNoOwner, nullptr, 0, nullptr, nullptr);
  EXPECT_EQ(qtxErrorMapRemove(12345 << 8, 0), 0);  // unknown: nothing happens
  EXPECT_EQ(map.Size(), 4u);
  EXPECT_EQ(qtxErrorMapRemove(a, 0), 0);
  EXPECT_FALSE(map.Find(a));
  EXPECT_EQ(qtxErrorMapRemove(0, 100), 0);
  EXPECT_FALSE(map.Find(b));
  EXPECT_TRUE(map.Find(c));
  EXPECT_TRUE(map.Find(d));  // made with owner -1: not this owner's
  EXPECT_EQ(qtxErrorMapRemove(0, qtx::kNoId), 0);
  EXPECT_EQ(map.Size(), 0u);
}

TEST_F(ErrorMapTest, EntriesReadRecordsAndRefuseUnknownCodes) {
  int code = 0;
  EXPECT_EQ(qtxErrorMapAdd(nullptr, 16, 0, 1, 2, "t", 0, qtx::kNoId, "f", 1, "fn", 0), -1);
  ASSERT_EQ(qtxErrorMapAdd(&code, 16, 0, 1, 22, "parent", 2, 42, "p.cpp", 10, "pf", 0), 0);
  int child = 0;
  ASSERT_EQ(qtxErrorMapAdd(&child, 17, 1, 4, 23, nullptr, 2, 42, nullptr, 11, nullptr, code), 0);
  int cause = -9, protocol = -9, layer = -9, layerCode = -9, line = -9;
  const char *text = nullptr, *file = nullptr, *function = nullptr;
  unsigned parent = 99;
  ASSERT_EQ(qtxErrorMapGetInfo(child, &cause, &protocol, &layer, &layerCode, &text, &file, &line,
                               &function, &parent),
            0);
  EXPECT_EQ(cause, 17);
  EXPECT_EQ(protocol, 1);
  EXPECT_EQ(layer, 4);
  EXPECT_EQ(layerCode, 23);
  EXPECT_STREQ(text, "");  // null texts are stored empty
  EXPECT_STREQ(file, "");
  EXPECT_EQ(line, 11);
  EXPECT_EQ(parent, static_cast<unsigned>(code));
  // Only the outputs asked for are written.
  EXPECT_EQ(qtxErrorMapGetInfo(code, nullptr, nullptr, nullptr, nullptr, &text, nullptr, nullptr,
                               nullptr, &parent),
            0);
  EXPECT_STREQ(text, "parent");
  EXPECT_EQ(parent, 0u);

  int kind = -9;
  qtx_id owner = 9;
  EXPECT_EQ(qtxErrorMapGetContext(code, nullptr, &owner), -1);
  EXPECT_EQ(qtxErrorMapGetContext(code, &kind, nullptr), -1);
  ASSERT_EQ(qtxErrorMapGetContext(code, &kind, &owner), 0);
  EXPECT_EQ(kind, 2);
  EXPECT_EQ(owner, 42u);

  // A bare cause or a removed code is unknown and leaves the outputs alone.
  kind = -9;
  EXPECT_EQ(qtxErrorMapGetContext(16, &kind, &owner), -2);
  EXPECT_EQ(kind, -9);
  qtxErrorMapRemove(code, 0);
  cause = -9;
  EXPECT_EQ(qtxErrorMapGetInfo(code, &cause, nullptr, nullptr, nullptr, nullptr, nullptr,
                               nullptr, nullptr, nullptr),
            -2);
  EXPECT_EQ(cause, -9);
  // The child still holds its parent.
  ASSERT_TRUE(ErrorMap::GetInstance().Find(child));
  EXPECT_EQ(ErrorMap::GetInstance().Find(child)->parent->text, "parent");
  EXPECT_EQ(qtxErrorCodeToCause(static_cast<unsigned>(child)), 17);
}

TEST_F(ErrorMapTest, EnableEntrySwitchesTheProcessFlag) {
  EXPECT_EQ(qtxEnableErrorMap(0), 0);
  EXPECT_FALSE(ErrorMap::GetEnabled());
  EXPECT_EQ(qtxEnableErrorMap(5), 0);
  EXPECT_TRUE(ErrorMap::GetEnabled());
}

TEST(ErrorTable, NumberedErrorsAndOutOfRangeNumbers) {
  EXPECT_EQ(ErrorMap::GetCause(22), 16);
  EXPECT_STREQ(ErrorMap::GetText(7), "Giving up on outoing call");
  EXPECT_EQ(ErrorMap::GetCause(58), 38);
  EXPECT_EQ(ErrorMap::GetCause(59), 127);
  EXPECT_STREQ(ErrorMap::GetText(-1), "Unspecified error");
}

}  // namespace

TEST(MsrpStatusCause, EachStatusHasItsCause) {
  const struct {
    int status, cause;
  } cases[] = {{200, 16}, {401, 57}, {403, 57}, {428, 57}, {404, 3},   {481, 3},  {408, 102}, {413, 17},
               {425, 17}, {415, 79}, {423, 79}, {501, 79}, {506, 58}, {400, 127}, {0, 127}, {999, 127}};
  for (const auto& c : cases) EXPECT_EQ(ErrorMap::MsrpStatusCause(c.status), c.cause) << c.status;
  // With the map off, the report is the bare cause and nothing is stored.
  const size_t before = ErrorMap::GetInstance().Size();
  EXPECT_EQ(qtx::ErrorMsg::ReportMsrpResponse(413, "Too big", qtx::kOwnerMessage, 9, "f.cpp", 1, "fn", nullptr), 17);
  EXPECT_EQ(ErrorMap::GetInstance().Size(), before);
}

TEST_F(ErrorMapTest, MsrpFailuresAreStoredRecordsCountingUp) {
  const int first = qtx::ErrorMsg::ReportMsrpResponse(413, "Too big", qtx::kOwnerMessage, 9, "f.cpp", 11, "Fail", nullptr);
  const int second = qtx::ErrorMsg::ReportMsrpResponse(481, "No session", qtx::kOwnerMessage, 10, "f.cpp", 12, "Fail",
                                                       nullptr);
  EXPECT_EQ(first & 0xff, 17);
  EXPECT_EQ(second & 0xff, 3);
  EXPECT_EQ((second >> 8) - (first >> 8), 1);
  const auto msg = ErrorMap::GetInstance().Find(first);
  ASSERT_TRUE(msg);
  EXPECT_EQ(msg->layer, qtx::kErrorLayerMsrp);
  EXPECT_EQ(msg->layerCode, 413);
  EXPECT_EQ(msg->cause, 17);
  EXPECT_EQ(msg->ownerKind, qtx::kOwnerMessage);
  EXPECT_EQ(msg->owner, 9);
  EXPECT_EQ(msg->text, "Too big");
  EXPECT_EQ(msg->function, "Fail");
  EXPECT_EQ(msg->line, 11);
}

TEST_F(ErrorMapTest, SmsFailuresCarryTheirCauseInTheLowByte) {
  ErrorMap::SetEnabled(false);
  EXPECT_EQ(qtx::ErrorMsg::ReportSms(41, qtx::kOwnerMessage, qtx::kNoOwner, "sms_handler", 1, "onMessageArrived"), 41);
  EXPECT_EQ(ErrorMap::GetInstance().Find(41), nullptr);

  ErrorMap::SetEnabled(true);
  const int first =
      qtx::ErrorMsg::ReportSms(41, qtx::kOwnerMessage, qtx::kNoOwner, "sms_handler", 7, "onMessageArrived");
  const int second =
      qtx::ErrorMsg::ReportSms(70, qtx::kOwnerMessage, qtx::kNoOwner, "sms_handler", 8, "onMessageArrived");
  EXPECT_EQ(first & 0xff, 41);
  EXPECT_EQ(second & 0xff, 70);
  EXPECT_EQ((second >> 8) - (first >> 8), 1);
  const auto msg = ErrorMap::GetInstance().Find(second);
  ASSERT_TRUE(msg);
  EXPECT_EQ(msg->layer, qtx::kErrorLayerSipRemote);
  EXPECT_EQ(msg->layerCode, 70);
  EXPECT_EQ(msg->cause, 70);
  EXPECT_EQ(msg->ownerKind, qtx::kOwnerMessage);
  EXPECT_EQ(msg->owner, qtx::kNoOwner);
  EXPECT_EQ(msg->file, "sms_handler");
  EXPECT_EQ(msg->function, "onMessageArrived");
  EXPECT_EQ(msg->line, 8);
}
