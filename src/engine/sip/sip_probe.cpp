// The account probe (sip_probe.h). Start runs on the host's thread under the SIP call
// manager's mutex; everything that touches DUM afterwards runs on the SIP thread: the bail
// timer and the end of a dialog set only post a command to DUM, which carries on there, so
// no request is made from the timer queue and none while DUM is cleaning up its dialog sets.
#include "engine/sip/sip_probe.h"

#include <exception>
#include <mutex>
#include <set>
#include <utility>
#include <vector>

#include "engine/core/appl_event_queue.h"
#include "engine/core/error_msg.h"
#include "engine/core/sip_events.h"
#include "engine/sip/sip_log.h"
#include "engine/sip/sip_q850.h"
#include "sip/dum/ClientRegistration.h"
#include "sip/message/SipMessage.h"
#include "utils/base/object_id_counter.h"
#include "utils/base/timer_queue.h"

namespace qtx {
namespace {

constexpr uint64_t kBailMs = 3000;
// An attempt's REGISTER is given up with the attempt, so that nothing is sent once the run has
// ended (a silent server's REGISTER went on for the stack's whole time-out after "failed").
constexpr int64_t kRegisterGiveUpMs = static_cast<int64_t>(kBailMs);
constexpr uint64_t kEventDelayMs = 10;

enum ProbeError : int {
  kErrRequest = 12,
  kErrTimedOut = 13,
  kErrNoUser = 30,
  kErrNoDomain = 31,
  kErrBadDomain = 32,
  kErrBadProxy = 33,
  kErrAllFailed = 34,
  kErrInternal = 35,
};

const char* ErrorText(int id) {
  switch (id) {
    case kErrRequest: return "Failed to generate request";
    case kErrTimedOut: return "Request timed out";
    case kErrNoUser: return "Missing username in configuration";
    case kErrNoDomain: return "Missing domain in configuration";
    case kErrBadDomain: return "Invalid domain in configuration";
    case kErrBadProxy: return "Invalid proxy in configuration";
    case kErrAllFailed: return "All protocols failed";
    case kErrInternal: return "Internal error while probing";
    default: return "";
  }
}

// Asks the stack to remove the registration's bindings and end it, on the SIP thread.
void RemoveRegistration(sip::DialogUsageManager& dum, const sip::ClientRegistrationHandle& h) {
  dum.post(std::make_unique<sip::UsageCommand<sip::ClientRegistration>>(h, [](sip::ClientRegistration& r) {
    try {
      r.removeMyBindings(true);
    } catch (const std::exception& e) {
      // Nothing of ours to remove (or a removal already under way): end the usage instead.
      SCM_LOG(kDebug, "SipProbe: remove bindings: " << e.what());
      r.end();
    }
  }));
}

}  // namespace

// Work of a probe that must run on the SIP thread: the end of an attempt.
class SipProbe::Command : public sip::DumCommand {
 public:
  Command(std::shared_ptr<Life> life, uint64_t attempt) : m_Life(std::move(life)), m_Attempt(attempt) {}
  void executeCommand() override {
    std::lock_guard lock(m_Life->mutex);
    if (m_Life->probe != nullptr) m_Life->probe->AttemptEnded(m_Attempt);
  }

 private:
  std::shared_ptr<Life> m_Life;
  uint64_t m_Attempt;
};

// ---- dialog set ----

SipProbeDialogSet::SipProbeDialogSet(sip::DialogUsageManager& dum, SipProbe* probe)
    : RegAppDialogSet(dum), m_Dum(dum), m_Probe(probe) {
  if (m_Probe != nullptr) {
    SCM_LOG(kDebug, "SipProbeDialogSet probe id= " << m_Probe->GetId());
  } else {
    SCM_LOG(kDebug, "SipProbeDialogSet");
  }
}

SipProbeDialogSet::~SipProbeDialogSet() {
  SipProbe* probe = std::exchange(m_Probe, nullptr);
  if (probe != nullptr) {
    SCM_LOG(kDebug, "~SipProbeDialogSet probe id= " << probe->GetId());
    probe->onDialogSetDestroyed();
  } else {
    SCM_LOG(kDebug, "~SipProbeDialogSet");
  }
}

void SipProbeDialogSet::ResetProbe(SipProbe* probe) {
  SCM_LOG(kDebug, "ResetProbe");
  m_Probe = probe;
}

void SipProbeDialogSet::onSuccess(sip::ClientRegistrationHandle h, const sip::SipMessage& response) {
  if (m_Probe != nullptr) {
    m_Probe->onSuccess(h, response);
    return;
  }
  // Accepted after the probe moved on: the binding must not stay at the registrar.
  if (h.isValid()) RemoveRegistration(m_Dum, h);
}

void SipProbeDialogSet::onRemoved(sip::ClientRegistrationHandle, const sip::SipMessage&) {
  if (m_Probe != nullptr) m_Probe->onRemoved();
}

int SipProbeDialogSet::onRequestRetry(sip::ClientRegistrationHandle, int, const sip::SipMessage&) {
  return m_Probe != nullptr ? m_Probe->onRequestRetry() : -1;
}

void SipProbeDialogSet::onFailure(sip::ClientRegistrationHandle, const sip::SipMessage& response) {
  if (m_Probe != nullptr) m_Probe->onFailure(response);
}

void SipProbeDialogSet::onRegistrationRefresh(sip::ClientRegistrationHandle, bool) {
  if (m_Probe != nullptr) m_Probe->onRegistrationRefresh();
}

void SipProbeDialogSet::onRegistrationRetry(sip::ClientRegistrationHandle, bool) {
  if (m_Probe != nullptr) m_Probe->onRegistrationRetry();
}

// ---- probe ----

namespace {

// Every live probe, so that a stopping manager can end the ones on its DUM.
std::mutex g_ProbesMutex;
std::set<SipProbe*> g_Probes;

}  // namespace

void SipProbe::StopAll(sip::DialogUsageManager& dum) {
  std::lock_guard probes(g_ProbesMutex);
  for (SipProbe* probe : g_Probes) {
    if (&probe->m_Dum != &dum || probe->m_Destroying.load()) continue;
    std::lock_guard lock(probe->m_Mutex);
    SCM_LOG(kInfo, "StopAll: ending probe id= " << probe->m_Id);
    // Stale attempt ends (a queued command, the dialog set's end) are ignored from here on.
    probe->m_Attempt.fetch_add(1);
    probe->Detach();
    probe->Destroy();
  }
}

const char* SipProbe::StateName(int32_t state) {
  switch (state) {
    case St_Idle: return "St_Idle";
    case St_ConfigCheck: return "St_ConfigCheck";
    case St_TestTLS: return "St_TestTLS";
    case St_TestTCP: return "St_TestTCP";
    case St_TestUDP: return "St_TestUDP";
    case St_Unregister: return "St_Unregister";
    case St_Ready: return "St_Ready";
    case St_Error: return "St_Error";
    default: return "St_Unknown";
  }
}

SipProbe::SipProbe(sip::DialogUsageManager& dum, std::shared_ptr<sip::MasterProfile> masterProfile,
                   const std::string& domain, const std::string& proxy, const std::string& user,
                   const std::string& authUser, const std::string& password)
    : m_Dum(dum),
      m_MasterProfile(std::move(masterProfile)),
      m_Profile(std::make_shared<sip::UserProfile>(m_MasterProfile)),
      m_BailTimer([this] { onBail(); }),
      m_Id(utils::GetObjectIdCounter().NextId()),
      m_Domain(domain),
      m_Proxy(proxy),
      m_User(user),
      m_AuthUser(authUser.empty() ? user : authUser),
      m_Password(password),
      m_Life(std::make_shared<Life>()) {
  m_Life->probe = this;
  utils::TimerQueue::NewOwnerId(m_OwnerId);
  {
    std::lock_guard probes(g_ProbesMutex);
    g_Probes.insert(this);
  }
  SCM_LOG(kInfo, "SipProbe: id= " << m_Id << " domain= " << m_Domain << " user= " << m_User);
}

SipProbe::~SipProbe() {
  {
    std::lock_guard probes(g_ProbesMutex);
    g_Probes.erase(this);
  }
  SCM_LOG(kInfo, "~SipProbe id= " << m_Id);
  {
    std::lock_guard lock(m_Life->mutex);
    m_Life->probe = nullptr;
  }
  utils::TimerQueue::ReleaseOwner(m_OwnerId);
  m_BailTimer.Stop();
}

void SipProbe::SetState(State state) {
  SCM_LOG(kDebug, "State: " << StateName(m_State.load()) << " -> " << StateName(state));
  m_State.store(state);
}

int SipProbe::Start() {
  std::lock_guard lock(m_Mutex);
  if (m_State.load() != St_Idle) {
    SCM_LOG(kError, "Start: invalid state " << StateName(m_State.load()));
    return -2;
  }
  NotifyApplication(new CProbeState(m_Id, St_ConfigCheck));
  if (!CheckConfig()) return 0;
  if (m_Only == sip::TCP) {
    Probe(sip::TCP, St_TestTCP, "ProbeTcp");
  } else if (m_Only == sip::UDP) {
    Probe(sip::UDP, St_TestUDP, "ProbeUdp");
  } else {
    Probe(sip::TLS, St_TestTLS, "ProbeTls");
  }
  return 0;
}

bool SipProbe::CheckConfig() {
  SetState(St_ConfigCheck);
  if (m_User.empty()) {
    Fail(kErrNoUser);
    return false;
  }
  if (m_Domain.empty()) {
    Fail(kErrNoDomain);
    return false;
  }
  if (!m_Proxy.empty()) {
    try {
      m_ProxyUri = std::make_shared<sip::Uri>(sip::Data("sip:" + m_Proxy));
    } catch (const std::exception&) {
      Fail(kErrBadProxy);
      return false;
    }
  }
  try {
    sip::Uri uri(sip::Data("sip:" + m_Domain));
    SCM_LOG(kDebug, "CheckConfig: uri= " << uri);
    // A domain that names its transport ("host;transport=tcp") is probed over that one alone:
    // the account its settings make runs on no other, and another one that answered said
    // nothing about it.
    if (uri.exists(sip::p_transport)) {
      m_Only = sip::Tuple::toTransport(uri.param(sip::p_transport));
      if (m_Only != sip::TLS && m_Only != sip::TCP && m_Only != sip::UDP) {
        Fail(kErrBadDomain);
        return false;
      }
    }
    uri.user() = m_User.c_str();
    SCM_LOG(kDebug, "CheckConfig: uri+user= " << uri);
    m_Aor = std::make_shared<sip::NameAddr>(uri);
    SCM_LOG(kDebug, "CheckConfig: AoR= " << *m_Aor);
  } catch (const std::exception&) {
    Fail(kErrBadDomain);
    return false;
  }
  m_Profile->setDefaultFrom(*m_Aor);
  if (m_ProxyUri) m_Profile->setOutboundProxy(*m_ProxyUri);
  if (!m_Password.empty()) {
    m_Profile->setAccountCredential(m_Aor->uri(), m_AuthUser.c_str(), m_Password.c_str());
  }
  m_Profile->setRportEnabled(true);
  m_Profile->setRegisterTimeoutMs(kRegisterGiveUpMs);
  return true;
}

void SipProbe::SetTransport(sip::TransportType transport) {
  const char* name = sip::Tuple::toData(transport);
  SCM_LOG(kDebug, "Transport -> " << name);
  m_Aor->uri().setParam(sip::p_transport, name);
  m_Profile->setDefaultFrom(*m_Aor);
  if (m_ProxyUri) {
    m_ProxyUri->setParam(sip::p_transport, name);
    m_Profile->setOutboundProxy(*m_ProxyUri);
  }
}

void SipProbe::Probe(sip::TransportType transport, State state, const char* name) {
  SetTransport(transport);
  SetState(state);
  SCM_LOG(kDebug, name << ": trying to register");
  NotifyApplication(new CProbeState(m_Id, state));
  Register();
}

void SipProbe::Register() {
  Detach();
  m_Attempt.fetch_add(1);
  auto dialogSet = std::make_unique<SipProbeDialogSet>(m_Dum, this);
  const sip::AppDialogSetHandle handle = dialogSet->getHandle();
  try {
    std::unique_ptr<sip::SipMessage> request =
        m_Dum.makeRegistration(*m_Aor, m_Profile, m_Profile->getDefaultRegistrationTime(), std::move(dialogSet));
    if (m_Aor->uri().exists(sip::p_transport)) {
      const sip::Data& transport = m_Aor->uri().param(sip::p_transport);
      if (request->exists(sip::h_Contacts) && !request->header(sip::h_Contacts).empty()) {
        request->header(sip::h_Contacts).front().uri().setParam(sip::p_transport, transport);
      }
      request->header(sip::h_RequestLine).uri().setParam(sip::p_transport, transport);
    }
    m_DialogSet = handle;
    m_Dum.send(std::move(request));
  } catch (const std::exception& e) {
    SCM_LOG(kError, "Registration creation failed: " << e.what());
    Fail(kErrRequest);
    return;
  }
  SCM_LOG(kDebug, "Registration request sent");
  m_BailTimer.StartIn(kBailMs);
}

int SipProbe::Detach() {
  SCM_LOG(kDebug, "Trying to detach");
  m_BailTimer.Stop();
  int result = 0;
  if (m_DialogSet.isValid()) {
    auto* set = dynamic_cast<SipProbeDialogSet*>(m_DialogSet.get());
    if (set != nullptr) {
      set->ResetProbe(nullptr);
      SCM_LOG(kDebug, "Detached successfully");
    } else {
      SCM_LOG(kError, "Could not detach probe from dialog set");
      result = -2;
    }
  }
  m_DialogSet = sip::AppDialogSetHandle();
  m_Registration = sip::ClientRegistrationHandle();
  return result;
}

void SipProbe::onSuccess(sip::ClientRegistrationHandle h, const sip::SipMessage& response) {
  std::lock_guard lock(m_Mutex);
  SCM_LOG(kInfo, "onSuccess: probe id= " << m_Id << " " << response.brief());
  m_Registration = h;
  const int32_t state = m_State.load();
  const bool attempt = state == St_TestTLS || state == St_TestTCP || state == St_TestUDP;
  NotifyApplication(new CProbeSuccess(m_Id, attempt ? 4 - state : 255));
  SetState(St_Unregister);
  Unregister();
}

void SipProbe::Unregister() {
  // The bail timer belongs to the attempt, which has succeeded.
  m_BailTimer.Stop();
  if (!m_Registration.isValid()) {
    SCM_LOG(kError, "Unregistration request: creation failed");
    if (Detach() == 0) Destroy();
    return;
  }
  RemoveRegistration(m_Dum, m_Registration);
  SCM_LOG(kDebug, "Unregistering");
}

void SipProbe::onRemoved() {
  std::lock_guard lock(m_Mutex);
  SCM_LOG(kInfo, "onRemoved: probe id= " << m_Id);
  SetState(St_Ready);
}

int SipProbe::onRequestRetry() {
  SCM_LOG(kDebug, "onRequestRetry: probe id= " << m_Id << " declined");
  return -1;
}

void SipProbe::onFailure(const sip::SipMessage& response) {
  std::lock_guard lock(m_Mutex);
  SCM_LOG(kInfo, "onFailure: probe id= " << m_Id);
  Error(response);
}

void SipProbe::onRegistrationRefresh() { SCM_LOG(kDebug, "onRegistrationRefresh: probe id= " << m_Id); }

void SipProbe::onRegistrationRetry() { SCM_LOG(kDebug, "onRegistrationRetry: probe id= " << m_Id); }

void SipProbe::onDialogSetDestroyed() {
  std::lock_guard lock(m_Mutex);
  SCM_LOG(kDebug, "Dialog set destroyed, probe id= " << m_Id);
  Detach();
  // DUM is deleting its dialog sets right now: the next request is made once it is done.
  Defer(m_Attempt.load());
}

void SipProbe::onBail() {
  // No lock here: Detach stops this timer under the probe's mutex and waits for this run.
  const int32_t state = m_State.load();
  SCM_LOG(kDebug, "onBail: probe id= " << m_Id);
  if (state == St_TestTLS || state == St_TestTCP || state == St_TestUDP) {
    Defer(m_Attempt.load());
  } else {
    SCM_LOG(kWarning, "onTimer: onBail can't handle state " << StateName(state));
  }
}

void SipProbe::Defer(uint64_t attempt) {
  m_Dum.post(std::make_unique<Command>(m_Life, attempt));
}

void SipProbe::AttemptEnded(uint64_t attempt) {
  std::lock_guard lock(m_Mutex);
  if (m_Destroying.load()) return;
  // The dialog-set end and the bail of one attempt both arrive here; only the first counts.
  if (!m_Attempt.compare_exchange_strong(attempt, attempt + 1)) return;
  Detach();
  const int32_t state = m_State.load();
  const bool lastAttempt =
      state == St_TestUDP || (m_Only != sip::UNKNOWN_TRANSPORT && state >= St_TestTLS && state <= St_TestUDP);
  if (lastAttempt) {
    if (m_Failure) {
      SCM_LOG(kInfo, "Fail: id= " << m_Id << " as answered: " << m_Failure->brief());
      // Reported anew: the host takes the attempt's record when it reads its event.
      End(Report(*m_Failure));
    } else {
      Fail(kErrTimedOut);  // no attempt was answered within its time
    }
    return;
  }
  switch (state) {
    case St_TestTLS:
      Probe(sip::TCP, St_TestTCP, "ProbeTcp");
      break;
    case St_TestTCP: Probe(sip::UDP, St_TestUDP, "ProbeUdp"); break;
    case St_Ready:
      Destroy();
      break;
    case St_Error:
      break;  // already reported and on its way out
    default:
      Fail(kErrInternal);
      break;
  }
}

void SipProbe::Fail(int localError) {
  SCM_LOG(kInfo, "Fail: id= " << m_Id << " err= " << localError << ", " << ErrorText(localError));
  End(ErrorMsg::Report(localError, kOwnerProbe, static_cast<std::intptr_t>(m_Id), __FILE__, __LINE__,
                       "SipProbe::Fail", nullptr));
}

void SipProbe::End(int code) {
  NotifyApplication(new CProbeFailed(m_Id, code));
  SetState(St_Error);
  // A failed run is over too: without this every failed probe would stay in memory for good.
  if (Detach() == 0) Destroy();
}

int SipProbe::Report(const sip::SipMessage& response) const {
  std::vector<ErrorMsg::SipWarning> warnings;
  if (response.exists(sip::h_Warnings)) {
    for (const auto& warning : response.header(sip::h_Warnings)) warnings.push_back({warning.code(), warning.text().c_str()});
  }
  const int status = response.isResponse() ? response.getResponseCode() : 0;
  const std::string reason = response.isResponse() ? response.header(sip::h_StatusLine).reason().c_str() : "";
  return ErrorMsg::ReportSipResponse(response.isExternal(), response.isResponse(), status, reason,
                                     SipCodeToQ850Cause(status), warnings, kOwnerProbe,
                                     static_cast<std::intptr_t>(m_Id), __FILE__, __LINE__, "SipProbe::Error");
}

void SipProbe::Error(const sip::SipMessage& response) {
  const int32_t state = m_State.load();
  SCM_LOG(kInfo, "Error: id= " << m_Id << " state= " << StateName(state) << " sip= " << response.brief());
  const bool attempt = state >= St_ConfigCheck && state <= St_TestUDP;
  const int rank = response.isExternal() ? 2 : 1;
  // The stack's own 408 is the attempt's time running out, told as no answer at the end.
  const bool unanswered = !response.isExternal() && response.isResponse() && response.getResponseCode() == 408;
  if (attempt && !unanswered && rank > m_FailureRank) {
    m_Failure = std::make_unique<sip::SipMessage>(response);
    m_FailureRank = rank;
  }
  NotifyApplication(new CProbeError(m_Id, attempt ? state : 0, Report(response)));
}

void SipProbe::NotifyApplication(IEvent* event) {
  utils::TimerQueue::GetInstance().Schedule([event] { ApplEventQueue::GetInstance().Notify(event); }, utils::kNoId,
                                            kEventDelayMs);
}

void SipProbe::Destroy() {
  if (m_Destroying.exchange(true)) return;  // already on its way
  SipProbe* self = this;
  utils::TimerQueue::GetInstance().Schedule(
      [self] {
        SCM_LOG(kInfo, "SipProbe: Self-destruct");
        // The step that asked for this may still hold the mutex (Start on the host's thread
        // after a configuration error): let it leave before the probe goes.
        { std::lock_guard lock(self->m_Mutex); }
        delete self;
      },
      m_OwnerId, 0);
}

}  // namespace qtx
