// qtx::SipUser registration: construction, the registration state machine (Register,
// Unregister and what the registration callbacks ask of the account), server resolution and
// the retry timer. Runs on the SIP call manager's thread or under its mutex; the DNS answers
// arrive on the timer-queue thread and take m_Mutex.
#include "engine/sip/sip_user.h"

#include <exception>

#include "engine/core/appl_event_queue.h"
#include "engine/core/error_msg.h"
#include "engine/core/sip_events.h"
#include "engine/net/dns_manager.h"
#include "engine/net/dns_result.h"
#include "engine/net/network_helper.h"
#include "engine/sip/app_dialog_set.h"
#include "engine/sip/common_command.h"
#include "engine/sip/message_decorator.h"
#include "engine/sip/sip_log.h"
#include "sip/base/BaseException.h"
#include "sip/dum/ClientRegistration.h"
#include "sip/message/SipMessage.h"

namespace qtx {
namespace {

// Local errors of the engine's error table reported here.
constexpr int kErrorNetworkLost = 52;
constexpr int kErrorStunFailed = 57;
constexpr int kErrorAllProxiesFailed = 58;
constexpr int kErrorRegisterNotBuilt = 27;  // "Unrecoverable error"

void Post(IEvent* event) { ApplEventQueue::GetInstance().Notify(event); }

const void* Addr(const void* p) { return p; }

}  // namespace

const char* ToString(UserState_tag state) {
  switch (state) {
    case USER_UNREGISTERED: return "USER_UNREGISTERED";
    case USER_REGISTERING: return "USER_REGISTERING";
    case USER_REGISTERED: return "USER_REGISTERED";
    case USER_REREGISTERING: return "USER_REREGISTERING";
    case USER_UNREGISTERING: return "USER_UNREGISTERING";
    case USER_REGCANCEL: return "USER_REGCANCEL";
    case USER_RPORTDEL: return "USER_RPORTDEL";
    case USER_RPORTREG: return "USER_RPORTREG";
    case USER_REPLACEDEL: return "USER_REPLACEDEL";
    case USER_REPLACEREG: return "USER_REPLACEREG";
    case USER_FAILURE: return "USER_FAILURE";
    case USER_RESOLVING: return "USER_RESOLVING";
    case USER_LOCALRETRY: return "USER_LOCALRETRY";
  }
  return "";
}

// ---- retry timer ----

SipUser::RegistrationTimer::RegistrationTimer(SipUser* user) : m_User(user), m_Timer([this] { Fire(); }) {}

void SipUser::RegistrationTimer::Start(int32_t reason, uint64_t ms) {
  m_Reason.store(reason);
  m_Armed.store(true);
  m_Timer.StartIn(ms);
}

void SipUser::RegistrationTimer::Stop() {
  m_Armed.store(false);
  m_Timer.Stop();
}

void SipUser::RegistrationTimer::Fire() {
  if (!m_Armed.load()) return;
  SipInversionInterfaces* manager = m_User->m_Manager;
  if (manager == nullptr) {
    if (m_Armed.exchange(false)) m_User->Register(m_Reason.load());
    return;
  }
  // Waiting here could deadlock: whoever holds the mutex may be in Stop(), which waits for
  // this run to return. Try again shortly instead.
  std::unique_lock<SipManagerMutex> lock(manager->Mutex(), std::try_to_lock);
  if (!lock.owns_lock()) {
    if (m_Armed.load()) m_Timer.StartIn(kLockRetryMs);
    return;
  }
  if (!m_Armed.exchange(false)) return;
  m_User->Register(m_Reason.load());
}

// ---- construction ----

SipUser::SipUser(const sip::Data& name, const sip::Data& password, const sip::Data& proxy, const sip::Data& realm,
                 const sip::Data& callerId, const sip::Data& callerNumber, SipInversionInterfaces* manager,
                 std::shared_ptr<User> parent, bool removalPending, sip::DialogUsageManager* dum,
                 std::shared_ptr<sip::MasterProfile> masterProfile, bool reliableProvisional)
    : User(PROTO_SIP, name, password, proxy, realm, callerId, callerNumber, std::move(parent), removalPending, 0),
      m_Dum(dum),
      m_Manager(manager),
      m_MasterProfile(std::move(masterProfile)),
      m_AuthUsername(name),
      m_ReliableProvisional(reliableProvisional),
      m_ProxyManager(OutboundProxyManager::Account{
          [this] { return GetTransport(); },
          [this] { return m_Manager != nullptr && m_Manager->HaveIPv6Interface(); }}),
      m_RegistrationTimer(this) {
  SCM_LOG(kInfo, "SipUser " << Addr(this) << ", id= " << GetId() << " name= " << name << " host= " << realm);
  if (!removalPending) ResolveServer(true);
  NetworkHelper::MakeAnyAddress(sip::V4, 0, m_ReceivedAddress);
  AddOutboundProxyUrl(proxy);

  // A realm that does not parse still gives an address of record (scheme, host, user), so the
  // account exists and reports its failures instead of vanishing.
  // An empty realm (the master user's) is not parsed: it could only fail, and a throw at every
  // start keeps the program's unwind tables resident.
  sip::Uri aor;
  bool parsed = false;
  if (!realm.empty()) {
    try {
      aor = sip::Uri(m_Scheme + ":" + realm);
      parsed = true;
    } catch (const sip::BaseException& e) {
      SCM_LOG(kError, "SipUser: invalid realm= " << realm << " for userId= " << GetId());
    }
  }
  if (!parsed) {
    aor = sip::Uri();
    aor.scheme() = m_Scheme;
    aor.host() = realm;
  }
  aor.user() = name;
  aor.setParam(sip::p_transport, TransportName(m_Transport.load()));
  m_Aor = sip::NameAddr(callerId, aor);

  CreateProfile();
  m_Profile->setOutboundDecorator(std::make_shared<MessageDecorator>(m_CustomHeaders));
}

SipUser::~SipUser() {
  SCM_LOG(kInfo, "~SipUser " << Addr(this) << ", id= " << GetId());
  // A retry run or a DNS answer still on its way must not reach a half-destroyed account.
  m_RegistrationTimer.Stop();
  std::shared_ptr<dns::Result> pending;
  {
    std::lock_guard<std::recursive_mutex> lock(m_Mutex);
    pending = std::move(m_ServerDnsRequest);
  }
  // Outside m_Mutex: Cancel waits for a running delivery, which takes m_Mutex.
  if (pending) pending->Cancel();
}

const char* SipUser::TransportName(int32_t transport) {
  switch (transport) {
    case sip::TLS: return "TLS";
    case sip::TCP: return "TCP";
    default: return "UDP";
  }
}

void SipUser::Print(std::ostream& out) const {
  out << "SipUser(id= " << GetId() << ", name= " << m_Name << ", realm= " << m_Realm
      << ", state= " << ToString(m_State.load()) << ", transport= " << TransportName(m_Transport.load()) << ")";
}

// ---- User operations without a SIP meaning ----

int SipUser::ReplaceRegistration() { return -2; }
void SipUser::NetworkChanged(bool force) {
  if (m_Manager != nullptr) m_Manager->NetworkChanged(force);
}
int SipUser::CreateCall(std::shared_ptr<Call>& out, int direction) {
  out.reset();
  return -2;
}
int SipUser::AddContact(std::shared_ptr<void>& out) { return -2; }
int SipUser::PublishStatus() { return -2; }
int SipUser::CancelPublication() { return -2; }
void SipUser::Shutdown() {}
void SipUser::Destroy() {}

// ---- state machine ----

void SipUser::SetState(UserState_tag state) {
  const UserState_tag old = m_State.exchange(state);
  SCM_LOG(kInfo, "SetState: userId = " << GetId() << " - " << ToString(old) << " -> " << ToString(state));
}

int32_t SipUser::RegistrationStartCode(int reason) const {
  const UserState_tag state = m_State.load();
  if (reason == 0 || reason == 1) {
    switch (state) {
      case USER_REGISTERING:
      case USER_REREGISTERING:
      case USER_UNREGISTERING: return kRegStartInterrupts;
      default: return kRegStartOrdinary;
    }
  }
  switch (state) {
    case USER_RPORTDEL:
    case USER_RPORTREG: return kRegStartRebind;
    case USER_REPLACEDEL:
    case USER_REPLACEREG: return kRegStartReplacement;
    case USER_FAILURE: return kRegStartOrdinary;
    case USER_RESOLVING: return kRegStartAutomatic;
    case USER_LOCALRETRY: return kRegStartRetry;
    default: return kRegStartAutomatic;
  }
}

void SipUser::PostRegistrationStarting(bool registering, int reason) {
  const int32_t code = RegistrationStartCode(reason);
  // A re-binding to the address the registrar saw (rport) is the registration's own step: the
  // host heard "registering" when it began and hears "registered" once the binding is right,
  // where each of its steps was told as a state of the account of its own.
  if (code == kRegStartRebind) return;
  Post(new CRegistrationStarting(GetId(), registering ? 1 : 0, code));
}

void SipUser::FailRegistration(int localError, const char* function) {
  SetState(USER_FAILURE);
  const int code = ErrorMsg::Report(localError, kOwnerUser, static_cast<std::intptr_t>(GetId()), __FILE__, __LINE__,
                                    function, nullptr);
  Post(new CUserRegistrationFailure(GetId(), 1, code));
}

void SipUser::WithholdCredentials() {
  SCM_LOG(kInfo, "WithholdCredentials: userId= " << GetId() << ": the server refused them; no request sends them");
  if (m_Profile) m_Profile->setCredentialsWithheld(true);
}

int SipUser::Register(int reason) {
  // The person asked: credentials refused before are tried once more.
  if (reason == 0) {
    m_CredentialRefusals = 0;
    if (m_Profile) m_Profile->setCredentialsWithheld(false);
  }
  if (reason == 0 || m_ProxyManager.GetProxyState() == OutboundProxyManager::kNotStarted) {
    m_ProxyManager.onRegistrationStart();
  } else if (m_State.load() == USER_LOCALRETRY && m_ProxyManager.GetProxyState() == OutboundProxyManager::kFailed) {
    // The account's own timed retry after a failure whose selection gave up on every proxy
    // (a registrar that refused connections while it restarted): it selects again, as a
    // registration the user asks for does, instead of failing for good without trying.
    m_ProxyManager.onRegistrationStart();
  }
  if (m_Dum == nullptr) return -2;

  // STUN gate: a UDP account waits until its STUN server knows the network type.
  const std::shared_ptr<StunServer> stun = m_StunServer.lock();
  bool waitForStun = false;
  if (stun && GetTransport() == sip::UDP) {
    const StunState stunState = stun->GetStunState();
    if (stunState != NotActive) {
      // With a state other than NotActive, "not enabled" means disabled for this account.
      const bool disabled = !stun->IsStunEnabled();
      const bool typeKnown = stun->GetStunNetworkType() != kNetworkTypeUnknown;
      // A failed discovery leaves the type unknown for good: waiting for it would poll
      // forever, so a broken server fails the registration whether or not the type is known.
      if (stunState == Broken) {
        if (m_WaitingForStun.exchange(false))
          SCM_LOG(kInfo, "Register: No longer waiting for stun discovery: it failed");
        Post(new CRegistrationStarting(GetId(), 1, RegistrationStartCode(0)));
        FailRegistration(kErrorStunFailed, "Register");
        return -2;  // the host's register call must not report success
      }
      waitForStun = !disabled && !typeKnown;
    }
  }
  if (waitForStun) {
    // The gate is tried again every 100 ms for as long as discovery takes (75 s for a name
    // never answered): the log tells of the wait once, when it begins and when it ends.
    if (!m_WaitingForStun.exchange(true)) SCM_LOG(kInfo, "Register: Waiting for stun discovery to complete");
    m_RegistrationTimer.Start(1, RegistrationTimer::kGateRetryMs);
    return 0;
  }
  if (m_WaitingForStun.exchange(false)) SCM_LOG(kInfo, "Register: No longer waiting for stun discovery");

  if (m_ProxyManager.ShouldDelayRegistration()) {
    // Tried again every 100 ms, as the STUN gate is: told once as it begins and once as it ends.
    if (!m_WaitingForProxy.exchange(true))
      SCM_LOG(kInfo, "Register: Waiting for outbound proxy discovery and latency measurement to finish");
    m_RegistrationTimer.Start(reason != 0 ? 3 : 1, RegistrationTimer::kGateRetryMs);
    return 0;
  }
  if (m_WaitingForProxy.exchange(false)) SCM_LOG(kInfo, "Register: No longer waiting for outbound proxy discovery");
  if (m_ProxyManager.GetProxyState() == OutboundProxyManager::kFailed &&
      (m_ProxyManager.GetRetries() > m_ProxyManager.GetMaxRetries() ||
       (m_ProxyManager.GetSelected().empty() && m_ProxyManager.HasConfigured()))) {
    SCM_LOG(kError, "Register: Failing user registration because the proxy manager failed to find any working proxies");
    FailRegistration(kErrorAllProxiesFailed, "Register");
    return -2;
  }

  const UserState_tag state = m_State.load();
  switch (state) {
    case USER_REGISTERING:
    case USER_REREGISTERING:
    case USER_RPORTREG:
    case USER_REPLACEREG:
      SCM_LOG(kInfo, "RegisterUser: already registering (state " << static_cast<int>(state) << ")");
      return 0;
    case USER_REGISTERED:
      m_ProxyManager.SetRetries(0);
      if (m_Registration.isValid()) {
        PostRegistrationStarting(true, reason);
        m_Registration->requestRefresh();
        SetState(USER_REREGISTERING);
      }
      return 0;
    case USER_REGCANCEL:
      // The cancelled REGISTER still in flight becomes the registration again.
      SetState(USER_REGISTERING);
      return 0;
    case USER_RESOLVING:
      SCM_LOG(kError, "RegisterUser: unknown state " << ToString(state));
      return -2;
    default:
      return SendRegister(reason);
  }
}

int SipUser::SendRegister(int reason) {
  // The caller's answer needs only the "registering" event and the state; the REGISTER is
  // built and handed to the stack by the SIP thread, so a C entry (the application asking
  // to register) returns without building and encoding it.
  PostRegistrationStarting(true, reason);
  const UserState_tag old = m_State.load();
  SetState(old == USER_REPLACEDEL ? USER_REPLACEREG : old == USER_RPORTDEL ? USER_RPORTREG : USER_REGISTERING);
  // No dialog set until the SIP thread's turn: an Unregister meanwhile has nothing to end.
  m_RegDialogSet = sip::AppDialogSetHandle();
  const uint64_t ticket = ++m_RegisterTicket;
  std::weak_ptr<SipUser> self = weak_from_this();
  SipInversionInterfaces* manager = m_Manager;
  const uint64_t id = GetId();
  m_Dum->post(std::make_unique<TaskCommand>([self, manager, id, ticket] {
    // Looked up through the manager, so a removed account is neither sent for nor ended
    // here by the last reference.
    std::shared_ptr<SipUser> user = manager != nullptr ? manager->GetSipUser(id) : self.lock();
    if (!user || user.owner_before(self) || self.owner_before(user)) return;
    user->SendPostedRegister(ticket);
  }));
  return 0;
}

void SipUser::SendPostedRegister(uint64_t ticket) {
  // A later Register, or an Unregister, came first.
  if (ticket != m_RegisterTicket) return;
  const UserState_tag state = m_State.load();
  if (state == USER_REGCANCEL) {
    // Cancelled before it went out: nothing reached the registrar.
    SetState(USER_UNREGISTERED);
    return;
  }
  if (state != USER_REGISTERING && state != USER_RPORTREG && state != USER_REPLACEREG) return;
  UpdateContact();
  auto dialogSet = std::make_unique<AppDialogSet>(*m_Dum, m_Profile);
  const sip::AppDialogSetHandle handle = dialogSet->getHandle();
  try {
    std::unique_ptr<sip::SipMessage> request =
        m_Dum->makeRegistration(m_Aor, m_Profile, static_cast<uint32_t>(GetRegistrationExpiry()), std::move(dialogSet));
    if (request->exists(sip::h_Contacts) && !request->header(sip::h_Contacts).empty()) {
      sip::NameAddr& contact = request->header(sip::h_Contacts).front();
      contact = DecorateRegisterContact(contact);
    }
    m_CallId = request->header(sip::h_CallId).value();
    if (m_Aor.uri().exists(sip::p_transport)) {
      request->header(sip::h_RequestLine).uri().setParam(sip::p_transport, m_Aor.uri().param(sip::p_transport));
    }
    if (request->exists(sip::h_Vias) && !request->header(sip::h_Vias).empty()) {
      request->header(sip::h_Vias).front().transport() = TransportName(m_Transport.load());
    }
    m_Mediasec.DecorateRegister(*request);
    if (m_Manager != nullptr) m_Manager->SetNAT64MappedForceTarget(*request);
    m_RegDialogSet = handle;
    m_RegisterSent = true;
    m_Dum->send(std::move(request));
  } catch (const std::exception& e) {
    // Nothing went out, and the caller has been answered already: the account fails, so
    // the application learns of it and may register again.
    SCM_LOG(kError, "Register: failed to send REGISTER for userId= " << GetId() << ": " << e.what());
    m_RegDialogSet = sip::AppDialogSetHandle();
    FailRegistration(kErrorRegisterNotBuilt, "Register");
  }
}

int SipUser::Unregister(int reason) {
  m_RegistrationTimer.Stop();
  if (m_WaitingForStun.exchange(false)) SCM_LOG(kInfo, "Unregister: No longer waiting for stun discovery");
  if (m_WaitingForProxy.exchange(false)) SCM_LOG(kInfo, "Unregister: No longer waiting for outbound proxy discovery");
  m_ProxyManager.ResetState(false);
  // The force flag goes with it: the application sets it again.
  m_Mediasec = MediasecAgreement();

  const UserState_tag state = m_State.load();
  const int number = static_cast<int>(state);
  switch (state) {
    case USER_UNREGISTERING:
    case USER_REGCANCEL:
      SCM_LOG(kWarning, "Unregister: Ignoring for state " << number);
      return 1;
    case USER_RPORTDEL:
    case USER_REPLACEDEL:
      SCM_LOG(kInfo, "Unregister: Downgrading rport/replace unregistration to regular unregistration for state "
                         << number);
      SetState(USER_UNREGISTERING);
      return 1;
    case USER_RPORTREG:
    case USER_REPLACEREG:
    case USER_RESOLVING:
      SCM_LOG(kInfo, "Unregister: Canceling registration for state " << number);
      SetState(USER_REGCANCEL);
      onUnregistrationSuccess();
      return 0;
    case USER_FAILURE:
      SCM_LOG(kInfo, "Unregister: Nothing to do in FAILURE state, just changing to UNREGISTERED");
      SetState(USER_UNREGISTERED);
      onUnregistrationSuccess();
      return 0;
    case USER_LOCALRETRY:
      SCM_LOG(kInfo, "Unregister: Canceling local retry");
      SetState(USER_UNREGISTERED);
      onUnregistrationSuccess();
      return 0;
    case USER_REGISTERING:
    case USER_REGISTERED:
    case USER_REREGISTERING:
      break;
    default:
      SCM_LOG(kError, "Unregister: Invalid state " << number);
      return -2;
  }

  if (!m_Registration.isValid()) {
    // No answer yet: end the REGISTER's usage so a late 200 finds nothing to refresh.
    if (m_RegDialogSet.isValid() && m_Dum != nullptr) {
      sip::ClientRegistrationHandle pending = m_Dum->findClientRegistration(m_RegDialogSet->getDialogSetId());
      if (pending.isValid()) pending->end();
    }
    m_RegDialogSet = sip::AppDialogSetHandle();
    // Told now, as the other states that have nothing to remove are: nothing else would tell
    // it, and the application went on reading the account registering, or registered.
    SCM_LOG(kInfo, "Unregister: Marking as unregistered for state " << number << " (no registration answered yet)");
    SetState(USER_UNREGISTERED);
    onUnregistrationSuccess();
    return 0;
  }
  if (m_Registration->myContacts().empty()) {
    SetState(USER_UNREGISTERED);
    onUnregistrationSuccess();
    return 0;
  }
  try {
    m_Registration->removeMyBindings(true);
    PostRegistrationStarting(false, reason);
  } catch (const sip::BaseException&) {
    SCM_LOG(kWarning, "Unregister: already unregistering");
  }
  SCM_LOG(kInfo, "Unregister: Waiting for unregistration");
  SetState(USER_UNREGISTERING);
  return 1;
}

void SipUser::onRegistrationSuccess(const sip::Uri& from) {
  const sip::Data text = from.toString();
  SCM_LOG(kInfo, "onRegistrationSuccess: Notifying onUserRegistered( " << GetId() << ", " << text << " )");
  SetState(USER_REGISTERED);
  ResetRetryInterval();
  m_ConnectionTerminations = 0;
  m_CredentialRefusals = 0;
  m_RegistrationLost = false;
  m_ProxyManager.SetRetries(0);
  Post(new CUserRegistrationSuccess(GetId(), std::string(text.c_str(), text.size()), -1, -1));
}

void SipUser::onUnregistrationSuccess(bool tell) {
  ResetRetryInterval();
  m_ConnectionTerminations = 0;
  m_RegistrationLost = false;
  if (!tell) return;
  SCM_LOG(kInfo, "onUnregistrationSuccess: Notifying onUserUnregistered( " << GetId() << " )");
  Post(new CUserUnregistrationSuccess(GetId()));
}

void SipUser::HandleRegistrationFailure(const sip::SipMessage& response) {
  m_Mediasec.OnResponse(response, true);
  if (m_Srtp == 1 && m_Mediasec.ShouldRetry()) return;
  if (m_ConnectionTerminations <= m_MaxConnectionTerminations) {
    if (m_Manager != nullptr) m_Manager->TerminateUserConnection(shared_from_this());
    ++m_ConnectionTerminations;
    return;
  }
  if (!m_ProxyManager.HasConfigured()) return;
  m_ProxyManager.onRegistrationFailure();
  const bool gaveUp = m_ProxyManager.GetProxyState() == OutboundProxyManager::kFailed &&
                      (m_ProxyManager.GetRetries() > m_ProxyManager.GetMaxRetries() ||
                       m_ProxyManager.GetSelected().empty());
  if (!gaveUp) {
    m_ConnectionTerminations = 0;
    ResetRetryInterval();
  }
}

bool SipUser::CanRetryRegistration() {
  if (m_ConnectionTerminations <= m_MaxConnectionTerminations) return true;
  if (!m_ProxyManager.HasConfigured()) return false;
  if (m_ProxyManager.GetProxyState() != OutboundProxyManager::kFailed) return true;
  if (m_ProxyManager.GetRetries() > m_ProxyManager.GetMaxRetries()) return false;
  return !m_ProxyManager.GetSelected().empty();
}

void SipUser::ResetOutboundProxySelection() {
  m_ConnectionTerminations = 0;
  m_ProxyManager.ResetState(true);
}

void SipUser::HandleNetworkChangeFailure() {
  if (m_State.load() == USER_REGISTERED) {
    Post(new CRegistrationStarting(GetId(), 1, kRegStartReplacement));
    FailRegistration(kErrorNetworkLost, "HandleNetworkChangeFailure");
  }
  std::lock_guard<std::recursive_mutex> lock(m_Mutex);
  ResetLocalAddress();
}

// ---- server resolution ----

void SipUser::ResolveServer(bool initial) {
  if (!initial) m_LocalAddressKnown.store(true);
  const sip::Data& host = m_Proxy.empty() ? m_Realm : m_Proxy;
  const int32_t transport = m_Transport.load();
  const bool ipv6 = m_Manager != nullptr && m_Manager->HaveIPv6Interface();
  std::shared_ptr<dns::Result> request = dns::Manager::GetInstance().DnsSrvRequest(
      host, transport == sip::TLS ? "sips" : "sip", transport == sip::UDP ? "udp" : "tcp", this, ipv6);
  std::shared_ptr<dns::Result> replaced;
  {
    std::lock_guard<std::recursive_mutex> lock(m_Mutex);
    replaced = std::move(m_ServerDnsRequest);
    m_ServerDnsRequest = std::move(request);
  }
  // A replaced resolution must not deliver later into the new one's place.
  if (replaced) replaced->Cancel();
}

void SipUser::onDnsResult(dns::Result& result) {
  SCM_LOG(kInfo, "onDnsResult: userId= " << GetId() << ", server= " << result.GetQuery()
                                         << " resolved= " << NetworkHelper::AddressToString(result.GetFirstAddress()));
  std::lock_guard<std::recursive_mutex> lock(m_Mutex);
  SetResolvedServer(result.GetFirstAddress());
  if (m_ServerDnsRequest.get() == &result) m_ServerDnsRequest.reset();
}

void SipUser::onDnsFailed(dns::Result& result) {
  std::lock_guard<std::recursive_mutex> lock(m_Mutex);
  SCM_LOG(kInfo, "onDnsFailed: userId= " << GetId() << ", server= " << result.GetQuery());
  SocketAddress none;
  NetworkHelper::MakeAnyAddress(sip::V4, 0, none);
  SetResolvedServer(none);
  if (m_ServerDnsRequest.get() == &result) m_ServerDnsRequest.reset();
}

void SipUser::SetResolvedServer(const SocketAddress& address) {
  User::SetResolvedServer(address);
  if (std::shared_ptr<StunServer> stun = m_StunServer.lock()) ApplyStunSettings(stun);
}

bool SipUser::HasResolvedServer() {
  if (User::HasResolvedServer()) return true;
  if (!m_ProxyManager.HasConfigured()) return false;
  for (const sip::Data& text : m_ProxyManager.GetSelected()) {
    // A selected proxy may carry ":port"; only its host tells whether it is a literal.
    sip::Data host = text;
    try {
      host = sip::Uri(m_Scheme + ":" + text).host();
    } catch (const sip::BaseException&) {
      continue;
    }
    SocketAddress address;
    if (!NetworkHelper::ParseAddress(host, address, true)) continue;
    if (NetworkHelper::IsAnyAddress(address)) continue;
    if (NetworkHelper::HasSourceAddress(address)) return true;
  }
  return false;
}

}  // namespace qtx
