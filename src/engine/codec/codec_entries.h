// The codec entries of the engine function table: the default codec list and the codec
// information. Called on any host thread.
#pragma once

#include "engine/core/api_types.h"

extern "C" {
qtx_result qtxAddCodec(int codecId);
qtx_result qtxClearCodecList();
qtx_result qtxGetCodecIdCount();
qtx_result qtxGetCodecInfo(int codecId, int* minBitrate, int* maxBitrate, int* defaultBitrate, int* flags,
                           char* name, int nameSize);
}
