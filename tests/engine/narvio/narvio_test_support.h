// Test fixture of the transcription-service client: a callback table whose slots 147 and
// 148 record what arrives, the engine's log captured in memory, and pumping of the event
// queue until a condition holds. Every row checks at its end that no token text reached a
// log line.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "engine/core/appl_event_queue.h"
#include "engine/core/log_capture.h"
#include "engine/narvio/narvio_entries.h"
#include "engine/narvio/narvio_stand_in.h"

namespace narvio_test {

struct ServiceState {
  int32_t state, networkErrorCode, narvioErrorCode;
  std::string errorReason, accessToken, refreshToken, userCode, verificationUri;
};
struct RequestState {
  qtx_id request;
  int32_t state, httpCode, error;
  std::string reason, response;
  int64_t percent, transferred, total;
};

class NarvioFixture : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Pumps the event queue until pred holds (bounded); true when it did.
  bool Pump(const std::function<bool()>& pred, int timeoutMs = 60000);
  std::vector<ServiceState> States();
  std::vector<int32_t> StateCodes();
  std::vector<RequestState> RequestStates(qtx_id request);
  bool HasState(int32_t code);
  void ClearEvents();
  // Initialises the service against the stand-in and waits for Ready (1).
  void InitReady();
  // Checks that none of these texts appears in any captured log line.
  void ExpectNotLogged(const std::vector<std::string>& secrets);

  vorlan_test::NarvioStandIn standIn_;
  std::unique_ptr<qtx::test::LogCapture> log_;
  qtx_slot table_[qtx::kCallbackTableSlots] = {};
};

}  // namespace narvio_test
