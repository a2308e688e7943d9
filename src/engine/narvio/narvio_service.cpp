// narvio::Service (narvio_service.h): the state machine of the authorization, the start gate
// and the request registry.
#include "engine/narvio/narvio_service.h"

#include <strings.h>

#include "engine/core/appl_event_queue.h"
#include "engine/narvio/narvio_account_requests.h"
#include "engine/narvio/narvio_auth_requests.h"
#include "engine/narvio/narvio_call_requests.h"
#include "engine/narvio/narvio_events.h"
#include "engine/narvio/narvio_log.h"
#include "utils/base/object_id_counter.h"
#include "utils/base/timer_queue.h"

namespace qtx::narvio {

namespace {

constexpr uint64_t kDefaultInterval = 5;
constexpr uint64_t kSlowDownStep = 5;

// The code the host sees for a state; -1: entering it posts nothing.
int32_t ReportedState(Service::State state) {
  switch (state) {
    case Service::GettingWellKown: return 0;
    case Service::Ready: return 1;
    case Service::VerifyingAuthorization: return 2;
    case Service::Authorized: return 3;
    case Service::NetworkError: return 4;
    case Service::NarvioError: return 5;
    default: return -1;
  }
}

const char* ResultName(int result) {
  switch (result) {
    case 0: return "Ok";
    case 1: return "Wait";
    default: return "";
  }
}

bool IsHttps(const std::string& url) { return url.size() > 8 && strncasecmp(url.c_str(), "https://", 8) == 0; }

// The kept record an update belongs to, merged with it: found by the local call id, else by
// the service's id; null for a first report. *waiting: the record is known but the service
// has not answered with its id yet, so the update goes out with the next report.
template <class Data>
std::shared_ptr<Data> MergeIntoKept(std::unordered_map<uint64_t, std::shared_ptr<Data>>& kept, const Data& update,
                                    bool* waiting) {
  *waiting = false;
  if (auto it = kept.find(update.callId); it != kept.end()) {
    it->second->MergeFrom(update);
    *waiting = !it->second->id.IsSet();
    return it->second;
  }
  std::shared_ptr<Data> stored;
  if (!update.id.IsSet()) return stored;
  for (auto& [callId, record] : kept) {
    if (record->id.IsSet() && record->id.Value() == update.id.Value()) {
      record->MergeFrom(update);
      stored = record;
    }
  }
  return stored;
}

}  // namespace

const char* Service::StateName(int32_t state) {
  static const char* const kNames[] = {"Initial",           "GettingWellKown",        "Ready",
                                       "GettingDeviceCode", "VerifyingAuthorization", "RefreshingAccessToken",
                                       "Authorized",        "NetworkError",           "NarvioError"};
  return state >= 0 && state <= 8 ? kNames[state] : "";
}

Service& Service::GetInstance() {
  static Service service;
  return service;
}

Service::Service() {
  utils::TimerQueue::NewOwnerId(timerOwner_);
  NARVIO_LOG(kDebug, "NarvioService");
}

Service::~Service() {
  NARVIO_LOG(kDebug, "~NarvioService");
  Destroy();
  utils::TimerQueue::ReleaseOwner(timerOwner_);
}

std::string Service::GetApiBase() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return baseAddress_ + apiPathPrefix_;
}

std::string Service::GetBaseAddress() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return baseAddress_;
}

void Service::SetState(State state) {
  NARVIO_LOG(kDebug, "Narvio Service state change: " << StateName(state_.load()) << " -> " << StateName(state));
  state_ = state;
  const int32_t reported = ReportedState(state);
  if (reported < 0) return;
  ApplEventQueue::GetInstance().Notify(new CNarvioServiceStateUpdated(reported, networkErrorCode_, narvioErrorCode_,
                                                                      errorReason_, accessToken_, refreshToken_,
                                                                      userCode_, verificationUri_));
}

int Service::Init(const std::string& baseAddress, const std::string& apiPathPrefix, const std::string& clientId) {
  NARVIO_LOG(kDebug, "Init");
  std::lock_guard<std::mutex> lock(mutex_);
  if (state_ != Initial) {
    NARVIO_LOG(kError, "Init: Already initialized!");
    return -2;
  }
  baseAddress_ = baseAddress;
  apiPathPrefix_ = apiPathPrefix;
  clientId_ = clientId;
  utils::TimerQueue::GetInstance().Schedule([this] { Configure(); }, timerOwner_, 0);
  return 0;
}

void Service::Configure() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (state_ != Initial) {
    NARVIO_LOG(kError, "Configure: Invalid state= " << StateName(state_));
    return;
  }
  auto request = std::make_shared<WellKnownRequest>(baseAddress_);
  if (request->Start(std::string()) != 0) return;
  requests_[request->GetRequestId()] = request;
  SetState(GettingWellKown);
}

int Service::SetWellKnown(const std::string& deviceAuthorizationEndpoint, const std::string& tokenEndpoint) {
  std::unique_lock<std::mutex> lock(mutex_);
  deviceAuthorizationEndpoint_ = deviceAuthorizationEndpoint;
  tokenEndpoint_ = tokenEndpoint;
  if (deviceAuthorizationEndpoint.empty() || tokenEndpoint.empty()) {
    NARVIO_LOG(kError, "SetWellKnown: No device authorization endpoint available.");
    RecordNarvioError(0, "No device authorization endpoint available.", lock);
    return -2;
  }
  // The device code and the tokens go to these addresses: a plain one would hand them to
  // anyone on the path.
  if (!IsHttps(deviceAuthorizationEndpoint) || !IsHttps(tokenEndpoint)) {
    NARVIO_LOG(kError, "SetWellKnown: Discovery endpoints must be https.");
    RecordNarvioError(0, "Discovery endpoints must be https.", lock);
    return -2;
  }
  SetState(Ready);
  return 0;
}

int Service::StartAuthorization() {
  NARVIO_LOG(kDebug, "StartAuthorization");
  std::lock_guard<std::mutex> lock(mutex_);
  if (state_ != Ready) {
    NARVIO_LOG(kError, "StartAuthorization: Not ready!");
    return -2;
  }
  auto request = std::make_shared<DeviceAuthorizationRequest>(deviceAuthorizationEndpoint_, clientId_);
  if (const int started = request->Start(std::string()); started != 0) return started;
  requests_[request->GetRequestId()] = request;
  SetState(GettingDeviceCode);
  return 0;
}

int Service::SetDeviceCode(const std::string& deviceCode, const std::string& userCode,
                           const std::string& verificationUri, uint64_t intervalSeconds) {
  std::unique_lock<std::mutex> lock(mutex_);
  deviceCode_ = deviceCode;
  userCode_ = userCode;
  verificationUri_ = verificationUri;
  pollingInterval_ = intervalSeconds;
  if (!deviceCode.empty() && !verificationUri.empty()) return AuthorizationVerify(lock);
  NARVIO_LOG(kError, "SetDeviceCode: No device code available.");
  RecordNarvioError(2, "No device code available.", lock);
  return -2;
}

int Service::AuthorizationVerify(std::unique_lock<std::mutex>& lock) {
  if (state_ != GettingDeviceCode && state_ != VerifyingAuthorization) {
    NARVIO_LOG(kError, "AuthorizationVerify: Invalid state= " << StateName(state_));
    return -2;
  }
  auto request = std::make_shared<DeviceAuhorizationTokenRequest>(tokenEndpoint_, clientId_, deviceCode_);
  if (const int started = request->Start(std::string()); started != 0) {
    RecordNarvioError(1, "Failed to start device authorization token request.", lock);
    return started;
  }
  requests_[request->GetRequestId()] = request;
  SetState(VerifyingAuthorization);
  return 0;
}

int Service::RetryAuthorizationVerification(bool slowDown) {
  // Under the lock: a cancel or an error on another thread changes the state meanwhile.
  std::lock_guard<std::mutex> lock(mutex_);
  if (state_ != VerifyingAuthorization) {
    NARVIO_LOG(kError, "RetryAuthorizationVerification: Invalid state= " << StateName(state_));
    return -2;
  }
  if (slowDown) pollingInterval_ += kSlowDownStep;
  utils::TimerQueue::GetInstance().Schedule(
      [this] {
        std::unique_lock<std::mutex> lock(mutex_);
        AuthorizationVerify(lock);
      },
      timerOwner_, pollingInterval_ * 1000);
  return 0;
}

int Service::CancelAuthorization() {
  NARVIO_LOG(kDebug, "CancelAuthorization");
  std::unique_lock<std::mutex> lock(mutex_);
  if (state_ != GettingDeviceCode && state_ != VerifyingAuthorization) {
    NARVIO_LOG(kError, "CancelAuthorization: Invalid state= " << StateName(state_));
    return -2;
  }
  state_ = Ready;
  CancelAllRequests(lock);
  return 0;
}

int Service::SetTokens(const std::string& accessToken, const std::string& refreshToken) {
  std::unique_lock<std::mutex> lock(mutex_);
  const State state = state_;
  if (state != Ready && state != VerifyingAuthorization && state != RefreshingAccessToken && state != Authorized) {
    NARVIO_LOG(kError, "SetTokens: Invalid state= " << StateName(state));
    return -2;
  }
  if (accessToken == accessToken_ && refreshToken == refreshToken_) return 0;
  if (refreshToken.empty()) {
    NARVIO_LOG(kError, "SetTokens: No refresh token available.");
    RecordNarvioError(1, "No refresh token available.", lock);
    return -2;
  }
  refreshToken_ = refreshToken;
  if (!accessToken.empty()) {
    accessToken_ = accessToken;
    SetState(Authorized);
    RestartQueued();
    return 0;
  }
  const int result = RefreshAccessToken(lock);
  if (result != 0) NARVIO_LOG(kError, "SetTokens: RefreshAccessToken failed with res= " << ResultName(result));
  return result;
}

void Service::RestartQueued() {
  for (const auto& request : queued_) request->Start(accessToken_);
  queued_.clear();
}

int Service::RefreshAccessToken(std::unique_lock<std::mutex>& lock) {
  if (state_ == RefreshingAccessToken) return 0;
  if (state_ != Ready && state_ != VerifyingAuthorization && state_ != Authorized) {
    NARVIO_LOG(kError, "RefreshAccessToken: Invalid state= " << StateName(state_));
    return -2;
  }
  auto request = std::make_shared<RefreshAccessTokenRequest>(tokenEndpoint_, clientId_, refreshToken_);
  if (const int started = request->Start(std::string()); started != 0) {
    RecordNarvioError(1, "Failed to start refresh access token request.", lock);
    return started;
  }
  requests_[request->GetRequestId()] = request;
  SetState(RefreshingAccessToken);
  return 0;
}

int Service::RefreshAndQueue(const std::shared_ptr<Request>& request) {
  std::unique_lock<std::mutex> lock(mutex_);
  const int result = RefreshAccessToken(lock);
  if (result != 0) return result;
  queued_.push_back(request);
  return 0;
}

int Service::SetNetworkError(int32_t code, const std::string& text) {
  std::unique_lock<std::mutex> lock(mutex_);
  RecordNetworkError(code, text, lock);
  return 0;
}

int Service::SetNarvioError(int32_t kind, const std::string& text) {
  std::unique_lock<std::mutex> lock(mutex_);
  RecordNarvioError(kind, text, lock);
  return 0;
}

void Service::RecordNetworkError(int32_t code, const std::string& text, std::unique_lock<std::mutex>& lock) {
  networkErrorCode_ = code;
  errorReason_ = text;
  SetState(NetworkError);
  CancelAllRequests(lock);
}

void Service::RecordNarvioError(int32_t kind, const std::string& text, std::unique_lock<std::mutex>& lock) {
  narvioErrorCode_ = kind;
  errorReason_ = text;
  SetState(NarvioError);
  CancelAllRequests(lock);
}

void Service::CancelAllRequests(std::unique_lock<std::mutex>& lock) {
  queued_.clear();
  std::vector<std::shared_ptr<Request>> copy;
  copy.reserve(requests_.size());
  for (const auto& [id, request] : requests_) copy.push_back(request);
  lock.unlock();
  for (const auto& request : copy) request->Cancel(false);
  lock.lock();
}

int Service::InternalRequestStart(const std::shared_ptr<Request>& request) {
  const State state = state_;
  const bool wellKnown = dynamic_cast<WellKnownRequest*>(request.get()) != nullptr;
  const bool deviceCode = dynamic_cast<DeviceAuthorizationRequest*>(request.get()) != nullptr;
  const bool token = dynamic_cast<DeviceAuhorizationTokenRequest*>(request.get()) != nullptr;
  if ((state == GettingWellKown && (wellKnown || deviceCode || token)) ||
      (state == GettingDeviceCode && (deviceCode || token)) || (state == VerifyingAuthorization && token)) {
    request->Start(std::string());
    return 0;
  }
  if (state == RefreshingAccessToken) {
    queued_.push_back(request);
    return 0;
  }
  if (state == Authorized) return request->Start(accessToken_);
  NARVIO_LOG(kError, "InternalRequestStart: Invalid state= " << StateName(state)
                                                             << ", requestId= " << AsId(request->GetRequestId()));
  return -2;
}

int Service::StartAndRegister(const std::shared_ptr<Request>& request, uint64_t* outRequestId) {
  const int result = InternalRequestStart(request);
  if (result != 0) return result;
  if (outRequestId != nullptr) *outRequestId = request->GetRequestId();
  requests_[request->GetRequestId()] = request;
  return 0;
}

int Service::AddRequest(int method, const std::string& route, uint64_t* outRequestId) {
  if (outRequestId != nullptr) *outRequestId = utils::kNoId;
  if (route.empty()) {
    NARVIO_LOG(kError, "AddRequest: Called with empty route.");
    return -1;
  }
  if (method == 0 || method == 5 || method == 6) {
    NARVIO_LOG(kError, "AddRequest: Called with invalid verb.");
    return -1;
  }
  auto request = std::make_shared<Request>(method, GetApiBase() + route, false, true);
  std::lock_guard<std::mutex> lock(mutex_);
  if (outRequestId != nullptr) *outRequestId = request->GetRequestId();
  requests_[request->GetRequestId()] = request;
  return 0;
}

std::shared_ptr<Request> Service::GetRequest(uint64_t requestId) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = requests_.find(requestId);
  if (it == requests_.end()) {
    NARVIO_LOG(kError, "Request " << AsId(requestId) << " does not exist.");
    return nullptr;
  }
  return it->second;
}

int Service::RequestStart(uint64_t requestId) {
  auto request = GetRequest(requestId);
  if (!request) {
    NARVIO_LOG(kError, "RequestStart: request " << AsId(requestId) << " not found.");
    return -1;
  }
  std::lock_guard<std::mutex> lock(mutex_);
  return InternalRequestStart(request);
}

void Service::SheduleEraseRequest(const std::shared_ptr<Request>& request) {
  const uint64_t id = request->GetRequestId();
  utils::TimerQueue::GetInstance().Schedule(
      [this, id] {
        std::shared_ptr<Request> last;  // released after the lock
        std::lock_guard<std::mutex> lock(mutex_);
        auto it = requests_.find(id);
        if (it == requests_.end()) return;
        last = std::move(it->second);
        requests_.erase(it);
      },
      timerOwner_, 0);
}

int Service::UploadRecording(const std::string& narvioRecordingId, const std::string& filePath,
                             uint64_t* outRequestId) {
  if (outRequestId != nullptr) *outRequestId = utils::kNoId;
  if (narvioRecordingId.empty()) {
    NARVIO_LOG(kError, "UploadRecording: Empty narvioRecordingId for filePath= " << filePath);
    return -1;
  }
  if (filePath.empty()) {
    NARVIO_LOG(kError, "UploadRecording: Empty 'filePath' for narvioRecordingId= " << narvioRecordingId);
    return -1;
  }
  const size_t slash = filePath.find_last_of("/\\");
  const std::string fileName = slash == std::string::npos ? filePath : filePath.substr(slash + 1);
  // The type comes from the file name alone: a dot in a folder name is not an extension.
  const size_t dot = fileName.rfind('.');
  const std::string contentType = "audio/" + (dot == std::string::npos ? std::string("wav") : fileName.substr(dot + 1));
  auto request = std::make_shared<Request>(
      utils::HttpPut, GetApiBase() + "v1/media/" + utils::UrlEncodeUnreserved(narvioRecordingId), true, true);
  if (const int added = request->AddFormFile("recordingfile", fileName, contentType, filePath); added != 0) {
    NARVIO_LOG(kError, "UploadRecording: Failed AddFormFile for narvioRecordingId= " << narvioRecordingId
                                                                                     << ", filePath= " << filePath);
    return added;
  }
  std::lock_guard<std::mutex> lock(mutex_);
  return StartAndRegister(request, outRequestId);
}

int Service::IntegrationsList(uint64_t* outRequestId) {
  if (outRequestId != nullptr) *outRequestId = utils::kNoId;
  std::lock_guard<std::mutex> lock(mutex_);
  return StartAndRegister(std::make_shared<IntegrationsListRequest>(baseAddress_ + apiPathPrefix_), outRequestId);
}

int Service::Profile(uint64_t* outRequestId) {
  if (outRequestId != nullptr) *outRequestId = utils::kNoId;
  std::lock_guard<std::mutex> lock(mutex_);
  return StartAndRegister(std::make_shared<ProfileRequest>(baseAddress_ + apiPathPrefix_), outRequestId);
}

int Service::ListTranscriptLanguages(uint64_t* outRequestId) {
  if (outRequestId != nullptr) *outRequestId = utils::kNoId;
  std::lock_guard<std::mutex> lock(mutex_);
  return StartAndRegister(std::make_shared<TranscriptLanguagesRequest>(baseAddress_ + apiPathPrefix_), outRequestId);
}

int Service::GetCallByNarvioId(const std::string& narvioCallId, uint64_t* outRequestId) {
  if (outRequestId != nullptr) *outRequestId = utils::kNoId;
  if (narvioCallId.empty()) {
    NARVIO_LOG(kError, "GetCallByNarvioId: Provided NarvioId is empty!");
    return -1;
  }
  std::lock_guard<std::mutex> lock(mutex_);
  return StartAndRegister(std::make_shared<CallSummaryRequest>(baseAddress_ + apiPathPrefix_, narvioCallId),
                          outRequestId);
}

int Service::ContactsList(const ContactSearchCriteria& criteria, uint64_t* outRequestId) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (outRequestId != nullptr) *outRequestId = utils::kNoId;
  ContactsRoute route = ContactsRoute::List;
  if (criteria.contactId && !criteria.contactId->empty()) {
    route = ContactsRoute::Lookup;
  } else if (criteria.reverseLookup) {
    route = ContactsRoute::ReverseLookup;
  }
  auto request = MakeContactsListRequest(route, criteria, baseAddress_ + apiPathPrefix_);
  if (!request) {
    NARVIO_LOG(kError, "ContactsList: Failed to create ListContactRequest.");
    return -2;
  }
  return StartAndRegister(request, outRequestId);
}

int Service::SetCallContact(const std::string& narvioCallId, const ContactData& contact) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto record = std::make_shared<CallData>();
  record->id.Set(narvioCallId);
  record->contact.Set(contact);
  auto request = MakeCallRequest(record, baseAddress_ + apiPathPrefix_);
  if (!request) return -2;
  return StartAndRegister(request, nullptr);
}

int Service::CallUpdate(const CallData& update, uint64_t* outCallId) {
  std::lock_guard<std::mutex> lock(mutex_);
  bool waiting = false;
  std::shared_ptr<CallData> stored = MergeIntoKept(calls_, update, &waiting);
  if (waiting) {
    NARVIO_LOG(kDebug, "CallUpdate: callId= " << AsId(update.callId)
                                              << " does NOT have NarvioCallId yet. Waiting for Narvio!");
    return 0;
  }
  if (!stored) {
    stored = std::make_shared<CallData>(update);
    if (!stored->finishedAt.IsSet()) calls_[stored->callId] = stored;
  }
  if (stored->finishedAt.IsSet()) calls_.erase(stored->callId);  // the call's last report
  const bool directed = stored->direction.IsSet() && stored->direction.Value() != E_CALL_DIRECTION_UNKNOWN;
  if (!directed || !stored->type.IsSet() || !stored->source.IsSet() || !stored->startedAt.IsSet()) {
    NARVIO_LOG(kError,
               "CallUpdate: callId= " << AsId(stored->callId) << " missing 'direction'/'type'/'source'/'startedAt'!");
    return -1;
  }
  auto request = MakeCallRequest(stored, baseAddress_ + apiPathPrefix_);
  if (!request) {
    NARVIO_LOG(kError, "CallUpdate: Failed to create CallRequest, callId= " << AsId(stored->callId));
    return -2;
  }
  const int started = InternalRequestStart(request);
  if (started != 0) return started;
  requests_[request->GetRequestId()] = request;
  if (outCallId != nullptr) *outCallId = stored->callId;
  return 0;
}

int Service::RecordingUpdate(const RecordingData& update, uint64_t* outCallId) {
  std::lock_guard<std::mutex> lock(mutex_);
  bool waiting = false;
  std::shared_ptr<RecordingData> stored = MergeIntoKept(recordings_, update, &waiting);
  if (waiting) {
    NARVIO_LOG(kDebug, "RecordingUpdate: callId= " << AsId(update.callId)
                                                   << " does NOT have NarvioRecordingId yet. Waiting for Narvio!");
    return 0;
  }
  if (!stored) {
    stored = std::make_shared<RecordingData>(update);
    if (!stored->finishedAt.IsSet()) recordings_[stored->callId] = stored;
  }
  if (stored->narvioCallId.empty()) {
    auto call = calls_.find(stored->callId);
    if (call == calls_.end()) {
      NARVIO_LOG(kError,
                 "RecordingUpdate: stale callId= " << AsId(stored->callId) << "! Ignoring the Narvio recording!");
      return -2;
    }
    if (!call->second->id.IsSet()) {
      NARVIO_LOG(kError, "RecordingUpdate: callId= " << AsId(stored->callId)
                                                     << " does NOT have NarvioCallId yet. Waiting for Narvio!");
      return 0;
    }
    stored->narvioCallId = call->second->id.Value();
  }
  if (stored->finishedAt.IsSet()) recordings_.erase(stored->callId);
  auto request = MakeRecordingRequest(stored, baseAddress_ + apiPathPrefix_);
  if (!request) {
    NARVIO_LOG(kError, "RecordingUpdate: Failed to create RecordingRequest.");
    return -2;
  }
  const int started = InternalRequestStart(request);
  if (started != 0) return started;
  requests_[request->GetRequestId()] = request;
  if (outCallId != nullptr) *outCallId = stored->callId;
  return 0;
}

int Service::Destroy() {
  NARVIO_LOG(kDebug, "Destroy");
  std::unique_lock<std::mutex> lock(mutex_);
  if (state_ == Initial) {
    NARVIO_LOG(kError, "Destroy: Not initialized!");
    return -2;
  }
  CancelAllRequests(lock);
  // A poll or start-up still pending would otherwise act on the next session's state.
  utils::TimerQueue::GetInstance().CancelOwner(timerOwner_);
  baseAddress_.clear();
  apiPathPrefix_.clear();
  clientId_.clear();
  errorReason_.clear();
  deviceAuthorizationEndpoint_.clear();
  tokenEndpoint_.clear();
  deviceCode_.clear();
  userCode_.clear();
  verificationUri_.clear();
  accessToken_.clear();
  refreshToken_.clear();
  networkErrorCode_ = 0;
  pollingInterval_ = kDefaultInterval;
  // The requests go on the timer-queue thread, where their completions run, so none is
  // destroyed while its completion is being handled.
  calls_.clear();
  recordings_.clear();
  auto requests = std::make_shared<decltype(requests_)>(std::move(requests_));
  requests_.clear();
  utils::TimerQueue::GetInstance().Schedule([requests] { requests->clear(); }, utils::kNoId, 0);
  SetState(Initial);
  return 0;
}

}  // namespace qtx::narvio
