#include "engine/codec/spandsp_library.h"

#include "platform/lazy_library/lazy_library.h"

namespace qtx {
namespace {

template <typename F>
bool Bind(platform::LazyLibrary& library, const char* name, F& out) {
  out = platform::EntryOf<F>(library, name);
  return out != nullptr;
}

const SpanDspLibrary* Open() {
  // The run-time name first: the unversioned link is only there with the development files.
  // Never closed: coders made from it may live until the process ends.
  static platform::LazyLibrary library("spandsp", {"libspandsp.so.2", "libspandsp.so"});
  static SpanDspLibrary entries;
  SpanDspLibrary& e = entries;
  const bool bound =
      Bind(library, "g722_encode_init", e.g722_encode_init) && Bind(library, "g722_encode_free", e.g722_encode_free) &&
      Bind(library, "g722_encode", e.g722_encode) && Bind(library, "g722_decode_init", e.g722_decode_init) &&
      Bind(library, "g722_decode_free", e.g722_decode_free) && Bind(library, "g722_decode", e.g722_decode) &&
      Bind(library, "g726_init", e.g726_init) && Bind(library, "g726_free", e.g726_free) &&
      Bind(library, "g726_encode", e.g726_encode) && Bind(library, "g726_decode", e.g726_decode);
  // What is missing, the library or an entry point, is logged by the loader.
  return bound ? &entries : nullptr;
}

}  // namespace

const SpanDspLibrary* SpanDsp() {
  static const SpanDspLibrary* const library = Open();
  return library;
}

}  // namespace qtx
