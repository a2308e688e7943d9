// The medium and codec an RTSP call takes from a DESCRIBE answer's SDP, against the account's
// codec list: the account's order within a medium, the SDP's among media, static and dynamic
// payload types, protocols other than RTP/AVP passed over, and the medium's own control and
// range attributes.
#include "engine/rtsp/rtsp_sdp.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/codec/codec_manager.h"
#include "engine/codec/codec_table.h"
#include "engine/core/hook_log_capture.h"

namespace {

using qtx::AutoPtr;
using qtx::CodecList;
using qtx::CodecProfile;

struct Codec {
  int id;
  int payloadType;
};

AutoPtr<CodecList> Account(const std::vector<Codec>& codecs) {
  AutoPtr<CodecList> list(new CodecList());
  for (const Codec& c : codecs) {
    CodecProfile* p = nullptr;
    EXPECT_EQ(qtx::CodecManager::GetInstance().CreateDefaultProfile(c.id, &p), 0) << c.id;
    if (p == nullptr) continue;
    AutoPtr<CodecProfile> profile(p);
    p->Release();
    profile->SetPayloadType(c.payloadType);
    list->AddProfile(profile.get(), false);
  }
  return list;
}

std::string Sdp(const std::string& media) {
  return "v=0\r\no=- 1 1 IN IP4 127.0.0.1\r\ns=Stream\r\nc=IN IP4 0.0.0.0\r\nt=0 0\r\na=control:*\r\n" + media;
}

constexpr int kH264 = qtx::kCodecH264Pt119;

TEST(RtspSdp, MatchingRows) {
  struct Row {
    const char* name;
    std::vector<Codec> account;
    std::string media;
    int mediaType;
    bool found;
    int codecId;
    int payloadType;
    const char* mediaName;
    const char* control;
    const char* logged;  // a line the pick logs, or null
  };
  const std::string pcmu = "a=rtpmap:0 PCMU/8000\r\n", pcma = "a=rtpmap:8 PCMA/8000\r\n";
  const std::vector<Row> rows = {
      {"account order wins",
       {{qtx::kCodecPcmu, 0}, {qtx::kCodecPcma, 8}},
       "m=audio 0 RTP/AVP 8 0\r\n" + pcma + pcmu + "a=control:trackID=1\r\n",
       0,
       true,
       qtx::kCodecPcmu,
       0,
       "audio",
       "trackID=1",
       "Found matching static codec "},
      {"first account codec absent",
       {{qtx::kCodecPcma, 8}, {qtx::kCodecPcmu, 0}},
       "m=audio 0 RTP/AVP 0\r\n" + pcmu,
       0,
       true,
       qtx::kCodecPcmu,
       0,
       "audio",
       "",
       nullptr},
      {"dynamic H264 99 against 96",
       {{kH264, 99}},
       "m=video 0 RTP/AVP 96\r\na=rtpmap:96 H264/90000\r\na=control:stream=0\r\na=range:npt=0-\r\n",
       1,
       true,
       kH264,
       96,
       "video",
       "stream=0",
       "Found matching dynamic codec "},
      {"static profile needs its number",
       {{qtx::kCodecPcmu, 0}},
       "m=audio 0 RTP/AVP 96\r\na=rtpmap:96 PCMU/8000\r\n",
       0,
       false,
       0,
       0,
       "",
       "",
       "No matching codec found"},
      {"clock mismatch",
       {{qtx::kCodecPcmu, 0}},
       "m=audio 0 RTP/AVP 0\r\na=rtpmap:0 PCMU/16000\r\n",
       0,
       false,
       0,
       0,
       "",
       "",
       "No matching codec found"},
      {"RTP/AVPF is no candidate",
       {{qtx::kCodecPcmu, 0}},
       "m=audio 0 RTP/AVPF 0\r\n" + pcmu,
       0,
       false,
       0,
       0,
       "",
       "",
       "No matching codec found"},
      {"second medium chosen",
       {{qtx::kCodecPcmu, 0}},
       "m=audio 0 RTP/AVP 3\r\na=rtpmap:3 GSM/8000\r\na=control:a\r\nm=audio 0 RTP/AVP 0\r\n" + pcmu +
           "a=control:b\r\n",
       0,
       true,
       qtx::kCodecPcmu,
       0,
       "audio",
       "b",
       nullptr},
      {"case of name and protocol",
       {{qtx::kCodecPcmu, 0}},
       "m=Audio 0 rtp/avp 0\r\n" + pcmu,
       0,
       true,
       qtx::kCodecPcmu,
       0,
       "Audio",
       "",
       nullptr},
      {"two controls, the first taken",
       {{qtx::kCodecPcmu, 0}},
       "m=audio 0 RTP/AVP 0\r\n" + pcmu + "a=control:first\r\na=control:second\r\n",
       0,
       true,
       qtx::kCodecPcmu,
       0,
       "audio",
       "first",
       "  Control: first"},
      {"video asked, audio only",
       {{qtx::kCodecPcmu, 0}, {kH264, 99}},
       "m=audio 0 RTP/AVP 0\r\n" + pcmu,
       1,
       false,
       0,
       0,
       "",
       "",
       "No matching codec found"},
      {"media type 2",
       {{qtx::kCodecPcmu, 0}},
       "m=audio 0 RTP/AVP 0\r\n" + pcmu,
       2,
       false,
       0,
       0,
       "",
       "",
       "Unsupported media type 2"},
      {"empty account list", {}, "m=audio 0 RTP/AVP 0\r\n" + pcmu, 0, false, 0, 0, "", "", "No matching codec found"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    AutoPtr<CodecList> account = Account(r.account);
    qtx::RtspSdp sdp(Sdp(r.media));
    ASSERT_NO_THROW(sdp.Parse());
    qtx::hooktest::LogCapture log;
    const std::unique_ptr<qtx::RtspSdp::Medium> m = sdp.GetMedium(r.mediaType, account.get());
    if (r.logged != nullptr) {
      bool seen = false;
      for (const auto& line : log.Lines()) seen = seen || line.text.rfind(r.logged, 0) == 0;
      EXPECT_TRUE(seen) << r.logged;
    }
    ASSERT_EQ(m != nullptr, r.found);
    if (!m) continue;
    EXPECT_EQ(m->mediaType, r.mediaType);
    EXPECT_EQ(m->mediaName, r.mediaName);
    ASSERT_TRUE(m->profile);
    EXPECT_EQ(m->profile->CodecId(), r.codecId);
    EXPECT_EQ(m->payloadType, r.payloadType);
    EXPECT_EQ(m->control, r.control) << "never the session's";
    // The profile is a copy, never the account's own.
    for (const auto& own : account->Profiles()) EXPECT_NE(own.get(), m->profile.get());
  }
}

TEST(RtspSdp, RangeAndNoAttributes) {
  AutoPtr<CodecList> account = Account({{qtx::kCodecPcmu, 0}});
  qtx::RtspSdp with(Sdp("m=audio 0 RTP/AVP 0\r\na=range:npt=0-30\r\n"));
  with.Parse();
  auto m = with.GetMedium(0, account.get());
  ASSERT_TRUE(m);
  EXPECT_EQ(m->range, "npt=0-30");
  qtx::RtspSdp without(Sdp("m=audio 0 RTP/AVP 0\r\n"));
  without.Parse();
  qtx::hooktest::LogCapture log;
  m = without.GetMedium(0, account.get());
  ASSERT_TRUE(m);
  EXPECT_TRUE(m->control.empty());
  EXPECT_TRUE(m->range.empty());
  for (const auto& line : log.Lines()) {
    EXPECT_NE(line.text.rfind("  Control: ", 0), 0u);
    EXPECT_NE(line.text.rfind("  Range: ", 0), 0u);
  }
}

TEST(RtspSdp, MalformedTextThrows) {
  qtx::RtspSdp sdp("this is no session description");
  EXPECT_ANY_THROW(sdp.Parse());
}

}  // namespace
