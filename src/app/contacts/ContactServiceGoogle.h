// CContactServiceGoogle: the contact service of a Google account. It owns the user's
// sign-in: the loopback listener that receives the browser's redirect, the sign-in address
// the user interface opens, the code handed to the Google source for the token exchange,
// and the tokens kept afterwards (the refresh token in the options file, scrambled). The
// source does every HTTP request on its own worker. Application thread.
#pragma once

#include <memory>
#include <string>

#include "app/contacts/ContactService.h"
#include "app/oauth/OAuthWebServer.h"
#include "xservice/contact_remote/Google.h"

class CContactServiceGoogle : public CContactService, public IOAuthWebServerResultHandler {
 public:
  CContactServiceGoogle(CPhone* phone, Callback registerCallback, Callback unregisterCallback);
  ~CContactServiceGoogle() override;

  void SetNameAndLimit(const std::u16string& text, int value);
  int StartAuthorization() override;
  int FinishAuthorization() override;
  void OnStatusChanged(int32_t status) override;
  void CreateXService() override;
  void Apply(bool force) override;
  void Persist(PropertyBag& bag, bool save) override;
  using CPersistent::Persist;
  void Reset() override;
  bool IsAllowed() const;
  void OnOAuthResult(int state, const std::u16string& code) override;

  int GetWebServerResult() const { return webServerResult_; }
  bool HasListener() const { return listener_ != nullptr; }
  bool HasAuthorization() const { return authorize_ != nullptr; }

  CPropertyPassword accessToken;   // the last access token; not persisted
  CPropertyPassword refreshToken;  // "refresh_token", scrambled
  CPropertyString loginURL;        // the sign-in address of the last sign-in started
  CPropertyString accessCode;      // the authorisation code of the current sign-in

  // The application's OAuth client (build settings, empty unless the build names them) and
  // where the source finds Google (the public endpoints unless set).
  std::u16string clientId;
  std::u16string clientSecret;
  XContact::GoogleEndpoints endpoints;

 private:
  void StoreTokens();
  void ReleaseAuthorization();
  void Fire(const char16_t* text);

  XCommon::Authorize* authorize_ = nullptr;    // one reference; made with the source
  std::unique_ptr<COAuthWebServer> listener_;  // the current sign-in's
  int webServerResult_ = 0;                    // the last state a listener reported
};

CAPIClass* GetContactServiceGoogleClass(uint64_t typeKey);
