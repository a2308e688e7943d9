// The LAME functions this program calls, forwarded to libmp3lame opened on the first (the first
// recording written as MP3). Without the library no encoder is made.
#include <lame/lame.h>

#include "platform/lazy_library/lazy_library.h"

namespace qtx::platform {
namespace {
LazyLibrary& Lame() {
  static LazyLibrary library("libmp3lame", {"libmp3lame.so.0", "libmp3lame.so"});
  return library;
}
}  // namespace
}  // namespace qtx::platform

extern "C" {

VORLAN_FORWARD(qtx::platform::Lame, lame_global_flags*, lame_init, (void), (), nullptr)
VORLAN_FORWARD(qtx::platform::Lame, int, lame_close, (lame_global_flags * gfp), (gfp), -1)
VORLAN_FORWARD(qtx::platform::Lame, int, lame_init_params, (lame_global_flags * gfp), (gfp), -1)
VORLAN_FORWARD(qtx::platform::Lame, int, lame_set_in_samplerate, (lame_global_flags * gfp, int value), (gfp, value), -1)
VORLAN_FORWARD(qtx::platform::Lame, int, lame_set_num_channels, (lame_global_flags * gfp, int value), (gfp, value), -1)
VORLAN_FORWARD(qtx::platform::Lame, int, lame_set_mode, (lame_global_flags * gfp, MPEG_mode mode), (gfp, mode), -1)
VORLAN_FORWARD(qtx::platform::Lame, int, lame_set_quality, (lame_global_flags * gfp, int value), (gfp, value), -1)
VORLAN_FORWARD(qtx::platform::Lame, int, lame_set_errorf, (lame_global_flags * gfp, lame_report_function report),
               (gfp, report), -1)
VORLAN_FORWARD(qtx::platform::Lame, int, lame_set_debugf, (lame_global_flags * gfp, lame_report_function report),
               (gfp, report), -1)
VORLAN_FORWARD(qtx::platform::Lame, int, lame_set_msgf, (lame_global_flags * gfp, lame_report_function report),
               (gfp, report), -1)
VORLAN_FORWARD(qtx::platform::Lame, int, lame_encode_buffer,
               (lame_global_flags * gfp, const short int buffer_l[], const short int buffer_r[], const int nsamples,
                unsigned char* mp3buf, const int mp3buf_size),
               (gfp, buffer_l, buffer_r, nsamples, mp3buf, mp3buf_size), -1)
VORLAN_FORWARD(qtx::platform::Lame, int, lame_encode_buffer_interleaved,
               (lame_global_flags * gfp, short int pcm[], int num_samples, unsigned char* mp3buf, int mp3buf_size),
               (gfp, pcm, num_samples, mp3buf, mp3buf_size), -1)
VORLAN_FORWARD(qtx::platform::Lame, int, lame_encode_flush, (lame_global_flags * gfp, unsigned char* mp3buf, int size),
               (gfp, mp3buf, size), -1)
// The ID3v2 tag an MP3 recording starts with.
VORLAN_FORWARD_VOID(qtx::platform::Lame, id3tag_init, (lame_t gfp), (gfp))
VORLAN_FORWARD_VOID(qtx::platform::Lame, id3tag_v2_only, (lame_t gfp), (gfp))
VORLAN_FORWARD_VOID(qtx::platform::Lame, lame_set_write_id3tag_automatic, (lame_global_flags * gfp, int value),
                    (gfp, value))
VORLAN_FORWARD(qtx::platform::Lame, size_t, lame_get_id3v2_tag, (lame_t gfp, unsigned char* buffer, size_t size),
               (gfp, buffer, size), 0)

}  // extern "C"
