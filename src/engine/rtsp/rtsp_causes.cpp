// Q.850 causes of RTSP failures (rtsp_causes.h).
#include "engine/rtsp/rtsp_causes.h"

namespace qtx {

int RtspStatusToCause(int statusCode) {
  if (statusCode >= 200 && statusCode <= 299) return 16;  // normal clearing
  if (statusCode >= 300 && statusCode <= 399) return 41;  // temporary failure
  if (statusCode == 401 || statusCode == 407) return 57;  // bearer capability not authorised
  if (statusCode == 404) return 3;                        // no route to destination
  return 127;                                             // interworking, unspecified
}

int CurlCodeToCause(int curlCode) {
  switch (curlCode) {
    case 0: return 16;
    case 5:  // could not resolve the proxy
    case 6:  // could not resolve the host
      return 38;
    case 28: return 102;  // operation timed out: recovery on timer expiry
    case 67: return 57;   // login denied
    case 85: return 41;   // RTSP CSeq mismatch
    case 86: return 79;   // RTSP Session mismatch
    default: return 127;
  }
}

}  // namespace qtx
