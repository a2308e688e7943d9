// Test fixture of the engine with its call manager and SIP call manager only (registered as
// engine start-up would), a callback table the test fills, and the engine stopped and the
// table freed after each test. Test thread only.
#pragma once

#include <gtest/gtest.h>

#include "engine/api/entries.h"
#include "engine/call/call_manager_component.h"
#include "engine/core/engine_components.h"
#include "engine/core/failure_log.h"
#include "engine/rtp/rtp_port_entries.h"
#include "engine/sip/sip_call_manager.h"
#include "engine/sip/sip_call_manager_component.h"

namespace sipenginetest {

class SipEngineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    qtx::ClearEngineComponents();
    qtx::RegisterEngineComponent(qtx::kStageCallManager, "CallManager", &qtx::CreateCallManagerComponent);
    qtx::RegisterEngineComponent(qtx::kStageSipCallManager, "SipCallManager", &qtx::CreateSipCallManagerComponent);
    ASSERT_EQ(qtxCreateCallbackTable(44, &callbacks_), 0);
  }
  void TearDown() override {
    qtxDestroyCallManager();
    qtxDestroyCallbackTable(callbacks_);
    qtx::ClearEngineComponents();
  }
  // RTP ports the system chooses: the engine's default range is shared by every process.
  void Start() {
    ASSERT_EQ(qtxInitCallManager(callbacks_, 0, 0), 0);
    ASSERT_EQ(qtxSetRtpPortBase(0), 0);
  }
  static qtx::SipCallManager& Manager() { return *qtx::GetSipCallManager(); }

  qtx_slot* callbacks_ = nullptr;
  // Goes after TearDown: the engine's shutdown is in it.
  qtx::hooktest::FailureLog failureLog_;
};

}  // namespace sipenginetest
