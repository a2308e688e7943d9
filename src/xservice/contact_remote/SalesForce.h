// The Contact records of the user's Salesforce organisation as a read-only in-place source:
// once authorised it runs one query over the REST query API 45.0 on its worker thread,
// follows the reply's pages and maps each record's fields to contact properties. Created by
// the application's Salesforce contact service, which keeps the tokens.
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "xservice/contact/InPlace.h"
#include "xservice/web/Authorize.h"

namespace XContact {

// One field of the record and the property it fills (UTF-16 name).
struct SalesForceField {
  const char16_t* name;
  uint32_t length;
  int32_t property;  // XContact::Property
};

// Where the source finds Salesforce (UTF-8); an empty field takes the public login host's.
struct SalesForceEndpoints {
  std::string authorization;  // the OAuth authorisation endpoint
  std::string token;          // the OAuth token endpoint
};

// As CreateGoogle; no fields (count 0) take the default mapping.
XError CreateSalesForce(const char16_t* clientId, uint32_t clientIdLength, const char16_t* clientSecret,
                        uint32_t clientSecretLength, int32_t serviceFlags, Service** rpService,
                        const SalesForceField* fields, uint32_t fieldCount, XCommon::Authorize** rpAuthorize,
                        const SalesForceEndpoints* endpoints = nullptr);

}  // namespace XContact

namespace XContactImp {

class SalesForce : public XCommonImp::TRefCount<InPlace, XCommonImp::Authorize> {
 public:
  SalesForce(std::string clientId, std::string clientSecret, int32_t serviceFlags,
             std::map<std::string, int32_t> mapping, const XContact::SalesForceEndpoints& endpoints);
  ~SalesForce() override;

  void OnAuthorized() override;
  void OnRequestFailed(int32_t status) override;
  void ParseTokenResponse(const XCommonImp::Json& reply) override;
  void GetParameters(XCommonImp::AuthorizeParameters* parameters) override;

  const std::string& FieldList() const { return fieldList_; }

 private:
  void Load();  // worker thread

  const std::string clientId_;  // UTF-8
  const std::string clientSecret_;
  const std::map<std::string, int32_t> mapping_;  // record field -> property, in byte order
  const std::string fieldList_;                   // the mapped fields joined with ","
  const XContact::SalesForceEndpoints endpoints_;
  std::string instanceUrl_;  // the organisation's API base, from the token replies (worker thread)
};

}  // namespace XContactImp
