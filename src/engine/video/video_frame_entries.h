// Engine entries that hand a captured picture to a video endpoint (turning it into I420
// first for VideoSendFrame2) and set the format of its pictures. The endpoint handle is the
// `VideoEndpoint` the engine gave the host with CVideoStarted and its frame callback. Host
// threads; the endpoint guards itself.
#pragma once

#include <cstdint>

#include "engine/core/api_types.h"

extern "C" {
// One I420 frame of the endpoint's size; a null frame gives back the host's reference to the
// endpoint. -2 null endpoint.
qtx_result qtxVideoSendFrame(void* endpoint, const uint8_t* frame, int length);
// -2 null endpoint.
qtx_result qtxVideoResetEncoder(void* endpoint, int width, int height, unsigned bitrate, float frameRate);
// pixelFormat 0: I420 as it stands (length bytes); 1: bytes A, B, G, R; 2: bytes R, G, B, A
// (width x height pixels, converted, length at least width x height x 4); any other: nothing
// sent, 0. -2 null endpoint; -1 a frame of format 1 or 2 that is null, too short, or of a
// size that is not a positive even number.
qtx_result qtxVideoSendFrame2(void* endpoint, const uint8_t* frame, int length, int width, int height, int pixelFormat);
}
