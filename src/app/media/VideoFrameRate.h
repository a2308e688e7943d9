// The capture frame rates of the video options: an index with its text ("5fps", "15fps",
// "30fps") in the file; the account constants list the same values.
#pragma once

#include "app/framework/PropertyEnum.h"

enum eVideoFPS_tag : int { EVIDEO_FRAME_RATE_5 = 0, EVIDEO_FRAME_RATE_15 = 1, EVIDEO_FRAME_RATE_30 = 2 };

struct CPropertyFrameRateStrings {
  static const TEnumTuples& ENUMTuples();
};
