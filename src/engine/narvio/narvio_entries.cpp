// C entries of the transcription-service client: the service's life and authorization, the
// generic requests and the recording upload. Called on the host's thread; token values are
// never logged.
#include "engine/narvio/narvio_entries.h"

#include <string>

#include "engine/core/entry_frame.h"
#include "engine/narvio/narvio_log.h"
#include "engine/narvio/narvio_service.h"
#include "utils/base/object_id_counter.h"

namespace {

qtx::narvio::Service& Narvio() { return qtx::narvio::Service::GetInstance(); }

template <class Fn>
qtx_result Guard(const char* name, Fn&& fn) {
  return qtx::api::Guarded<qtx_result>(name, qtx::kApiFailure, [&] { return QTX_ENTRY_RESULT(fn()); });
}

// An operation that hands out a request id: the id goes to the caller's pointer when given.
template <class Fn>
qtx_result GuardWithId(const char* name, qtx_id* request, Fn&& fn) {
  return Guard(name, [&] {
    uint64_t id = 0;
    const int result = fn(&id);
    if (request != nullptr) *request = id;
    return result;
  });
}

}  // namespace

extern "C" {

qtx_result qtxNarvioServiceInit(const char* baseUrl, const char* apiPath, const char* clientId) {
  QTX_ENTRY_REQUIRE_ARG(baseUrl);
  QTX_ENTRY_REQUIRE_ARG(apiPath);
  QTX_ENTRY_REQUIRE_ARG(clientId);
  return Guard("NarvioServiceInit", [&] { return Narvio().Init(baseUrl, apiPath, clientId); });
}

qtx_result qtxNarvioServiceDestroy() {
  return Guard("NarvioServiceDestroy", [] { return Narvio().Destroy(); });
}

qtx_result qtxNarvioServiceStartAuthorization() {
  NARVIO_LOG(kDebug, "NarvioServiceStartAuthorization");
  return Guard("NarvioServiceStartAuthorization", [] { return Narvio().StartAuthorization(); });
}

qtx_result qtxNarvioServiceCancelAuthorization() {
  NARVIO_LOG(kDebug, "NarvioServiceCancelAuthorization");
  return Guard("NarvioServiceCancelAuthorization", [] { return Narvio().CancelAuthorization(); });
}

qtx_result qtxNarvioServiceSetTokens(const char* accessToken, const char* refreshToken) {
  QTX_ENTRY_REQUIRE_ARG(accessToken);
  QTX_ENTRY_REQUIRE_ARG(refreshToken);
  NARVIO_LOG(kDebug,
             "NarvioServiceSetTokens: accessToken= " << (*accessToken ? "<set>" : "<empty>")
                                                     << ", refreshToken= " << (*refreshToken ? "<set>" : "<empty>"));
  return Guard("NarvioServiceSetTokens", [&] { return Narvio().SetTokens(accessToken, refreshToken); });
}

qtx_result qtxNarvioServiceAddRequest(int method, const char* route, qtx_id* request) {
  QTX_ENTRY_REQUIRE_ARG(route);
  if (method < 1 || method > 7) method = 0;
  NARVIO_LOG(kDebug, "NarvioServiceAddRequest: method= " << method << ", route= " << route);
  return GuardWithId("NarvioServiceAddRequest", request,
                     [&](uint64_t* id) { return Narvio().AddRequest(method, route, id); });
}

qtx_result qtxNarvioRequestStart(qtx_id request) {
  NARVIO_LOG(kDebug, "NarvioRequestStart: requestId= " << qtx::narvio::AsId(request));
  return Guard("NarvioRequestStart", [&] { return Narvio().RequestStart(request); });
}

qtx_result qtxNarvioRequestCancel(qtx_id request) {
  return Guard("NarvioRequestCancel", [&]() -> int64_t {
    auto r = Narvio().GetRequest(request);
    return r ? r->Cancel(true) : qtx::kApiNotFound;
  });
}

qtx_result qtxNarvioRequestAddParameter(qtx_id request, int kind, const char* name, const char* value) {
  QTX_ENTRY_REQUIRE_ARG(name);
  QTX_ENTRY_REQUIRE_ARG(value);
  return Guard("NarvioRequestAddParameter", [&]() -> int64_t {
    auto r = Narvio().GetRequest(request);
    return r ? r->AddParameter(kind, name, value) : qtx::kApiNotFound;
  });
}

qtx_result qtxNarvioRequestSetBody(qtx_id request, const char* contentType, const void* body, uint32_t bodyLength) {
  QTX_ENTRY_REQUIRE_ARG(contentType);
  if (body == nullptr) {
    NARVIO_LOG(kError, "NarvioRequestSetBody called with nullptr for body.");
    return qtx::kApiBadArgument;
  }
  return Guard("NarvioRequestSetBody", [&]() -> int64_t {
    auto r = Narvio().GetRequest(request);
    return r ? r->SetBody(contentType, std::string(static_cast<const char*>(body), bodyLength)) : qtx::kApiNotFound;
  });
}

qtx_result qtxServiceRequestAddFormFile(qtx_id request, const char* fieldName, const char* fileName,
                                        const char* contentType, const char* path) {
  QTX_ENTRY_REQUIRE_ARG(fieldName);
  QTX_ENTRY_REQUIRE_ARG(fileName);
  QTX_ENTRY_REQUIRE_ARG(contentType);
  QTX_ENTRY_REQUIRE_ARG(path);
  return Guard("ServiceRequestAddFormFile", [&]() -> int64_t {
    auto r = Narvio().GetRequest(request);
    return r ? r->AddFormFile(fieldName, fileName, contentType, path) : qtx::kApiNotFound;
  });
}

qtx_result qtxNarvioUploadFile(const char* serviceFileId, const char* path, qtx_id* request) {
  QTX_ENTRY_REQUIRE_ARG(serviceFileId);
  QTX_ENTRY_REQUIRE_ARG(path);
  NARVIO_LOG(kDebug, "NarvioUploadFile: narvioFileId= " << serviceFileId << ", file= " << path);
  return GuardWithId("NarvioUploadFile", request,
                     [&](uint64_t* id) { return Narvio().UploadRecording(serviceFileId, path, id); });
}

qtx_result qtxNarvioIntegrationsList(qtx_id* request) {
  return GuardWithId("NarvioIntegrationsList", request, [&](uint64_t* id) { return Narvio().IntegrationsList(id); });
}

qtx_result qtxNarvioProfile(qtx_id* request) {
  return GuardWithId("NarvioProfile", request, [&](uint64_t* id) { return Narvio().Profile(id); });
}

qtx_result qtxNarvioListTranscriptLanguages(qtx_id* request) {
  return GuardWithId("NarvioListTranscriptLanguages", request,
                     [&](uint64_t* id) { return Narvio().ListTranscriptLanguages(id); });
}

qtx_result qtxNarvioGetCallSummary(const char* serviceCallId, qtx_id* request) {
  QTX_ENTRY_REQUIRE_ARG(serviceCallId);
  NARVIO_LOG(kDebug, "NarvioGetCallSummary: narvioCallIdent= " << serviceCallId);
  return GuardWithId("NarvioGetCallSummary", request,
                     [&](uint64_t* id) { return Narvio().GetCallByNarvioId(serviceCallId, id); });
}

qtx_result qtxNarvioSetCallContact(const char* serviceCallId, const NarvioContactInfo* contactRecord) {
  QTX_ENTRY_REQUIRE_ARG(serviceCallId);
  QTX_ENTRY_REQUIRE_ARG(contactRecord);
  NARVIO_LOG(kDebug, "NarvioSetCallContact: narvioCallId= " << serviceCallId);
  return Guard("NarvioSetCallContact",
               [&] { return Narvio().SetCallContact(serviceCallId, qtx::narvio::ContactData(*contactRecord)); });
}

qtx_result qtxNarvioContactsList(const NarvioContactSearchInfo* searchRecord, qtx_id* request) {
  QTX_ENTRY_REQUIRE_ARG(searchRecord);
  QTX_ENTRY_REQUIRE_ARG(request);
  return GuardWithId("NarvioContactsList", request, [&](uint64_t* id) {
    return Narvio().ContactsList(qtx::narvio::ContactSearchCriteria(*searchRecord), id);
  });
}

qtx_result qtxNarvioCallUpdate(const NarvioCallInfo* callRecord, qtx_id* request) {
  QTX_ENTRY_REQUIRE_ARG(callRecord);
  return GuardWithId("NarvioCallUpdate", request, [&](uint64_t* id) {
    *id = qtx::utils::kNoId;
    return Narvio().CallUpdate(qtx::narvio::CallData(*callRecord), id);
  });
}

qtx_result qtxNarvioRecordingUpdate(const NarvioRecordingInfo* recordingRecord, qtx_id* request) {
  QTX_ENTRY_REQUIRE_ARG(recordingRecord);
  return GuardWithId("NarvioRecordingUpdate", request, [&](uint64_t* id) {
    *id = qtx::utils::kNoId;
    return Narvio().RecordingUpdate(qtx::narvio::RecordingData(*recordingRecord), id);
  });
}

}  // extern "C"
