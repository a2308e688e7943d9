// spandsp's G.722 and G.726 coders, opened when the first such coder is made: the library
// brings libtiff and five more libraries with it, which a program that never codes G.722 or
// G.726 (and every start, before its first call) need not load. Any thread.
#pragma once

extern "C" {
#include <spandsp.h>
}

namespace qtx {

struct SpanDspLibrary {
  decltype(&::g722_encode_init) g722_encode_init;
  decltype(&::g722_encode_free) g722_encode_free;
  decltype(&::g722_encode) g722_encode;
  decltype(&::g722_decode_init) g722_decode_init;
  decltype(&::g722_decode_free) g722_decode_free;
  decltype(&::g722_decode) g722_decode;
  decltype(&::g726_init) g726_init;
  decltype(&::g726_free) g726_free;
  decltype(&::g726_encode) g726_encode;
  decltype(&::g726_decode) g726_decode;
};

// The entry points, opened on the first call; null (logged once) when the library or one of
// them is missing: the coders then make no state and code nothing, as on a failed init.
const SpanDspLibrary* SpanDsp();

}  // namespace qtx
