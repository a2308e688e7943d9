// The Speex functions this program calls, forwarded to libspeex opened on the first (a call's
// first Speex stream). Without the library no mode and no state is made.
#include <speex/speex.h>

#include "platform/lazy_library/lazy_library.h"

namespace qtx::platform {
namespace {
LazyLibrary& Speex() {
  static LazyLibrary library("libspeex", {"libspeex.so.1", "libspeex.so"});
  return library;
}
}  // namespace
}  // namespace qtx::platform

extern "C" {

VORLAN_FORWARD(qtx::platform::Speex, void*, speex_encoder_init, (const SpeexMode* mode), (mode), nullptr)
VORLAN_FORWARD(qtx::platform::Speex, void*, speex_decoder_init, (const SpeexMode* mode), (mode), nullptr)
VORLAN_FORWARD_VOID(qtx::platform::Speex, speex_encoder_destroy, (void* state), (state))
VORLAN_FORWARD_VOID(qtx::platform::Speex, speex_decoder_destroy, (void* state), (state))
VORLAN_FORWARD(qtx::platform::Speex, int, speex_encoder_ctl, (void* state, int request, void* ptr),
               (state, request, ptr), -1)
VORLAN_FORWARD(qtx::platform::Speex, int, speex_decoder_ctl, (void* state, int request, void* ptr),
               (state, request, ptr), -1)
VORLAN_FORWARD(qtx::platform::Speex, int, speex_encode_int, (void* state, spx_int16_t* in, SpeexBits* bits),
               (state, in, bits), 0)
VORLAN_FORWARD(qtx::platform::Speex, int, speex_decode_int, (void* state, SpeexBits* bits, spx_int16_t* out),
               (state, bits, out), -2)
VORLAN_FORWARD_VOID(qtx::platform::Speex, speex_bits_init, (SpeexBits * bits), (bits))
VORLAN_FORWARD_VOID(qtx::platform::Speex, speex_bits_destroy, (SpeexBits * bits), (bits))
VORLAN_FORWARD_VOID(qtx::platform::Speex, speex_bits_reset, (SpeexBits * bits), (bits))
VORLAN_FORWARD_VOID(qtx::platform::Speex, speex_bits_read_from, (SpeexBits * bits, const char* bytes, int len),
                    (bits, bytes, len))
VORLAN_FORWARD_VOID(qtx::platform::Speex, speex_bits_advance, (SpeexBits * bits, int n), (bits, n))
VORLAN_FORWARD_VOID(qtx::platform::Speex, speex_bits_insert_terminator, (SpeexBits * bits), (bits))
VORLAN_FORWARD(qtx::platform::Speex, int, speex_bits_remaining, (SpeexBits * bits), (bits), 0)
VORLAN_FORWARD(qtx::platform::Speex, int, speex_bits_write, (SpeexBits * bits, char* bytes, int max_len),
               (bits, bytes, max_len), 0)

// In parentheses: <speex/speex.h> makes the name a macro that reads the narrowband mode's data
// directly, which would load the library with the program.
const SpeexMode*(speex_lib_get_mode)(int mode) {
  static const auto entry =
      qtx::platform::EntryOf<decltype(&speex_lib_get_mode)>(qtx::platform::Speex(), "speex_lib_get_mode");
  return entry ? entry(mode) : nullptr;
}

}  // extern "C"
