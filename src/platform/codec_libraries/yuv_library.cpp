// The libyuv conversions this program calls, forwarded to libyuv opened on the first (a
// video picture's first scale or conversion).
#include <libyuv/convert.h>
#include <libyuv/convert_argb.h>
#include <libyuv/scale.h>

#include "platform/codec_libraries/codec_libraries.h"
#include "platform/lazy_library/lazy_library.h"

namespace qtx::platform {
namespace {
LazyLibrary& Yuv() {
  static LazyLibrary library("libyuv", {"libyuv.so.0", "libyuv.so"});
  return library;
}
}  // namespace

bool YuvLoaded() { return Yuv().Loaded(); }

template <typename F>
F FindYuv(const char* name) {
  return EntryOf<F>(Yuv(), name);
}

}  // namespace qtx::platform

namespace libyuv {
extern "C" {

int I420Scale(const uint8_t* src_y, int src_stride_y, const uint8_t* src_u, int src_stride_u, const uint8_t* src_v,
              int src_stride_v, int src_width, int src_height, uint8_t* dst_y, int dst_stride_y, uint8_t* dst_u,
              int dst_stride_u, uint8_t* dst_v, int dst_stride_v, int dst_width, int dst_height,
              enum FilterMode filtering) {
  static const auto entry = qtx::platform::FindYuv<decltype(&I420Scale)>("I420Scale");
  return entry ? entry(src_y, src_stride_y, src_u, src_stride_u, src_v, src_stride_v, src_width, src_height, dst_y,
                       dst_stride_y, dst_u, dst_stride_u, dst_v, dst_stride_v, dst_width, dst_height, filtering)
               : -1;
}

int I420ToRGB24(const uint8_t* src_y, int src_stride_y, const uint8_t* src_u, int src_stride_u, const uint8_t* src_v,
                int src_stride_v, uint8_t* dst_rgb24, int dst_stride_rgb24, int width, int height) {
  static const auto entry = qtx::platform::FindYuv<decltype(&I420ToRGB24)>("I420ToRGB24");
  return entry ? entry(src_y, src_stride_y, src_u, src_stride_u, src_v, src_stride_v, dst_rgb24, dst_stride_rgb24,
                       width, height)
               : -1;
}

int ABGRToI420(const uint8_t* src_abgr, int src_stride_abgr, uint8_t* dst_y, int dst_stride_y, uint8_t* dst_u,
               int dst_stride_u, uint8_t* dst_v, int dst_stride_v, int width, int height) {
  static const auto entry = qtx::platform::FindYuv<decltype(&ABGRToI420)>("ABGRToI420");
  return entry ? entry(src_abgr, src_stride_abgr, dst_y, dst_stride_y, dst_u, dst_stride_u, dst_v, dst_stride_v, width,
                       height)
               : -1;
}

int RGBAToI420(const uint8_t* src_rgba, int src_stride_rgba, uint8_t* dst_y, int dst_stride_y, uint8_t* dst_u,
               int dst_stride_u, uint8_t* dst_v, int dst_stride_v, int width, int height) {
  static const auto entry = qtx::platform::FindYuv<decltype(&RGBAToI420)>("RGBAToI420");
  return entry ? entry(src_rgba, src_stride_rgba, dst_y, dst_stride_y, dst_u, dst_stride_u, dst_v, dst_stride_v, width,
                       height)
               : -1;
}

}  // extern "C"
}  // namespace libyuv
