// RTSP responses as libcurl hands them over: status lines and header lines into the status,
// reason, valid flag and header slots; body chunks against Content-Length; copies.
#include "engine/rtsp/rtsp_message.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/core/hook_log_capture.h"

namespace {

using qtx::RtspMessage;

// A message fed these lines (each given CR LF) through the header callback.
RtspMessage Fed(const std::vector<std::string>& lines) {
  RtspMessage m(false);
  for (std::string line : lines) {
    line += "\r\n";
    RtspMessage::OnHeaderData(line.data(), 1, line.size(), &m);
  }
  return m;
}

TEST(RtspMessage, StatusLines) {
  struct Row {
    const char* line;
    int code;
    const char* reason;
    bool valid;
    const char* logged;  // a line the parse logs, or null
  };
  const Row rows[] = {
      {"RTSP/1.0 200 OK", 200, "OK", true, "Status Line: code= 200 text= OK"},
      {"RTSP/1.0 404 Stream Not Found", 404, "Stream Not Found", true, nullptr},
      {"RTSP/1.0 200", 200, "", true, nullptr},
      {"RTSP/1.1 200 OK", 0, "", false, "Strict RTSP version failed"},
      {"RTSP/2.0 200 OK", 0, "", false, "Strict RTSP version failed"},
      {"HTTP/1.0 200 OK", 0, "", false, "Invalid protocol HTTP"},
      {"rtsp/1.0 200 OK", 0, "", false, "Invalid protocol rtsp"},
      {"garbage", 0, "", false, "Failed to parse header line 0"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.line);
    qtx::hooktest::LogCapture log;
    const RtspMessage m = Fed({r.line});
    EXPECT_EQ(m.GetStatusCode(), r.code);
    EXPECT_EQ(m.GetReason(), r.reason);
    EXPECT_EQ(m.IsValid(), r.valid);
    EXPECT_EQ(m.GetRawHeaders(), std::string(r.line) + "\r\n");
    if (r.logged != nullptr) {
      EXPECT_TRUE(log.Has(r.logged)) << r.logged;
    }
  }
}

TEST(RtspMessage, HeaderSlots) {
  const RtspMessage m =
      Fed({"RTSP/1.0 200 OK", "CSeq: 3", "Session: 12345678;timeout=60",
           "Public: OPTIONS, DESCRIBE, SETUP, PLAY, TEARDOWN", "content-length:6", "Content-Type: text/plain",
           "Content-Type: application/sdp", "Content-Base: rtsp://127.0.0.1:8554/av/", "Content-Location: rtsp://h/x",
           "Content-Encoding: identity", "Transport: RTP/AVP;unicast;server_port=1-2", ""});
  EXPECT_TRUE(m.IsValid());
  ASSERT_TRUE(m.HasPublic());
  EXPECT_EQ(m.GetPublic()->GetMethods(), 0x5B);
  EXPECT_EQ(m.GetPublic()->Name(), "Public");
  ASSERT_TRUE(m.HasContentLength());
  EXPECT_EQ(m.GetContentLength()->GetValue(), 6);
  ASSERT_TRUE(m.HasContentType());
  EXPECT_EQ(m.GetContentType()->GetType(), "application") << "the second kept";
  EXPECT_EQ(m.GetContentType()->GetSubtype(), "sdp");
  ASSERT_TRUE(m.HasContentBase());
  EXPECT_EQ(m.GetContentBase()->GetUrl().ToString(), "rtsp://127.0.0.1:8554/av/");
  ASSERT_TRUE(m.HasContentLocation());
  EXPECT_EQ(m.GetContentLocation()->GetUrl().GetHost(), "h");
  EXPECT_TRUE(m.HasContentEncoding());
  EXPECT_FALSE(m.HasTransport()) << "a received Transport is not kept";
  EXPECT_NE(m.GetRawHeaders().find("Session: 12345678"), std::string::npos);
  EXPECT_NE(m.GetRawHeaders().find("CSeq: 3"), std::string::npos);
}

TEST(RtspMessage, HeaderValues) {
  struct Row {
    const char* line;
    int methods;  // -1: no Public
    bool valid;
  };
  const Row rows[] = {
      {"Public: OPTIONS, DESCRIBE, SETUP, PLAY, TEARDOWN", 0x5B, true},
      {"Public: options, describe, setup, play, teardown", 0, true},
      {"PUBLIC:OPTIONS,PAUSE", 0x21, true},
      {"Public: PLAY , PAUSE", 0x20, true},
      {"Public: OPTIONS, FLY", 0x1, true},
      {"Publicity: OPTIONS", -1, true},
      {"no colon here", -1, false},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.line);
    const RtspMessage m = Fed({"RTSP/1.0 200 OK", r.line});
    EXPECT_EQ(m.IsValid(), r.valid);
    EXPECT_EQ(m.HasPublic() ? m.GetPublic()->GetMethods() : -1, r.methods);
  }
  // A Content-Type without '/' fails its line only; the header keeps the value as its type.
  const RtspMessage mime = Fed({"RTSP/1.0 200 OK", "Content-Type: sdp", "Content-Length: 3"});
  EXPECT_FALSE(mime.IsValid());
  ASSERT_TRUE(mime.HasContentType());
  EXPECT_EQ(mime.GetContentType()->GetType(), "sdp");
  EXPECT_TRUE(mime.GetContentType()->GetSubtype().empty());
  EXPECT_EQ(mime.GetContentLength()->GetValue(), 3) << "later lines still parse";
  // A Content-Base that is no URL stays with an empty one.
  qtx::hooktest::LogCapture log;
  const RtspMessage base = Fed({"RTSP/1.0 200 OK", "Content-Base: rtsp://h:0/x"});
  EXPECT_FALSE(base.IsValid());
  ASSERT_TRUE(base.HasContentBase());
  EXPECT_TRUE(base.GetContentBase()->GetUrl().GetHost().empty());
  EXPECT_TRUE(log.Has("Failed to parse header line 1"));
  EXPECT_TRUE(log.Has("Invalid port at 9"));
}

TEST(RtspMessage, BodyAgainstContentLength) {
  struct Row {
    const char* name;
    const char* length;  // the Content-Length line, or null
    std::vector<std::string> chunks;
    const char* body;
    int logged;  // "RTSP Response Body: " lines
  };
  const Row rows[] = {
      {"one chunk longer", "Content-Length: 6", {"0123456789"}, "012345", 0},
      {"two chunks of three", "Content-Length: 6", {"abc", "def"}, "abcdef", 1},
      {"exactly", "Content-Length: 4", {"v=0\n"}, "v=0\n", 1},
      {"no length", nullptr, {"abc"}, "", 0},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    qtx::hooktest::LogCapture log;
    std::vector<std::string> lines = {"RTSP/1.0 200 OK"};
    if (r.length != nullptr) lines.push_back(r.length);
    RtspMessage m = Fed(lines);
    for (std::string chunk : r.chunks)
      EXPECT_EQ(RtspMessage::OnBodyData(chunk.data(), 1, chunk.size(), &m), chunk.size());
    EXPECT_EQ(m.GetBody(), r.body);
    int logged = 0;
    for (const auto& line : log.Lines()) logged += line.text.rfind("RTSP Response Body: ", 0) == 0;
    EXPECT_EQ(logged, r.logged);
  }
  qtx::hooktest::LogCapture log;
  RtspMessage binary = Fed({"RTSP/1.0 200 OK", "Content-Length: 2"});
  std::string bytes("\x01\x02", 2);
  RtspMessage::OnBodyData(bytes.data(), 1, 2, &binary);
  EXPECT_TRUE(log.Has("RTSP Response Body contains non-printable characters"));
}

// libcurl answers a challenge itself and hands over both replies of the transfer: the last
// one is the outcome, with its own headers and body only.
TEST(RtspMessage, TheLastReplyOfATransferCounts) {
  RtspMessage m = Fed({"RTSP/1.0 401 Unauthorized", "WWW-Authenticate: Digest realm=\"cam\", nonce=\"1\"",
                       "Content-Type: text/plain", "Content-Length: 3", "", "RTSP/1.0 200 OK",
                       "Content-Type: application/sdp", "Content-Length: 4", ""});
  std::string body = "v=0\n";
  RtspMessage::OnBodyData(body.data(), 1, body.size(), &m);
  EXPECT_EQ(m.GetStatusCode(), 200);
  EXPECT_EQ(m.GetReason(), "OK");
  ASSERT_TRUE(m.HasContentType());
  EXPECT_EQ(m.GetContentType()->GetSubtype(), "sdp");
  EXPECT_EQ(m.GetBody(), body);
  EXPECT_EQ(m.GetRawHeaders().find("401"), sip::Data::npos);
  EXPECT_TRUE(m.IsValid());
  // A reply whose header block has not ended yet goes on as one.
  RtspMessage open = Fed({"RTSP/1.0 200 OK", "Public: OPTIONS"});
  EXPECT_EQ(open.GetStatusCode(), 200);
  EXPECT_TRUE(open.HasPublic());
}

TEST(RtspMessage, CopiesAreUnboundAndKeepTheParsedHeaders) {
  CURL* handle = curl_easy_init();
  ASSERT_NE(handle, nullptr);
  {
    RtspMessage bound(handle);
    std::string line = "RTSP/1.0 200 OK\r\n";
    RtspMessage::OnHeaderData(line.data(), 1, line.size(), &bound);
    line = "Public: OPTIONS, PLAY\r\n";
    RtspMessage::OnHeaderData(line.data(), 1, line.size(), &bound);
    RtspMessage copy(bound);
    EXPECT_EQ(copy.GetStatusCode(), 200);
    ASSERT_TRUE(copy.HasPublic());
    EXPECT_EQ(copy.GetPublic()->GetMethods(), 0x11);
    RtspMessage assigned(true);
    EXPECT_TRUE(assigned.NoResponse());
    assigned = copy;
    EXPECT_FALSE(assigned.NoResponse());
    EXPECT_EQ(assigned.GetPublic()->GetMethods(), 0x11);
  }
  curl_easy_cleanup(handle);  // the message let go of the handle's callbacks first
}

}  // namespace
