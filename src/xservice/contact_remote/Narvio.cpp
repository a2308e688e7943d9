// The Narvio cloud contacts source; see Narvio.h.
#include "xservice/contact_remote/Narvio.h"

#include <utility>

#include "xservice/common/Log.h"
#include "xservice/common/OutParam.h"
#include "xservice/common/Text.h"
#include "xservice/contact/Builder.h"

namespace XContactImp {

namespace {

constexpr int32_t kCapabilities = 33;  // searches; keeps middle names
// The contact service errors the application reads (login, generic).
constexpr int32_t kLoginError = 1;
constexpr int32_t kGenericError = 7;

std::u16string FromUTF8(const char* text) {
  return text ? XCommonImp::FromUTF8(text, std::char_traits<char>::length(text)) : std::u16string();
}

std::string ToUTF8(const std::u16string& text) { return XCommonImp::ToUTF8(text.data(), text.size()); }

// The contact phone type of a cloud phone type; -1: the phone gives no record.
int32_t PhoneTypeOf(int32_t cloudType) {
  switch (cloudType) {
    case XContact::kNarvioAssistant:
    case XContact::kNarvioOther:
    case XContact::kNarvioPhone: return XContact::kVoice;
    case XContact::kNarvioMobile: return XContact::kCell;
    case XContact::kNarvioHome: return XContact::kHome | XContact::kVoice;
    case XContact::kNarvioFax: return XContact::kFax;
    case XContact::kNarvioIPPhone: return XContact::kIPPhone;
    case XContact::kNarvioUnknownPhone: return 0;
    default: return -1;
  }
}

template <class Set>
void SetText(XContact::Builder& builder, Set set, const char* text) {
  const std::u16string value = FromUTF8(text);
  (builder.*set)(value.data(), static_cast<uint32_t>(value.size()));
}

}  // namespace

Narvio::Narvio(XContact::INarvioServiceControl* client, int32_t serviceFlags)
    : Service(serviceFlags, kCapabilities), client_(client) {
  client_->AddRef();
}

Narvio::~Narvio() { client_->Release(); }

XError Narvio::Search(XContactImp::Query* query, int32_t limit, XContact::Handler* handler,
                      XCommon::Control** rpControl) {
  if (!SearchArgumentsValid(query, handler)) return XErrorCode::kInvalidArgument;
  return HandOut(new Query(this, query, std::string(), handler, limit), rpControl);
}

XError Narvio::Lookup(const char16_t* id, uint32_t length, XContact::Handler* handler, XCommon::Control** rpControl) {
  if (!LookupArgumentsValid(id, length, handler)) return XErrorCode::kInvalidArgument;
  return HandOut(new Query(this, nullptr, XCommonImp::ToUTF8(id, length), handler, 0), rpControl);
}

XError Narvio::HandOut(Query* query, XCommon::Control** rpControl) {
  if (!XOUT_IS_EMPTY(rpControl, "rpTarget")) {
    XLOG_DEBUG("Cannot save pointer");
    query->Release();
    return XErrorCode::kInvalidArgument;
  }
  *rpControl = query;  // the creator's reference becomes the caller's
  query->Begin();
  return XErrorCode::kOk;
}

Narvio::Contact::Contact(std::u16string originId, std::u16string originProvider)
    : originId_(std::move(originId)), originProvider_(std::move(originProvider)) {}

XError Narvio::Contact::GetOrigin(XContact::Origin** rpTarget) {
  if (!XOUT_IS_EMPTY(rpTarget, "rpTarget")) return XErrorCode::kInvalidArgument;
  AddRef();
  *rpTarget = this;
  return XErrorCode::kOk;
}

XError Narvio::Contact::GetFirstValue(XCommon::XString* text) {
  if (!text) return XErrorCode::kInvalidArgument;
  *text = XContactCore::View(originId_);
  return XErrorCode::kOk;
}

XError Narvio::Contact::GetSecondValue(XCommon::XString* text) {
  if (!text) return XErrorCode::kInvalidArgument;
  *text = XContactCore::View(originProvider_);
  return XErrorCode::kOk;
}

Narvio::Query::Query(Narvio* source, XContactImp::Query* query, std::string id, XContact::Handler* handler,
                     int32_t limit)
    : Control(source, handler, limit), id_(std::move(id)), query_(query), narvio_(source) {
  if (query_) query_->AddRef();
}

Narvio::Query::~Query() {
  if (query_) query_->Release();
}

XContact::NarvioContactsListCriteria Narvio::Query::BuildCriteria(int32_t i) {
  XContact::NarvioContactsListCriteria criteria;
  criteria.typeCount = 1;
  criteria.types = &contactType_;
  if (!query_) {
    criteria.id = id_.c_str();
    return criteria;
  }
  const bool inRange = i >= 0 && static_cast<size_t>(i) < query_->values.size();
  switch (query_->kind) {
    case XContactImp::Query::kText:
      if (!inRange) break;
      search_ = ToUTF8(query_->values[i]);
      criteria.search = search_.c_str();
      break;
    case XContactImp::Query::kNumber:
      // Only a text search keeps a whole text, so this asks with an empty number and the
      // matcher makes the choice.
      phone_ = ToUTF8(query_->text);
      criteria.phone = phone_.c_str();
      break;
    case XContactImp::Query::kNormalNumber:
      if (!inRange) break;
      phone_ = ToUTF8(XCommonImp::NormalizedPhone(query_->values[i]));
      criteria.phone = phone_.c_str();
      break;
    default: break;
  }
  return criteria;
}

bool Narvio::Query::SendRequest() {
  const XContact::NarvioContactsListCriteria criteria = BuildCriteria(next_);
  ++next_;
  XContact::INarvioContactControl* request = nullptr;
  const int64_t result = narvio_->Client()->ContactsList(criteria, this, &request);
  if (result == 0 && request) {
    request_ = request;
    return true;
  }
  if (request) request->Dispose();
  XLOG_WARNING("Narvio contacts: the client refused a request (%lld); the search ends with what it found",
               static_cast<long long>(result));
  return false;
}

void Narvio::Query::Begin() {
  // A refused request sends no result: without this the caller would wait for ever.
  if (!SendRequest()) Finish();
}

void Narvio::Query::OnContactsList(const XContact::NarvioContactsListCriteria&,
                                   const XContact::NarvioContactsListResult& result) {
  AddRef();  // the handler's release inside a delivery must not end the query under us
  switch (result.state) {
    case XContact::NarvioContactsListResult::kPage:
      AddContacts(result);
      RequestNext();
      break;
    case XContact::NarvioContactsListResult::kCancelled:
      DisposeRequest();
      if (!Cancelled()) Deliver();
      break;
    case XContact::NarvioContactsListResult::kFailed:
    case XContact::NarvioContactsListResult::kError:
      DisposeRequest();
      XLOG_WARNING("Narvio contacts: a request failed (state %d, HTTP %d)", static_cast<int>(result.state),
                   static_cast<int>(result.error.httpCode));
      // The error ends the source's running search for its handlers as well (a refused
      // grant is a login error, anything else a generic one).
      narvio_->SetError(result.error.httpCode == 401 || result.error.httpCode == 403 ? kLoginError : kGenericError);
      break;
    default: break;
  }
  Release();
}

void Narvio::Query::AddContacts(const XContact::NarvioContactsListResult& result) {
  for (uint64_t i = 0; result.contacts && i < result.contactCount; ++i) {
    const XContact::NarvioContactEntry& entry = result.contacts[i];
    auto* contact = new Narvio::Contact(FromUTF8(entry.remoteId), FromUTF8(entry.remoteProvider));
    XContact::Builder builder(contact);
    contact->Release();  // the builder holds it
    SetText(builder, &XContact::Builder::SetId, entry.id);
    SetText(builder, &XContact::Builder::SetFirstName, entry.firstName);
    SetText(builder, &XContact::Builder::SetLastName, entry.lastName);
    SetText(builder, &XContact::Builder::SetMiddleName, entry.middleName);
    SetText(builder, &XContact::Builder::SetDisplayName, entry.displayName);
    SetText(builder, &XContact::Builder::SetCompany, entry.company);
    for (uint64_t e = 0; entry.emails && e < entry.emailCount; ++e) {
      const std::u16string mail = FromUTF8(entry.emails[e]);
      builder.AddPhone(XContact::kMail, mail.data(), static_cast<uint32_t>(mail.size()));
    }
    for (uint64_t p = 0; entry.phones && p < entry.phoneCount; ++p) {
      const int32_t type = PhoneTypeOf(entry.phones[p].type);
      if (type < 0) continue;
      const std::u16string number = FromUTF8(entry.phones[p].number);
      builder.AddPhone(type, number.data(), static_cast<uint32_t>(number.size()));
    }
    SetText(builder, &XContact::Builder::AddGroup, entry.remoteProvider);
    if (query_ && !query_->Match(contact, narvio_->ServiceFlags())) continue;
    builder.Report(this);
  }
}

void Narvio::Query::RequestNext() {
  DisposeRequest();
  if (Cancelled()) return;
  // A source let go of meanwhile asks no more; what was found is still delivered.
  const bool more = query_ && !narvio_->IsStopping() && static_cast<size_t>(next_) < query_->values.size();
  if (more && SendRequest()) return;
  Deliver();
}

void Narvio::Query::DisposeRequest() {
  XContact::INarvioContactControl* request = request_;
  request_ = nullptr;
  if (request) request->Dispose();
}

void Narvio::Query::OnFinalRelease() {
  DisposeRequest();
  Control::OnFinalRelease();
}

}  // namespace XContactImp

namespace XContact {

XError CreateNarvio(INarvioServiceControl* client, int32_t serviceFlags, Service** rpService) {
  if (!XCommon::Installed()) {
    XLOG_ERROR("Not initialized");
    return XErrorCode::kNotInitialized;
  }
  if (!XOUT_IS_EMPTY(rpService, "rpService")) return XErrorCode::kInvalidArgument;
  if (!client) {
    XLOG_ERROR("Invalid client");
    return XErrorCode::kInvalidArgument;
  }
  auto* source = new XContactImp::Narvio(client, serviceFlags);
  source->SetStatus(kReady);
  *rpService = source;
  source->Start("Narvio contacts");
  return XErrorCode::kOk;
}

}  // namespace XContact
