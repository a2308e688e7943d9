// The user's Google contacts as a read-only in-place source: once authorised it reads every
// connection from the People API on its worker thread, page by page, and answers searches
// and lookups from memory. Created by the application's Google contact service, which keeps
// the tokens and runs the sign-in in the browser.
#pragma once

#include <cstdint>
#include <string>

#include "xservice/contact/InPlace.h"
#include "xservice/web/Authorize.h"

namespace XContact {

// Where the source finds Google (UTF-8); an empty field takes the public endpoint.
struct GoogleEndpoints {
  std::string authorization;  // the OAuth authorisation endpoint
  std::string token;          // the OAuth token endpoint
  std::string scope;          // the contacts scope
  std::string peopleApi;      // scheme and host of the People API
};

// Hands out the source twice, as a contact service and as its authorisation, one reference
// each, with its worker running. -7 without a context; -1 when an out pointer is not empty.
XError CreateGoogle(const char16_t* clientId, uint32_t clientIdLength, const char16_t* clientSecret,
                    uint32_t clientSecretLength, int32_t serviceFlags, Service** rpService,
                    XCommon::Authorize** rpAuthorize, const GoogleEndpoints* endpoints = nullptr);

}  // namespace XContact

namespace XContactImp {

class Google : public XCommonImp::TRefCount<InPlace, XCommonImp::Authorize> {
 public:
  class Contact;

  Google(std::string clientId, std::string clientSecret, int32_t serviceFlags,
         const XContact::GoogleEndpoints& endpoints);
  ~Google() override;

  void OnAuthorized() override;
  void OnRequestFailed(int32_t status) override;
  void GetParameters(XCommonImp::AuthorizeParameters* parameters) override;

  // The source error code for a failed request's status (a libcurl code or HTTP status).
  static int32_t ErrorForStatus(int32_t status);

 private:
  void Load();  // worker thread

  const std::string clientId_;  // UTF-8
  const std::string clientSecret_;
  const XContact::GoogleEndpoints endpoints_;
};

}  // namespace XContactImp
