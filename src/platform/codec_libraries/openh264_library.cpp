// The OpenH264 entry points this program calls, forwarded to libopenh264 opened on the first
// (an H.264 call's first encoder or decoder, or the codec's capability probe); after them
// everything goes through the encoder's and decoder's own tables.
#include <wels/codec_api.h>

#include "platform/codec_libraries/codec_libraries.h"
#include "platform/lazy_library/lazy_library.h"

namespace qtx::platform {
namespace {
LazyLibrary& OpenH264() {
  static LazyLibrary library("OpenH264", {"libopenh264.so.7", "libopenh264.so"});
  return library;
}

template <typename F>
F Find(const char* name) {
  return EntryOf<F>(OpenH264(), name);
}
}  // namespace

bool OpenH264Loaded() { return OpenH264().Loaded(); }

}  // namespace qtx::platform

using qtx::platform::Find;

extern "C" {

int WelsCreateSVCEncoder(ISVCEncoder** encoder) {
  static const auto entry = Find<decltype(&WelsCreateSVCEncoder)>("WelsCreateSVCEncoder");
  if (entry) return entry(encoder);
  if (encoder) *encoder = nullptr;
  return 1;
}

void WelsDestroySVCEncoder(ISVCEncoder* encoder) {
  static const auto entry = Find<decltype(&WelsDestroySVCEncoder)>("WelsDestroySVCEncoder");
  if (entry) entry(encoder);
}

int WelsGetDecoderCapability(SDecoderCapability* capability) {
  static const auto entry = Find<decltype(&WelsGetDecoderCapability)>("WelsGetDecoderCapability");
  return entry ? entry(capability) : 1;
}

long WelsCreateDecoder(ISVCDecoder** decoder) {
  static const auto entry = Find<decltype(&WelsCreateDecoder)>("WelsCreateDecoder");
  if (entry) return entry(decoder);
  if (decoder) *decoder = nullptr;
  return 1;
}

void WelsDestroyDecoder(ISVCDecoder* decoder) {
  static const auto entry = Find<decltype(&WelsDestroyDecoder)>("WelsDestroyDecoder");
  if (entry) entry(decoder);
}

}  // extern "C"
