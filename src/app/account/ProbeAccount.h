// CProbeAccount: tries a set of account settings before an account exists. A SIP probe has
// the engine make test registrations over TLS, then TCP, then UDP (over the one transport its
// fields name, when they name one) and learns which transport the server takes; an IAX probe
// registers a temporary IAX2 user once. Progress and result go to every provider through the
// callback "probe-account". The account list owns one probe per protocol by value, and lets
// the probes of one run end it once. Application thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "app/base/AccountInitParams.h"
#include "app/base/DetailedError.h"
#include "app/framework/APIObject.h"
#include "app/framework/RefCount.h"
#include "app/glue/ControlInterfaces.h"
#include "app/glue/HandlerInterfaces.h"

class CProbeAccount : public CPhoneAwareClass,
                      public XWrapperImp::IUserHandler,
                      public XWrapperImp::IProbeHandler,
                      public CAPIObject {
 public:
  // protocol: EACCOUNT_PROTOCOL_SIP or EACCOUNT_PROTOCOL_IAX, fixed for the probe's life.
  CProbeAccount(CPhone* phone, int32_t protocol);
  // Takes protocol and transport only: no name, settings, run or error of the original.
  CProbeAccount(const CProbeAccount& other);
  CProbeAccount& operator=(const CProbeAccount&) = delete;
  ~CProbeAccount() override;

  // Abandons a run in progress and starts one for this probe's protocol with the settings;
  // false when the engine is not running, the protocol's feature is off, an IAX2 account
  // could not have the settings (a SIP scheme or parameters on the server, a form the SIP
  // probe refuses) or the engine refused the run (nothing reaches the providers then).
  bool Start(const std::u16string& name, const AccountInitParams& settings);
  // Abandons a run in progress: its later notifications reach nobody.
  void Cancel();

  // The temporary IAX2 user's registration.
  void OnRegistered(const char* uri, int32_t, int32_t) override;
  void OnUnregistered() override;
  void OnRegistrationFailed(int32_t registering, int32_t code) override;
  // The engine's SIP probe: an error of one transport (the run goes on), a new stage, the
  // transport that worked, and the end of a run where none did.
  void OnError(int32_t stage, int32_t code) override;
  void OnState(int32_t stage) override;
  void OnSuccess(int32_t transport) override;
  void OnFailed(int32_t code) override;

  const std::u16string& GetName() const { return name_; }
  int32_t GetProtocol() const { return protocol_; }
  const AccountInitParams& GetSettings() const { return settings_; }
  // eUserTransport_tag of the last SIP success: 0 UDP, 1 TCP, 2 TLS, 255 unknown.
  int32_t GetTransport() const { return transport_; }
  const TRefCountPtr<CDetailedError>& GetError() const { return error_; }
  bool IsRunning() const { return userControl_ != nullptr || probeControl_ != nullptr; }

  // The text of an engine stage: 1 "config", 2 "tls", 3 "tcp", 4 "udp", else "unknown".
  static std::u16string StageText(int32_t stage);

  // Asked before a run's "success" or "failed" reaches the providers, with this probe and
  // whether it succeeded; false keeps it from them. None: every end is told.
  using OutcomeGate = std::function<bool(CProbeAccount& probe, bool success)>;
  void SetOutcomeGate(OutcomeGate gate) { outcomeGate_ = std::move(gate); }

 private:
  struct ControlRelease {
    void operator()(XWrapperImp::IControl* control) const { control->Release(); }
  };
  void Fire(const std::u16string& status);
  // The run's end ("success" or "failed"), told when the gate lets it through.
  void End(const std::u16string& status);
  void ReleaseControls();

  std::u16string name_;
  int32_t protocol_;
  AccountInitParams settings_;
  std::unique_ptr<XWrapperImp::IUserControl, ControlRelease> userControl_;    // an IAX run
  std::unique_ptr<XWrapperImp::IProbeControl, ControlRelease> probeControl_;  // a SIP run
  int32_t transport_ = 0;
  TRefCountPtr<CDetailedError> error_;  // the last failure of a run
  OutcomeGate outcomeGate_;             // the owner's; not copied
};

// The probes' API class: read-only "name" and "type" and the common methods.
CAPIClass* GetProbeAccountClass(uint64_t typeKey);
