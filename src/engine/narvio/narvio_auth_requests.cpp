// The authorization requests (narvio_auth_requests.h). Successful replies are not logged:
// their tokens go only to the service.
#include "engine/narvio/narvio_auth_requests.h"

#include <optional>

#include "engine/narvio/narvio_service.h"
#include "utils/base/json.h"
#include "utils/http/curl_http_request.h"

namespace qtx::narvio {

namespace {

constexpr const char* kScope = "narvioApi.*";
constexpr const char* kDeviceGrant = "urn:ietf:params:oauth:grant-type:device_code";
constexpr int64_t kDefaultInterval = 5;

// The "error" member of a 400 reply, or the kind-1 text saying why it could not be read.
struct ErrorText {
  bool read = false;
  std::string text;
};
ErrorText ReadOAuthError(const std::string& body) {
  utils::JSON reply;
  try {
    reply = utils::JSON::Parse(body);
  } catch (const utils::ExceptionBase& e) {
    return {false, std::string("Failed parsing error response : ") + e.what()};
  }
  try {
    return {true, reply.Get("error").GetString()};
  } catch (const utils::ExceptionBase& e) {
    return {false, std::string("Failed deserialize error response : ") + e.what()};
  }
}

// Token replies: "refresh_token", then "access_token".
void HandTokens(const RequestResult& result) {
  const utils::JSON reply = utils::JSON::Parse(result.response);
  const std::string refresh = reply.Get("refresh_token").GetString();
  const std::string access = reply.Get("access_token").GetString();
  Service::GetInstance().SetTokens(access, refresh);
}

}  // namespace

void AuthorizationRequestBase::OnFailed(const RequestResult& result) {
  Service::GetInstance().SetNetworkError(result.httpCode, result.reason);
}

WellKnownRequest::WellKnownRequest(const std::string& baseAddress)
    : AuthorizationRequestBase(utils::HttpGet, baseAddress + ".well-known/openid-configuration") {}

void WellKnownRequest::OnDone(const RequestResult& result) {
  const utils::JSON reply = utils::JSON::Parse(result.response);
  const std::string device = reply.Get("device_authorization_endpoint").GetString();
  const std::string token = reply.Get("token_endpoint").GetString();
  Service::GetInstance().SetWellKnown(device, token);
}

void WellKnownRequest::OnError(const RequestResult& result) { Service::GetInstance().SetNarvioError(0, result.reason); }

DeviceAuthorizationRequest::DeviceAuthorizationRequest(const std::string& endpoint, const std::string& clientId)
    : AuthorizationRequestBase(utils::HttpPost, endpoint) {
  AddParameter(Form, "scope", kScope);
  AddParameter(Form, "client_id", clientId);
}

void DeviceAuthorizationRequest::OnDone(const RequestResult& result) {
  const utils::JSON reply = utils::JSON::Parse(result.response);
  const std::string deviceCode = reply.Get("device_code").GetString();
  const std::string userCode = reply.Get("user_code").GetString();
  const std::string uri = reply.Get("verification_uri_complete").GetString();
  int64_t interval = kDefaultInterval;
  if (reply.Has("interval")) interval = reply.Get("interval").GetInt(kDefaultInterval);
  if (interval < 0) interval = kDefaultInterval;
  Service::GetInstance().SetDeviceCode(deviceCode, userCode, uri, static_cast<uint64_t>(interval));
}

void DeviceAuthorizationRequest::OnError(const RequestResult& result) {
  Service::GetInstance().SetNarvioError(2, result.reason);
}

DeviceAuhorizationTokenRequest::DeviceAuhorizationTokenRequest(const std::string& endpoint, const std::string& clientId,
                                                               const std::string& deviceCode)
    : AuthorizationRequestBase(utils::HttpPost, endpoint) {
  AddParameter(Form, "grant_type", kDeviceGrant);
  AddParameter(Form, "client_id", clientId);
  AddParameter(Form, "device_code", deviceCode);
}

void DeviceAuhorizationTokenRequest::OnDone(const RequestResult& result) { HandTokens(result); }

void DeviceAuhorizationTokenRequest::OnError(const RequestResult& result) {
  Service::GetInstance().SetNarvioError(1, result.reason);
}

void DeviceAuhorizationTokenRequest::OnFailed(const RequestResult& result) {
  Service& service = Service::GetInstance();
  if (result.httpCode != 400) {
    service.SetNetworkError(result.httpCode, result.reason);
    return;
  }
  const ErrorText error = ReadOAuthError(result.response);
  if (!error.read) {
    service.SetNarvioError(1, error.text);
  } else if (error.text == "authorization_pending") {
    service.RetryAuthorizationVerification(false);
  } else if (error.text == "slow_down") {
    service.RetryAuthorizationVerification(true);
  } else if (error.text == "access_denied") {
    service.SetNarvioError(4, error.text);
  } else if (error.text == "expired_token") {
    service.SetNarvioError(3, error.text);
  } else {
    service.SetNarvioError(1, error.text);
  }
}

RefreshAccessTokenRequest::RefreshAccessTokenRequest(const std::string& endpoint, const std::string& clientId,
                                                     const std::string& refreshToken)
    : AuthorizationRequestBase(utils::HttpPost, endpoint) {
  AddParameter(Form, "grant_type", "refresh_token");
  AddParameter(Form, "client_id", clientId);
  AddParameter(Form, "client_secret", "");
  AddParameter(Form, "refresh_token", refreshToken);
}

void RefreshAccessTokenRequest::OnDone(const RequestResult& result) { HandTokens(result); }

void RefreshAccessTokenRequest::OnError(const RequestResult& result) {
  Service::GetInstance().SetNarvioError(1, result.reason);
}

void RefreshAccessTokenRequest::OnFailed(const RequestResult& result) {
  Service& service = Service::GetInstance();
  if (result.httpCode != 400) {
    service.SetNetworkError(result.httpCode, result.reason);
    return;
  }
  service.SetNarvioError(1, ReadOAuthError(result.response).text);
}

}  // namespace qtx::narvio
