// Video parameter sets read from fmtp text and written back, and the picture record's sizes.
#include "engine/codec/video_params.h"

#include <gtest/gtest.h>

#include <string>

#include "engine/codec/video_interfaces.h"
#include "engine/core/log_capture.h"
#include "sip/base/ParseException.h"

namespace qtx {
namespace {

// Each row: fmtp text -> the set's text form, or the exception kind and its message.
TEST(VideoParams, ParsesAndWritesBack) {
  enum Kind { kOk, kParams, kResolution, kParse };
  struct Case {
    const char* text;
    Kind kind;
    const char* expected;  // ToString, or the exception's message
  };
  const Case cases[] = {
      {"", kOk, "Unknown=0"},
      {"CIF=1;F;I=1", kOk, "CIF=1 F=1 I=1"},
      {"CIF=1 F I=1", kOk, "CIF=1 F=1 I=1"},
      {"CIF=1 F=0", kOk, "CIF=1"},
      {"CIF=1 F=", kOk, "CIF=1 F=1"},
      {"cif=1 f j t=1", kOk, "CIF=1 F=1 J=1 T=1"},
      {"CIF=1 F=2", kOk, "CIF=1"},
      {"CIF=2 F K=2 MaxBR=3840", kOk, "CIF=2 F=1 K=2 MaxBR=3840"},
      {"CIF=1 K=0 N=4", kOk, "CIF=1 N=4"},
      {"CIF=1 K=5", kParams, "invalid Annex K value"},
      {"CIF=1 K=-1", kParams, "invalid Annex K value"},
      {"CIF=1 N=7", kParams, "invalid Annex N value"},
      {"CIF=1 PROFILE", kParams, "empty Annex X profile vlaue"},
      {"CIF=1 PROFILE=11", kParams, "invalid Annex X value"},
      {"CIF=1 PROFILE=3 LEVEL=10", kOk, "CIF=1 PROFILE=3 LEVEL=10"},
      {"CIF=1 LEVEL", kOk, "CIF=1 LEVEL=0"},
      {"CIF=1 LEVEL=101", kParams, "invalid Annex X level"},
      {"CIF=1 PAR=16:11", kOk, "CIF=1 PAR=16:11"},
      {"CIF=1 PAR=12:11", kOk, "CIF=1"},
      {"CIF=1 PAR=x", kParse, nullptr},
      {"QCIF=1 CIF=2", kOk, "CIF=2"},
      {"CIF=1 maxbr=640", kOk, "CIF=1 MaxBR=640"},
      {"CIF=1 FOO=3 P=1 CPCF=1 BPP=2 HRD", kOk, "CIF=1"},
      {";; =1 CIF=3", kOk, "CIF=3"},
      {"CUSTOM=640,480,1", kOk, "CUSTOM=640,480,1"},
      {"CUSTOM=x", kResolution, "CUSTOM resolution without parameters"},
      {"SQCIF=1 4CIF=2", kOk, "4CIF=2"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    try {
      VideoParams p{sip::Data(c.text)};
      ASSERT_EQ(c.kind, kOk) << p.ToString().str();
      EXPECT_EQ(p.ToString().str(), c.expected);
      // What is written parses back to the same set (known sizes only).
      if (p.resolution.GetType() != CIFResolution::UNKNOWN) {
        EXPECT_TRUE(VideoParams(p.ToString()) == p);
      }
    } catch (const VideoParams::Exception& e) {
      EXPECT_EQ(c.kind, kParams);
      EXPECT_EQ(e.getMessage().str(), c.expected);
      EXPECT_EQ(e.context().str(), "VideoParams");
    } catch (const CIFResolution::Exception& e) {
      EXPECT_EQ(c.kind, kResolution);
      EXPECT_EQ(e.getMessage().str(), c.expected);
    } catch (const sip::ParseException&) {
      EXPECT_EQ(c.kind, kParse);
    }
  }
}

TEST(VideoParams, LogsWhatItIgnoresAndRefuses) {
  test::LogCapture log;
  VideoParams p{sip::Data("CIF=1 foo=3 P")};
  EXPECT_TRUE(log.Has("VideoParams: unknown parameter: FOO", 5));
  EXPECT_TRUE(log.Has("VideoParams: ignoring Annex P", 5));
  EXPECT_THROW(VideoParams{sip::Data("K=9")}, VideoParams::Exception);
  EXPECT_TRUE(log.Has("VideoParams: invalid Annex K value: 9", 2));
}

TEST(VideoParams, CopiesAndDefaults) {
  VideoParams p{sip::Data("CIF=2 F PAR=16:11 MaxBR=100")};
  VideoParams copy(p);
  EXPECT_TRUE(copy == p);
  VideoParams from_size(CIFResolution("QCIF", 1));
  EXPECT_EQ(from_size.ToString().str(), "QCIF=1");
  EXPECT_EQ(from_size.par_width, 12);
  EXPECT_EQ(from_size.profile, -1);
  EXPECT_EQ(from_size.bitrate, 0);
}

TEST(VideoFrame, SizesAndReshape) {
  struct Case {
    int width, height, format, size;
  };
  const Case cases[] = {{640, 480, 1, 460800}, {640, 480, 0, 921600}, {640, 1000, 2, 1000},
                        {640, 480, 3, 0},      {0, 480, 1, 0},        {-2, 2, 0, 0}};
  for (const auto& c : cases) {
    EXPECT_EQ(VideoFrame::ComputeSize(c.width, c.height, c.format), c.size) << c.width << "x" << c.height;
    VideoFrame f(c.width, c.height, c.format, nullptr, 0);
    EXPECT_EQ(f.Size(), c.size);
    EXPECT_EQ(f.Data() == nullptr, c.size == 0);
  }
  // A size that does not fit a 32-bit count holds nothing rather than wrapping.
  EXPECT_EQ(VideoFrame::ComputeSize(65536, 65536, 1), 0);

  const uint8_t ten[10] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
  VideoFrame f(2, 2, VideoFrame::kI420, ten, sizeof(ten));
  ASSERT_EQ(f.Size(), 6);
  EXPECT_EQ(f.Data()[5], 6);
  const uint8_t* where = f.Data();
  f.Reshape(2, 1, VideoFrame::kRaw, ten + 4, 1);  // smaller: the bytes stay where they are
  EXPECT_EQ(f.Data(), where);
  EXPECT_EQ(f.Size(), 1);
  EXPECT_EQ(f.Capacity(), 6);
  EXPECT_EQ(f.Data()[0], 5);
  EXPECT_EQ(f.Data()[1], 2);
  f.Reshape(4, 4, VideoFrame::kI420, nullptr, 0);  // larger: a new zeroed area
  EXPECT_EQ(f.Capacity(), 24);
  EXPECT_EQ(f.Data()[0], 0);
  EXPECT_EQ(f.Width(), 4);
  EXPECT_EQ(f.Format(), VideoFrame::kI420);
}

}  // namespace
}  // namespace qtx
