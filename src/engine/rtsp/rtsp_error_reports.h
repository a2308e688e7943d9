// The error records of RTSP failures for the RTSP account's and call's failure events: a
// failed reply (layer 7), a libcurl transfer error (layer 6) and a numbered local error, each
// added to the engine's error map. With the map off each answers the bare Q.850 cause. Any
// thread.
#pragma once

#include <cstdint>

namespace qtx {

class RtspMessage;

// A reply marked as having no response gives cause 127 ("Unspecified RTSP reason or internal
// error"); any other its status code's cause with the reason phrase.
int ReportRtspResponse(const RtspMessage& reply, int ownerKind, std::intptr_t owner, const char* file, int line,
                       const char* function);
int ReportCurlError(int curlCode, int ownerKind, std::intptr_t owner, const char* file, int line, const char* function);
int ReportRtspLocal(int errorNumber, int ownerKind, std::intptr_t owner, const char* file, int line,
                    const char* function);

}  // namespace qtx
