// iLBC descriptor: profiles negotiate mode=20, but no iLBC coder is built, so creating an
// encoder or decoder answers -2 and iLBC stays out of the default codec lists.
#include "engine/codec/audio_codecs.h"
#include "engine/codec/codec_manager.h"
#include "engine/codec/codec_table.h"
#include "engine/codec/fmtp_profiles.h"

namespace qtx {

CodecILBC::CodecILBC() : CodecDescriptor(kCodecIlbc) {}

int CodecILBC::CreateProfile(int clock_rate, CodecProfile** out) {
  if (out != nullptr) *out = nullptr;
  if (clock_rate != 8000) return -2;
  return HandOut<CodecProfile>(new ILBCProfile(this, kCodecIlbc), out);
}

int CodecILBC::CreateProfileWithFmtp(int clock_rate, const sip::Data& fmtp, CodecProfile** out) {
  const int r = CreateProfile(clock_rate, out);
  if (r == 0 && out != nullptr && *out != nullptr) (*out)->ParseFmtp(fmtp);
  return r;
}

int CodecILBC::CreateAudioEncoder(AudioEncoder** out) {
  if (out != nullptr) *out = nullptr;
  return -2;
}

int CodecILBC::CreateAudioDecoder(AudioDecoder** out) {
  if (out != nullptr) *out = nullptr;
  return -2;
}

void RegisterCodecIlbc(CodecManager& m) {
  AutoPtr<CodecDescriptor> d(new CodecILBC());
  m.RegisterDescriptor(d.get());
  m.RegisterProfile(AutoPtr<CodecProfile>(new ILBCProfile(d.get(), kCodecIlbc)).get());
}

}  // namespace qtx
