// The AMR and AMR-WB functions this program calls, forwarded to opencore-amrnb,
// opencore-amrwb and vo-amrwbenc, each opened on its first (a call's first AMR stream).
// Without a library no state is made.
#include <opencore-amrnb/interf_dec.h>
#include <opencore-amrnb/interf_enc.h>
#include <opencore-amrwb/dec_if.h>
#include <vo-amrwbenc/enc_if.h>

#include "platform/lazy_library/lazy_library.h"

namespace qtx::platform {
namespace {
LazyLibrary& AmrNb() {
  static LazyLibrary library("opencore-amrnb", {"libopencore-amrnb.so.0", "libopencore-amrnb.so"});
  return library;
}
LazyLibrary& AmrWb() {
  static LazyLibrary library("opencore-amrwb", {"libopencore-amrwb.so.0", "libopencore-amrwb.so"});
  return library;
}
LazyLibrary& AmrWbEnc() {
  static LazyLibrary library("vo-amrwbenc", {"libvo-amrwbenc.so.0", "libvo-amrwbenc.so"});
  return library;
}
}  // namespace
}  // namespace qtx::platform

extern "C" {

VORLAN_FORWARD(qtx::platform::AmrNb, void*, Decoder_Interface_init, (void), (), nullptr)
VORLAN_FORWARD_VOID(qtx::platform::AmrNb, Decoder_Interface_Decode,
                    (void* state, const unsigned char* in, short* out, int bfi), (state, in, out, bfi))
VORLAN_FORWARD_VOID(qtx::platform::AmrNb, Decoder_Interface_exit, (void* state), (state))
VORLAN_FORWARD(qtx::platform::AmrNb, void*, Encoder_Interface_init, (int dtx), (dtx), nullptr)
VORLAN_FORWARD(qtx::platform::AmrNb, int, Encoder_Interface_Encode,
               (void* state, enum Mode mode, const short* speech, unsigned char* out, int forceSpeech),
               (state, mode, speech, out, forceSpeech), -1)
VORLAN_FORWARD_VOID(qtx::platform::AmrNb, Encoder_Interface_exit, (void* state), (state))
VORLAN_FORWARD(qtx::platform::AmrWb, void*, D_IF_init, (void), (), nullptr)
VORLAN_FORWARD_VOID(qtx::platform::AmrWb, D_IF_decode, (void* state, const unsigned char* bits, short* synth, int bfi),
                    (state, bits, synth, bfi))
VORLAN_FORWARD_VOID(qtx::platform::AmrWb, D_IF_exit, (void* state), (state))
VORLAN_FORWARD(qtx::platform::AmrWbEnc, void*, E_IF_init, (void), (), nullptr)
VORLAN_FORWARD(qtx::platform::AmrWbEnc, int, E_IF_encode,
               (void* state, int mode, const short* speech, unsigned char* out, int dtx),
               (state, mode, speech, out, dtx), -1)
VORLAN_FORWARD_VOID(qtx::platform::AmrWbEnc, E_IF_exit, (void* state), (state))

}  // extern "C"
