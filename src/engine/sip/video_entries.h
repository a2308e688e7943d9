// Engine entries of the engine-wide video defaults: the picture size, the bit rate and the
// host's frame callback. They need no started engine: the values are kept for every later
// start and, while the engine runs, also handed to its managers at once.
#pragma once

#include "engine/codec/cif_resolution.h"
#include "engine/core/api_types.h"
#include "engine/core/engine_components.h"

namespace qtx {
// The default picture size the stored settings describe ("Unknown" while none was set).
CIFResolution VideoResolutionFromSettings(const EngineStartSettings& settings);
}  // namespace qtx

extern "C" {
qtx_result qtxSetVideoBitrate(int bitrate);
qtx_result qtxSetVideoResolution(int width, int height, float frameRate);
qtx_result qtxResetVideoResolution();
qtx_result qtxSetVideoCallback(qtx_slot frameCallback);
}
