// Fuzz target: hostile iLBC packets through the packet check and the 20 ms frame reader, and each
// frame read back through the packer (the reader must accept any 38 bytes and give fields that
// pack to the same bytes).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "engine/codec/ilbc/ilbc_bitstream.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace qtx::ilbc;
  const int frames = FramesInPacket(size);
  if (frames < 0) return 0;
  for (int i = 0; i < frames; ++i) {
    const uint8_t* frame = data + static_cast<size_t>(i) * kFrameBytes20;
    FrameParams p;
    if (!UnpackFrame(frame, kFrameBytes20, &p)) abort();
    (void)FrameFieldsInRange(p);
    uint8_t again[kFrameBytes20];
    PackFrame(p, again);
    if (std::memcmp(again, frame, kFrameBytes20) != 0) abort();
  }
  return 0;
}
