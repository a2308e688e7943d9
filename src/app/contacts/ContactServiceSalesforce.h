// CContactServiceSalesforce: the contact service of a Salesforce organisation's Contact
// records. Its sign-in redirects to a page of the maker's web site, so the user interface
// brings the code back through "accessCode" and calls "finishAuthorization"; the source does
// the token exchange and every request on its own worker, and the refresh token is kept in
// the options file, scrambled. Application thread.
#pragma once

#include <string>

#include "app/contacts/ContactService.h"
#include "xservice/contact_remote/SalesForce.h"

class CContactServiceSalesforce : public CContactService {
 public:
  CContactServiceSalesforce(CPhone* phone, Callback registerCallback, Callback unregisterCallback);
  ~CContactServiceSalesforce() override;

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

  bool HasAuthorization() const { return authorize_ != nullptr; }
  // "https://" + the redirect host + the fixed page; empty while the build names no host.
  std::u16string RedirectAddress() const;

  CPropertyPassword accessToken;   // the last access token; not persisted
  CPropertyPassword refreshToken;  // "refresh_token", scrambled
  CPropertyString loginURL;        // the sign-in address last prepared
  CPropertyString accessCode;      // the code the user interface brings back

  // The application's OAuth client and the host of its redirect page (build settings, empty
  // unless the build names them) and where the source finds Salesforce (the public login
  // host unless set).
  std::u16string clientId;
  std::u16string clientSecret;
  std::u16string redirectHost;
  XContact::SalesForceEndpoints endpoints;

 private:
  void ReleaseAuthorization();

  XCommon::Authorize* authorize_ = nullptr;  // one reference; made with the source
};

CAPIClass* GetContactServiceSalesforceClass(uint64_t typeKey);
