// narvio::Service: the one client of the transcription service per process. It holds the
// connection settings and the tokens, runs the OAuth 2.0 device authorization grant after
// OpenID discovery, keeps the registry of running requests and decides for each request
// whether it starts now, waits for a token refresh or is refused. State changes reach the
// host as CNarvioServiceStateUpdated (slot 147). Entered from the application thread (the
// entries), the timer-queue thread (completions, retries, polls) and the engine's call
// threads (GetState, reports). One non-recursive lock, always taken before a request's.
#pragma once

#include <atomic>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

#include "engine/narvio/narvio_contact_requests.h"
#include "engine/narvio/narvio_records.h"
#include "engine/narvio/narvio_request.h"

namespace qtx::narvio {

class Service {
 public:
  enum State : int32_t {
    Initial = 0,
    GettingWellKown = 1,
    Ready = 2,
    GettingDeviceCode = 3,
    VerifyingAuthorization = 4,
    RefreshingAccessToken = 5,
    Authorized = 6,
    NetworkError = 7,
    NarvioError = 8,
  };
  static const char* StateName(int32_t state);

  static Service& GetInstance();
  virtual ~Service();
  Service(const Service&) = delete;
  Service& operator=(const Service&) = delete;

  // Read without the lock.
  State GetState() const { return state_.load(); }
  std::string GetBaseAddress() const;
  // Base address + API path prefix: the root of every API route.
  std::string GetApiBase() const;

  int Init(const std::string& baseAddress, const std::string& apiPathPrefix, const std::string& clientId);
  int Destroy();
  int StartAuthorization();
  int CancelAuthorization();
  int SetTokens(const std::string& accessToken, const std::string& refreshToken);

  // Answers of the authorization requests.
  int SetWellKnown(const std::string& deviceAuthorizationEndpoint, const std::string& tokenEndpoint);
  int SetDeviceCode(const std::string& deviceCode, const std::string& userCode, const std::string& verificationUri,
                    uint64_t intervalSeconds);
  int RetryAuthorizationVerification(bool slowDown);
  int SetNetworkError(int32_t code, const std::string& text);
  int SetNarvioError(int32_t kind, const std::string& text);
  // A request answered 401: 0 when a refresh runs and the request waits for it.
  int RefreshAndQueue(const std::shared_ptr<Request>& request);

  // The registry and the generic requests.
  int AddRequest(int method, const std::string& route, uint64_t* outRequestId);
  int RequestStart(uint64_t requestId);
  std::shared_ptr<Request> GetRequest(uint64_t requestId);
  void SheduleEraseRequest(const std::shared_ptr<Request>& request);
  int UploadRecording(const std::string& narvioRecordingId, const std::string& filePath, uint64_t* outRequestId);
  int IntegrationsList(uint64_t* outRequestId);
  int Profile(uint64_t* outRequestId);
  int ListTranscriptLanguages(uint64_t* outRequestId);
  int GetCallByNarvioId(const std::string& narvioCallId, uint64_t* outRequestId);
  // A lookup when the criteria name a contact id, else a reverse lookup when asked, else a list.
  int ContactsList(const ContactSearchCriteria& criteria, uint64_t* outRequestId);

  // Reports of a call or a recording: merged into the service's own record of it, sent once
  // the service id they need is known. outCallId (may be null) receives the record's local
  // call id when a request started.
  int CallUpdate(const CallData& update, uint64_t* outCallId);
  int RecordingUpdate(const RecordingData& update, uint64_t* outCallId);
  // The call's contact, sent as an update of the call the service knows by narvioCallId.
  int SetCallContact(const std::string& narvioCallId, const ContactData& contact);

  // The service lock, for the answers of call and recording requests, which store the
  // service's ids into the records the report operations change.
  std::unique_lock<std::mutex> LockRecords() { return std::unique_lock<std::mutex>(mutex_); }

 private:
  Service();

  void Configure();
  // The operations below expect the lock held.
  void SetState(State state);
  int AuthorizationVerify(std::unique_lock<std::mutex>& lock);
  int RefreshAccessToken(std::unique_lock<std::mutex>& lock);
  int InternalRequestStart(const std::shared_ptr<Request>& request);
  // Start through the gate and register on success.
  int StartAndRegister(const std::shared_ptr<Request>& request, uint64_t* outRequestId);
  void CancelAllRequests(std::unique_lock<std::mutex>& lock);
  void RecordNetworkError(int32_t code, const std::string& text, std::unique_lock<std::mutex>& lock);
  void RecordNarvioError(int32_t kind, const std::string& text, std::unique_lock<std::mutex>& lock);
  void RestartQueued();

  uint64_t timerOwner_ = 0;  // the service's own tasks (start-up, polls, removals)
  mutable std::mutex mutex_;
  std::atomic<State> state_{Initial};
  std::unordered_map<uint64_t, std::shared_ptr<Request>> requests_;          // running requests by id
  std::unordered_map<uint64_t, std::shared_ptr<CallData>> calls_;            // reported calls by local id
  std::unordered_map<uint64_t, std::shared_ptr<RecordingData>> recordings_;  // by the local id of their call
  std::list<std::shared_ptr<Request>> queued_;  // waiting for a token refresh, in arrival order
  std::string baseAddress_;                     // scheme and authority with a trailing "/"
  std::string apiPathPrefix_;                   // "api/"
  std::string clientId_;
  int32_t networkErrorCode_ = 0;
  int32_t narvioErrorCode_ = 0;
  std::string errorReason_;
  std::string deviceAuthorizationEndpoint_;
  std::string tokenEndpoint_;
  std::string deviceCode_;
  std::string userCode_;
  std::string verificationUri_;
  uint64_t pollingInterval_ = 5;  // seconds
  std::string accessToken_;       // never logged
  std::string refreshToken_;      // never logged
};

}  // namespace qtx::narvio
