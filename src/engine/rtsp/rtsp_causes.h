// RTSP status codes and libcurl results as the Q.850 causes the RTSP account and call report.
// Pure; any thread.
#pragma once

namespace qtx {

int RtspStatusToCause(int statusCode);
int CurlCodeToCause(int curlCode);

}  // namespace qtx
