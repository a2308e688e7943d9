// The Salesforce source; see SalesForce.h.
#include "xservice/contact_remote/SalesForce.h"

#include <set>

#include "xservice/common/Log.h"
#include "xservice/common/Text.h"
#include "xservice/contact/Builder.h"
#include "xservice/contact_remote/Google.h"
#include "xservice/contact_remote/WebSource.h"
#include "xservice/web/Json.h"

namespace XContactImp {
namespace {

using XCommonImp::Json;

constexpr int32_t kCapabilities = 33;
// Encoded into the authorisation URL as "refresh_token%20full".
constexpr const char* kScope = "refresh_token full";

const std::map<std::string, int32_t>& DefaultMapping() {
  static const std::map<std::string, int32_t> mapping = {
      {"Name", XContact::kDisplayName},
      {"FirstName", XContact::kFirstName},
      {"LastName", XContact::kLastName},
      {"Title", XContact::kPosition},
      {"Phone", XContact::kWorkPhone},
      {"MobilePhone", XContact::kWorkCell},
      {"HomePhone", XContact::kHomePhone},
      {"Fax", XContact::kWorkFax},
      {"Email", XContact::kWorkMail},
      {"MailingStreet", XContact::kWorkStreet},
      {"MailingCity", XContact::kWorkCity},
      {"MailingPostalCode", XContact::kWorkZip},
      {"MailingCountry", XContact::kWorkCountry},
  };
  return mapping;
}

std::string JoinFields(const std::map<std::string, int32_t>& mapping) {
  std::string out;
  for (const auto& [field, property] : mapping) out += (out.empty() ? "" : ",") + field;
  return out;
}

std::string OrDefault(const std::string& value, const char* fallback) { return value.empty() ? fallback : value; }

}  // namespace

SalesForce::SalesForce(std::string clientId, std::string clientSecret, int32_t serviceFlags,
                       std::map<std::string, int32_t> mapping, const XContact::SalesForceEndpoints& endpoints)
    : TRefCount(serviceFlags, kCapabilities), clientId_(std::move(clientId)), clientSecret_(std::move(clientSecret)),
      mapping_(mapping.empty() ? DefaultMapping() : std::move(mapping)), fieldList_(JoinFields(mapping_)),
      endpoints_{OrDefault(endpoints.authorization, "https://login.salesforce.com/services/oauth2/authorize"),
                 OrDefault(endpoints.token, "https://login.salesforce.com/services/oauth2/token")} {}

SalesForce::~SalesForce() = default;

void SalesForce::OnAuthorized() {
  RestartQuietly();
  Post(this, &SalesForce::Load);
}

void SalesForce::OnRequestFailed(int32_t status) {
  XLOG_WARNING("Salesforce contacts: request failed with status %d", status);
  PostError(Google::ErrorForStatus(status));
}

void SalesForce::ParseTokenResponse(const Json& reply) {
  instanceUrl_ = reply.Member("instance_url").String();
  XCommonImp::Authorize::ParseTokenResponse(reply);
}

void SalesForce::GetParameters(XCommonImp::AuthorizeParameters* p) {
  p->publicClient = 0;
  p->clientId = clientId_.data();
  p->clientIdLength = clientId_.size();
  p->clientSecret = clientSecret_.data();
  p->clientSecretLength = clientSecret_.size();
  p->scope = kScope;
  p->scopeLength = std::char_traits<char>::length(kScope);
  p->authorizationEndpoint = endpoints_.authorization.data();
  p->authorizationEndpointLength = endpoints_.authorization.size();
  p->tokenEndpoint = endpoints_.token.data();
  p->tokenEndpointLength = endpoints_.token.size();
}

void SalesForce::Load() {
  std::string path = "/services/data/v45.0/query?q=SELECT+Id," + fieldList_ + "+FROM+Contact";
  std::set<std::string> seen;  // "nextRecordsUrl" values already followed
  size_t pages = 0, records = 0;
  while (!IsStopping()) {
    // Made just before each request: a renewal in the fetch may bring the instance URL
    // (restored tokens start without one) or change it.
    const std::string body =
        Fetch([this, &path] { return instanceUrl_.empty() ? std::string() : instanceUrl_ + path; });
    if (body.empty()) break;
    ++pages;
    const Json reply = Json::Parse(body.data(), body.size());
    const Json list = reply.Member("records");
    for (size_t i = 0; i < list.ArraySize(); ++i) {
      const Json record = list.ArrayItem(i);
      XContact::Builder builder;
      const std::u16string id =
          XCommonImp::FromUTF8(record.Member("Id").StringView().data(), record.Member("Id").StringView().size());
      builder.SetId(id.data(), static_cast<uint32_t>(id.size()));
      for (const auto& [field, property] : mapping_) {
        const std::string_view text = record.Member(field.c_str()).StringView();
        if (text.empty()) continue;
        const std::u16string value = XCommonImp::FromUTF8(text.data(), text.size());
        builder.SetProperty(property, value.data(), static_cast<uint32_t>(value.size()));
      }
      if (builder.AddTo(this) == XErrorCode::kOk) ++records;
    }
    path = reply.Member("nextRecordsUrl").String();
    if (path.empty()) break;
    // A reply that names a page already read would keep the load going round for ever.
    if (!seen.insert(path).second) {
      XLOG_WARNING("Salesforce contacts: a records page came again; the load ends after %zu pages", pages);
      break;
    }
  }
  XLOG_INFO("Salesforce contacts: %zu pages, %zu records", pages, records);
  PostError(0);
}

}  // namespace XContactImp

namespace XContact {

XError CreateSalesForce(const char16_t* clientId, uint32_t clientIdLength, const char16_t* clientSecret,
                        uint32_t clientSecretLength, int32_t serviceFlags, Service** rpService,
                        const SalesForceField* fields, uint32_t fieldCount, XCommon::Authorize** rpAuthorize,
                        const SalesForceEndpoints* endpoints) {
  const XError checked = XContactImp::CheckWebSourceOutputs(rpService, rpAuthorize);
  if (checked != XErrorCode::kOk) return checked;
  std::map<std::string, int32_t> mapping;
  for (uint32_t i = 0; fields && i < fieldCount; ++i) {
    // A field named twice is queried once; the later entry's property applies.
    mapping[XCommonImp::ToUTF8(fields[i].name, fields[i].length)] = fields[i].property;
  }
  auto* source = new XContactImp::SalesForce(XCommonImp::ToUTF8(clientId, clientIdLength),
                                             XCommonImp::ToUTF8(clientSecret, clientSecretLength), serviceFlags,
                                             std::move(mapping), endpoints ? *endpoints : SalesForceEndpoints{});
  return XContactImp::HandOutWebSource(source, "Salesforce contacts", rpService, rpAuthorize);
}

}  // namespace XContact
