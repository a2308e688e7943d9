// The contacts the service holds for the user: a list (filtered, paged), a lookup of one
// contact by id, or the contacts owning a phone number. One GET request built from one
// criteria record; every end but a cancel posts one CNarvioContactsList (slot 150) carrying
// the criteria it was asked with. Built under the service lock on the application thread;
// completions run on the timer-queue thread.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/core/event.h"
#include "engine/narvio/narvio_contact_records.h"
#include "engine/narvio/narvio_request.h"

namespace qtx::narvio {

class ContactSearchCriteria {
 public:
  ContactSearchCriteria() = default;
  explicit ContactSearchCriteria(const NarvioContactSearchInfo& info);
  ContactSearchCriteria(const ContactSearchCriteria&) = default;
  ContactSearchCriteria& operator=(const ContactSearchCriteria&) = default;
  virtual ~ContactSearchCriteria() = default;

  // Points into this record's storage.
  NarvioContactSearchInfo ToInfo() const;

  std::optional<std::string> contactId;
  std::optional<std::string> provider;
  std::optional<std::string> search;
  std::vector<int32_t> types;  // eNarvioContactType_tag values
  std::optional<std::string> phone;
  std::optional<std::string> nationalNumber;
  bool reverseLookup = false;
  std::optional<std::string> region;
  int64_t start = 0;
  int64_t limit = 0;  // 0: no paging parameters
  std::optional<std::string> pageId;
};

class ContactsListRequest : public CommonRequest {
 public:
  // Throws MissingDataException when the criteria lack what their route needs.
  ContactsListRequest(const ContactSearchCriteria& criteria, const std::string& address);

 protected:
  void OnDone(const RequestResult& result) override;
  void OnError(const RequestResult& result) override;
  void OnFailed(const RequestResult& result) override { OnError(result); }

 private:
  const ContactSearchCriteria criteria_;
};

enum class ContactsRoute { List, Lookup, ReverseLookup };

// Empty when the criteria are incomplete (logged).
std::shared_ptr<ContactsListRequest> MakeContactsListRequest(ContactsRoute route, const ContactSearchCriteria& criteria,
                                                             const std::string& apiBase);

class CNarvioContactsList : public IEvent {
 public:
  CNarvioContactsList(uint64_t requestId, ContactSearchCriteria criteria, RequestResult result,
                      PaginationData pagination, std::vector<ContactData> contacts)
      : requestId_(requestId), criteria_(std::move(criteria)), result_(std::move(result)),
        pagination_(std::move(pagination)), contacts_(std::move(contacts)) {}
  void Invoke(const qtx_slot* table) override;

 private:
  uint64_t requestId_;
  ContactSearchCriteria criteria_;
  RequestResult result_;
  PaginationData pagination_;
  std::vector<ContactData> contacts_;
};

}  // namespace qtx::narvio
