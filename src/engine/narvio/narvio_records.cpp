// The call and recording records (narvio_records.h): their JSON members, the C records and
// the merge of later reports.
#include "engine/narvio/narvio_records.h"

#include "engine/narvio/narvio_log.h"
#include "utils/base/object_id_counter.h"

namespace qtx::narvio {

namespace {

// A null C text leaves the property as it was.
void AssignText(utils::DataProperty<std::string>& property, const char* text) {
  if (text != nullptr) property.Set(text);
}

}  // namespace

const std::vector<std::pair<const char*, eCallDirection_tag>>& DataPropertyCallDirectionEnumConverter::Entries() {
  static const std::vector<std::pair<const char*, eCallDirection_tag>> entries{{"inbound", E_CALL_DIRECTION_INBOUND},
                                                                               {"outbound", E_CALL_DIRECTION_OUTBOUND}};
  return entries;
}

const std::vector<std::pair<const char*, eCallRecording_tag>>& DataPropertyRecordingTypeEnumConverter::Entries() {
  static const std::vector<std::pair<const char*, eCallRecording_tag>> entries{{"local", E_RECORDING_LOCAL},
                                                                               {"remote", E_RECORDING_REMOTE},
                                                                               {"stereo", E_RECORDING_STEREO},
                                                                               {"mixed", E_RECORDING_MIXED}};
  return entries;
}

// ---- call ----

CallData::CallData(const NarvioCallInfo& info) : callId(utils::GetObjectIdCounter().NextId()) {
  AssignText(id, info.serviceId);
  AssignText(summary, info.summary);
  AssignText(title, info.title);
  AssignText(source, info.source);
  direction.Set(static_cast<eCallDirection_tag>(info.direction));
  AssignText(startedAt, info.startedAt);
  AssignText(acceptedAt, info.acceptedAt);
  AssignText(finishedAt, info.finishedAt);
  AssignText(type, info.type);
  AssignText(localPhone, info.localPhone);
  AssignText(remotePhone, info.remotePhone);
  if (info.contact != nullptr) contact.Set(ContactData(*info.contact));
}

CallData::CallData(uint64_t callIdValue, eCallDirection_tag directionValue, const std::string& started,
                   const std::string& local, const std::string& remote)
    : callId(callIdValue) {
  direction.Set(directionValue);
  startedAt.Set(started);
  localPhone.Set(local);
  remotePhone.Set(remote);
}

CallData::CallData(uint64_t callIdValue) : callId(callIdValue) {}

CallData::CallData() : callId(utils::kNoId) {}

void CallData::Serialize(utils::JSON& o) {
  summary.Serialize(o);
  title.Serialize(o);
  source.Serialize(o);
  direction.Serialize(o);
  type.Serialize(o);
  localPhone.Serialize(o);
  remotePhone.Serialize(o);
  startedAt.Serialize(o);
  acceptedAt.Serialize(o);
  finishedAt.Serialize(o);
  contact.Serialize(o);
}

void CallData::Deserialize(const utils::JSON& v) {
  id.Deserialize(v);
  summary.Deserialize(v);
  title.Deserialize(v);
  source.Deserialize(v);
  direction.Deserialize(v);
  localPhone.Deserialize(v);
  remotePhone.Deserialize(v);
  startedAt.Deserialize(v);
  acceptedAt.Deserialize(v);
  finishedAt.Deserialize(v);
  try {
    contact.Deserialize(v);
  } catch (const utils::ExceptionBase&) {
    NARVIO_LOG(kError, "CallData::Deserialize: m_Contact failed!");
  }
}

void CallData::MergeFrom(const CallData& other) {
  if (!id.IsSet() && other.id.IsSet()) id.Set(other.id.Value());
  if (other.acceptedAt.IsSet()) acceptedAt.Set(other.acceptedAt.Value());
  if (other.finishedAt.IsSet()) finishedAt.Set(other.finishedAt.Value());
}

// ---- recording stream ----

RecordingStreamData::RecordingStreamData(const NarvioRecordingStreamInfo& info) {
  origin.Set(static_cast<eCallRecording_tag>(info.origin));
  AssignText(type, info.type);
  AssignText(fileName, info.fileName);
  AssignText(languageCode, info.languageCode);
}

RecordingStreamData::RecordingStreamData(eCallRecording_tag originValue, const std::string& name,
                                         const std::string* language) {
  origin.Set(originValue);
  fileName.Set(name);
  if (language != nullptr) languageCode.Set(*language);
}

void RecordingStreamData::Serialize(utils::JSON& o) {
  origin.Serialize(o);
  utils::JSON file = o.AddObject("file");
  fileId.Serialize(file);
  fileName.Serialize(file);
  type.Serialize(file);
  languageCode.Serialize(file);
}

void RecordingStreamData::Deserialize(const utils::JSON& v) {
  origin.Deserialize(v);
  utils::JSON file;
  try {
    file = v.Get("file");
  } catch (const utils::ExceptionBase& e) {
    throw utils::DeserializePropertyException("file", e.what());
  }
  fileId.Deserialize(file);
  fileName.Deserialize(file);
  size.Deserialize(file);
  languageCode.Deserialize(file);
}

// ---- recording ----

RecordingData::RecordingData(const NarvioRecordingInfo& info) : callId(utils::GetObjectIdCounter().NextId()) {
  if (info.narvioCallId != nullptr) narvioCallId = info.narvioCallId;
  AssignText(id, info.serviceId);
  AssignText(startedAt, info.startedAt);
  AssignText(finishedAt, info.finishedAt);
  if (info.streams != nullptr && info.streamCount != 0) {
    std::vector<RecordingStreamData> list;
    for (uint64_t i = 0; i < info.streamCount; ++i) list.emplace_back(info.streams[i]);
    streams.Set(std::move(list));
  }
}

RecordingData::RecordingData(uint64_t callIdValue, eCallRecording_tag origin, const std::string& started,
                             const std::string& fileName, const std::string* languageCode)
    : callId(callIdValue) {
  startedAt.Set(started);
  streams.Set({RecordingStreamData(origin, fileName, languageCode)});
}

RecordingData::RecordingData(uint64_t callIdValue) : callId(callIdValue) {}

RecordingData::RecordingData() : callId(utils::kNoId) {}

void RecordingData::Serialize(utils::JSON& o) {
  startedAt.Serialize(o);
  finishedAt.Serialize(o);
  streams.Serialize(o);
}

void RecordingData::Deserialize(const utils::JSON& v) {
  id.Deserialize(v);
  startedAt.Deserialize(v);
  finishedAt.Deserialize(v);
  streams.Deserialize(v);
}

void RecordingData::MergeFrom(const RecordingData& other) {
  if (!id.IsSet() && other.id.IsSet()) id.Set(other.id.Value());
  if (other.finishedAt.IsSet()) finishedAt.Set(other.finishedAt.Value());
}

}  // namespace qtx::narvio
