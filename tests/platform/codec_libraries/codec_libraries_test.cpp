// OpenH264 and libyuv opened by the first call into them, not before; their forwarded entry
// points answer as the libraries do; a library that cannot be opened gives no entry.
#include "platform/codec_libraries/codec_libraries.h"

#include <gtest/gtest.h>
#include <libyuv/convert.h>
#include <libyuv/convert_argb.h>
#include <libyuv/scale.h>
#include <wels/codec_api.h>

#include <cstdint>
#include <vector>

#include "platform/lazy_library/lazy_library.h"

namespace {

// The first test of the program: nothing before it called into either library.
TEST(CodecLibraries, EachIsOpenedByItsFirstCallNotBefore) {
  EXPECT_FALSE(qtx::platform::OpenH264Loaded());
  EXPECT_FALSE(qtx::platform::YuvLoaded());

  ISVCEncoder* encoder = nullptr;
  ASSERT_EQ(WelsCreateSVCEncoder(&encoder), 0);
  ASSERT_NE(encoder, nullptr);
  EXPECT_TRUE(qtx::platform::OpenH264Loaded());
  EXPECT_FALSE(qtx::platform::YuvLoaded());
  SEncParamBase parameters{};
  parameters.iUsageType = CAMERA_VIDEO_REAL_TIME;
  parameters.iPicWidth = 64;
  parameters.iPicHeight = 64;
  parameters.iTargetBitrate = 100000;
  parameters.fMaxFrameRate = 15;
  EXPECT_EQ(encoder->Initialize(&parameters), 0);  // the encoder's own table, through the library
  encoder->Uninitialize();
  WelsDestroySVCEncoder(encoder);

  ISVCDecoder* decoder = nullptr;
  ASSERT_EQ(WelsCreateDecoder(&decoder), 0);
  ASSERT_NE(decoder, nullptr);
  WelsDestroyDecoder(decoder);
  SDecoderCapability capability{};
  EXPECT_EQ(WelsGetDecoderCapability(&capability), 0);
  EXPECT_GT(capability.iProfileIdc, 0);
  EXPECT_GT(capability.iLevelIdc, 0);
}

TEST(CodecLibraries, TheYuvConversionsGiveLibyuvsPictures) {
  // A 4x2 picture of four 2x2 blocks... of two: a box filter halves it into their means.
  const std::vector<uint8_t> y = {10, 30, 100, 200, 50, 70, 100, 200}, u = {128, 64}, v = {128, 192};
  std::vector<uint8_t> halfY(2), halfU(1), halfV(1);
  ASSERT_EQ(libyuv::I420Scale(y.data(), 4, u.data(), 2, v.data(), 2, 4, 2, halfY.data(), 2, halfU.data(), 1,
                              halfV.data(), 1, 2, 1, libyuv::kFilterBox),
            0);
  EXPECT_TRUE(qtx::platform::YuvLoaded());
  EXPECT_EQ(halfY, (std::vector<uint8_t>{40, 150}));
  EXPECT_EQ(halfU[0], 96);
  EXPECT_EQ(halfV[0], 160);

  // Grey in RGBA goes to grey luma and neutral chroma; back to RGB24 it stays grey.
  const std::vector<uint8_t> rgba(2 * 2 * 4, 128);
  std::vector<uint8_t> grey(4), cu(1), cv(1);
  ASSERT_EQ(libyuv::RGBAToI420(rgba.data(), 8, grey.data(), 2, cu.data(), 1, cv.data(), 1, 2, 2), 0);
  ASSERT_EQ(libyuv::ABGRToI420(rgba.data(), 8, grey.data(), 2, cu.data(), 1, cv.data(), 1, 2, 2), 0);
  EXPECT_EQ(cu[0], 128);
  EXPECT_EQ(cv[0], 128);
  std::vector<uint8_t> rgb(2 * 2 * 3);
  ASSERT_EQ(libyuv::I420ToRGB24(grey.data(), 2, cu.data(), 1, cv.data(), 1, rgb.data(), 6, 2, 2), 0);
  for (uint8_t channel : rgb) EXPECT_NEAR(channel, 128, 3);
}

TEST(CodecLibraries, ALibraryThatCannotBeOpenedGivesNoEntry) {
  qtx::platform::LazyLibrary missing("a missing library", {"libvorlan-no-such-library.so.1"});
  EXPECT_EQ(missing.Entry("anything"), nullptr);
  EXPECT_FALSE(missing.Loaded());
  qtx::platform::LazyLibrary math("libm", {"libvorlan-no-such-library.so.1", "libm.so.6"});
  EXPECT_NE(math.Entry("cos"), nullptr);  // the second name, once the first failed
  EXPECT_TRUE(math.Loaded());
  EXPECT_EQ(math.Entry("vorlan_no_such_entry"), nullptr);
}

}  // namespace
