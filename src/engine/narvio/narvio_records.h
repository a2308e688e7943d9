// The call and recording records reported to the transcription service: one call, one
// recording of a call and one audio file of a recording, bound to the JSON the service reads
// and answers. Built by the engine's calls at the moments of a call, from the application's
// C records (entries 427 and 428), or empty to read a reply. Plain data: the service's own
// copies are touched only under its lock.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/core/callback_slots.h"
#include "engine/narvio/narvio_contact_records.h"
#include "utils/base/serializable.h"

namespace qtx::narvio {

enum eCallDirection_tag : int32_t {
  E_CALL_DIRECTION_INBOUND = 0,
  E_CALL_DIRECTION_OUTBOUND = 1,
  E_CALL_DIRECTION_UNKNOWN = 255,  // no text: such a call is reported without a direction
};

// The engine's recording modes (audio::eCallRecording_tag), as the service names them.
enum eCallRecording_tag : int32_t {
  E_RECORDING_MIXED = 0,
  E_RECORDING_LOCAL = 1,
  E_RECORDING_REMOTE = 2,
  E_RECORDING_STEREO = 3,
};

struct DataPropertyCallDirectionEnumConverter {
  static const std::vector<std::pair<const char*, eCallDirection_tag>>& Entries();
};
struct DataPropertyRecordingTypeEnumConverter {
  static const std::vector<std::pair<const char*, eCallRecording_tag>>& Entries();
};

class CallData : public utils::Serializable {
 public:
  explicit CallData(const NarvioCallInfo& info);
  CallData(uint64_t callId, eCallDirection_tag direction, const std::string& startedAt, const std::string& localPhone,
           const std::string& remotePhone);
  explicit CallData(uint64_t callId);
  CallData();  // callId all ones: for reading a reply

  void Serialize(utils::JSON& object) override;
  void Deserialize(const utils::JSON& value) override;
  // Folds a later report of the same call into this one: the service id when this has none,
  // acceptedAt and finishedAt when the report has them.
  void MergeFrom(const CallData& other);

  uint64_t callId;  // the engine's call id, or a fresh object id for the application's records
  utils::DataProperty<std::string> id{"_id", true};  // the service's id; travels in the route
  utils::DataProperty<std::string> summary{"summary", false, std::string()};
  utils::DataProperty<std::string> title{"title", false, std::string()};
  utils::DataProperty<std::string> source{"source", std::in_place, "desktop", true};
  utils::DataPropertyTextEnum<eCallDirection_tag, DataPropertyCallDirectionEnumConverter> direction{"direction", true};
  utils::DataProperty<std::string> startedAt{"startedAt", true};
  utils::DataProperty<std::string> acceptedAt{"acceptedAt", false, std::string()};
  utils::DataProperty<std::string> finishedAt{"finishedAt", false, std::string()};
  utils::DataProperty<std::string> type{"type", std::in_place, "phone-call", true};
  utils::DataProperty<std::string> localPhone{"localPhone"};
  utils::DataProperty<std::string> remotePhone{"remotePhone"};
  utils::DataProperty<ContactData> contact{"contact"};  // read tolerantly: a reply may lack it
};

class RecordingStreamData : public utils::Serializable {
 public:
  explicit RecordingStreamData(const NarvioRecordingStreamInfo& info);
  RecordingStreamData(eCallRecording_tag origin, const std::string& fileName,
                      const std::string* languageCode = nullptr);
  RecordingStreamData() = default;  // for reading a reply

  void Serialize(utils::JSON& object) override;
  void Deserialize(const utils::JSON& value) override;

  utils::DataPropertyTextEnum<eCallRecording_tag, DataPropertyRecordingTypeEnumConverter> origin{"origin", true};
  utils::DataProperty<std::string> fileId{"fileId", true};
  utils::DataProperty<int64_t> size{"size", true};  // read from replies only
  utils::DataProperty<std::string> type{"type", std::in_place, "phone-call", true};
  utils::DataProperty<std::string> fileName{"fileName"};
  utils::DataProperty<std::string> languageCode{"languageCode", false, std::string()};
};

class RecordingData : public utils::Serializable {
 public:
  explicit RecordingData(const NarvioRecordingInfo& info);
  RecordingData(uint64_t callId, eCallRecording_tag origin, const std::string& startedAt, const std::string& fileName,
                const std::string* languageCode = nullptr);
  explicit RecordingData(uint64_t callId);
  RecordingData();  // callId all ones: for reading a reply

  void Serialize(utils::JSON& object) override;
  void Deserialize(const utils::JSON& value) override;
  // The service id when this has none, finishedAt when the report has it.
  void MergeFrom(const RecordingData& other);

  uint64_t callId;           // the local id of the call the recording belongs to
  std::string narvioCallId;  // the service id of that call: the create route names it
  utils::DataProperty<std::string> id{"_id", true};
  utils::DataProperty<std::string> startedAt{"startedAt"};
  utils::DataProperty<std::string> finishedAt{"finishedAt", false, std::string()};
  utils::DataProperty<std::vector<RecordingStreamData>> streams{"streams"};
};

}  // namespace qtx::narvio
