// Engine body registration; see engine_bodies.h.
#include "engine/sip/contents/engine_bodies.h"

#include "engine/sip/contents/feature_event_contents.h"
#include "engine/sip/sms/sms_contents.h"

namespace qtx {

void StartEngineBodies(const regex::KpmlDigitMapLimits& limits) {
  FeatureEventContents::init();
  SmsContents::init();
  regex::SetKpmlDigitMapLimits(limits);
}

}  // namespace qtx
