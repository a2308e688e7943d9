// The requests that create or update one call or one recording at the transcription service,
// and the event (slot 149) that tells the host what became of them. Made by the service's
// report operations under its lock; the answers arrive on the timer-queue thread and store
// the service's ids into the service's own record under that lock.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "engine/core/event.h"
#include "engine/narvio/narvio_records.h"
#include "engine/narvio/narvio_request.h"

namespace qtx::narvio {

// What a report event is about; the host's names are in the comments.
enum EventStateKind : int32_t {
  kCallStarted = 0,        // CALL_STARTED
  kCallFinished = 1,       // CALL_FINISHED: the call's service id, or an error
  kRecordingStarted = 2,   // RECORDING_STARTED
  kRecordingFinished = 3,  // RECORDING_FINISHED: the first stream's file id, or an error
  kRecordingStream = 4,    // one stream's file id
};

class CNarvioEventState : public IEvent {
 public:
  CNarvioEventState(int32_t kind, int32_t result, uint64_t callId, std::string text)
      : IEvent(kEventOther), kind_(kind), result_(result), callId_(callId), text_(std::move(text)) {}
  void Invoke(const qtx_slot* table) override;

 private:
  int32_t kind_;
  int32_t result_;  // 0, -1 or -2
  uint64_t callId_;
  std::string text_;
};

class CallRequest : public CommonRequest {
 public:
  // Throws utils::SerializePropertyException when the record cannot be written.
  CallRequest(std::shared_ptr<CallData> record, int method, const std::string& url);

 protected:
  void OnDone(const RequestResult& result) override;
  void OnError(const RequestResult& result) override;
  void OnFailed(const RequestResult& result) override;

 private:
  std::shared_ptr<CallData> record_;  // the service's own record of the call
};

class RecordingRequest : public CommonRequest {
 public:
  RecordingRequest(std::shared_ptr<RecordingData> record, int method, const std::string& url);

 protected:
  void OnDone(const RequestResult& result) override;
  void OnError(const RequestResult& result) override;
  void OnFailed(const RequestResult& result) override;

 private:
  std::shared_ptr<RecordingData> record_;
};

// POST for a record without a service id (posting kind 0 or 2 first), PUT for a known one;
// empty when the body cannot be written. Called under the service lock.
std::shared_ptr<CallRequest> MakeCallRequest(const std::shared_ptr<CallData>& record, const std::string& apiBase);
std::shared_ptr<RecordingRequest> MakeRecordingRequest(const std::shared_ptr<RecordingData>& record,
                                                       const std::string& apiBase);

}  // namespace qtx::narvio
