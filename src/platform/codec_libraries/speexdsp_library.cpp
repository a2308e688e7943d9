// The jitter buffer and resampler functions of speexdsp this program calls, forwarded to the
// library opened on the first (a call's first stream). Without it no buffer or resampler is
// made and the calls on one answer as failed.
#include <speex/speex_jitter.h>
#include <speex/speex_resampler.h>

#include "platform/lazy_library/lazy_library.h"

namespace qtx::platform {
namespace {
LazyLibrary& SpeexDsp() {
  static LazyLibrary library("libspeexdsp", {"libspeexdsp.so.1", "libspeexdsp.so"});
  return library;
}
}  // namespace
}  // namespace qtx::platform

extern "C" {

VORLAN_FORWARD(qtx::platform::SpeexDsp, JitterBuffer*, jitter_buffer_init, (int step_size), (step_size), nullptr)
VORLAN_FORWARD_VOID(qtx::platform::SpeexDsp, jitter_buffer_destroy, (JitterBuffer * jitter), (jitter))
VORLAN_FORWARD_VOID(qtx::platform::SpeexDsp, jitter_buffer_put,
                    (JitterBuffer * jitter, const JitterBufferPacket* packet), (jitter, packet))
VORLAN_FORWARD(qtx::platform::SpeexDsp, int, jitter_buffer_get,
               (JitterBuffer * jitter, JitterBufferPacket* packet, spx_int32_t desired_span, spx_int32_t* start_offset),
               (jitter, packet, desired_span, start_offset), JITTER_BUFFER_MISSING)
VORLAN_FORWARD(qtx::platform::SpeexDsp, int, jitter_buffer_get_pointer_timestamp, (JitterBuffer * jitter), (jitter), 0)
VORLAN_FORWARD_VOID(qtx::platform::SpeexDsp, jitter_buffer_remaining_span, (JitterBuffer * jitter, spx_uint32_t rem),
                    (jitter, rem))
VORLAN_FORWARD_VOID(qtx::platform::SpeexDsp, jitter_buffer_reset, (JitterBuffer * jitter), (jitter))
VORLAN_FORWARD_VOID(qtx::platform::SpeexDsp, jitter_buffer_tick, (JitterBuffer * jitter), (jitter))
VORLAN_FORWARD_VOID(qtx::platform::SpeexDsp, speex_resampler_destroy, (SpeexResamplerState * st), (st))
VORLAN_FORWARD(qtx::platform::SpeexDsp, int, speex_resampler_get_output_latency, (SpeexResamplerState * st), (st), 0)
VORLAN_FORWARD(qtx::platform::SpeexDsp, int, speex_resampler_process_int,
               (SpeexResamplerState * st, spx_uint32_t channel_index, const spx_int16_t* in, spx_uint32_t* in_len,
                spx_int16_t* out, spx_uint32_t* out_len),
               (st, channel_index, in, in_len, out, out_len), RESAMPLER_ERR_ALLOC_FAILED)
VORLAN_FORWARD(qtx::platform::SpeexDsp, int, speex_resampler_process_interleaved_int,
               (SpeexResamplerState * st, const spx_int16_t* in, spx_uint32_t* in_len, spx_int16_t* out,
                spx_uint32_t* out_len),
               (st, in, in_len, out, out_len), RESAMPLER_ERR_ALLOC_FAILED)
VORLAN_FORWARD(qtx::platform::SpeexDsp, int, speex_resampler_reset_mem, (SpeexResamplerState * st), (st),
               RESAMPLER_ERR_ALLOC_FAILED)
VORLAN_FORWARD(qtx::platform::SpeexDsp, int, speex_resampler_set_rate_frac,
               (SpeexResamplerState * st, spx_uint32_t ratio_num, spx_uint32_t ratio_den, spx_uint32_t in_rate,
                spx_uint32_t out_rate),
               (st, ratio_num, ratio_den, in_rate, out_rate), RESAMPLER_ERR_ALLOC_FAILED)

SpeexResamplerState* speex_resampler_init(spx_uint32_t nb_channels, spx_uint32_t in_rate, spx_uint32_t out_rate,
                                          int quality, int* err) {
  static const auto entry =
      qtx::platform::EntryOf<decltype(&speex_resampler_init)>(qtx::platform::SpeexDsp(), "speex_resampler_init");
  if (entry) return entry(nb_channels, in_rate, out_rate, quality, err);
  if (err != nullptr) *err = RESAMPLER_ERR_ALLOC_FAILED;
  return nullptr;
}

}  // extern "C"
