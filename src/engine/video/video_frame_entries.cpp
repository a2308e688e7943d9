// The frame and format entries of the video endpoints (video_frame_entries.h).
#include "engine/video/video_frame_entries.h"

#include <climits>
#include <vector>

#include "engine/core/entry_frame.h"
#include "engine/core/result_codes.h"
#include "engine/video/video_endpoint.h"
#include "engine/video/video_frame_convert.h"

extern "C" {

qtx_result qtxVideoSendFrame(void* endpoint, const uint8_t* frame, int length) {
  QTX_ENTRY_REQUIRE_INIT("VideoSendFrame");
  if (endpoint == nullptr) return qtx::kApiFailure;
  return qtx::api::Guarded("VideoSendFrame", static_cast<qtx_result>(qtx::kApiFailure), [&]() -> qtx_result {
    return QTX_ENTRY_RESULT(qtx::VideoEndpoint::SendFrame(static_cast<qtx::VideoEndpoint*>(endpoint), frame, length));
  });
}

qtx_result qtxVideoResetEncoder(void* endpoint, int width, int height, unsigned bitrate, float frameRate) {
  QTX_ENTRY_REQUIRE_INIT("VideoResetEncoder");
  if (endpoint == nullptr) return qtx::kApiFailure;
  return qtx::api::Guarded("VideoResetEncoder", static_cast<qtx_result>(qtx::kApiFailure), [&]() -> qtx_result {
    auto* target = static_cast<qtx::VideoEndpoint*>(endpoint);
    const int rate = bitrate > static_cast<unsigned>(INT32_MAX) ? INT32_MAX : static_cast<int>(bitrate);
    return QTX_ENTRY_RESULT(qtx::ResetEndpointEncoder(target, width, height, rate, frameRate));
  });
}

qtx_result qtxVideoSendFrame2(void* endpoint, const uint8_t* frame, int length, int width, int height,
                              int pixelFormat) {
  QTX_ENTRY_REQUIRE_INIT("VideoSendFrame2");
  if (endpoint == nullptr) return qtx::kApiFailure;
  return qtx::api::Guarded("VideoSendFrame2", static_cast<qtx_result>(qtx::kApiFailure), [&]() -> qtx_result {
    auto* target = static_cast<qtx::VideoEndpoint*>(endpoint);
    if (pixelFormat == qtx::kPixelI420) return QTX_ENTRY_RESULT(qtx::VideoEndpoint::SendFrame(target, frame, length));
    if (pixelFormat != qtx::kPixelBytesABGR && pixelFormat != qtx::kPixelBytesRGBA) return qtx::kApiSuccess;
    std::vector<uint8_t> picture;
    const size_t available = length > 0 ? static_cast<size_t>(length) : 0;
    if (!qtx::ConvertToI420(frame, available, width, height, pixelFormat, picture)) {
      QTX_API_LOG(::qtx::utils::logger::kError,
                  "VideoSendFrame2: refused a " << width << "x" << height << " frame of " << length << " bytes");
      return qtx::kApiBadArgument;
    }
    return QTX_ENTRY_RESULT(qtx::VideoEndpoint::SendFrame(target, picture.data(), static_cast<int>(picture.size())));
  });
}

}  // extern "C"
