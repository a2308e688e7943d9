// CNarvioService: the application's face of the Narvio transcription service, the phone's
// API object "narvioService" and the section "narvio" of Config.xml. It switches the engine's
// client on and off, drives the device authorization from the states the client reports,
// keeps the tokens (the refresh token stored scrambled like a password, the access token in
// memory only), and mirrors state, errors and profile into read-only properties, telling the
// page through "narvio-service". Application thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "app/framework/APIObject.h"
#include "app/framework/Persistent.h"
#include "app/framework/Property.h"
#include "app/framework/RefCount.h"
#include "app/glue/ControlInterfaces.h"
#include "app/glue/HandlerInterfaces.h"
#include "app/narvio/NarvioServiceRequest.h"

class CCall;

// The service's phone type (0 assistant .. 7 unknown) of a contact phone's type bits.
int32_t ToNarvioPhoneType(int32_t typeBits);

class CNarvioService : public CPhoneAwareClass,
                       public CPersistent,
                       public XWrapperImp::INarvioServiceHandler,
                       public CAPIObject {
 public:
  explicit CNarvioService(CPhone* phone);
  ~CNarvioService() override;
  CNarvioService(const CNarvioService&) = delete;
  CNarvioService& operator=(const CNarvioService&) = delete;

  // The service's base address: the build's, or a valid https VORLAN_NARVIO_URL given at start.
  static std::u16string GetSchemeAndAuthority();
  // The start's override; a text that is not an https address is refused (false) and logged.
  static bool SetBaseAddressOverride(const std::string& address);

  // Starts or shuts down the engine's client when "enabled" changed, or when forced.
  void Apply(bool force);
  // False (nothing erased) while the service is enabled.
  bool EraseTokens();

  using CPersistent::Persist;
  void Persist(PropertyBag& bag, bool save) override;

  // XWrapperImp::INarvioServiceHandler
  void OnStateUpdated(const NarvioServiceStateInfo& state) override;
  void OnProfile(qtx_id request, const NarvioProfileInfo& profile) override;
  void OnTranscriptLanguages(qtx_id request, const NarvioTranscriptLanguagesInfo& languages) override;
  void OnCallSummary(qtx_id request, const NarvioCallSummaryInfo& summary) override;
  // What became of a call's or a recording's report: the service's ids go to the phone's
  // call, which stays referenced while its report is open.
  void OnEventState(int32_t kind, const NarvioEventStateInfo& state) override;

  // A free-form request below the service's API base, kept in the request list until
  // RemoveRequest. Throws CNarvioServiceRequest::FailedToCreateRequest without an engine
  // client or when the engine refuses it.
  TRefCountPtr<CNarvioServiceRequest> CreateRequest(uint32_t method, const std::u16string& route,
                                                    CNarvioServiceRequest::Completion completion);
  void RemoveRequest(CNarvioServiceRequest* request);
  size_t RequestCount() const { return requests_.size(); }

  // A call's recording stopped with its file id known: the file goes to the service.
  // The call's contact, sent as an update of the call the service knows by narvioCallId.
  // Nothing without an engine client.
  void SetCallContact(const std::u16string& narvioCallId, const NarvioContactInfo& contact);
  // Nothing without an engine client.
  void UploadFile(const std::u16string& narvioFileId, const std::u16string& path);
  // The calls whose call or recording report is open, by engine call id (a call may be
  // listed more than once).
  size_t ReportedCallCount() const { return reportedCalls_.size(); }
  size_t RecordingCallCount() const { return recordingCalls_.size(); }

  // The page asked for a call's summary; it comes later as "call-summary". Nothing without
  // an engine client.
  void RequestCallSummary(const std::u16string& narvioCallId);

  XWrapperImp::INarvioServiceControl* GetEngineClient() const { return engineClient_.get(); }
  int32_t GetState() const { return state_; }
  int64_t GetNetworkErrorCode() const { return networkErrorCode_; }
  int32_t GetNarvioErrorCode() const { return narvioErrorCode_; }
  const std::u16string& GetRefreshToken() const { return refreshToken.GetValue(); }

  void MethodApply(TAPIMethodContext& context);
  void MethodEraseTokens(TAPIMethodContext& context);

  CPropertyBoolean enabled;
  CPropertyBoolean showSummary;
  CPropertyString userCode;
  CPropertyString verificationURI;
  CPropertyString errorReason;
  CPropertyString profileRole;
  CPropertyString profileStatus;
  CPropertyString profileName;
  CPropertyString profileEmail;

 private:
  struct ControlRelease {
    void operator()(XWrapperImp::INarvioServiceControl* control) const { control->Release(); }
  };

  void StartEngineClient();
  void ShutDownEngineClient();

  // Non-null exactly while the service is switched on.
  std::unique_ptr<XWrapperImp::INarvioServiceControl, ControlRelease> engineClient_;
  // Held with the engine call id the report named: a finished report removes them also
  // when the phone no longer lists the call, which would otherwise stay referenced for good.
  std::vector<std::pair<uint64_t, TRefCountPtr<CCall>>> reportedCalls_;
  std::vector<std::pair<uint64_t, TRefCountPtr<CCall>>> recordingCalls_;
  std::vector<TRefCountPtr<CNarvioServiceRequest>> requests_;
  CPropertyPassword refreshToken;  // persisted "refresh_token", never shown to the API
  CPropertyString accessToken;     // memory only
  int32_t state_ = -1;             // -1 before the first report
  int64_t networkErrorCode_ = 0;
  int32_t narvioErrorCode_ = -1;  // -1 before the first service error
  bool noAddressLogged_ = false;
};

CAPIClass* GetNarvioServiceClass(uint64_t typeKey);
