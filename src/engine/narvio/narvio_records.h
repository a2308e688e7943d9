// The call and recording records the engine's calls report to the transcription service: a
// call's start, acceptance and end, and a recording's opening and closing. A field left
// empty is not sent.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace qtx::narvio {

struct CallData {
  explicit CallData(uint64_t id) : callId(id) {}
  uint64_t callId;                       // the engine's call id
  std::optional<int32_t> direction;      // 0 inbound, 1 outbound
  std::optional<std::string> startedAt;  // UTC, "%FT%TZ"
  std::optional<std::string> acceptedAt;
  std::optional<std::string> finishedAt;
  std::optional<std::string> localPhone;
  std::optional<std::string> remotePhone;
};

// One audio file of a recording.
struct RecordingStreamData {
  int32_t origin = 0;    // the call's recording type
  std::string fileName;  // base name only: the service never sees local paths
  std::optional<std::string> languageCode;
};

struct RecordingData {
  explicit RecordingData(uint64_t id) : callId(id) {}
  uint64_t callId;  // the engine id of the call the recording belongs to
  std::optional<std::string> startedAt;
  std::optional<std::string> finishedAt;
  std::vector<RecordingStreamData> streams;
};

}  // namespace qtx::narvio
