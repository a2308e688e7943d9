// OAuth 2.0 authorisation of a contact source that reads a protected web API: the
// authorisation URL the user opens (with a PKCE S256 challenge), the code exchange, API
// requests with the access token and its renewal with the refresh token. The source mixes
// XCommonImp::Authorize in and supplies its parameters and its reactions; fetches run on the
// source's worker thread, tokens are set and read by the application while the source is
// being created or has reported. Tokens are secrets: never logged.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

#include "xservice/common/XCommon.h"
#include "xservice/common/XError.h"
#include "xservice/common/XString.h"
#include "xservice/web/Json.h"

namespace XCommonImp {

// What a source supplies for its provider (UTF-8 pointer and length each).
struct AuthorizeParameters {
  int32_t publicClient = 0;  // not 0: the code exchange sends no client secret
  const char* clientId = nullptr;
  size_t clientIdLength = 0;
  const char* clientSecret = nullptr;
  size_t clientSecretLength = 0;
  const char* scope = nullptr;
  size_t scopeLength = 0;
  const char* authorizationEndpoint = nullptr;
  size_t authorizationEndpointLength = 0;
  const char* tokenEndpoint = nullptr;
  size_t tokenEndpointLength = 0;
};

}  // namespace XCommonImp

namespace XCommon {

class Authorize : public Object {
 public:
  // Builds and keeps the authorisation URL for that redirect URI; *url views it.
  virtual XError GetAuthorizationUrl(const char16_t* redirect, uint32_t length, XString* url) = 0;
  // Stores the code as the current token and starts the source (OnAuthorized).
  virtual XError SetAuthorizationCode(const char16_t* text, uint32_t length) = 0;
  virtual XError SetAccessToken(const char16_t* text, uint32_t length) = 0;
  virtual XError GetAccessToken(XString* token) = 0;
  virtual XError SetRefreshToken(const char16_t* text, uint32_t length) = 0;
  virtual XError GetRefreshToken(XString* token) = 0;
  virtual void OnAuthorized() = 0;
  // A failed code exchange or renewal, or a resource still refused after one renewal: a
  // libcurl error code or an HTTP status.
  virtual void OnRequestFailed(int32_t status) = 0;
  virtual void GetParameters(XCommonImp::AuthorizeParameters* parameters) = 0;
  virtual void ParseTokenResponse(const XCommonImp::Json& reply) = 0;
};

}  // namespace XCommon

namespace XCommonImp {

class Authorize : public XCommon::Authorize {
 public:
  XError GetAuthorizationUrl(const char16_t* redirect, uint32_t length, XCommon::XString* url) override;
  XError SetAuthorizationCode(const char16_t* text, uint32_t length) override;
  XError SetAccessToken(const char16_t* text, uint32_t length) override;
  XError GetAccessToken(XCommon::XString* token) override;
  XError SetRefreshToken(const char16_t* text, uint32_t length) override;
  XError GetRefreshToken(XCommon::XString* token) override;
  // "access_token" and "refresh_token": a non-empty value replaces the stored one.
  void ParseTokenResponse(const Json& reply) override;

  // The resource's body, or empty once OnRequestFailed has been called. One renewal at most.
  std::string Fetch(const std::string& resourceUrl);
  // The same with the address made just before each request, for a resource whose address
  // comes with the token reply. An empty address counts as refused without a request.
  std::string Fetch(const std::function<std::string()>& resourceUrl);

 private:
  // POSTs a form to the token endpoint and applies a successful reply; the status.
  int32_t PostToTokenEndpoint(const std::string& form);
  int32_t GetResource(const std::string& url, std::string& body);
  AuthorizeParameters Parameters();

  std::mutex mutex_;  // the texts below: set by the application, used by the worker
  std::u16string authorizationUrl_;
  std::string redirectUri_;   // UTF-8
  std::string codeVerifier_;  // PKCE verifier of the last authorisation URL
  std::u16string token_;      // the authorisation code until the first exchange, then the access token
  std::u16string refreshToken_;
};

}  // namespace XCommonImp
