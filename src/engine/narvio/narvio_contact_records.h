// The service's contacts: a contact with its identity in the system it came from, its
// phones, and the parts of a contact list answer (query echo, pagination, list), bound to
// the JSON the service writes, with their C records for the engine's boundary. Read on the
// timer-queue thread from a reply, then handed to the host's thread inside an event.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/core/callback_slots.h"
#include "utils/base/serializable.h"

namespace qtx::narvio {

enum eNarvioPhoneType_tag : int32_t {
  E_NARVIO_PHONE_TYPE_ASSISTANT = 0,
  E_NARVIO_PHONE_TYPE_MOBILE = 1,
  E_NARVIO_PHONE_TYPE_OTHER = 2,
  E_NARVIO_PHONE_TYPE_PHONE = 3,
  E_NARVIO_PHONE_TYPE_HOME = 4,
  E_NARVIO_PHONE_TYPE_FAX = 5,
  E_NARVIO_PHONE_TYPE_IPPHONE = 6,
  E_NARVIO_PHONE_TYPE_UNKNOWN = 7,
};

enum eNarvioContactType_tag : int32_t {
  E_NARVIO_CONTACT_TYPE_CONTACT = 0,
  E_NARVIO_CONTACT_TYPE_LEAD = 1,
  E_NARVIO_CONTACT_TYPE_ACCOUNT = 2,
  E_NARVIO_CONTACT_TYPE_OPPORTUNITY = 3,
  E_NARVIO_CONTACT_TYPE_UNKNOWN = 4,
};

struct DataPropertyPhoneTypeEnumConverter {
  static const std::vector<std::pair<const char*, eNarvioPhoneType_tag>>& Entries();
};
struct DataPropertyContactTypeEnumConverter {
  static const std::vector<std::pair<const char*, eNarvioContactType_tag>>& Entries();
};

// The text of a contact type, or null outside the table.
const char* ContactTypeText(int32_t type);

struct RemoteIdData : utils::Serializable {
  utils::DataProperty<std::string> id{"id", true, std::string()};
  utils::DataProperty<std::string> provider{"provider", true, std::string()};
  void Serialize(utils::JSON& o) override;
  // Any value that is not an object reads as two empty texts.
  void Deserialize(const utils::JSON& v) override;
};

struct PhoneData : utils::Serializable {
  PhoneData() = default;
  PhoneData(eNarvioPhoneType_tag phoneType, const std::string& number);
  utils::DataPropertyTextEnum<eNarvioPhoneType_tag, DataPropertyPhoneTypeEnumConverter> type{"type", true};
  utils::DataProperty<std::string> phone{"phone", true};
  void Serialize(utils::JSON& o) override;
  void Deserialize(const utils::JSON& v) override;
};

class ContactData : public utils::Serializable {
 public:
  ContactData() = default;
  explicit ContactData(const NarvioContactInfo& info);
  ContactData(const ContactData& other);
  ContactData& operator=(const ContactData& other);

  void Serialize(utils::JSON& o) override;
  void Deserialize(const utils::JSON& v) override;
  // Fills `info` with pointers into this record, valid while it lives unchanged.
  void ToInfo(NarvioContactInfo& info);

  utils::DataProperty<std::string> id{"_id", true};
  utils::DataProperty<RemoteIdData> remote{"remote", true};
  utils::DataProperty<std::string> displayName{"displayName", false, std::string()};
  utils::DataProperty<std::string> firstName{"firstName", false, std::string()};
  utils::DataProperty<std::string> middleName{"middleName", false, std::string()};
  utils::DataProperty<std::string> lastName{"lastName", false, std::string()};
  utils::DataPropertyTextEnum<eNarvioContactType_tag, DataPropertyContactTypeEnumConverter> type{"type", true};
  utils::DataProperty<std::string> url{"url", false, std::string()};
  utils::DataProperty<std::string> company{"company", false, std::string()};
  utils::DataProperty<std::vector<std::string>> email{"email", true};
  utils::DataProperty<std::vector<PhoneData>> phones{"phones", true};

 private:
  std::vector<const char*> emailPointers_;          // scratch of ToInfo: one per address
  std::vector<NarvioContactPhoneInfo> phoneInfos_;  // scratch of ToInfo: one per phone
};

struct QueryData : utils::Serializable {
  utils::DataProperty<int64_t> start{"start", true};
  utils::DataProperty<int64_t> limit{"limit", true};
  utils::DataProperty<int64_t> total{"total", true};
  void Serialize(utils::JSON& o) override;
  void Deserialize(const utils::JSON& v) override;
};

struct PaginationData : utils::Serializable {
  utils::DataProperty<std::string> nextPageUrl{"next_page_url", true};
  utils::DataProperty<bool> nextPage{"next_page", true};
  utils::DataProperty<int64_t> nextStart{"next_start", true};
  utils::DataProperty<int64_t> nextLimit{"next_limit", true};
  utils::DataProperty<std::string> nextPageId{"next_pageId", true};
  void Serialize(utils::JSON& o) override;
  void Deserialize(const utils::JSON& v) override;
  NarvioPaginationInfo ToInfo() const;
};

// A contact list answer. Reading never throws: each member that fails is logged and left
// as it was, and one bad contact drops the whole list.
struct ContactListData : utils::Serializable {
  utils::DataProperty<std::vector<ContactData>> m_Contacts{"list"};
  utils::DataProperty<QueryData> m_Query{"query"};
  utils::DataProperty<PaginationData> m_Pagination{"pagination"};
  void Serialize(utils::JSON& o) override;
  void Deserialize(const utils::JSON& v) override;
};

}  // namespace qtx::narvio
