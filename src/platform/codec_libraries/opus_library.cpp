// The Opus functions this program calls, forwarded to libopus opened on the first (a call's
// first Opus stream). Create answers OPUS_INTERNAL_ERROR through its error argument when the
// library cannot be opened.
#include <opus/opus.h>

#include <cstdarg>

#include "platform/lazy_library/lazy_library.h"

namespace qtx::platform {
namespace {
LazyLibrary& Opus() {
  static LazyLibrary library("libopus", {"libopus.so.0", "libopus.so"});
  return library;
}

// A request passed on with its argument: every request takes one but the reset, a set request
// (even) an opus_int32, a get request (odd) a pointer to the answer.
template <typename State>
int Control(int (*entry)(State*, int, ...), State* st, int request, va_list arguments) {
  if (!entry) return OPUS_INTERNAL_ERROR;
  if (request == OPUS_RESET_STATE) return entry(st, request);
  if (request % 2 == 0) return entry(st, request, va_arg(arguments, opus_int32));
  return entry(st, request, va_arg(arguments, void*));
}
}  // namespace
}  // namespace qtx::platform

extern "C" {

VORLAN_FORWARD(qtx::platform::Opus, int, opus_decode,
               (OpusDecoder * st, const unsigned char* data, opus_int32 len, opus_int16* pcm, int frame_size,
                int decode_fec),
               (st, data, len, pcm, frame_size, decode_fec), OPUS_INTERNAL_ERROR)
VORLAN_FORWARD_VOID(qtx::platform::Opus, opus_decoder_destroy, (OpusDecoder * st), (st))
VORLAN_FORWARD(qtx::platform::Opus, opus_int32, opus_encode,
               (OpusEncoder * st, const opus_int16* pcm, int frame_size, unsigned char* data,
                opus_int32 max_data_bytes),
               (st, pcm, frame_size, data, max_data_bytes), OPUS_INTERNAL_ERROR)
VORLAN_FORWARD_VOID(qtx::platform::Opus, opus_encoder_destroy, (OpusEncoder * st), (st))

OpusEncoder* opus_encoder_create(opus_int32 Fs, int channels, int application, int* error) {
  static const auto entry =
      qtx::platform::EntryOf<decltype(&opus_encoder_create)>(qtx::platform::Opus(), "opus_encoder_create");
  if (entry) return entry(Fs, channels, application, error);
  if (error != nullptr) *error = OPUS_INTERNAL_ERROR;
  return nullptr;
}

OpusDecoder* opus_decoder_create(opus_int32 Fs, int channels, int* error) {
  static const auto entry =
      qtx::platform::EntryOf<decltype(&opus_decoder_create)>(qtx::platform::Opus(), "opus_decoder_create");
  if (entry) return entry(Fs, channels, error);
  if (error != nullptr) *error = OPUS_INTERNAL_ERROR;
  return nullptr;
}

int opus_encoder_ctl(OpusEncoder* st, int request, ...) {
  static const auto entry =
      qtx::platform::EntryOf<decltype(&opus_encoder_ctl)>(qtx::platform::Opus(), "opus_encoder_ctl");
  va_list arguments;
  va_start(arguments, request);
  const int result = qtx::platform::Control(entry, st, request, arguments);
  va_end(arguments);
  return result;
}

int opus_decoder_ctl(OpusDecoder* st, int request, ...) {
  static const auto entry =
      qtx::platform::EntryOf<decltype(&opus_decoder_ctl)>(qtx::platform::Opus(), "opus_decoder_ctl");
  va_list arguments;
  va_start(arguments, request);
  const int result = qtx::platform::Control(entry, st, request, arguments);
  va_end(arguments);
  return result;
}

}  // extern "C"
