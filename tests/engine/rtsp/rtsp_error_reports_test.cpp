// The error records of RTSP failures: with the error map off the bare cause, with it on a
// record of the right layer, protocol, number, cause and text.
#include "engine/rtsp/rtsp_error_reports.h"

#include <curl/curl.h>
#include <gtest/gtest.h>

#include <string>

#include "engine/core/error_msg.h"
#include "engine/core/proto_type.h"
#include "engine/rtsp/rtsp_message.h"

namespace {

using qtx::ErrorMap;
using qtx::RtspMessage;

RtspMessage Reply(const std::string& statusLine) {
  RtspMessage m(false);
  std::string line = statusLine + "\r\n";
  RtspMessage::OnHeaderData(line.data(), 1, line.size(), &m);
  return m;
}

class RtspErrorReports : public ::testing::Test {
 protected:
  void TearDown() override {
    ErrorMap::SetEnabled(false);
    ErrorMap::GetInstance().RemoveOwner(-1);
  }
};

TEST_F(RtspErrorReports, BareCausesWithTheMapOff) {
  ErrorMap::SetEnabled(false);
  EXPECT_EQ(qtx::ReportRtspResponse(Reply("RTSP/1.0 404 Not Found"), 2, 7, __FILE__, __LINE__, "t"), 3);
  EXPECT_EQ(qtx::ReportRtspResponse(Reply("RTSP/1.0 401 Unauthorized"), 2, 7, __FILE__, __LINE__, "t"), 57);
  EXPECT_EQ(qtx::ReportRtspResponse(RtspMessage(true), 2, 7, __FILE__, __LINE__, "t"), 127);
  EXPECT_EQ(qtx::ReportCurlError(CURLE_OPERATION_TIMEDOUT, 2, 7, __FILE__, __LINE__, "t"), 102);
  EXPECT_EQ(qtx::ReportRtspLocal(12, 2, 7, __FILE__, __LINE__, "t"), ErrorMap::GetCause(12));
}

TEST_F(RtspErrorReports, RecordsWithTheMapOn) {
  ErrorMap::SetEnabled(true);
  struct Row {
    const char* name;
    int code;
    int layer, layerCode, cause;
    std::string text;
  };
  const Row rows[] = {
      {"reply", qtx::ReportRtspResponse(Reply("RTSP/1.0 404 Stream Not Found"), 2, 7, __FILE__, __LINE__, "OnFailure"),
       7, 404, 3, "Stream Not Found"},
      {"no response", qtx::ReportRtspResponse(RtspMessage(true), 2, 7, __FILE__, __LINE__, "OnFailure"), 7, 555, 127,
       "Unspecified RTSP reason or internal error"},
      {"curl", qtx::ReportCurlError(CURLE_COULDNT_RESOLVE_HOST, 1, 9, __FILE__, __LINE__, "OnLocalFailure"), 6, 6, 38,
       curl_easy_strerror(CURLE_COULDNT_RESOLVE_HOST)},
      {"local", qtx::ReportRtspLocal(12, 2, 7, __FILE__, __LINE__, "SetupMedia"), 1, 12, ErrorMap::GetCause(12),
       ErrorMap::GetText(12)},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    const auto record = ErrorMap::GetInstance().Find(r.code);
    ASSERT_TRUE(record);
    EXPECT_EQ(record->layer, r.layer);
    EXPECT_EQ(record->layerCode, r.layerCode);
    EXPECT_EQ(record->cause, r.cause);
    EXPECT_EQ(record->code & 0x7f, r.cause);
    EXPECT_EQ(record->protocol, qtx::PROTO_RTSP);
    EXPECT_EQ(record->text, r.text);
  }
}

}  // namespace
