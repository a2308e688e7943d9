// The Narvio contact source's client over the glue's control; see ContactServiceNarvioClient.h.
#include "app/contacts/ContactServiceNarvioClient.h"

#include <utility>
#include <vector>

#include "app/glue/HandlerInterfaces.h"

namespace {

constexpr int64_t kRefused = -2;

// The criteria records of the glue and of the service layer carry the same fields.
template <class To, class From>
To CopyCriteria(const From& c) {
  To out{};
  out.id = c.id;
  out.provider = c.provider;
  out.search = c.search;
  out.typeCount = c.typeCount;
  out.types = c.types;
  out.phone = c.phone;
  out.nationalNumber = c.nationalNumber;
  out.reverseLookup = c.reverseLookup != 0;
  out.region = c.region;
  out.start = c.start;
  out.limit = c.limit;
  out.pageId = c.pageId;
  return out;
}

// One request in flight: the glue's control (owned) and the source's handler. It ends
// itself when the source disposes of it, which may happen inside its own answer.
class Request final : public XContact::INarvioContactControl, public XWrapperImp::INarvioContactHandler {
 public:
  explicit Request(XContact::INarvioContactHandler* handler) : handler_(handler) {}
  ~Request() override {
    if (control_) control_->Release();
  }
  XWrapperImp::INarvioContactControl** Slot() { return &control_; }

  void Dispose() override { delete this; }

  void OnContactsList(qtx_id, const NarvioContactSearchInfo& criteria, const NarvioContactsListInfo& list) override {
    const uint64_t count = list.contacts ? list.contactCount : 0;
    std::vector<std::vector<XContact::NarvioContactPhone>> phones(count);
    std::vector<XContact::NarvioContactEntry> entries(count);
    for (uint64_t i = 0; i < count; ++i) {
      const NarvioContactInfo& c = list.contacts[i];
      XContact::NarvioContactEntry& e = entries[i];
      e.id = c.id;
      e.remoteId = c.remoteId;
      e.remoteProvider = c.remoteProvider;
      e.displayName = c.displayName;
      e.firstName = c.firstName;
      e.middleName = c.middleName;
      e.lastName = c.lastName;
      e.type = c.type;
      e.url = c.url;
      e.company = c.company;
      e.emailCount = c.emails ? c.emailCount : 0;
      e.emails = c.emails;
      for (uint64_t p = 0; c.phones && p < c.phoneCount; ++p)
        phones[i].push_back({c.phones[p].type, c.phones[p].number});
      e.phoneCount = phones[i].size();
      e.phones = phones[i].empty() ? nullptr : phones[i].data();
    }
    XContact::NarvioContactsListResult result;
    result.state = list.result.state;
    result.error = {list.result.httpCode, list.result.error, list.result.reason};
    result.pagination = {list.pagination.nextPageUrl, list.pagination.nextPage != 0, list.pagination.nextStart,
                         list.pagination.nextLimit, list.pagination.nextPageId};
    result.contactCount = entries.size();
    result.contacts = entries.empty() ? nullptr : entries.data();
    // The handler may dispose of this request: nothing of it is touched afterwards.
    handler_->OnContactsList(CopyCriteria<XContact::NarvioContactsListCriteria>(criteria), result);
  }

 private:
  XContact::INarvioContactHandler* handler_;               // the source's query, which disposes of the request
  XWrapperImp::INarvioContactControl* control_ = nullptr;  // owned: its release stops the answers
};

}  // namespace

CNarvioContactsClient::CNarvioContactsClient(ControlLookup lookup) : lookup_(std::move(lookup)) {}

int64_t CNarvioContactsClient::ContactsList(const XContact::NarvioContactsListCriteria& criteria,
                                            XContact::INarvioContactHandler* handler,
                                            XContact::INarvioContactControl** rpRequest) {
  if (!handler || !rpRequest) return -1;
  XWrapperImp::INarvioServiceControl* control = lookup_ ? lookup_() : nullptr;
  if (!control) return kRefused;
  auto* request = new Request(handler);
  const int64_t result =
      control->ListContacts(CopyCriteria<NarvioContactSearchInfo>(criteria), request, request->Slot());
  if (result != 0 || *request->Slot() == nullptr) {
    delete request;
    return result != 0 ? result : kRefused;
  }
  *rpRequest = request;
  return 0;
}
