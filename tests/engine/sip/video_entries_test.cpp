// The engine-wide video defaults through the host's function table: kept before start-up and
// handed to the SIP call manager when it starts, pushed to a running one at once, and the
// picture size named by the frame-interval rule.
#include <gtest/gtest.h>

#include <cstdint>

#include "engine/api/host_table_fixture.h"
#include "engine/call/call_manager.h"
#include "engine/call/call_manager_component.h"
#include "engine/sip/sip_call_manager.h"
#include "engine/sip/sip_call_manager_component.h"
#include "engine/sip/video_entries.h"

namespace {

using SetBitrateFn = qtx_result (*)(int);
using SetResolutionFn = qtx_result (*)(int, int, float);
using ResetResolutionFn = qtx_result (*)();
using SetCallbackFn = qtx_result (*)(qtx_slot);

void FrameCallbackA() {}
void FrameCallbackB() {}

class VideoDefaults : public enginetest::HostTableTest {
 protected:
  void SetUp() override {
    HostTableTest::SetUp();
    setBitrate_ = reinterpret_cast<SetBitrateFn>(table_[139]);
    setResolution_ = reinterpret_cast<SetResolutionFn>(table_[140]);
    resetResolution_ = reinterpret_cast<ResetResolutionFn>(table_[141]);
    setCallback_ = reinterpret_cast<SetCallbackFn>(table_[142]);
  }
  // The values are process-wide: leave the defaults for the next test.
  void TearDown() override {
    HostTableTest::TearDown();
    resetResolution_();
    setBitrate_(256000);
    setCallback_(nullptr);
  }
  SetBitrateFn setBitrate_ = nullptr;
  SetResolutionFn setResolution_ = nullptr;
  ResetResolutionFn resetResolution_ = nullptr;
  SetCallbackFn setCallback_ = nullptr;
};

TEST_F(VideoDefaults, PictureSizeFollowsTheFrameIntervalRule) {
  struct Case {
    int width, height;
    float frameRate;
    const char* name;
    int type;
    int mpi;
  } cases[] = {
      {352, 288, 30.0f, "CIF", qtx::CIFResolution::CIF, 0},
      {352, 288, 15.0f, "CIF", qtx::CIFResolution::CIF, 1},
      {352, 288, 0.0f, "CIF", qtx::CIFResolution::CIF, 32},
      {128, 96, 30.0f, "SQCIF", qtx::CIFResolution::SQCIF, 0},
      {176, 144, 10.0f, "QCIF", qtx::CIFResolution::QCIF, 2},
      {704, 576, 25.0f, "4CIF", qtx::CIFResolution::CIF4, 1},
      {1408, 1152, 30.0f, "16CIF", qtx::CIFResolution::CIF16, 0},
      {640, 480, 30.0f, nullptr, qtx::CIFResolution::CUSTOM, 0},
  };
  ASSERT_EQ(qtxInitCallManager(callbacks_, 0, 0), 0);
  qtx::SipCallManager* manager = qtx::GetSipCallManager();
  ASSERT_NE(manager, nullptr);
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << "@" << c.frameRate);
    EXPECT_EQ(setResolution_(c.width, c.height, c.frameRate), 0);
    const qtx::CIFResolution r = manager->GetVideoResolution();
    EXPECT_EQ(r.GetType(), c.type);
    if (c.name != nullptr) {
      EXPECT_EQ(r.Name(), c.name);
    }
    EXPECT_EQ(r.Width(), c.width);
    EXPECT_EQ(r.Height(), c.height);
    EXPECT_EQ(r.Mpi(), c.mpi);
  }
  EXPECT_EQ(resetResolution_(), 0);
  const qtx::CIFResolution reset = manager->GetVideoResolution();
  EXPECT_EQ(reset.Name(), "Unknown");
  EXPECT_EQ(reset.GetType(), qtx::CIFResolution::UNKNOWN);
  EXPECT_EQ(reset.Width(), 0);
}

TEST_F(VideoDefaults, ValuesGivenBeforeStartReachTheManagersAtStartAndSurviveAStop) {
  EXPECT_EQ(setBitrate_(512000), 0);
  EXPECT_EQ(setResolution_(176, 144, 15.0f), 0);
  EXPECT_EQ(setCallback_(reinterpret_cast<qtx_slot>(&FrameCallbackA)), 0);
  for (int start = 0; start < 2; ++start) {
    SCOPED_TRACE(start);
    ASSERT_EQ(qtxInitCallManager(callbacks_, 0, 0), 0);
    qtx::SipCallManager* manager = qtx::GetSipCallManager();
    ASSERT_NE(manager, nullptr);
    EXPECT_EQ(manager->GetVideoBitrate(), 512000);
    EXPECT_EQ(manager->GetVideoResolution().Name(), "QCIF");
    EXPECT_EQ(manager->GetVideoResolution().Mpi(), 1);
    EXPECT_EQ(manager->GetVideoCallback(), reinterpret_cast<qtx_slot>(&FrameCallbackA));
    ASSERT_NE(qtx::GetCallManager(), nullptr);
    EXPECT_EQ(qtx::GetCallManager()->GetVideoCallback(), reinterpret_cast<qtx_slot>(&FrameCallbackA));
    ASSERT_EQ(qtxDestroyCallManager(), 0);
  }
}

TEST_F(VideoDefaults, ChangesWhileRunningArePushedAtOnce) {
  ASSERT_EQ(qtxInitCallManager(callbacks_, 0, 0), 0);
  qtx::SipCallManager* manager = qtx::GetSipCallManager();
  ASSERT_NE(manager, nullptr);
  EXPECT_EQ(manager->GetVideoBitrate(), 256000);
  EXPECT_EQ(manager->GetVideoResolution().Name(), "Unknown");
  EXPECT_EQ(manager->GetVideoCallback(), nullptr);

  EXPECT_EQ(setBitrate_(128000), 0);
  EXPECT_EQ(manager->GetVideoBitrate(), 128000);
  EXPECT_EQ(setCallback_(reinterpret_cast<qtx_slot>(&FrameCallbackB)), 0);
  EXPECT_EQ(manager->GetVideoCallback(), reinterpret_cast<qtx_slot>(&FrameCallbackB));
  EXPECT_EQ(qtx::GetCallManager()->GetVideoCallback(), reinterpret_cast<qtx_slot>(&FrameCallbackB));
  // Setting one value keeps the others.
  EXPECT_EQ(setResolution_(352, 288, 30.0f), 0);
  EXPECT_EQ(manager->GetVideoBitrate(), 128000);
  EXPECT_EQ(manager->GetVideoCallback(), reinterpret_cast<qtx_slot>(&FrameCallbackB));
}

}  // namespace
