// The contact records (narvio_contact_records.h): their JSON members and C records.
#include "engine/narvio/narvio_contact_records.h"

#include "engine/narvio/narvio_log.h"

namespace qtx::narvio {

namespace {

void AssignText(utils::DataProperty<std::string>& property, const char* text) {
  if (text != nullptr) property.Set(text);
}

// Null for an unset property: the C side tells "not given" from empty.
const char* TextOf(const utils::DataProperty<std::string>& p) { return p.IsSet() ? p.Value().c_str() : nullptr; }

}  // namespace

const std::vector<std::pair<const char*, eNarvioPhoneType_tag>>& DataPropertyPhoneTypeEnumConverter::Entries() {
  static const std::vector<std::pair<const char*, eNarvioPhoneType_tag>> entries{
      {"assistant", E_NARVIO_PHONE_TYPE_ASSISTANT}, {"mobile", E_NARVIO_PHONE_TYPE_MOBILE},
      {"other", E_NARVIO_PHONE_TYPE_OTHER},         {"phone", E_NARVIO_PHONE_TYPE_PHONE},
      {"home", E_NARVIO_PHONE_TYPE_HOME},           {"fax", E_NARVIO_PHONE_TYPE_FAX},
      {"ipphone", E_NARVIO_PHONE_TYPE_IPPHONE},     {"unknown", E_NARVIO_PHONE_TYPE_UNKNOWN}};
  return entries;
}

const std::vector<std::pair<const char*, eNarvioContactType_tag>>& DataPropertyContactTypeEnumConverter::Entries() {
  static const std::vector<std::pair<const char*, eNarvioContactType_tag>> entries{
      {"contact", E_NARVIO_CONTACT_TYPE_CONTACT},
      {"lead", E_NARVIO_CONTACT_TYPE_LEAD},
      {"account", E_NARVIO_CONTACT_TYPE_ACCOUNT},
      {"opportunity", E_NARVIO_CONTACT_TYPE_OPPORTUNITY},
      {"unknown", E_NARVIO_CONTACT_TYPE_UNKNOWN}};
  return entries;
}

const char* ContactTypeText(int32_t type) {
  for (const auto& entry : DataPropertyContactTypeEnumConverter::Entries()) {
    if (entry.second == type) return entry.first;
  }
  return nullptr;
}

// ---- remote id, phone ----

void RemoteIdData::Serialize(utils::JSON& o) {
  id.Serialize(o);
  provider.Serialize(o);
}

void RemoteIdData::Deserialize(const utils::JSON& v) {
  id.Deserialize(v);
  provider.Deserialize(v);
}

PhoneData::PhoneData(eNarvioPhoneType_tag phoneType, const std::string& number) {
  type.Set(phoneType);
  phone.Set(number);
}

void PhoneData::Serialize(utils::JSON& o) {
  type.Serialize(o);
  phone.Serialize(o);
}

void PhoneData::Deserialize(const utils::JSON& v) {
  type.Deserialize(v);
  phone.Deserialize(v);
}

// ---- contact ----

ContactData::ContactData(const NarvioContactInfo& info) {
  AssignText(id, info.id);
  remote.MutableValue();  // set, and changed in every case
  AssignText(remote.MutableValue().id, info.remoteId);
  AssignText(remote.MutableValue().provider, info.remoteProvider);
  AssignText(displayName, info.displayName);
  AssignText(firstName, info.firstName);
  AssignText(middleName, info.middleName);
  AssignText(lastName, info.lastName);
  type.Set(static_cast<eNarvioContactType_tag>(info.type));
  AssignText(url, info.url);
  AssignText(company, info.company);
  if (info.emails != nullptr && info.emailCount != 0) {
    auto& list = email.MutableValue();
    for (uint64_t i = 0; i < info.emailCount; ++i) {
      if (info.emails[i] != nullptr) list.emplace_back(info.emails[i]);
    }
  }
  if (info.phones != nullptr && info.phoneCount != 0) {
    auto& list = phones.MutableValue();
    for (uint64_t i = 0; i < info.phoneCount; ++i) {
      const NarvioContactPhoneInfo& p = info.phones[i];
      if (p.number != nullptr) list.emplace_back(static_cast<eNarvioPhoneType_tag>(p.type), p.number);
    }
  }
}

// The scratch lists point into the source: a copy starts without them.
ContactData::ContactData(const ContactData& other)
    : id(other.id), remote(other.remote), displayName(other.displayName), firstName(other.firstName),
      middleName(other.middleName), lastName(other.lastName), type(other.type), url(other.url), company(other.company),
      email(other.email), phones(other.phones) {}

ContactData& ContactData::operator=(const ContactData& other) {
  if (this == &other) return *this;
  id = other.id;
  remote = other.remote;
  displayName = other.displayName;
  firstName = other.firstName;
  middleName = other.middleName;
  lastName = other.lastName;
  type = other.type;
  url = other.url;
  company = other.company;
  email = other.email;
  phones = other.phones;
  emailPointers_.clear();
  phoneInfos_.clear();
  return *this;
}

void ContactData::Serialize(utils::JSON& o) {
  id.Serialize(o);
  remote.Serialize(o);
  displayName.Serialize(o);
  firstName.Serialize(o);
  middleName.Serialize(o);
  lastName.Serialize(o);
  type.Serialize(o);
  url.Serialize(o);
  company.Serialize(o);
  email.Serialize(o);
  phones.Serialize(o);
}

void ContactData::Deserialize(const utils::JSON& v) {
  id.Deserialize(v);
  remote.Deserialize(v);
  displayName.Deserialize(v);
  firstName.Deserialize(v);
  middleName.Deserialize(v);
  lastName.Deserialize(v);
  type.Deserialize(v);
  url.Deserialize(v);
  company.Deserialize(v);
  email.Deserialize(v);
  phones.Deserialize(v);
}

void ContactData::ToInfo(NarvioContactInfo& info) {
  info = NarvioContactInfo{};
  info.type = E_NARVIO_CONTACT_TYPE_UNKNOWN;
  info.id = TextOf(id);
  info.displayName = TextOf(displayName);
  info.firstName = TextOf(firstName);
  info.middleName = TextOf(middleName);
  info.lastName = TextOf(lastName);
  info.url = TextOf(url);
  info.company = TextOf(company);
  if (remote.IsSet()) {
    info.remoteId = TextOf(remote.Value().id);
    info.remoteProvider = TextOf(remote.Value().provider);
  }
  if (type.IsSet()) info.type = type.Value();
  emailPointers_.clear();
  if (email.IsSet()) {
    for (const auto& address : email.Value()) emailPointers_.push_back(address.c_str());
    info.emailCount = emailPointers_.size();
    info.emails = emailPointers_.data();
  }
  phoneInfos_.clear();
  if (phones.IsSet()) {
    for (const auto& p : phones.Value()) {
      phoneInfos_.push_back({p.type.IsSet() ? p.type.Value() : E_NARVIO_PHONE_TYPE_UNKNOWN, TextOf(p.phone)});
    }
    info.phoneCount = phoneInfos_.size();
    info.phones = phoneInfos_.data();
  }
}

// ---- list answer ----

void QueryData::Serialize(utils::JSON& o) {
  start.Serialize(o);
  limit.Serialize(o);
  total.Serialize(o);
}

void QueryData::Deserialize(const utils::JSON& v) {
  start.Deserialize(v);
  limit.Deserialize(v);
  total.Deserialize(v);
}

void PaginationData::Serialize(utils::JSON& o) {
  nextPageUrl.Serialize(o);
  nextPage.Serialize(o);
  nextStart.Serialize(o);
  nextLimit.Serialize(o);
  nextPageId.Serialize(o);
}

void PaginationData::Deserialize(const utils::JSON& v) {
  nextPageUrl.Deserialize(v);
  nextPage.Deserialize(v);
  nextStart.Deserialize(v);
  nextLimit.Deserialize(v);
  nextPageId.Deserialize(v);
}

NarvioPaginationInfo PaginationData::ToInfo() const {
  NarvioPaginationInfo info{};
  info.nextPageUrl = TextOf(nextPageUrl);
  info.nextPage = nextPage.IsSet() && nextPage.Value() ? 1 : 0;
  info.nextStart = nextStart.IsSet() ? nextStart.Value() : 0;
  info.nextLimit = nextLimit.IsSet() ? nextLimit.Value() : 0;
  info.nextPageId = TextOf(nextPageId);
  return info;
}

void ContactListData::Serialize(utils::JSON& o) {
  m_Contacts.Serialize(o);
  m_Query.Serialize(o);
  m_Pagination.Serialize(o);
}

void ContactListData::Deserialize(const utils::JSON& v) {
  try {
    m_Contacts.Deserialize(v);
  } catch (const utils::DeserializePropertyException& e) {
    NARVIO_LOG(kError, "ContactListData::Deserialize: m_Contacts failed : " << e.what());
  }
  try {
    m_Query.Deserialize(v);
  } catch (const utils::DeserializePropertyException& e) {
    NARVIO_LOG(kError, "ContactListData::Deserialize: m_Query failed : " << e.what());
  }
  try {
    m_Pagination.Deserialize(v);
  } catch (const utils::DeserializePropertyException& e) {
    NARVIO_LOG(kError, "ContactListData::Deserialize: m_Pagination failed : " << e.what());
  }
}

}  // namespace qtx::narvio
