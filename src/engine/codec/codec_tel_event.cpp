// telephone-event (RFC 4733) descriptor: profiles per clock rate; the events themselves are
// carried by the RTP stream, so there is no encoder or decoder.
#include "engine/codec/audio_codecs.h"
#include "engine/codec/codec_manager.h"
#include "engine/codec/codec_table.h"
#include "engine/codec/fmtp_profiles.h"

namespace qtx {

CodecTelEvent::CodecTelEvent() : CodecDescriptor(kCodecTelEvent8) {}

int CodecTelEvent::CreateProfile(int clock_rate, CodecProfile** out) {
  return HandOut<CodecProfile>(new TelEventProfile(this, TelEventIdForRate(clock_rate)), out);
}

int CodecTelEvent::CreateProfileWithFmtp(int clock_rate, const sip::Data& fmtp, CodecProfile** out) {
  const int r = CreateProfile(clock_rate, out);
  if (r == 0 && out != nullptr && *out != nullptr) (*out)->ParseFmtp(fmtp);
  return r;
}

void RegisterCodecTelEvent(CodecManager& m) {
  AutoPtr<CodecDescriptor> d(new CodecTelEvent());
  m.RegisterDescriptor(d.get());
  for (int id : {kCodecTelEvent8, kCodecTelEvent16, kCodecTelEvent32, kCodecTelEvent48}) {
    m.RegisterProfile(AutoPtr<CodecProfile>(new TelEventProfile(d.get(), id)).get());
  }
}

}  // namespace qtx
