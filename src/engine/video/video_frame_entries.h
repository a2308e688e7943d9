// Engine entry that hands a captured picture to a video endpoint after turning it into
// I420. The endpoint handle is the `VideoEndpointInt` the engine gave the host with its
// video callback. Host threads; the endpoint guards itself.
#pragma once

#include <cstdint>

#include "engine/core/api_types.h"

extern "C" {
// pixelFormat 0: I420 as it stands (length bytes); 1: bytes A, B, G, R; 2: bytes R, G, B, A
// (width x height pixels, converted, length at least width x height x 4); any other: nothing
// sent, 0. -2 null endpoint; -1 a frame of format 1 or 2 that is null, too short, or of a
// size that is not a positive even number.
qtx_result qtxVideoSendFrame2(void* endpoint, const uint8_t* frame, int length, int width, int height,
                              int pixelFormat);
}
