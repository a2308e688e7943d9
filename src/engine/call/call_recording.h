// The recording vocabulary of qtx::Call (call.h): the file formats, the log names of the
// recording types and formats, the name checks and the file's base name that the
// transcription service is given.
#pragma once

#include <cstdint>
#include <string>

#include "engine/audio/async_mixer.h"

namespace qtx {

enum eCallRecordingFormat_tag : int32_t {
  E_RECORDING_FMT_WAV = 0,
  E_RECORDING_FMT_MP3 = 1,
};

// Log names; "" for a value outside the enumeration.
const char* RecordingTypeName(int32_t type);
const char* RecordingFormatName(int32_t format);

// Whether a recording may be written to this name: no ".." component and no control
// character, so that a name built from outside text cannot climb out of the folder the
// application chose or hide part of itself in the log.
bool IsAcceptableRecordingName(const std::string& name);

// The part after the last "/" or "\", or the whole name when it has neither.
std::string RecordingBaseName(const std::string& name);

}  // namespace qtx
