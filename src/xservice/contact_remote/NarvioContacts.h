// What the Narvio cloud contacts source asks of the engine's Narvio client, in the service
// layer's own terms: the contact-list request's criteria, its result and contact records,
// the handler that receives a result and the request and client interfaces. The
// application implements the client over its engine control and hands it to
// XContact::CreateNarvio, so this layer links nothing of the application. Texts are UTF-8;
// a null text is "not given". Everything here runs on the application thread.
#pragma once

#include <cstdint>

#include "xservice/common/XCommon.h"

namespace XContact {

enum NarvioContactType : int32_t {
  kNarvioContact = 0,
  kNarvioLead = 1,
  kNarvioAccount = 2,
  kNarvioOpportunity = 3,
  kNarvioUnknownContactType = 4,
};

enum NarvioPhoneType : int32_t {
  kNarvioAssistant = 0,
  kNarvioMobile = 1,
  kNarvioOther = 2,
  kNarvioPhone = 3,
  kNarvioHome = 4,
  kNarvioFax = 5,
  kNarvioIPPhone = 6,
  kNarvioUnknownPhone = 7,
};

// The criteria of one contact-list request. The client uses the phone number (with the
// region) only with the reverse-lookup flag, and refuses an identifier given without a
// provider and a contact type.
struct NarvioContactsListCriteria {
  const char* id = nullptr;  // the contact looked up
  const char* provider = nullptr;
  const char* search = nullptr;
  uint64_t typeCount = 0;
  const int32_t* types = nullptr;  // typeCount NarvioContactType values
  const char* phone = nullptr;
  const char* nationalNumber = nullptr;
  bool reverseLookup = false;
  const char* region = nullptr;
  int64_t start = 0;
  int64_t limit = 0;  // 0: no paging
  const char* pageId = nullptr;
};

struct NarvioContactPhone {
  int32_t type = kNarvioUnknownPhone;  // NarvioPhoneType
  const char* number = nullptr;
};

struct NarvioContactEntry {
  const char* id = nullptr;  // the cloud's "_id"
  const char* remoteId = nullptr;
  const char* remoteProvider = nullptr;
  const char* displayName = nullptr;
  const char* firstName = nullptr;
  const char* middleName = nullptr;
  const char* lastName = nullptr;
  int32_t type = kNarvioUnknownContactType;  // NarvioContactType
  const char* url = nullptr;
  const char* company = nullptr;
  uint64_t emailCount = 0;
  const char* const* emails = nullptr;
  uint64_t phoneCount = 0;
  const NarvioContactPhone* phones = nullptr;
};

struct NarvioRequestError {
  int32_t httpCode = 0;
  int32_t error = 0;
  const char* reason = nullptr;
};

struct NarvioPagination {
  const char* nextPageUrl = nullptr;
  bool nextPage = false;
  int64_t nextStart = 0;
  int64_t nextLimit = 0;
  const char* nextPageId = nullptr;
};

struct NarvioContactsListResult {
  enum State : int32_t { kPage = 0, kCancelled = 1, kInProgress = 2, kFailed = 3, kError = 4 };
  int32_t state = kPage;
  NarvioRequestError error;
  NarvioPagination pagination;
  uint64_t contactCount = 0;
  const NarvioContactEntry* contacts = nullptr;  // contactCount records
};

// One request in flight. Disposing of it stops its result from coming.
class INarvioContactControl {
 public:
  virtual void Dispose() = 0;

 protected:
  ~INarvioContactControl() = default;
};

// Receives a request's result; the records live during the call only.
class INarvioContactHandler {
 public:
  virtual void OnContactsList(const NarvioContactsListCriteria& criteria, const NarvioContactsListResult& result) = 0;

 protected:
  ~INarvioContactHandler() = default;
};

// The client the source sends its requests to. Counted: the source holds it for its life.
class INarvioServiceControl : public XCommon::Object {
 public:
  // 0 with the request in *rpRequest, its result to come to handler later; any other
  // result when the client refuses to start it (no request, no result).
  virtual int64_t ContactsList(const NarvioContactsListCriteria& criteria, INarvioContactHandler* handler,
                               INarvioContactControl** rpRequest) = 0;

 protected:
  ~INarvioServiceControl() = default;
};

}  // namespace XContact
