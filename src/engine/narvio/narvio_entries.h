// Declarations of the transcription-service entries (definitions in narvio_entries.cpp),
// for the function table and tests.
#pragma once

#include <cstdint>

#include "engine/core/api_types.h"

extern "C" {
qtx_result qtxNarvioServiceInit(const char* baseUrl, const char* apiPath, const char* clientId);
qtx_result qtxNarvioServiceDestroy();
qtx_result qtxNarvioServiceStartAuthorization();
qtx_result qtxNarvioServiceCancelAuthorization();
qtx_result qtxNarvioServiceSetTokens(const char* accessToken, const char* refreshToken);
qtx_result qtxNarvioServiceAddRequest(int method, const char* route, qtx_id* request);
qtx_result qtxNarvioRequestStart(qtx_id request);
qtx_result qtxNarvioRequestCancel(qtx_id request);
qtx_result qtxNarvioRequestAddParameter(qtx_id request, int kind, const char* name, const char* value);
qtx_result qtxNarvioRequestSetBody(qtx_id request, const char* contentType, const void* body, uint32_t bodyLength);
qtx_result qtxServiceRequestAddFormFile(qtx_id request, const char* fieldName, const char* fileName,
                                        const char* contentType, const char* path);
qtx_result qtxNarvioUploadFile(const char* serviceFileId, const char* path, qtx_id* request);
qtx_result qtxNarvioIntegrationsList(qtx_id* request);
qtx_result qtxNarvioProfile(qtx_id* request);
qtx_result qtxNarvioListTranscriptLanguages(qtx_id* request);
qtx_result qtxNarvioGetCallSummary(const char* serviceCallId, qtx_id* request);
qtx_result qtxNarvioSetCallContact(const char* serviceCallId, const struct NarvioContactInfo* contactRecord);
qtx_result qtxNarvioContactsList(const struct NarvioContactSearchInfo* searchRecord, qtx_id* request);
qtx_result qtxNarvioCallUpdate(const struct NarvioCallInfo* callRecord, qtx_id* request);
qtx_result qtxNarvioRecordingUpdate(const struct NarvioRecordingInfo* recordingRecord, qtx_id* request);
}
