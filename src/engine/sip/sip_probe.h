// The account probe: registers a user at a domain over TLS, then TCP, then UDP (over the one
// transport a domain "host;transport=tcp" names, when it names one), stops at the first
// transport the registrar accepts, removes that registration again and tells the
// application which transport worked or why none did. Started by the SIP call manager on
// the host's thread; driven afterwards by the SIP thread (registration callbacks, dialog-set
// ends, its own commands) and the timer queue (bail timer, events, self-destruction).
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "sip/dum/AppDialogSet.h"
#include "sip/dum/DialogUsageManager.h"
#include "sip/base/Tuple.h"
#include "sip/dum/Handle.h"
#include "sip/dum/MasterProfile.h"
#include "sip/dum/RegistrationHandler.h"
#include "sip/dum/UserProfile.h"
#include "sip/message/NameAddr.h"
#include "sip/message/Uri.h"
#include "utils/base/timer_helper.h"

namespace qtx {

class IEvent;
class SipProbe;

// A dialog set that receives the registration callbacks of the registrations made in it;
// the SIP call manager passes them on for registrations that belong to no account.
class RegAppDialogSet : public sip::AppDialogSet, public sip::ClientRegistrationHandler {
 public:
  explicit RegAppDialogSet(sip::DialogUsageManager& dum) : sip::AppDialogSet(dum.getHandleRegistry()) {}
  ~RegAppDialogSet() override = default;
};

// The dialog set of one probe attempt. DUM deletes it when the attempt's registration ends;
// the destructor is therefore the place where the probe learns of that end.
class SipProbeDialogSet : public RegAppDialogSet {
 public:
  SipProbeDialogSet(sip::DialogUsageManager& dum, SipProbe* probe);
  ~SipProbeDialogSet() override;

  sip::Data toText() const override { return "SipProbeDialogSet"; }

  void onSuccess(sip::ClientRegistrationHandle h, const sip::SipMessage& response) override;
  void onRemoved(sip::ClientRegistrationHandle h, const sip::SipMessage& response) override;
  int onRequestRetry(sip::ClientRegistrationHandle h, int retrySeconds, const sip::SipMessage& response) override;
  void onFailure(sip::ClientRegistrationHandle h, const sip::SipMessage& response) override;
  void onRegistrationRefresh(sip::ClientRegistrationHandle h, bool userRefresh) override;
  void onRegistrationRetry(sip::ClientRegistrationHandle h, bool firstRegistration) override;

  // Null detaches the set from its probe (SIP thread).
  void ResetProbe(SipProbe* probe);

 private:
  sip::DialogUsageManager& m_Dum;
  SipProbe* m_Probe;  // not owned; null once detached
};

class SipProbe {
 public:
  enum State : int32_t {
    St_Idle = 0,
    St_ConfigCheck = 1,
    St_TestTLS = 2,
    St_TestTCP = 3,
    St_TestUDP = 4,
    St_Unregister = 5,
    St_Ready = 6,
    St_Error = 7,
  };
  static const char* StateName(int32_t state);

  SipProbe(sip::DialogUsageManager& dum, std::shared_ptr<sip::MasterProfile> masterProfile, const std::string& domain,
           const std::string& proxy, const std::string& user, const std::string& authUser,
           const std::string& password);
  ~SipProbe();
  SipProbe(const SipProbe&) = delete;
  SipProbe& operator=(const SipProbe&) = delete;

  // 0 when the probe was idle (configuration errors are reported as events), -2 otherwise.
  int Start();

  uint64_t GetId() const { return m_Id; }
  int32_t GetState() const { return m_State.load(); }

  // Registration callbacks of the current attempt's dialog set (SIP thread).
  void onSuccess(sip::ClientRegistrationHandle h, const sip::SipMessage& response);
  void onRemoved();
  int onRequestRetry();
  void onFailure(const sip::SipMessage& response);
  void onRegistrationRefresh();
  void onRegistrationRetry();
  // The current attempt's dialog set ended (SIP thread, inside DUM's clean-up).
  void onDialogSetDestroyed();
  // The bail timer's run (timer-queue thread).
  void onBail();

  // Ends every probe still running on this DUM before the DUM goes (the SIP call manager's
  // destructor, its mutex held): a probe waiting for its bail timer or for a dialog set would
  // otherwise go on posting to and registering through a destroyed DUM.
  static void StopAll(sip::DialogUsageManager& dum);

 private:
  class Command;

  bool CheckConfig();
  void SetTransport(sip::TransportType transport);
  void Probe(sip::TransportType transport, State state, const char* name);
  void Register();
  int Detach();
  void Unregister();
  void Fail(int localError);
  // The run's end with the error record code names.
  void End(int code);
  void Error(const sip::SipMessage& response);
  // The failure response as a new error record; its code.
  int Report(const sip::SipMessage& response) const;
  void NotifyApplication(IEvent* event);
  void Destroy();
  void SetState(State state);
  // Runs the end of the attempt numbered `attempt` on the SIP thread: next transport, the
  // final failure or self-destruction.
  void AttemptEnded(uint64_t attempt);
  void Defer(uint64_t attempt);

  sip::DialogUsageManager& m_Dum;
  std::shared_ptr<sip::MasterProfile> m_MasterProfile;
  std::shared_ptr<sip::UserProfile> m_Profile;  // the probe's own, based on the master profile
  std::shared_ptr<sip::Uri> m_ProxyUri;         // set only when a proxy is given
  std::shared_ptr<sip::NameAddr> m_Aor;
  sip::AppDialogSetHandle m_DialogSet;          // the current attempt's
  sip::ClientRegistrationHandle m_Registration;  // the successful one
  utils::TimerHelper m_BailTimer;
  std::atomic<int32_t> m_State{St_Idle};
  const uint64_t m_Id;
  std::string m_Domain;
  // The one transport the domain names, tried alone; UNKNOWN_TRANSPORT: each in turn.
  sip::TransportType m_Only = sip::UNKNOWN_TRANSPORT;
  std::string m_Proxy;
  std::string m_User;
  std::string m_AuthUser;
  std::string m_Password;
  std::recursive_mutex m_Mutex;  // guards the probe's state and handles
  uint64_t m_OwnerId = 0;        // timer-queue owner of the self-destruction
  // Number of the current attempt: an attempt end already handled (dialog-set end or bail,
  // whichever came first) bumps it, so the other one is ignored.
  std::atomic<uint64_t> m_Attempt{0};
  std::atomic<bool> m_Destroying{false};  // its deletion is scheduled: nothing more may start
  // What a run whose every attempt failed ends with: the most telling failure of its attempts
  // (a server's answer before a local one, the first of each); none when no attempt was
  // answered. "All protocols failed" said nothing of a refused password, a refused
  // certificate or a silent server.
  std::unique_ptr<sip::SipMessage> m_Failure;  // that failure's response
  int m_FailureRank = 0;                        // 2 a server's answer, 1 a local one, 0 none yet
  // Shared with commands waiting in DUM's queue, so one that runs after the probe is gone
  // does nothing.
  struct Life {
    std::mutex mutex;
    SipProbe* probe;
  };
  std::shared_ptr<Life> m_Life;
};

}  // namespace qtx
