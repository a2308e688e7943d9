// CAudioOptions: the audio settings. Declared with what the phone's ring control and device
// events read and write; the audio issue builds the group, its section "audio" of
// Config.xml, its engine apply and the three built-in tones. Until then no ring or ringback
// sound exists, so nothing rings. Application thread.
#pragma once

#include "app/framework/Property.h"
#include "app/framework/RefCount.h"
#include "app/media/Sound.h"

class CAudioOptions {
 public:
  CPropertyBoolean ring_when_talking{false};
  CPropertyBoolean disable_ringing_sound{false};
  // The engine plays no DTMF tone back locally.
  CPropertyBoolean disable_dtmf_sounds{false};
  CPropertyIntegerBase<int> input_volume{0};
  CPropertyIntegerBase<int> output_volume{0};
  // The built-in tones; empty until the audio group creates their sounds.
  TRefCountPtr<CSound> ringSound;
  TRefCountPtr<CSound> ringbackSound;
  // "use_alternate_timer": a restart trigger of the engine.
  CPropertyBoolean use_alternate_timer{false};
};
