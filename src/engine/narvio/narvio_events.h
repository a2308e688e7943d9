// The transcription-service client's events: the service's reported state (slot 147) and a
// plain request's state (slot 148). Posted from engine threads, delivered on the host's
// polling thread. They print as their class name only, so no token reaches a log line.
#pragma once

#include <cstdint>
#include <string>

#include "engine/core/event.h"
#include "engine/narvio/narvio_request.h"

namespace qtx::narvio {

class CNarvioServiceStateUpdated : public IEvent {
 public:
  CNarvioServiceStateUpdated(int32_t state, int32_t networkErrorCode, int32_t narvioErrorCode, std::string errorReason,
                             std::string accessToken, std::string refreshToken, std::string userCode,
                             std::string verificationUri)
      : IEvent(kEventOther), state_(state), networkErrorCode_(networkErrorCode), narvioErrorCode_(narvioErrorCode),
        errorReason_(std::move(errorReason)), accessToken_(std::move(accessToken)),
        refreshToken_(std::move(refreshToken)), userCode_(std::move(userCode)),
        verificationUri_(std::move(verificationUri)) {}
  void Invoke(const qtx_slot* table) override;

 private:
  int32_t state_;  // the reported code, 0 .. 5
  int32_t networkErrorCode_;
  int32_t narvioErrorCode_;
  std::string errorReason_;
  std::string accessToken_;
  std::string refreshToken_;
  std::string userCode_;
  std::string verificationUri_;
};

class CNarvioRequestStateUpdated : public IEvent {
 public:
  CNarvioRequestStateUpdated(uint64_t requestId, RequestResult result)
      : IEvent(kEventOther), requestId_(requestId), result_(std::move(result)) {}
  void Invoke(const qtx_slot* table) override;

 private:
  uint64_t requestId_;
  RequestResult result_;
};

}  // namespace qtx::narvio
