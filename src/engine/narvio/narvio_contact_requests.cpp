// The contacts list request and its event (narvio_contact_requests.h).
#include "engine/narvio/narvio_contact_requests.h"

#include "engine/core/appl_event_queue.h"
#include "engine/narvio/narvio_log.h"

namespace qtx::narvio {

namespace {

void CopyText(std::optional<std::string>& field, const char* text) {
  if (text != nullptr) field = text;
}

const char* PointerOf(const std::optional<std::string>& field) { return field ? field->c_str() : nullptr; }

bool Given(const std::optional<std::string>& field) { return field && !field->empty(); }

}  // namespace

ContactSearchCriteria::ContactSearchCriteria(const NarvioContactSearchInfo& info) {
  CopyText(contactId, info.id);
  CopyText(provider, info.provider);
  CopyText(search, info.search);
  if (info.types != nullptr && info.typeCount != 0) types.assign(info.types, info.types + info.typeCount);
  CopyText(phone, info.phone);
  CopyText(nationalNumber, info.nationalNumber);
  reverseLookup = info.reverseLookup != 0;
  CopyText(region, info.region);
  start = info.start;
  limit = info.limit;
  CopyText(pageId, info.pageId);
}

NarvioContactSearchInfo ContactSearchCriteria::ToInfo() const {
  NarvioContactSearchInfo info{};
  info.id = PointerOf(contactId);
  info.provider = PointerOf(provider);
  info.search = PointerOf(search);
  info.typeCount = types.size();
  info.types = types.empty() ? nullptr : types.data();
  info.phone = PointerOf(phone);
  info.nationalNumber = PointerOf(nationalNumber);
  info.reverseLookup = reverseLookup ? 1 : 0;
  info.region = PointerOf(region);
  info.start = start;
  info.limit = limit;
  info.pageId = PointerOf(pageId);
  return info;
}

ContactsListRequest::ContactsListRequest(const ContactSearchCriteria& criteria, const std::string& address)
    : CommonRequest(utils::HttpGet, address), criteria_(criteria) {
  const ContactSearchCriteria& c = criteria_;
  if (Given(c.contactId)) {
    if (!Given(c.provider)) throw MissingDataException("provider", "contact id is present");
    if (c.types.empty()) throw MissingDataException("type", "contact id is present");
    const char* typeText = ContactTypeText(c.types.front());
    if (typeText == nullptr) throw MissingDataException("type", "contact id is present and its type is unknown");
    AddParameter(Query, "provider", *c.provider);
    AddParameter(Query, "type", typeText);
    return;
  }
  if (c.reverseLookup) {
    if (!Given(c.phone)) throw MissingDataException("phone", "reverse lookup is taking place.");
    if (!Given(c.region)) throw MissingDataException("region", "reverse lookup is taking place.");
    AddParameter(Query, "phone", *c.phone);
    AddParameter(Query, "region", *c.region);
    return;
  }
  if (c.provider) AddParameter(Query, "provider", *c.provider);
  if (c.search) AddParameter(Query, "search", *c.search);
  if (!c.types.empty()) {
    // The type texts one after another; "unknown" and values without a text are left out.
    std::string joined;
    for (int32_t type : c.types) {
      const char* text = type == E_NARVIO_CONTACT_TYPE_UNKNOWN ? nullptr : ContactTypeText(type);
      if (text != nullptr) joined += text;
    }
    AddParameter(Query, "types", joined);
  }
  if (c.phone) AddParameter(Query, "phone", *c.phone);
  if (c.nationalNumber) AddParameter(Query, "nationalNumber", *c.nationalNumber);
  if (c.limit != 0) {
    AddParameter(Query, "start", std::to_string(c.start));
    AddParameter(Query, "limit", std::to_string(c.limit));
  }
  if (c.pageId) AddParameter(Query, "pageId", *c.pageId);
}

void ContactsListRequest::OnDone(const RequestResult& result) {
  ContactListData data;
  data.Deserialize(utils::JSON::Parse(result.response));
  const size_t count = data.m_Contacts.IsSet() ? data.m_Contacts.Value().size() : 0;
  NARVIO_LOG(kDebug,
             "ListContactsRequest::OnDone: requestId= " << AsId(GetRequestId()) << ", Received contacts= " << count);
  ApplEventQueue::GetInstance().Notify(new CNarvioContactsList(
      GetRequestId(), criteria_, result, data.m_Pagination.IsSet() ? data.m_Pagination.Value() : PaginationData(),
      data.m_Contacts.IsSet() ? data.m_Contacts.Value() : std::vector<ContactData>()));
}

void ContactsListRequest::OnError(const RequestResult& result) {
  ApplEventQueue::GetInstance().Notify(new CNarvioContactsList(GetRequestId(), criteria_, result, {}, {}));
}

std::shared_ptr<ContactsListRequest> MakeContactsListRequest(ContactsRoute route, const ContactSearchCriteria& criteria,
                                                             const std::string& apiBase) {
  std::string address = apiBase;
  switch (route) {
    case ContactsRoute::List: address += "v1/contacts"; break;
    case ContactsRoute::Lookup:
      // The id is one path segment: "/", "?" or "#" in it cannot change the route.
      address += "v1/contacts/" + utils::UrlEncodeUnreserved(criteria.contactId.value_or(std::string()));
      break;
    case ContactsRoute::ReverseLookup: address += "v1/reverse-lookup"; break;
  }
  try {
    return std::make_shared<ContactsListRequest>(criteria, address);
  } catch (const CommonRequest::MissingDataException& e) {
    NARVIO_LOG(kError, "ListContactRequest: Failed to validate input data : " << e.what());
    return nullptr;
  }
}

void CNarvioContactsList::Invoke(const qtx_slot* table) {
  std::vector<NarvioContactInfo> contacts(contacts_.size());
  for (size_t i = 0; i < contacts_.size(); ++i) contacts_[i].ToInfo(contacts[i]);
  const NarvioContactsListInfo list{ToInfo(result_), pagination_.ToInfo(), contacts.size(),
                                    contacts.empty() ? nullptr : contacts.data()};
  RaiseSlot<kSlotNarvioContactsList>(table, requestId_, criteria_.ToInfo(), list);
}

}  // namespace qtx::narvio
