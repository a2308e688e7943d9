// The four requests of the OAuth 2.0 device authorization grant (RFC 8628) after OpenID
// discovery: the discovery document, the device code, the token poll and the token refresh.
// Each hands its outcome straight to the service; none carries an Authorization header.
// Handlers run on the timer-queue thread.
#pragma once

#include <string>

#include "engine/narvio/narvio_request.h"

namespace qtx::narvio {

class AuthorizationRequestBase : public CommonRequest {
 public:
  using CommonRequest::CommonRequest;

 protected:
  void OnFailed(const RequestResult& result) override;
};

class WellKnownRequest : public AuthorizationRequestBase {
 public:
  explicit WellKnownRequest(const std::string& baseAddress);

 protected:
  void OnDone(const RequestResult& result) override;
  void OnError(const RequestResult& result) override;
};

class DeviceAuthorizationRequest : public AuthorizationRequestBase {
 public:
  DeviceAuthorizationRequest(const std::string& endpoint, const std::string& clientId);

 protected:
  void OnDone(const RequestResult& result) override;
  void OnError(const RequestResult& result) override;
};

class DeviceAuhorizationTokenRequest : public AuthorizationRequestBase {
 public:
  DeviceAuhorizationTokenRequest(const std::string& endpoint, const std::string& clientId,
                                 const std::string& deviceCode);

 protected:
  void OnDone(const RequestResult& result) override;
  void OnError(const RequestResult& result) override;
  void OnFailed(const RequestResult& result) override;
};

class RefreshAccessTokenRequest : public AuthorizationRequestBase {
 public:
  RefreshAccessTokenRequest(const std::string& endpoint, const std::string& clientId, const std::string& refreshToken);

 protected:
  void OnDone(const RequestResult& result) override;
  void OnError(const RequestResult& result) override;
  void OnFailed(const RequestResult& result) override;
};

}  // namespace qtx::narvio
