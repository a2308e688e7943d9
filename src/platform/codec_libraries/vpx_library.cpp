// The VP8 functions of libvpx this program calls, forwarded to the library opened on the first
// (a video call's first VP8 encoder or decoder). Without it there is no interface, and every
// call answers VPX_CODEC_ERROR.
#include <vpx/vp8cx.h>
#include <vpx/vp8dx.h>
#include <vpx/vpx_decoder.h>
#include <vpx/vpx_encoder.h>

#include <cstdarg>
#include <cstdint>

#include "platform/lazy_library/lazy_library.h"

namespace qtx::platform {
namespace {
LazyLibrary& Vpx() {
  static LazyLibrary library("libvpx", {"libvpx.so.7", "libvpx.so"});
  return library;
}
}  // namespace
}  // namespace qtx::platform

extern "C" {

VORLAN_FORWARD(qtx::platform::Vpx, vpx_codec_iface_t*, vpx_codec_vp8_cx, (void), (), nullptr)
VORLAN_FORWARD(qtx::platform::Vpx, vpx_codec_iface_t*, vpx_codec_vp8_dx, (void), (), nullptr)
VORLAN_FORWARD(qtx::platform::Vpx, vpx_codec_caps_t, vpx_codec_get_caps, (vpx_codec_iface_t * iface), (iface), 0)
VORLAN_FORWARD(qtx::platform::Vpx, vpx_codec_err_t, vpx_codec_enc_config_default,
               (vpx_codec_iface_t * iface, vpx_codec_enc_cfg_t* cfg, unsigned int usage), (iface, cfg, usage),
               VPX_CODEC_ERROR)
VORLAN_FORWARD(qtx::platform::Vpx, vpx_codec_err_t, vpx_codec_enc_init_ver,
               (vpx_codec_ctx_t * ctx, vpx_codec_iface_t* iface, const vpx_codec_enc_cfg_t* cfg,
                vpx_codec_flags_t flags, int ver),
               (ctx, iface, cfg, flags, ver), VPX_CODEC_ERROR)
VORLAN_FORWARD(qtx::platform::Vpx, vpx_codec_err_t, vpx_codec_dec_init_ver,
               (vpx_codec_ctx_t * ctx, vpx_codec_iface_t* iface, const vpx_codec_dec_cfg_t* cfg,
                vpx_codec_flags_t flags, int ver),
               (ctx, iface, cfg, flags, ver), VPX_CODEC_ERROR)
VORLAN_FORWARD(qtx::platform::Vpx, vpx_codec_err_t, vpx_codec_encode,
               (vpx_codec_ctx_t * ctx, const vpx_image_t* img, vpx_codec_pts_t pts, unsigned long duration,
                vpx_enc_frame_flags_t flags, unsigned long deadline),
               (ctx, img, pts, duration, flags, deadline), VPX_CODEC_ERROR)
VORLAN_FORWARD(qtx::platform::Vpx, vpx_codec_err_t, vpx_codec_decode,
               (vpx_codec_ctx_t * ctx, const uint8_t* data, unsigned int data_sz, void* user_priv, long deadline),
               (ctx, data, data_sz, user_priv, deadline), VPX_CODEC_ERROR)
VORLAN_FORWARD(qtx::platform::Vpx, vpx_codec_err_t, vpx_codec_destroy, (vpx_codec_ctx_t * ctx), (ctx), VPX_CODEC_ERROR)
VORLAN_FORWARD(qtx::platform::Vpx, const vpx_codec_cx_pkt_t*, vpx_codec_get_cx_data,
               (vpx_codec_ctx_t * ctx, vpx_codec_iter_t* iter), (ctx, iter), nullptr)
VORLAN_FORWARD(qtx::platform::Vpx, vpx_image_t*, vpx_codec_get_frame, (vpx_codec_ctx_t * ctx, vpx_codec_iter_t* iter),
               (ctx, iter), nullptr)
VORLAN_FORWARD(qtx::platform::Vpx, vpx_codec_err_t, vpx_codec_set_cx_data_buf,
               (vpx_codec_ctx_t * ctx, const vpx_fixed_buf_t* buf, unsigned int pad_before, unsigned int pad_after),
               (ctx, buf, pad_before, pad_after), VPX_CODEC_ERROR)
VORLAN_FORWARD(qtx::platform::Vpx, vpx_image_t*, vpx_img_alloc,
               (vpx_image_t * img, vpx_img_fmt_t fmt, unsigned int d_w, unsigned int d_h, unsigned int align),
               (img, fmt, d_w, d_h, align), nullptr)
VORLAN_FORWARD_VOID(qtx::platform::Vpx, vpx_img_free, (vpx_image_t * img), (img))

// Each control takes one argument, an integer or a pointer (the typed vpx_codec_control
// wrappers pass it so). Both travel in one integer register or stack slot of the same size,
// so it is passed on as such a word and the library reads it as the type it expects.
vpx_codec_err_t vpx_codec_control_(vpx_codec_ctx_t* ctx, int ctrl_id, ...) {
  static_assert(sizeof(intptr_t) == sizeof(void*) && sizeof(intptr_t) >= sizeof(int));
  static const auto entry =
      qtx::platform::EntryOf<decltype(&vpx_codec_control_)>(qtx::platform::Vpx(), "vpx_codec_control_");
  if (!entry) return VPX_CODEC_ERROR;
  va_list arguments;
  va_start(arguments, ctrl_id);
  const intptr_t argument = va_arg(arguments, intptr_t);
  va_end(arguments);
  return entry(ctx, ctrl_id, argument);
}

}  // extern "C"
