// The controls of the engine's transcription-service client: the service itself, one call
// record per phone call with the upload of its recordings, generic requests and contact-list
// requests. Like every control they forward to the function table, carry their handler and
// enter their kind's registry map. Application thread only.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "app/glue/ControlInterfaces.h"
#include "app/glue/HandleRegistry.h"
#include "app/glue/HandlerInterfaces.h"
#include "app/glue/ImpControl.h"

namespace XWrapperImp {

// The current UTC time as "%FT%TZ".
std::string GetUTCTimestamp();

class CNarvioServiceControl final : public INarvioServiceControl {
 public:
  // Becomes the registry's service control.
  explicit CNarvioServiceControl(INarvioServiceHandler* handler);
  // Clears the registry's pointer, then ends the engine's service client.
  ~CNarvioServiceControl() override;
  void Release() override { delete this; }
  INarvioServiceHandler* GetHandler() const { return handler_; }

  int64_t SetTokens(const char* access, const char* refresh) override;
  int64_t StartAuthorization() override;
  int64_t CancelAuthorization() override;
  int64_t CreateCall(bool accepted, const char* localPhone, const char* remotePhone, INarvioCallHandler* handler,
                     INarvioCallControl** out) override;
  int64_t AddRequest(int32_t kind, const char* path, INarvioRequestHandler* handler,
                     INarvioRequestControl** out) override;
  int64_t SetCallContact(const char* call, const NarvioContactInfo& contact) override;
  int64_t ListContacts(const NarvioContactSearchInfo& criteria, INarvioContactHandler* handler,
                       INarvioContactControl** out) override;
  int64_t UploadFile(const char* target, const char* path) override;
  int64_t CreateUploadRequest(const char* target, const char* path, INarvioRequestHandler* handler,
                              INarvioRequestControl** out) override;
  int64_t GetCallSummary(const char* call) override;
  int64_t GetProfile() override;
  int64_t ListTranscriptLanguages() override;

  // Callback slot 149: hands call records their service id and recordings their upload
  // targets, then tells the service's handler.
  void DispatchEventState(int32_t kind, const NarvioEventStateInfo& state);

 private:
  INarvioServiceHandler* handler_;  // not owned, not null
};

class CNarvioCallControl final : public TImpControl<void*, INarvioCallControl, INarvioCallHandler> {
 public:
  CNarvioCallControl(uint64_t record, INarvioCallHandler* handler);
  ~CNarvioCallControl() override;
  int64_t UploadRecording(const char* first, const char* second) override;
  // The service reported the record (value 0) or its failure.
  void SetServiceCallId(int64_t value, const char* text);
  const std::string& ServiceCallId() const { return serviceCallId_; }

 private:
  std::string serviceCallId_;  // empty until the service reports it
};

// The upload of one call's recordings: registered with the service, one upload target per
// file, the files uploaded one after another (last first), the outcome reported to the call's
// handler. It deletes itself when it ends; nothing owns it.
class CNarvioCallRecording final : public TImpControl<void*, IControl, void>, public INarvioRequestHandler {
 public:
  CNarvioCallRecording(uint64_t request, uint64_t callRecord, const char* first, const char* second);
  ~CNarvioCallRecording() override;
  void Release() override { delete this; }
  void* GetHandler() const { return nullptr; }
  // An upload target arrived (error 0) or the registration failed (error nonzero).
  void AddUploadTarget(int64_t error, const char* target);
  void OnStateUpdated(const NarvioRequestResultInfo& state) override;

 private:
  void UploadNext();
  void End(int64_t error, const char* text);

  uint64_t callRecord_;
  std::vector<std::string> files_;
  std::vector<std::string> targets_;
  INarvioRequestControl* upload_ = nullptr;  // owned; the current upload request
};

class CNarvioRequestControl final : public TImpControl<void*, INarvioRequestControl, INarvioRequestHandler> {
 public:
  CNarvioRequestControl(uint64_t request, INarvioRequestHandler* handler);
  // Cancels the engine request.
  ~CNarvioRequestControl() override;
  int64_t Start() override;
  int64_t Cancel() override;
  int64_t AddParameter(int32_t kind, const char* name, const char* value) override;
  int64_t SetBody(const char* contentType, const void* data, uint32_t length) override;
  int64_t AddFormFile(const char* field, const char* fileName, const char* contentType, const char* path) override;
};

class CNarvioContactControl final : public TImpControl<void*, INarvioContactControl, INarvioContactHandler> {
 public:
  CNarvioContactControl(uint64_t request, INarvioContactHandler* handler);
  ~CNarvioContactControl() override;
};

}  // namespace XWrapperImp
