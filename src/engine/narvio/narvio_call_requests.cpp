// Call and recording requests and their event (narvio_call_requests.h).
#include "engine/narvio/narvio_call_requests.h"

#include "engine/core/appl_event_queue.h"
#include "engine/core/entry_frame.h"
#include "engine/narvio/narvio_log.h"
#include "engine/narvio/narvio_service.h"

namespace qtx::narvio {

namespace {

void Post(int32_t kind, int32_t result, uint64_t callId, std::string text) {
  ApplEventQueue::GetInstance().Notify(new CNarvioEventState(kind, result, callId, std::move(text)));
}

std::string BodyOf(utils::Serializable& record) {
  utils::JSON object = utils::JSON::CreateObject();
  record.Serialize(object);
  return object.ToString();
}

}  // namespace

void CNarvioEventState::Invoke(const qtx_slot* table) {
  const NarvioEventStateInfo info{static_cast<int32_t>(ToApiResult(result_)), callId_, text_.c_str()};
  RaiseSlot<kSlotNarvioEventState>(table, kind_, info);
}

// ---- call ----

CallRequest::CallRequest(std::shared_ptr<CallData> record, int method, const std::string& url)
    : CommonRequest(method, url), record_(std::move(record)) {
  SetBody("application/json", BodyOf(*record_));
}

void CallRequest::OnDone(const RequestResult& result) {
  CallData reply;
  reply.Deserialize(utils::JSON::Parse(result.response));
  auto lock = Service::GetInstance().LockRecords();
  if (record_->id.IsSet()) return;  // an update: nothing to store
  NARVIO_LOG(kDebug,
             "CallRequest::OnDone: requestId= " << AsId(GetRequestId()) << ", Received narvioId= " << reply.id.Value());
  record_->id.Set(reply.id.Value());
  Post(kCallFinished, 0, record_->callId, reply.id.Value());
}

void CallRequest::OnError(const RequestResult& result) {
  Post(kCallFinished, -2, record_->callId, "Failed to parse call request data : " + result.reason);
}

void CallRequest::OnFailed(const RequestResult& result) {
  Post(kCallFinished, -2, record_->callId, "Request failed due to network error : " + std::to_string(result.httpCode));
}

std::shared_ptr<CallRequest> MakeCallRequest(const std::shared_ptr<CallData>& record, const std::string& apiBase) {
  const bool create = !record->id.IsSet();
  const int method = create ? utils::HttpPost : utils::HttpPut;
  const std::string url = apiBase + "v1/calls" + (create ? "" : "/" + utils::UrlEncodeUnreserved(record->id.Value()));
  std::shared_ptr<CallRequest> request;
  try {
    request = std::make_shared<CallRequest>(record, method, url);
  } catch (const utils::SerializePropertyException& e) {
    NARVIO_LOG(kError,
               "CallRequest: callId= " << AsId(record->callId) << ", failed to serialize the JSON body : " << e.what());
    return nullptr;
  }
  if (create) Post(kCallStarted, 0, record->callId, "");
  return request;
}

// ---- recording ----

RecordingRequest::RecordingRequest(std::shared_ptr<RecordingData> record, int method, const std::string& url)
    : CommonRequest(method, url), record_(std::move(record)) {
  SetBody("application/json", BodyOf(*record_));
}

void RecordingRequest::OnDone(const RequestResult& result) {
  RecordingData reply;
  reply.Deserialize(utils::JSON::Parse(result.response));
  auto lock = Service::GetInstance().LockRecords();
  if (record_->id.IsSet()) return;
  NARVIO_LOG(kDebug, "RecordingRequest::OnDone: requestId= " << AsId(GetRequestId())
                                                             << ", Received narvioId= " << reply.id.Value());
  record_->id.Set(reply.id.Value());
  const std::vector<RecordingStreamData>& answered = reply.streams.Value();
  if (record_->streams.IsSet() && !record_->streams.Value().empty() &&
      !record_->streams.Value().front().fileId.IsSet()) {
    if (!answered.empty()) {
      const std::string fileId = answered.front().fileId.Value();
      // Not left marked changed: later updates of the recording do not send the streams again.
      const bool unsent = record_->streams.IsChanged();
      std::vector<RecordingStreamData> mine = record_->streams.Value();
      mine.front().fileId.Set(fileId);
      record_->streams.Set(std::move(mine));
      if (!unsent) {
        utils::JSON scratch = utils::JSON::CreateObject();
        record_->streams.Serialize(scratch);  // writing clears the mark
      }
      Post(kRecordingFinished, 0, record_->callId, fileId);
    } else {
      Post(kRecordingFinished, -1, record_->callId, "No Narvio File ID provided.");
    }
  }
  for (const RecordingStreamData& stream : answered) {
    const std::string& fileId = stream.fileId.Value();
    Post(kRecordingStream, fileId.empty() ? -2 : 0, record_->callId, fileId);
  }
}

void RecordingRequest::OnError(const RequestResult& result) {
  Post(kRecordingFinished, -2, record_->callId, "Failed to parse call recording request data : " + result.reason);
}

void RecordingRequest::OnFailed(const RequestResult& result) {
  Post(kRecordingFinished, -2, record_->callId,
       "Request failed due to network error : " + std::to_string(result.httpCode));
}

std::shared_ptr<RecordingRequest> MakeRecordingRequest(const std::shared_ptr<RecordingData>& record,
                                                       const std::string& apiBase) {
  const bool create = !record->id.IsSet();
  const int method = create ? utils::HttpPost : utils::HttpPut;
  const std::string url = apiBase + "v1/calls/" +
                          (create ? utils::UrlEncodeUnreserved(record->narvioCallId) + "/recordings"
                                  : "recordings/" + utils::UrlEncodeUnreserved(record->id.Value()));
  std::shared_ptr<RecordingRequest> request;
  try {
    request = std::make_shared<RecordingRequest>(record, method, url);
  } catch (const utils::SerializePropertyException& e) {
    NARVIO_LOG(kError, "RecordingRequest: callId= " << record->narvioCallId
                                                    << ", failed to serialize the JSON body : " << e.what());
    return nullptr;
  }
  if (create) Post(kRecordingStarted, 0, record->callId, "");
  return request;
}

}  // namespace qtx::narvio
