// Construction, transports, profile and DUM set-up, the SDP identity entries and shutdown of the
// SIP call manager (sip_call_manager.h). Construction and destruction run on the host's
// thread; the rest takes m_Mutex.
#include "engine/sip/sip_call_manager.h"

#include <chrono>
#include <exception>
#include <thread>

#include "engine/core/engine_components.h"
#include "engine/core/version.h"
#include "engine/net/dns_manager.h"
#include "engine/net/nat64_detector.h"
#include "engine/net/network_helper.h"
#include "engine/rtp/stream_teardown.h"
#include "engine/sip/app_dialog_set_factory.h"
#include "engine/sip/sip_call.h"
#include "engine/sip/sip_log.h"
#include "engine/sip/sip_probe.h"
#include "engine/sip/sip_push_handler.h"
#include "sip/dum/ClientAuthManager.h"
#include "sip/message/Mime.h"
#include "sip/message/Token.h"
#include "sip/stack/UdpTransport.h"
#include "utils/base/timer_queue.h"

namespace qtx {
namespace {

std::unique_ptr<sip::Security> MakeSecurity() {
  return std::make_unique<Security>(sip::BaseSecurity::ExportableSuite);
}

// Every SIP lookup goes through the engine's DNS manager, so its name servers, IP-version
// preference and NAT64 view apply to SIP as well.
sip::DnsStub* EngineDnsStub() {
  return &dns::Manager::GetInstance().GetDnsStub();
}

void AfterSipSocket(int fd, sip::TransportType type) {
  NetworkHelper::AfterSocketCreation(fd, type);
}

}  // namespace

SipCallManager::SipCallManager(CallManager* callManager, std::shared_ptr<UserDefault> userDefaults, int udpPort,
                               int tcpPort, int tlsPort, bool startThread)
    : m_UdpPort(udpPort),
      m_TcpPort(tcpPort),
      m_TlsPort(tlsPort),
      m_MasterProfile(std::make_shared<sip::MasterProfile>()),
      m_Stack(MakeSecurity(), sip::DnsStub::NameserverList(), EngineDnsStub(), &AfterSipSocket),
      m_Dum(m_Stack, false),
      m_Running(startThread),
      m_UseReliableProvisional(GetEngineStartSettings().useReliableProvisional),
      m_CallManager(callManager),
      m_UserDefaults(std::move(userDefaults)),
      m_Liveness(std::make_shared<Liveness>()) {
  m_Liveness->manager = this;
  // The Via and Contact of every request of a transport bound to every interface name the
  // address towards the peer: the network helper's answers, kept until the network changes,
  // instead of a socket opened and closed on this thread for each.
  m_Stack.setSourceAddressLookup([](const sip::Tuple& destination) {
    SocketAddress source;
    NetworkHelper::determineSourceAddress(source, NetworkHelper::FromTuple(destination));
    return NetworkHelper::IsAnyAddress(source) ? sip::Data() : NetworkHelper::AddressToString(source);
  });
  m_Security = static_cast<Security*>(m_Stack.getSecurity());
  utils::TimerQueue::NewOwnerId(m_TimerOwnerId);
  CreateMasterUser();
  m_Initialized.store(1);
  AddTransports();
  try {
    ConfigureProfile();
    ConfigureDum();
  } catch (const std::exception& e) {
    SCM_LOG(kError, e.what());
    m_Initialized.store(0);
  }
  if (m_Running.load() && m_Initialized.load() != 0) m_ThreadStarted = run("SipCallManager");
  if (!m_ThreadStarted) m_Running.store(false);
}

// A port that is taken moves on to the next one; port 0 asks for any free port each time.
void SipCallManager::AddTransports() {
  if (m_UdpPort >= 0) {
    int port = m_UdpPort;
    for (int attempt = 0; attempt < kPortAttempts; ++attempt) {
      try {
        auto* transport = m_Stack.addTransport(sip::UDP, port, sip::V4, sip::StunEnabled);
        m_UdpTransport = static_cast<sip::UdpTransport*>(transport);
        m_UdpPort = transport->port();
        break;
      } catch (const std::exception&) {
        if (port != 0) ++port;
      }
    }
    if (m_UdpTransport == nullptr) m_UdpPort = -1;
  }
  if (m_TcpPort < 0) m_TcpPort = m_UdpPort;
  if (m_TcpPort < 0) return;
  int port = m_TcpPort;
  bool bound = false;
  for (int attempt = 0; attempt < kPortAttempts && !bound; ++attempt) {
    try {
      m_TcpPort = m_Stack.addTransport(sip::TCP, port, sip::V4, sip::StunDisabled)->port();
      bound = true;
    } catch (const std::exception&) {
      if (port != 0) ++port;
    }
  }
  if (!bound) m_TcpPort = -1;
}

void SipCallManager::ConfigureProfile() {
  auto& profile = *m_MasterProfile;
  profile.clearSupportedMethods();
  profile.addSupportedMethod(sip::INVITE);
  profile.addSupportedMethod(sip::ACK);
  if (m_UseReliableProvisional) {
    profile.addSupportedMethod(sip::UPDATE);
    profile.addSupportedMethod(sip::PRACK);
  }
  for (sip::MethodTypes method : {sip::CANCEL, sip::BYE, sip::NOTIFY, sip::REFER, sip::MESSAGE, sip::OPTIONS,
                                  sip::INFO, sip::SUBSCRIBE}) {
    profile.addSupportedMethod(method);
  }
  // Bodies outside the table below still reach the handlers, which decide for themselves.
  profile.setValidateAcceptEnabled(false);
  profile.setValidateContentEnabled(false);

  profile.clearSupportedMimeTypes();
  const sip::Mime sdp("application", "sdp");
  profile.addSupportedMimeType(sip::INVITE, sdp);
  profile.addSupportedMimeType(sip::ACK, sdp);
  if (m_UseReliableProvisional) {
    profile.addSupportedMimeType(sip::UPDATE, sdp);
    profile.addSupportedMimeType(sip::PRACK, sdp);
  }
  for (const auto& [type, subtype] : {std::pair{"application", "pidf+xml"}, {"message", "sipfrag"}, {"text", "plain"},
                                      {"application", "simple-message-summary"}, {"application", "dialog-info+xml"}}) {
    profile.addSupportedMimeType(sip::NOTIFY, sip::Mime(type, subtype));
  }
  for (const auto& [type, subtype] : {std::pair{"text", "plain"}, {"application", "im-iscomposing+xml"},
                                      {"text", "html"}, {"application", "vnd.3gpp.sms"}, {"*", "*"}}) {
    profile.addSupportedMimeType(sip::MESSAGE, sip::Mime(type, subtype));
  }
  profile.addSupportedMimeType(sip::INFO, sip::Mime("application", "dtmf-relay"));
  profile.addSupportedMimeType(sip::SUBSCRIBE, sip::Mime("application", "kpml-request+xml"));

  profile.clearSupportedOptionTags();
  for (const char* tag : {"replaces", "norefersub", "extended-refer", "timer", "sec-agree", "outbound", "path"}) {
    profile.addSupportedOptionTag(sip::Token(tag));
  }
  // Session timers are supported but never asked for.
  profile.setDefaultSessionTime(0);
  profile.addSupportedOptionTag(sip::Token("X-cisco-serviceuri"));
  if (m_UseReliableProvisional) profile.addSupportedOptionTag(sip::Token("precondition"));
  for (const char* event : {"presence", "kpml", "talk", "as-feature-event"}) profile.addAllowedEvent(sip::Token(event));
  profile.addAdvertisedCapability(sip::Headers::Allow);
  profile.addAdvertisedCapability(sip::Headers::AllowEvents);
  profile.addAdvertisedCapability(sip::Headers::Supported);
  profile.setUserAgent(sip::Data(GetUserAgent()));
  profile.setDefaultRegistrationTime(70);
  profile.setKeepAliveTimeForDatagram(30);
  profile.setKeepAliveTimeForStream(30);
  profile.addSupportedScheme("sips");
  if (m_UseReliableProvisional) {
    profile.setUacReliableProvisionalMode(sip::MasterProfile::Required);
    profile.setUasReliableProvisionalMode(sip::MasterProfile::Required);
  }
}

void SipCallManager::ConfigureDum() {
  m_Dum.setMasterProfile(m_MasterProfile);
  m_Dum.setAppDialogSetFactory(std::make_unique<AppDialogSetFactory>(m_Dum, this));
  m_Dum.setInviteSessionHandler(this);
  m_Dum.setClientAuthManager(std::make_unique<sip::ClientAuthManager>());
  m_Dum.setKeepAliveManager(std::make_unique<sip::KeepAliveManager>());
  m_Dum.setClientRegistrationHandler(this);
  m_KpmlHandler.SetDum(&m_Dum);
  m_KpmlHandler.SetWakeUp(ThreadWakeUp());
  m_RequestQueue.SetWakeUp(ThreadWakeUp());
  m_Dum.addServerSubscriptionHandler("kpml", &m_KpmlHandler);
  ConfigureExtensionHandlers();
  m_SmsManager.Init(&m_Dum, this);
  m_Dum.registerForConnectionTermination(this);
  ConfigureOutOfDialog();
}

SipCallManager::~SipCallManager() {
  {
    std::lock_guard alive(m_Liveness->mutex);
    m_Liveness->manager = nullptr;
  }
  // Connections closed while the stack goes down may still report their checks.
  if (m_Security) m_Security->setCertErrorHandler(nullptr);
  std::unique_lock lock(m_Mutex);
  // Probes run on their own; none may outlive the DUM they register through.
  SipProbe::StopAll(m_Dum);
  if (m_PushHandler) m_PushHandler->Disable();
  if (m_ThreadStarted) {
    if (m_Running.load() && m_Initialized.load() != 0) {
      // Every call's BYE or CANCEL and every account's un-REGISTER go out before DUM ends
      // its usages.
      // Watchers of our accounts get their terminating NOTIFY with the DUM's shutdown.
      m_PresenceSubscribers.EndAll();
      m_MwiHandler.RemoveAll();
      // The watched contacts' un-SUBSCRIBEs go before the un-REGISTERs: a server may refuse
      // an account's requests once it is unregistered.
      m_ContactHandler.RemoveContacts(kNoId);
      m_RegInfoHandler.RemoveAll(-1);
      m_DialogHandler.RemoveUser(-1);
      m_PresenceWatcher.RemoveAll();
      m_FeatureSync.RemoveAll();
      m_Publisher.RemoveAll();
      EndCallsAndAccounts();
      // The SIP thread keeps serving DUM while it ends its usages; the mutex stays free.
      m_Dum.shutdown(this);
      m_Stack.interruptWait(true);  // the SIP thread sleeps until its next timer
      lock.unlock();
      m_Waker->Wake();
      {
        std::unique_lock stop(m_StopMutex);
        m_StopCond.wait_for(stop, std::chrono::milliseconds(kShutdownSteps * kShutdownStepMs),
                            [this] { return !m_Running.load(); });
      }
      lock.lock();
      if (m_Running.load()) {
        m_Dum.forceShutdown(this);
        m_Running.store(false);
      }
    }
    m_Running.store(false);
    // Forced: the thread may arm its select only after this, and must not sleep then.
    m_Stack.interruptWait(true);
    lock.unlock();
    m_Waker->Wake();
    join();
    lock.lock();
  }
  m_StunServers.Clear();
  m_RequestQueue.Clear();
  // No callback of the stack comes any more; calls and accounts go before the DUM they point to.
  m_Calls.clear();
  m_PushHandler.reset();
  m_Users.Clear();
  m_MasterUser.reset();
  lock.unlock();
  // The streams of the calls hung up last end before the engine's audio and timer services.
  StreamTeardown::GetInstance().Drain();
  // Pending tasks of the manager must not run on a destroyed manager.
  utils::TimerQueue::ReleaseOwner(&m_TimerOwnerId);
}

void SipCallManager::onDumCanBeDeleted() {
  SCM_LOG(kDebug, "Ready to shutdown DUM");
  {
    std::lock_guard stop(m_StopMutex);
    m_Running.store(false);
  }
  m_StopCond.notify_all();
}

int SipCallManager::GetUdpPort() {
  std::lock_guard lock(m_Mutex);
  return m_UdpPort;
}

int SipCallManager::GetTcpPort() {
  std::lock_guard lock(m_Mutex);
  return m_TcpPort;
}

int SipCallManager::GetTlsPort() {
  std::lock_guard lock(m_Mutex);
  return m_TlsPort;
}

bool SipCallManager::HasUdpTransport() {
  std::lock_guard lock(m_Mutex);
  return m_UdpTransport != nullptr;
}

int SipCallManager::SdpSetMediaSessionName(const char* text) {
  SCM_REQUIRE_INITIALIZED("SdpSetMediaSessionName", -7);
  std::lock_guard lock(m_Mutex);
  m_SdpIdentity.SetSessionName(text);
  return 0;
}

int SipCallManager::SdpSetMediaOriginUsername(const char* text) {
  SCM_REQUIRE_INITIALIZED("SdpSetMediaOriginUsername", -7);
  std::lock_guard lock(m_Mutex);
  m_SdpIdentity.SetOriginUsername(text);
  return 0;
}

int SipCallManager::SdpSetMediaUrl(const char* text) {
  SCM_REQUIRE_INITIALIZED("SdpSetMediaUrl", -7);
  std::lock_guard lock(m_Mutex);
  m_SdpIdentity.SetUrl(text);
  return 0;
}

int SipCallManager::SdpSetMediaEmail(const char* text) {
  SCM_REQUIRE_INITIALIZED("SdpSetMediaEmail", -7);
  std::lock_guard lock(m_Mutex);
  m_SdpIdentity.SetEmail(text);
  return 0;
}

sip::Data SipCallManager::GetSdpSessionName() {
  std::lock_guard lock(m_Mutex);
  return m_SdpIdentity.SessionName();
}

sip::Data SipCallManager::GetSdpOriginUsername() {
  std::lock_guard lock(m_Mutex);
  return m_SdpIdentity.OriginUsername();
}

sip::Data SipCallManager::GetSdpUrl() {
  std::lock_guard lock(m_Mutex);
  return m_SdpIdentity.Url();
}

sip::Data SipCallManager::GetSdpEmail() {
  std::lock_guard lock(m_Mutex);
  return m_SdpIdentity.Email();
}

int SipCallManager::InitIPv6() {
  std::lock_guard lock(m_Mutex);
  // A manager started without UDP (or TCP) gets no IPv6 transport of that kind either.
  if (!m_HaveUdpV6 && m_UdpPort >= 0) {
    SCM_LOG(kInfo, "InitIPv6: adding UDPv6 transport");
    for (int attempt = 0, port = m_UdpPort; attempt < kPortAttempts; ++attempt, ++port) {
      try {
        m_UdpV6Transport = static_cast<sip::UdpTransport*>(m_Stack.addTransport(sip::UDP, port, sip::V6, sip::StunEnabled));
        m_HaveUdpV6 = true;
        SetStunIPv6Transport();
        break;
      } catch (const std::exception&) {
        SCM_LOG(kError, "Failed to add UDPv6 at port " << port);
      }
    }
  }
  if (!m_HaveTcpV6 && m_TcpPort >= 0) {
    SCM_LOG(kInfo, "InitIPv6: adding TCPv6 transport");
    for (int attempt = 0, port = m_TcpPort; attempt < kPortAttempts; ++attempt, ++port) {
      try {
        m_Stack.addTransport(sip::TCP, port, sip::V6, sip::StunDisabled);
        m_HaveTcpV6 = true;
        break;
      } catch (const std::exception&) {
        SCM_LOG(kError, "Failed to add TCPv6 at port " << port);
      }
    }
  }
  m_IPv6Initialized = true;
  NAT64Detector::GetInstance().nat64Reset();
  return 0;
}

int SipCallManager::SetStunIPv6Transport() {
  SCM_REQUIRE_INITIALIZED("SetStunIPv6Transport", -7);
  std::lock_guard lock(m_Mutex);
  for (auto& [id, server] : m_StunServers) server->SetUdpV6Transport(m_UdpV6Transport);
  return 0;
}

bool SipCallManager::IsIPv6Allowed() {
  return m_IPv6Initialized.load() && NetworkHelper::haveInterface(sip::V6);
}

void SipCallManager::OnStunNetworkChanged() {
  // The call manager's network-change handling re-registers accounts and refreshes calls;
  // without a call manager there is nothing that depends on the public address.
  SCM_LOG(kInfo, "OnStunNetworkChanged: public address changed");
  if (m_CallManager != nullptr) m_CallManager->NetworkChanged(true, false);
}

}  // namespace qtx
