// RTSP error records (rtsp_error_reports.h).
#include "engine/rtsp/rtsp_error_reports.h"

#include <curl/curl.h>

#include "engine/core/error_msg.h"
#include "engine/core/proto_type.h"
#include "engine/rtsp/rtsp_causes.h"
#include "engine/rtsp/rtsp_message.h"

namespace qtx {
namespace {

// Turns a failed reply, a libcurl result or a local error number into a record in the engine's
// error map and returns a code for the failure event. Each record carries both a Q.850 cause and
// the original number, so a 404 is stored under cause 3 with id 404.
constexpr int kNoResponseId = 555;
constexpr int kUnspecifiedCause = 127;

}  // namespace

int ReportRtspResponse(const RtspMessage& reply, int ownerKind, std::intptr_t owner, const char* file, int line,
                       const char* function) {
  // Tested before the status is used: a reply with status 100 that HandleDone marked would get
  // cause 127 either way, but id 100 instead of 555.
  if (reply.NoResponse()) {
    return ErrorMap::GetInstance().AddFromHost(kUnspecifiedCause, PROTO_RTSP, kErrorLayerRtspRemote, kNoResponseId,
                                               "Unspecified RTSP reason or internal error", ownerKind, owner, file,
                                               line, function, 0);
  }
  return ErrorMap::GetInstance().AddFromHost(RtspStatusToCause(reply.GetStatusCode()), PROTO_RTSP,
                                             kErrorLayerRtspRemote, reply.GetStatusCode(), reply.GetReason().c_str(),
                                             ownerKind, owner, file, line, function, 0);
}

// The libcurl code stays as the id beside the cause: 28 is recorded with cause 102.
int ReportCurlError(int curlCode, int ownerKind, std::intptr_t owner, const char* file, int line,
                    const char* function) {
  return ErrorMap::GetInstance().AddFromHost(CurlCodeToCause(curlCode), PROTO_RTSP, kErrorLayerRtspLocal, curlCode,
                                             curl_easy_strerror(static_cast<CURLcode>(curlCode)), ownerKind, owner,
                                             file, line, function, 0);
}

int ReportRtspLocal(int errorNumber, int ownerKind, std::intptr_t owner, const char* file, int line,
                    const char* function) {
  ErrorMap& map = ErrorMap::GetInstance();
  // With the map off no record is created, and the cause is looked up from the number alone.
  if (!ErrorMap::GetEnabled()) return ErrorMap::GetCause(errorNumber);
  std::shared_ptr<ErrorMsg> record =
      map.CreateError(errorNumber, PROTO_RTSP, ownerKind, owner, file, line, function, nullptr);
  map.Add(record);
  return record->code;
}

}  // namespace qtx
