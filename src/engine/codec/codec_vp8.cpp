// VP8 descriptor: negotiated with a plain profile. Its coders sit on the video engine's VP8
// payload wrapper (RFC 7741 on libvpx), which is not part of this build yet, so creating a
// VP8 encoder or decoder answers -2.
#include "engine/codec/codec_manager.h"
#include "engine/codec/codec_table.h"

namespace qtx {

namespace {

class CodecVP8 : public CodecDescriptor {
 public:
  CodecVP8() : CodecDescriptor(kCodecVp8) {}
};

}  // namespace

void RegisterCodecVp8(CodecManager& m) {
  AutoPtr<CodecDescriptor> d(new CodecVP8());
  m.RegisterDescriptor(d.get());
  m.RegisterProfile(AutoPtr<CodecProfile>(new CodecProfile(d.get(), kCodecVp8)).get());
}

}  // namespace qtx
