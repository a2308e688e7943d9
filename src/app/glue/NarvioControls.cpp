// The transcription-service controls (NarvioControls.h).
#include "app/glue/NarvioControls.h"

#include <ctime>

#include "app/glue/EngineTable.h"

namespace XWrapperImp {
namespace {

INarvioCallHandler* CallHandlerOf(uint64_t record) {
  CHandleRegistry* registry = Registry();
  if (registry == nullptr) return nullptr;
  return ResolveHandler(registry->narvioCalls, record, registry->defaultNarvioCall);
}

// The base name after the last "/", else after the last "\", else the whole path.
std::string BaseName(const std::string& path) {
  size_t cut = path.rfind('/');
  if (cut == std::string::npos) cut = path.rfind('\\');
  return cut == std::string::npos ? path : path.substr(cut + 1);
}

}  // namespace

std::string GetUTCTimestamp() {
  const std::time_t now = std::time(nullptr);
  std::tm utc{};
  gmtime_r(&now, &utc);
  char text[32] = {};
  std::strftime(text, sizeof text, "%FT%TZ", &utc);
  return text;
}

// ---- service ----

CNarvioServiceControl::CNarvioServiceControl(INarvioServiceHandler* handler) : handler_(handler) {
  if (CHandleRegistry* registry = Registry()) registry->narvioService = this;
}

CNarvioServiceControl::~CNarvioServiceControl() {
  if (CHandleRegistry* registry = Registry(); registry != nullptr && registry->narvioService == this) {
    registry->narvioService = nullptr;
  }
  Engine().NarvioServiceDestroy();
}

int64_t CNarvioServiceControl::SetTokens(const char* access, const char* refresh) {
  return Engine().NarvioServiceSetTokens(access, refresh);
}
int64_t CNarvioServiceControl::StartAuthorization() { return Engine().NarvioServiceStartAuthorization(); }
int64_t CNarvioServiceControl::CancelAuthorization() { return Engine().NarvioServiceCancelAuthorization(); }

int64_t CNarvioServiceControl::CreateCall(bool accepted, const char* localPhone, const char* remotePhone,
                                          INarvioCallHandler* handler, INarvioCallControl** out) {
  if (out == nullptr) return -1;
  const std::string now = GetUTCTimestamp();
  NarvioCallInfo record{};
  record.source = "desktop";
  record.direction = accepted ? 0 : 1;
  record.startedAt = accepted ? nullptr : now.c_str();
  record.acceptedAt = accepted ? now.c_str() : nullptr;
  record.type = "other";
  record.localPhone = localPhone;
  record.remotePhone = remotePhone;
  qtx_id id = 0;
  const int64_t result = Engine().NarvioCallUpdate(&record, &id);
  if (result == 0) *out = new CNarvioCallControl(id, handler);
  return result;
}

int64_t CNarvioServiceControl::AddRequest(int32_t kind, const char* path, INarvioRequestHandler* handler,
                                          INarvioRequestControl** out) {
  if (out == nullptr) return -1;
  qtx_id id = 0;
  const int64_t result = Engine().NarvioServiceAddRequest(kind, path, &id);
  if (result == 0) *out = new CNarvioRequestControl(id, handler);
  return result;
}

int64_t CNarvioServiceControl::SetCallContact(const char* call, const NarvioContactInfo& contact) {
  return Engine().NarvioSetCallContact(call, &contact);
}

int64_t CNarvioServiceControl::ListContacts(const NarvioContactSearchInfo& criteria, INarvioContactHandler* handler,
                                            INarvioContactControl** out) {
  if (out == nullptr) return -1;
  qtx_id id = 0;
  const int64_t result = Engine().NarvioContactsList(&criteria, &id);
  if (result == 0) *out = new CNarvioContactControl(id, handler);
  return result;
}

int64_t CNarvioServiceControl::UploadFile(const char* target, const char* path) {
  qtx_id id = 0;
  return Engine().NarvioUploadFile(target, path, &id);
}

int64_t CNarvioServiceControl::CreateUploadRequest(const char* target, const char* path,
                                                   INarvioRequestHandler* handler, INarvioRequestControl** out) {
  if (out == nullptr) return -1;
  qtx_id id = 0;
  const int64_t result = Engine().NarvioUploadFile(target, path, &id);
  if (result == 0) *out = new CNarvioRequestControl(id, handler);
  return result;
}

int64_t CNarvioServiceControl::GetCallSummary(const char* call) {
  qtx_id id = 0;
  return Engine().NarvioGetCallSummary(call, &id);
}

int64_t CNarvioServiceControl::GetProfile() {
  qtx_id id = 0;
  return Engine().NarvioProfile(&id);
}

int64_t CNarvioServiceControl::ListTranscriptLanguages() {
  qtx_id id = 0;
  return Engine().NarvioListTranscriptLanguages(&id);
}

void CNarvioServiceControl::DispatchEventState(int32_t kind, const NarvioEventStateInfo& state) {
  if (CHandleRegistry* registry = Registry()) {
    if (kind == 1) {
      if (CNarvioCallControl* call = registry->narvioCalls.Find(state.callId)) {
        call->SetServiceCallId(state.result, state.text);
      }
    } else if (kind == 4 || (kind == 3 && state.result != 0)) {
      if (CNarvioCallRecording* recording = registry->narvioRecordings.Find(state.callId)) {
        recording->AddUploadTarget(state.result, state.text);  // may delete the recording
      }
    }
  }
  if (handler_ != nullptr) handler_->OnEventState(kind, state);
}

// ---- call record ----

CNarvioCallControl::CNarvioCallControl(uint64_t record, INarvioCallHandler* handler) : TImpControl(record, handler) {
  EnterRegistry(&CHandleRegistry::narvioCalls, handle_, this);
}

CNarvioCallControl::~CNarvioCallControl() {
  LeaveRegistry(&CHandleRegistry::narvioCalls, handle_, this);
}

void CNarvioCallControl::SetServiceCallId(int64_t value, const char* text) {
  serviceCallId_ = text != nullptr ? text : "";
  if (handler_ == nullptr) return;
  if (value != 0) {
    handler_->OnCreateFailed(value, text);
  } else {
    handler_->OnCreated();
  }
}

int64_t CNarvioCallControl::UploadRecording(const char* first, const char* second) {
  if (first == nullptr && second == nullptr) return -1;
  const std::string now = GetUTCTimestamp();
  std::string names[2];
  NarvioRecordingStreamInfo streams[2];
  int count = 0;
  const char* paths[2] = {first, second};
  for (int i = 0; i < 2; ++i) {
    if (paths[i] == nullptr) continue;
    names[count] = BaseName(paths[i]);
    streams[count] = NarvioRecordingStreamInfo{i + 1, "other", names[count].c_str(), nullptr};  // 1 local, 2 remote
    ++count;
  }
  NarvioRecordingInfo record{};
  record.startedAt = now.c_str();
  record.narvioCallId = serviceCallId_.c_str();
  record.streamCount = static_cast<uint64_t>(count);
  record.streams = streams;
  qtx_id request = 0;
  const int64_t result = Engine().NarvioRecordingUpdate(&record, &request);
  if (result == 0) new CNarvioCallRecording(request, handle_, first, second);  // runs by itself
  return result;
}

// ---- recording upload ----

CNarvioCallRecording::CNarvioCallRecording(uint64_t request, uint64_t callRecord, const char* first,
                                           const char* second)
    : TImpControl(request, nullptr), callRecord_(callRecord) {
  if (first != nullptr) files_.emplace_back(first);
  if (second != nullptr) files_.emplace_back(second);
  EnterRegistry(&CHandleRegistry::narvioRecordings, handle_, this);
}

CNarvioCallRecording::~CNarvioCallRecording() {
  if (upload_ != nullptr) upload_->Release();
  LeaveRegistry(&CHandleRegistry::narvioRecordings, handle_, this);
}

void CNarvioCallRecording::AddUploadTarget(int64_t error, const char* target) {
  targets_.emplace_back(target != nullptr ? target : "");
  if (error != 0) {
    End(error, target);
    return;
  }
  if (targets_.size() == files_.size()) UploadNext();
}

void CNarvioCallRecording::UploadNext() {
  if (upload_ != nullptr) {
    upload_->Release();
    upload_ = nullptr;
  }
  if (files_.empty()) {
    End(0, nullptr);
    return;
  }
  CHandleRegistry* registry = Registry();
  CNarvioServiceControl* service = registry != nullptr ? registry->narvioService : nullptr;
  if (service == nullptr || targets_.empty()) {
    End(-2, nullptr);
    return;
  }
  const std::string target = targets_.back();
  const std::string file = files_.back();
  targets_.pop_back();
  files_.pop_back();
  if (int64_t result = service->CreateUploadRequest(target.c_str(), file.c_str(), this, &upload_); result != 0) {
    End(result, nullptr);
  }
}

void CNarvioCallRecording::OnStateUpdated(const NarvioRequestResultInfo& state) {
  switch (state.state) {
    case 0:
      UploadNext();
      break;
    case 1:
      End(0, nullptr);
      break;
    case 3:
    case 4:
      End(-2, nullptr);
      break;
    default:
      break;
  }
}

void CNarvioCallRecording::End(int64_t error, const char* text) {
  if (INarvioCallHandler* handler = CallHandlerOf(callRecord_)) handler->OnRecordingResult(error, text);
  delete this;
}

// ---- requests ----

CNarvioRequestControl::CNarvioRequestControl(uint64_t request, INarvioRequestHandler* handler)
    : TImpControl(request, handler) {
  EnterRegistry(&CHandleRegistry::narvioRequests, handle_, this);
}

CNarvioRequestControl::~CNarvioRequestControl() {
  if (handle_ == 0) return;
  Engine().NarvioRequestCancel(handle_);
  LeaveRegistry(&CHandleRegistry::narvioRequests, handle_, this);
}

int64_t CNarvioRequestControl::Start() { return Engine().NarvioRequestStart(handle_); }
int64_t CNarvioRequestControl::Cancel() { return Engine().NarvioRequestCancel(handle_); }
int64_t CNarvioRequestControl::AddParameter(int32_t kind, const char* name, const char* value) {
  return Engine().NarvioRequestAddParameter(handle_, kind, name, value);
}
int64_t CNarvioRequestControl::SetBody(const char* contentType, const void* data, uint32_t length) {
  return Engine().NarvioRequestSetBody(handle_, contentType, data, length);
}
int64_t CNarvioRequestControl::AddFormFile(const char* field, const char* fileName, const char* contentType,
                                           const char* path) {
  return Engine().ServiceRequestAddFormFile(handle_, field, fileName, contentType, path);
}

CNarvioContactControl::CNarvioContactControl(uint64_t request, INarvioContactHandler* handler)
    : TImpControl(request, handler) {
  EnterRegistry(&CHandleRegistry::narvioContacts, handle_, this);
}

CNarvioContactControl::~CNarvioContactControl() {
  if (handle_ == 0) return;
  Engine().NarvioRequestCancel(handle_);
  LeaveRegistry(&CHandleRegistry::narvioContacts, handle_, this);
}

}  // namespace XWrapperImp
