// qtx::SipUser profile and contact: the user profile every request of the account is built
// from (From, credentials, contact override, rport, keep-alive, outbound proxy, RFC 5626,
// session timers), the Contact decoration of each REGISTER, the received address the
// registrar reports, the STUN attachment and the media security agreement headers. SIP
// thread or the SIP call manager's mutex.
#include <exception>

#include "engine/net/nat64_detector.h"
#include "engine/net/network_helper.h"
#include "engine/sip/sip_log.h"
#include "engine/sip/sip_log_redaction.h"
#include "engine/sip/sip_text_checks.h"
#include "engine/sip/sip_user.h"
#include "sip/base/BaseException.h"
#include "sip/message/SipMessage.h"
#include "sip/message/Token.h"

namespace qtx {
namespace {

// Cisco call manager contact feature tags of a device registration.
constexpr const char* kCiscoDeviceNameTag = "+u.sip!devicename.ccm.cisco.com";
constexpr const char* kCiscoModelTag = "+u.sip!model.ccm.cisco.com";

// RFC 3323 section 4.1.1.3: the anonymous From of a privacy-requesting user agent.
const sip::NameAddr& AnonymousFrom() {
  static const sip::NameAddr anonymous("Anonymous", sip::Uri("sip:anonymous@anonymous.invalid"));
  return anonymous;
}

sip::Profile::SessionTimerMode SessionTimerModeOf(int32_t mode) {
  switch (mode) {
    case 1: return sip::Profile::PreferCallerRefreshes;
    case 2: return sip::Profile::PreferLocalRefreshes;
    case 3: return sip::Profile::PreferRemoteRefreshes;
    default: return sip::Profile::PreferCalleeRefreshes;
  }
}

}  // namespace

// ---- Profile ----

SipUser::Profile::Profile(std::shared_ptr<sip::Profile> base, uint64_t userId, const sip::Data& tlsConfig)
    : sip::UserProfile(std::move(base)), m_UserId(userId) {
  if (!tlsConfig.empty()) setTlsConfig(tlsConfig);
}

SipUser::Profile::~Profile() = default;

// ---- profile ----

void SipUser::CreateProfile() {
  auto profile = std::make_shared<Profile>(m_MasterProfile, GetId(), m_TlsConfig);
  if (m_Profile) profile->setServiceRoute(m_Profile->getServiceRoute());
  m_Profile = profile;
  m_Aor.uri().setParam(sip::p_transport, TransportName(m_Transport.load()));
  m_Profile->setDefaultRegistrationTime(static_cast<uint32_t>(GetRegistrationExpiry()));
  UpdateContact();
}

void SipUser::SetDefaultFrom(sip::UserProfile& profile) {
  profile.setDefaultFrom(m_Privacy ? AnonymousFrom() : m_Aor);
}

bool SipUser::StunMappedContact(const std::shared_ptr<StunServer>& stun) const {
  if (!stun || GetTransport() != sip::UDP) return false;
  const StunState state = stun->GetStunState();
  if (state != AddressAcquired && state != AddressProbing) return false;
  if (stun->GetStunNetworkType() != E_NETWORK_NOT_SYMMETRIC_NAT) return false;
  return stun->IsStunEnabled();  // the state is active, so "not enabled" means disabled
}

bool SipUser::UpdateContact() {
  sip::Profile& profile = *m_Profile;
  m_Aor.uri().setParam(sip::p_transport, TransportName(m_Transport.load()));
  // The domain the credentials go with carries the transport, which gives its default port.
  m_Profile->setAccountCredential(m_Aor.uri(), m_AuthUsername, m_Password);
  SetDefaultFrom(*m_Profile);

  const std::shared_ptr<StunServer> stun = m_StunServer.lock();
  if (StunMappedContact(stun)) {
    const sip::Tuple mapped = stun->GetStunMappedAddress();
    sip::Uri override = sip::Uri::fromHost(mapped.presentationFormat(), mapped.getPort());
    override.setParam(sip::p_transport, TransportName(m_Transport.load()));
    profile.setOverrideHostAndPort(override);
  } else if (NetworkHelper::GetPort(m_ReceivedAddress) != 0 && !m_ReceivedHost.empty()) {
    sip::Uri override = sip::Uri::fromHost(m_ReceivedHost, NetworkHelper::GetPort(m_ReceivedAddress));
    override.setParam(sip::p_transport, TransportName(m_Transport.load()));
    profile.setOverrideHostAndPort(override);
  } else {
    profile.unsetOverrideHostAndPort();
  }

  profile.setRportEnabled(m_Rport);
  if (m_KeepAliveTime < 0) {
    profile.unsetKeepAliveTimeForDatagram();
    profile.unsetKeepAliveTimeForStream();
  } else {
    profile.setKeepAliveTimeForDatagram(m_KeepAliveTime);
    profile.setKeepAliveTimeForStream(m_KeepAliveTime);
  }

  if (!AddOutboundProxyToProfile(*m_Profile)) return false;

  m_Profile->setTlsConfig(m_TlsConfig);
  if (m_SessionTimerMode != 4 && m_SessionExpiry >= 90) {
    profile.setDefaultSessionTime(static_cast<uint32_t>(m_SessionExpiry));
    profile.setDefaultSessionTimerMode(SessionTimerModeOf(m_SessionTimerMode));
  } else {
    profile.unsetDefaultSessionTime();
    profile.unsetDefaultSessionTimerMode();
  }
  return true;
}

bool SipUser::AddOutboundProxyToProfile(sip::UserProfile& profile) {
  if (!m_ProxyManager.HasConfigured()) {
    SCM_LOG(kInfo, "AddOutboundProxyToProfile: Unsetting use of proxy");
    profile.setClientOutboundEnabled(false);
    return true;
  }
  switch (m_ProxyManager.GetProxyState()) {
    case OutboundProxyManager::kNotStarted:
      SCM_LOG(kInfo, "AddOutboundProxyToProfile: Proxy manager is not started yet");
      return false;
    case OutboundProxyManager::kResolving:
      SCM_LOG(kInfo, "AddOutboundProxyToProfile: Proxy manager is still resolving");
      return false;
    case OutboundProxyManager::kFailed:
      SCM_LOG(kError, "AddOutboundProxyToProfile: There were proxies selected, but all timed out, giving up.");
      SetState(USER_FAILURE);
      return false;
    case OutboundProxyManager::kReady:
      break;
    default:
      return false;
  }
  const sip::Data text = m_ProxyManager.GetCurrentProxy();
  if (text.empty()) return false;  // ready with nothing selected: no proxy to name
  SCM_LOG(kInfo, "AddOutboundProxyToProfile: Setting proxy " << text);
  sip::Uri uri;
  try {
    uri = sip::Uri(m_Scheme + ":" + text);
  } catch (const sip::BaseException&) {
    SCM_LOG(kError, "AddOutboundProxyToProfile: invalid proxy= " << text);
    return false;
  }
  uri.setParam(sip::p_transport, TransportName(m_Transport.load()));

  NAT64Detector& nat64 = NAT64Detector::GetInstance();
  if (nat64.IsBehindNAT64() && NetworkHelper::IsIpV4Address(uri.host()) && !NetworkHelper::haveInterface(sip::V4)) {
    SocketAddress address;
    if (NetworkHelper::ParseAddress(uri.host(), address, false) && nat64.TranslateIPv4Address(address) == 0) {
      uri.host() = NetworkHelper::AddressToString(address);
      SCM_LOG(kInfo, "AddOutboundProxyToProfile: Set translated IPv4 literal OutboundProxy= " << uri);
    } else {
      SCM_LOG(kError, "AddOutboundProxyToProfile: Failed to translated IPv4 literal OutboundProxy= " << uri);
    }
  }
  profile.setOutboundProxy(uri);

  if (m_SipOutbound && !m_SipInstance.empty()) {
    // The account keeps the URN in angle brackets, as it goes on the wire; the stack's
    // registration adds them itself (RFC 5626 section 4.1).
    const bool enclosed = m_SipInstance.prefix("<") && m_SipInstance.size() >= 2 &&
                          m_SipInstance.view().back() == '>';
    profile.setInstanceId(enclosed ? sip::Data(m_SipInstance.view().substr(1, m_SipInstance.size() - 2))
                                   : m_SipInstance);
    profile.setRegId(1);
    profile.setClientOutboundEnabled(true);
  } else {
    profile.setClientOutboundEnabled(false);
  }
  return true;
}

sip::NameAddr SipUser::DecorateRegisterContact(const sip::NameAddr& contact) {
  sip::NameAddr decorated = contact;
  sip::Uri& uri = decorated.uri();
  if (uri.exists(sip::p_rinstance)) m_Rinstance = uri.param(sip::p_rinstance);
  uri.scheme() = m_Aor.uri().scheme();
  if (m_Aor.uri().exists(sip::p_transport)) uri.setParam(sip::p_transport, m_Aor.uri().param(sip::p_transport));
  if (m_CiscoDevice) {
    decorated.params().set(kCiscoDeviceNameTag, m_CiscoDeviceName, true);
    decorated.params().set(kCiscoModelTag, sip::Data(m_CiscoModel), true);
  }
  for (const auto& [name, entry] : m_ContactParams) {
    if (entry.first) {
      uri.params().set(name, entry.second);
    } else {
      decorated.params().set(name, entry.second);
    }
  }
  if (!m_PushToken.empty()) uri.params().set("X-PUSH", m_PushToken);
  if (m_RegisterForSMS) decorated.params().setFlag("+g.3gpp.smsip");  // 3GPP TS 24.341
  return decorated;
}

// ---- received address and STUN ----

void SipUser::SetReceivedAddress(const sip::Data& host, int port) {
  // The port comes from the registrar's rport: one that no socket can have means none.
  if (port < 0 || port > 65535) port = 0;
  if (host.isEqualNoCase(m_ReceivedHost) && port == NetworkHelper::GetPort(m_ReceivedAddress)) return;
  m_ReceivedHost = host;
  const bool ipv6 = m_Manager != nullptr && m_Manager->HaveIPv6Interface();
  SocketAddress address;
  if (host.empty() || !NetworkHelper::ParseAddress(host, address, ipv6)) {
    NetworkHelper::MakeAnyAddress(sip::V4, 0, address);
  }
  NetworkHelper::SetPort(static_cast<uint16_t>(port), address);
  m_ReceivedAddress = address;
  if (!StunMappedContact(m_StunServer.lock())) UpdateContact();
}

bool SipUser::GetReceivedAddress(SocketAddress& out) {
  out = m_ReceivedAddress;
  return !NetworkHelper::IsAnyAddress(m_ReceivedAddress);
}

void SipUser::ApplyStunSettings(const std::shared_ptr<StunServer>& stun) {
  const bool privateServer = StunServer::IsPrivateAddress(NetworkHelper::ToTuple(GetResolvedServer()));
  stun->Disable(privateServer && (m_StunFlags & 2) == 0);
  stun->SetUseStunOnPrivateIp((m_StunFlags & 1) != 0);
}

// The DNS answer (its own thread, under m_Mutex) reads the server and the flags.
bool SipUser::AssignStunServer(const std::shared_ptr<StunServer>& server) {
  std::lock_guard<std::recursive_mutex> lock(m_Mutex);
  const std::shared_ptr<StunServer> current = m_StunServer.lock();
  if (current == server) return false;  // same object, or none before and none now
  m_StunServer = server;
  if (server) ApplyStunSettings(server);
  return true;
}

void SipUser::SetStunFlags(int32_t flags) {
  SCM_LOG(kInfo, "SetStunFlags: old= " << m_StunFlags << ", new= " << flags);
  std::lock_guard<std::recursive_mutex> lock(m_Mutex);
  if (flags == m_StunFlags) return;
  m_StunFlags = flags;
  if (std::shared_ptr<StunServer> stun = m_StunServer.lock()) ApplyStunSettings(stun);
}

// ---- settings that change the profile ----

void SipUser::SetTransport(int32_t transport) {
  if (transport == m_Transport.load()) return;
  m_Transport.store(transport);
  UpdateContact();
  ResolveServer(!m_LocalAddressKnown.load());
}

void SipUser::SetRport(bool on) {
  m_Rport = on;
  UpdateContact();
}

void SipUser::SetKeepAliveTime(int32_t seconds) {
  m_KeepAliveTime = seconds;
  UpdateContact();
}

void SipUser::SetTlsConfig(const sip::Data& text) {
  m_TlsConfig = text;
  UpdateContact();
}

void SipUser::SetSipOutbound(bool on) {
  m_SipOutbound = on;
  UpdateContact();
}

void SipUser::SetSipInstance(const sip::Data& text) {
  m_SipInstance = text;
  UpdateContact();
}

void SipUser::SetPrivacy(bool on) {
  m_Privacy = on;
  UpdateContact();
}

void SipUser::SetAuthUsername(const sip::Data& text) {
  m_AuthUsername = text.empty() ? m_Name : text;
  m_Profile->setAccountCredential(m_Aor.uri(), m_AuthUsername, m_Password);
  m_CredentialRefusals = 0;
  m_Profile->setCredentialsWithheld(false);
}

int SipUser::SetSessionTimers(int32_t mode, int32_t expirySeconds) {
  if (mode != 4 && expirySeconds < 90) {
    SCM_LOG(kError, "SetSessionTimers: Invalid expiry= " << expirySeconds);
    return -1;
  }
  m_SessionTimerMode = mode;
  m_SessionExpiry = expirySeconds;
  UpdateContact();
  return 0;
}

int SipUser::AddContactParam(bool onUri, const sip::Data& name, const sip::Data& value) {
  if (!IsSipToken(name) || HasLineBreakOrNul(value)) {
    SCM_LOG(kError, "AddContactParam: " << GetId() << " invalid parameter name or value, rejecting");
    return -1;
  }
  if (IsSecretParameter(name)) {
    SCM_LOG(kInfo, "AddContactParam: " << GetId() << " uri= " << onUri << ", " << name << " length= " << value.size());
  } else {
    SCM_LOG(kInfo, "AddContactParam: " << GetId() << " uri= " << onUri << ", " << name << " = " << value);
  }
  m_ContactParams[name] = {onUri, value};
  return 0;
}

void SipUser::ClearContactParams() {
  SCM_LOG(kInfo, "ClearContactParams: " << GetId());
  m_ContactParams.clear();
}

int SipUser::SetCiscoDeviceInfo(const sip::Data& name, int32_t model) {
  // The name goes into a quoted Contact feature tag of every REGISTER.
  if (HasLineBreakOrNul(name) || name.find("\"") != sip::Data::npos) {
    SCM_LOG(kError, "SetCiscoDeviceInfo: " << GetId() << " invalid device name, rejecting");
    return -1;
  }
  m_CiscoDeviceName = name;
  m_CiscoModel = model;
  return 0;
}

}  // namespace qtx
