#include "engine/codec/spandsp_library.h"

#include <dlfcn.h>

#include "utils/base/logger.h"

namespace qtx {
namespace {

template <typename F>
bool Bind(void* library, const char* name, F& out) {
  out = reinterpret_cast<F>(::dlsym(library, name));
  return out != nullptr;
}

const SpanDspLibrary* Open() {
  // The run-time name first: the unversioned link is only there with the development files.
  void* library = nullptr;
  for (const char* name : {"libspandsp.so.2", "libspandsp.so"}) {
    library = ::dlopen(name, RTLD_NOW | RTLD_LOCAL);
    if (library) break;
  }
  if (!library) {
    const char* why = ::dlerror();
    QTX_LOG("WRAPPER", ::qtx::utils::logger::kError, "spandsp cannot be opened: " << (why ? why : "unknown"));
    return nullptr;
  }
  static SpanDspLibrary entries;
  SpanDspLibrary& e = entries;
  const bool bound =
      Bind(library, "g722_encode_init", e.g722_encode_init) && Bind(library, "g722_encode_free", e.g722_encode_free) &&
      Bind(library, "g722_encode", e.g722_encode) && Bind(library, "g722_decode_init", e.g722_decode_init) &&
      Bind(library, "g722_decode_free", e.g722_decode_free) && Bind(library, "g722_decode", e.g722_decode) &&
      Bind(library, "g726_init", e.g726_init) && Bind(library, "g726_free", e.g726_free) &&
      Bind(library, "g726_encode", e.g726_encode) && Bind(library, "g726_decode", e.g726_decode);
  if (!bound) {
    QTX_LOG("WRAPPER", ::qtx::utils::logger::kError, "spandsp lacks a G.722 or G.726 entry point");
    return nullptr;
  }
  // Never closed: coders made from it may live until the process ends.
  return &entries;
}

}  // namespace

const SpanDspLibrary* SpanDsp() {
  static const SpanDspLibrary* const library = Open();
  return library;
}

}  // namespace qtx
