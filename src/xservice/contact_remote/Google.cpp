// The Google People source and its contacts; see Google.h.
#include "xservice/contact_remote/Google.h"

#include <set>
#include <string_view>

#include "xservice/common/Log.h"
#include "xservice/common/Text.h"
#include "xservice/contact/ContactCore.h"
#include "xservice/contact_remote/JsonRecords.h"
#include "xservice/contact_remote/WebSource.h"
#include "xservice/web/HttpRequest.h"
#include "xservice/web/Json.h"

namespace XContactImp {
namespace {

using XCommonImp::Json;

constexpr int32_t kCapabilities = 33;
constexpr const char* kPersonFields = "names,phoneNumbers,emailAddresses,sipAddresses,addresses,organizations";

std::u16string Text(const Json& object, const char* member) {
  const std::string_view text = object.Member(member).StringView();
  return XCommonImp::FromUTF8(text.data(), text.size());
}

std::string OrDefault(const std::string& value, const char* fallback) { return value.empty() ? fallback : value; }

XContact::GoogleEndpoints WithDefaults(const XContact::GoogleEndpoints& e) {
  return XContact::GoogleEndpoints{
      OrDefault(e.authorization, "https://accounts.google.com/o/oauth2/auth"),
      OrDefault(e.token, "https://www.googleapis.com/oauth2/v3/token"),
      OrDefault(e.scope, "https://www.googleapis.com/auth/contacts"),
      OrDefault(e.peopleApi, "https://people.googleapis.com"),
  };
}

struct TypeRow {
  std::string_view text;
  int32_t type;
};

constexpr TypeRow kPhoneTypes[] = {
    {"home", XContact::kHome | XContact::kVoice},
    {"work", XContact::kWork | XContact::kVoice},
    {"mobile", XContact::kHome | XContact::kCell},
    {"homeFax", XContact::kHome | XContact::kFax},
    {"workFax", XContact::kWork | XContact::kFax},
    {"otherFax", XContact::kFax},
    {"pager", XContact::kHome | XContact::kPager},
    {"workMobile", XContact::kWork | XContact::kCell},
    {"workPager", XContact::kWork | XContact::kPager},
    {"main", XContact::kVoice},
    {"googleVoice", XContact::kVoice},
    {"", XContact::kVoice},
};

int32_t PhoneType(std::string_view type) {
  for (const TypeRow& row : kPhoneTypes) {
    if (row.text == type) return row.type;
  }
  return XContact::kCustom;
}

int32_t Location(std::string_view type) {
  if (type == "home") return XContact::kHome;
  if (type == "work") return XContact::kWork;
  return 0;
}

}  // namespace

// A person of the People API; read-only (every add answers -6).
class Google::Contact : public XContactCore::TContactImp<XContactJSON::Records> {
 public:
  explicit Contact(const Json& person);
};

Google::Contact::Contact(const Json& person) {
  SetId(Text(person, "resourceName"));
  const Json names = person.Member("names");
  for (size_t i = 0; i < names.ArraySize(); ++i) {
    const Json item = names.ArrayItem(i);
    auto* name = new XContactJSON::Name(item);
    name->first = Text(item, "givenName");
    name->last = Text(item, "familyName");
    name->display = Text(item, "displayName");
    PushFront(this->names, name);
  }
  const Json organizations = person.Member("organizations");
  for (size_t i = 0; i < organizations.ArraySize(); ++i) {
    const Json item = organizations.ArrayItem(i);
    auto* info = new XContactJSON::Info(item);
    info->company = Text(item, "name");
    info->position = Text(item, "title");
    PushFront(infos, info);
  }
  const Json numbers = person.Member("phoneNumbers");
  for (size_t i = 0; i < numbers.ArraySize(); ++i) {
    const Json item = numbers.ArrayItem(i);
    auto* phone = new XContactJSON::Phone(item);
    phone->type = PhoneType(item.Member("type").StringView());
    phone->phone = Text(item, "value");
    phone->normal = Text(item, "canonicalForm");
    if (phone->type == XContact::kCustom) phone->customType = Text(item, "formattedType");
    PushFront(phones, phone);
  }
  struct Kind {
    const char* member;
    int32_t type;
  } kinds[] = {{"emailAddresses", XContact::kMail}, {"sipAddresses", XContact::kIPPhone}};
  for (const Kind& kind : kinds) {
    const Json list = person.Member(kind.member);
    for (size_t i = 0; i < list.ArraySize(); ++i) {
      const Json item = list.ArrayItem(i);
      auto* phone = new XContactJSON::Phone(item);
      phone->type = kind.type | Location(item.Member("type").StringView());
      phone->phone = Text(item, "value");
      PushFront(phones, phone);
    }
  }
  const Json addresses = person.Member("addresses");
  for (size_t i = 0; i < addresses.ArraySize(); ++i) {
    const Json item = addresses.ArrayItem(i);
    auto* address = new XContactJSON::Address(item);
    address->type = Location(item.Member("type").StringView());
    address->city = Text(item, "city");
    address->zip = Text(item, "postalCode");
    address->state = Text(item, "region");
    address->country = Text(item, "country");
    address->street = Text(item, "streetAddress");
    PushFront(this->addresses, address);
  }
  if (!this->names) PushFront(this->names, new XContactJSON::Name(Json()));
  if (!infos) PushFront(infos, new XContactJSON::Info(Json()));
}

Google::Google(std::string clientId, std::string clientSecret, int32_t serviceFlags,
               const XContact::GoogleEndpoints& endpoints)
    : TRefCount(serviceFlags, kCapabilities), clientId_(std::move(clientId)), clientSecret_(std::move(clientSecret)),
      endpoints_(WithDefaults(endpoints)) {}

Google::~Google() = default;

void Google::OnAuthorized() {
  RestartQuietly();
  Post(this, &Google::Load);
}

int32_t Google::ErrorForStatus(int32_t status) {
  switch (status) {
    case 5:  // proxy not resolved
    case 6:  // host not resolved
      return 2;
    case 7:  // no connection
      return 3;
    case 400:  // a rejected or expired grant
    case 401:  // a resource that refuses even a renewed token
      return 1;
    default: return 7;
  }
}

void Google::OnRequestFailed(int32_t status) {
  XLOG_WARNING("Google contacts: request failed with status %d", status);
  PostError(ErrorForStatus(status));
}

void Google::GetParameters(XCommonImp::AuthorizeParameters* p) {
  p->publicClient = 0;
  p->clientId = clientId_.data();
  p->clientIdLength = clientId_.size();
  p->clientSecret = clientSecret_.data();
  p->clientSecretLength = clientSecret_.size();
  p->scope = endpoints_.scope.data();
  p->scopeLength = endpoints_.scope.size();
  p->authorizationEndpoint = endpoints_.authorization.data();
  p->authorizationEndpointLength = endpoints_.authorization.size();
  p->tokenEndpoint = endpoints_.token.data();
  p->tokenEndpointLength = endpoints_.token.size();
}

void Google::Load() {
  std::string pageToken;
  std::set<std::string> seen;  // page tokens already asked for
  size_t pages = 0, people = 0;
  while (!IsStopping()) {
    const std::string url = endpoints_.peopleApi + "/v1/people/me/connections?personFields=" + kPersonFields +
                            "&pageToken=" + XCommonImp::PercentEncode(pageToken);
    const std::string body = Fetch(url);
    const Json reply = Json::Parse(body.data(), body.size());
    const Json connections = reply.Member("connections");
    for (size_t i = 0; i < connections.ArraySize(); ++i) {
      auto* contact = new Contact(connections.ArrayItem(i));
      if (AddContact(contact) == XErrorCode::kOk) ++people;
      contact->Release();
    }
    ++pages;
    const std::string next = reply.Member("nextPageToken").String();
    if (next.empty()) break;
    // A server that hands out a token it has handed out before would keep the load going
    // round for ever.
    if (!seen.insert(next).second) {
      XLOG_WARNING("Google contacts: a page token came again; the load ends after %zu pages", pages);
      break;
    }
    pageToken = next;
  }
  XLOG_INFO("Google contacts: %zu pages, %zu contacts", pages, people);
  PostError(0);
}

}  // namespace XContactImp

namespace XContact {

XError CreateGoogle(const char16_t* clientId, uint32_t clientIdLength, const char16_t* clientSecret,
                    uint32_t clientSecretLength, int32_t serviceFlags, Service** rpService,
                    XCommon::Authorize** rpAuthorize, const GoogleEndpoints* endpoints) {
  const XError checked = XContactImp::CheckWebSourceOutputs(rpService, rpAuthorize);
  if (checked != XErrorCode::kOk) return checked;
  auto* source = new XContactImp::Google(XCommonImp::ToUTF8(clientId, clientIdLength),
                                         XCommonImp::ToUTF8(clientSecret, clientSecretLength), serviceFlags,
                                         endpoints ? *endpoints : GoogleEndpoints{});
  return XContactImp::HandOutWebSource(source, "Google contacts", rpService, rpAuthorize);
}

}  // namespace XContact
