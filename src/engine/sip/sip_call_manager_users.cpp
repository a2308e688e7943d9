// The SIP accounts of the SIP call manager (sip_call_manager.h): the master account, adding,
// registering, unregistering and removing accounts, their STUN server and flags, the
// registration replacement, and the services the accounts reach through
// SipInversionInterfaces. The operations run on the host's threads (C entries) and on the
// timer thread (registration retries) and take m_Mutex; the interface services run with it
// held by their caller.
#include <arpa/inet.h>

#include <exception>

#include "engine/call/user_default.h"
#include "engine/core/appl_event_queue.h"
#include "engine/core/sip_events.h"
#include "engine/net/nat64_detector.h"
#include "engine/net/network_helper.h"
#include "engine/sip/sip_call.h"
#include "engine/sip/sip_call_manager.h"
#include "engine/sip/sip_push_handler.h"
#include "engine/sip/sip_log.h"
#include "engine/sip/sip_user.h"
#include "sip/base/ParseException.h"
#include "sip/dum/ClientRegistration.h"
#include "sip/message/SipMessage.h"
#include "sip/stack/Message.h"

namespace qtx {
namespace {

// The scheme prefix the account texts are checked with; built once per process.
const sip::Data& SipPrefix() {
  static const sip::Data prefix("sip:");
  return prefix;
}

}  // namespace

void SipCallManager::CreateMasterUser() {
  // Never registered and never resolved (removal pending); it only lends its settings.
  m_MasterUser = std::make_shared<SipUser>("anonymous", "", "localhost", "", "UNREAL", "UNREAL", this, m_UserDefaults,
                                           true, &m_Dum, m_MasterProfile, m_UseReliableProvisional);
}

std::shared_ptr<SipUser> SipCallManager::GetSipUser(uint64_t userId) { return m_Users.Get(userId); }

size_t SipCallManager::UserCount() {
  std::lock_guard lock(m_Mutex);
  return m_Users.Size();
}

int64_t SipCallManager::AddUser(const sip::Data& name, const sip::Data& password, const sip::Data& proxy,
                                const sip::Data& realm, const sip::Data& callerId, const sip::Data& callerNumber) {
  SCM_REQUIRE_INITIALIZED("AddUser", -1);
  SCM_LOG(kInfo, "AddUser: name=" << name << ", proxy= " << proxy << ", realm= " << realm << ", callerid= " << callerId
                                  << ", callernum= " << callerNumber);
  if (name.empty()) {
    SCM_LOG(kError, "AddUser: No username!");
    return -1;
  }
  if (realm.empty()) {
    SCM_LOG(kError, "AddUser: No realm!");
    return -1;
  }
  // Set at construction only, before any entry can run.
  if (m_UdpTransport == nullptr) {
    SCM_LOG(kError, "AddUser: No UDP Transport!");
    return -1;
  }
  // The texts go into the account's request lines and headers: a control character (a
  // line break above all) would end a header early and start one of the caller's making.
  for (const sip::Data* text : {&name, &proxy, &realm, &callerId, &callerNumber}) {
    for (const char c : *text) {
      if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
        SCM_LOG(kError, "AddUser: Invalid input; control character in the account settings");
        return -1;
      }
    }
  }
  // Only a check: the account keeps the texts as given and builds its own addresses.
  try {
    sip::Uri aorUri(SipPrefix() + realm);
    aorUri.user() = name;
    const sip::NameAddr aor(callerId, aorUri);
    // The URI parser reads the whole text, embedded headers included.
    SCM_LOG(kDebug, "AddUser: Aor= " << aor);
    if (!proxy.empty()) {
      const sip::Uri proxyUri(SipPrefix() + proxy);
      SCM_LOG(kDebug, "AddUser: Proxy= " << proxyUri);
    }
  } catch (const std::exception& e) {
    SCM_LOG(kError, "AddUser: Invalid input; " << e.what());
    return -1;
  }
  const int64_t id = CreateSipUser(name, password, proxy, realm, callerId, callerNumber, false);
  SCM_LOG(kDebug, "AddUser " << name << " -> " << id);
  return id;
}

int64_t SipCallManager::CreateSipUser(const sip::Data& name, const sip::Data& password, const sip::Data& proxy,
                                      const sip::Data& realm, const sip::Data& callerId,
                                      const sip::Data& callerNumber, bool removalPending) {
  auto user = std::make_shared<SipUser>(name, password, proxy, realm, callerId, callerNumber, this, m_MasterUser,
                                        removalPending, &m_Dum, m_MasterProfile, m_UseReliableProvisional);
  const uint64_t id = user->GetId();
  std::lock_guard lock(m_Mutex);
  if (!m_SipInstanceUrn.empty()) user->SetSipInstance(m_SipInstanceUrn);
  if (removalPending) {
    // The manager's own account for a called party it does not know takes the engine-wide
    // ZRTP choices.
    user->m_ZrtpConfig = m_ZrtpConfig;
    user->m_ZrtpEnabled = m_ZrtpEnabled;
  }
  m_Users.Insert(std::move(user));
  return static_cast<int64_t>(id);
}

int SipCallManager::RegisterUser(uint64_t id, int cause) {
  SCM_LOG(kInfo, "RegisterUser " << id);
  return InternalRegisterUser(id, cause, true, false);
}

int SipCallManager::InternalRegisterUser(uint64_t id, int cause, bool force, bool retry) {
  SCM_REQUIRE_INITIALIZED("InternalRegisterUser", -7);
  std::lock_guard lock(m_Mutex);
  std::shared_ptr<SipUser> user = GetSipUser(id);
  if (!user) {
    SCM_LOG(kError, "InternalRegisterUser: user " << id << " no longer exists");
    return -1;
  }
  // An account the host removed lives on only for its calls: it registers no more.
  if (user->IsRemovalPending()) {
    SCM_LOG(kInfo, "InternalRegisterUser: user " << id << " is being removed; not registering");
    return 0;
  }
  const UserState_tag state = user->GetState();
  if (retry && state != USER_LOCALRETRY) {
    SCM_LOG(kInfo, "InternalRegisterUser: not retrying for " << id << ", state= " << static_cast<int>(state));
    return 0;
  }
  if ((state == USER_REGISTERING || state == USER_REGISTERED || state == USER_REREGISTERING) && !force) {
    SCM_LOG(kInfo, "InternalRegisterUser: already registered/registering " << id << "; not forcing");
    return 0;
  }
  // A removal of bindings for an rport or replacement change is never interrupted.
  if (state == USER_RPORTDEL || state == USER_REPLACEDEL) {
    SCM_LOG(kInfo, "InternalRegisterUser: not forcing rport/replace state for " << id);
    return 0;
  }
  SCM_LOG(kDebug, "InternalRegisterUser: registering " << id << " , userDriven= " << (cause == 0 ? 1 : 0));
  // The person asked: the back-off starts over, or the retry after a refusal (and the
  // time-out of a REGISTER nobody answers) would wait as long as the last failures made it.
  if (cause == 0) user->ResetRetryInterval();
  // A REGISTER that gets no answer times out after the current back-off interval (drawn
  // within its step, SpreadRetryMs): the stack then reports 408 and the retry goes out at
  // once with the doubled interval. Set only for a REGISTER that really goes out, since the
  // time-out is the stack's.
  m_Stack.setRegisterTimeoutMs(SpreadRetryMs(user->GetRetryInterval()));
  return user->Register(cause);
}

int SipCallManager::UnregisterUser(uint64_t id, int cause) {
  SCM_REQUIRE_INITIALIZED("UnregisterUser", -7);
  std::lock_guard lock(m_Mutex);
  std::shared_ptr<SipUser> user = GetSipUser(id);
  if (!user) {
    SCM_LOG(kError, "UnregisterUser: Invalid userId= " << id);
    return -1;
  }
  SCM_LOG(kInfo, "UnregisterUser " << id);
  // The publication goes first: after the un-REGISTER the server may no longer take it.
  m_Publisher.Remove(id);
  const int result = user->Unregister(cause);
  if (result == 1) {
    SCM_LOG(kInfo, "UnregisterUser: User::Unregister " << id << " scheduled");
    return 0;
  }
  return result;
}

int SipCallManager::RemoveUser(uint64_t id) {
  SCM_LOG(kInfo, "RemoveUser " << id);
  SCM_REQUIRE_INITIALIZED("RemoveUser", -7);
  std::lock_guard lock(m_Mutex);
  std::shared_ptr<SipUser> user = m_Users.Find(id);
  if (user == nullptr) {
    SCM_LOG(kError, "RemoveUser: Invalid userId= " << id);
    return -1;
  }
  // An account with calls is removed with its last call (DeleteCallById); its registration
  // ends now all the same, and none starts again (InternalRegisterUser and
  // ReplaceUserRegistrationInLock refuse it), whatever its calls are doing.
  for (const auto& [callId, call] : m_Calls) {
    if (call->GetUserId() == id) {
      SCM_LOG(kInfo, "RemoveUser: user " << id << " (" << user->GetName()
                                         << ") has active calls. Postponing the user removal for until the call ends.");
      user->SetRemovalPending(true);
      if (user->GetState() != USER_UNREGISTERED) UnregisterUser(id, 0);
      return 0;
    }
  }
  SCM_LOG(kDebug, "RemoveUser: removing " << id << " (" << user->GetName() << ")");
  // Only a registered account sends an un-REGISTER; the callbacks of its answer no longer
  // find the account.
  if (user->GetState() == USER_REGISTERED) UnregisterUser(id, 0);
  // Subscriptions, publications and push tokens of the account end here once the manager
  // holds them; the components running over SIP (MSRP chats and file transfers) end the
  // account's sessions now.
  if (m_PushHandler) m_PushHandler->StopAll(id);
  if (m_MwiHandler.IsMonitored(id)) m_MwiHandler.Remove(id);
  m_RegInfoHandler.RemoveAll(static_cast<int64_t>(id));
  m_DialogHandler.RemoveUser(static_cast<int64_t>(id));
  m_ContactHandler.RemoveContacts(id);
  m_SmsManager.RemoveUser(id);
  if (m_PresenceWatcher.IsWatched(id)) m_PresenceWatcher.RemovePresence(id);
  if (m_FeatureSync.IsSynchronised(id)) m_FeatureSync.RemoveUser(id);
  m_Publisher.Remove(id);
  m_RequestQueue.RemoveUser(id);
  m_ComponentHooks.AccountRemoved(id);
  m_Users.Erase(id);
  return 0;
}

int SipCallManager::AssignStunServer(int64_t stunId, uint64_t userId) {
  SCM_REQUIRE_INITIALIZED("AssignStunServer", -7);
  std::lock_guard lock(m_Mutex);
  std::shared_ptr<SipUser> user = GetSipUser(userId);
  if (!user) {
    SCM_LOG(kError, "AssignStunServer: Invalid userId= " << userId);
    return -1;
  }
  std::shared_ptr<StunServer> server;
  if (stunId != -1) {
    server = m_StunServers.Get(stunId);
    if (server == nullptr) return -1;
  }
  // The contact the account registers depends on its server: a change replaces it.
  if (user->AssignStunServer(server)) ReplaceUserRegistrationInLock(user, false);
  return 0;
}

int SipCallManager::SetUserStunFlags(uint64_t userId, int32_t flags) {
  SCM_REQUIRE_INITIALIZED("SetUserStunFlags", -7);
  std::lock_guard lock(m_Mutex);
  std::shared_ptr<SipUser> user = GetSipUser(userId);
  if (!user) return -1;
  user->SetStunFlags(flags);
  return 0;
}

// Decides from the registration state whether to replace now, to leave a mark for the
// transaction in flight, to retry at once or to do nothing; never waits itself.
int SipCallManager::ReplaceUserRegistrationInLock(const std::shared_ptr<SipUser>& user, bool immediate) {
  SCM_LOG(kDebug, "ReplaceUserRegistrationInLock: id= " << user->GetId() << ", immediate= " << (immediate ? 1 : 0));
  if (user->IsRemovalPending()) return 0;  // removed by the host: it registers no more
  user->ResetOutboundProxySelection();
  const UserState_tag state = user->GetState();
  switch (state) {
    case USER_REGISTERING:
    case USER_REREGISTERING:
    case USER_RPORTREG:
    case USER_REPLACEREG:
      if (!immediate) {
        SCM_LOG(kDebug, "ReplaceUserRegistrationInLock: Waiting for state " << static_cast<int>(state) << " to complete");
        user->m_ReplaceAfterChange = true;
        return 0;
      }
      break;
    case USER_REGISTERED:
    case USER_FAILURE:
      break;
    case USER_RPORTDEL:
    case USER_REPLACEDEL:
      if (!immediate) {
        // The registration that follows the removal is the only one: no mark.
        SCM_LOG(kDebug, "ReplaceUserRegistrationInLock: Waiting the removing for rport/replace to complete");
        return 0;
      }
      if (state == USER_REPLACEDEL) user->SetReceivedAddress(sip::Data(), 0);
      SCM_LOG(kDebug, "ReplaceUserRegistrationInLock: Was removing for rport/replace; continuing anyway");
      user->onUnregistrationSuccess();
      break;
    case USER_LOCALRETRY:
      SCM_LOG(kDebug, "ReplaceUserRegistrationInLock: Forcing immediate retry");
      user->m_ReplaceAfterChange = false;
      user->m_ReplacePending = true;
      return user->Register(0);
    default:
      user->m_ReplaceAfterChange = false;
      SCM_LOG(kWarning, "Ignoring in state " << static_cast<int>(state));
      return 0;
  }
  user->m_ReplaceAfterChange = false;
  user->m_ReplacePending = true;
  if (user->m_Registration.isValid()) {
    SCM_LOG(kDebug, "ReplaceUserRegistrationInLock: Replacing registration");
    user->SetState(USER_REPLACEDEL);
    try {
      SCM_LOG(kDebug, "ReplaceUserRegistrationInLock: Removing current bindings");
      user->m_Registration->removeMyBindings(false);
      ApplEventQueue::GetInstance().Notify(new CRegistrationStarting(user->GetId(), 0, kRegStartReplacement));
      return 0;
    } catch (const std::exception&) {
      // Already removing (or nothing to remove): register afresh without the removal.
      SCM_LOG(kDebug, "ReplaceUserRegistrationInLock: Drop failed, fallback to normal registration");
      ForgetRegistration(*user);
      user->SetState(USER_UNREGISTERED);
      return user->Register(2);
    }
  }
  SCM_LOG(kDebug, "ReplaceUserRegistrationInLock: Missing session, fallback to immediate refresh");
  user->SetState(USER_UNREGISTERED);
  return user->Register(2);
}

// ---- SipInversionInterfaces ----

int SipCallManager::SetNAT64MappedForceTarget(sip::SipMessage& message) {
  NAT64Detector& nat64 = NAT64Detector::GetInstance();
  if (!nat64.IsBehindNAT64() || NetworkHelper::haveInterface(sip::V4)) return 0;
  if (message.isResponse()) {
    SCM_LOG(kDebug, "SetNAT64MappedForceTarget: Not supported for SIP responses.");
    return -2;
  }
  sip::Uri target;
  if (message.hasForceTarget()) {
    target = message.getForceTarget();
  } else if (message.exists(sip::h_Routes) && !message.header(sip::h_Routes).empty()) {
    target = message.header(sip::h_Routes).front().uri();
  } else {
    target = message.header(sip::h_RequestLine).uri();
  }
  SocketAddress address;
  if (::inet_pton(AF_INET, target.host().c_str(), &address.v4.sin_addr) != 1) {
    SCM_LOG(kDebug, "SetNAT64MappedForceTarget: Target addr= " << target.host() << " is not an IPv4 literal.");
    return -2;
  }
  address.v4.sin_family = AF_INET;
  const int result = nat64.TranslateIPv4Address(address);
  if (result != 0) {
    SCM_LOG(kInfo, "SetNAT64MappedForceTarget: Failed to translate/map the target addr= " << target.host());
    return result;
  }
  char text[INET6_ADDRSTRLEN] = {};
  if (!address.isV6() || ::inet_ntop(AF_INET6, &address.v6.sin6_addr, text, sizeof text) == nullptr) return -2;
  target.host() = text;
  message.setForceTarget(target);
  return 0;
}

void SipCallManager::NetworkChanged(bool force) {
  if (m_CallManager != nullptr) m_CallManager->NetworkChanged(force, false);
}

bool SipCallManager::HaveIPv6Interface() {
  return IsIPv6Allowed();
}

int SipCallManager::TerminateUserConnection(const std::shared_ptr<User>& user) {
  auto* sipUser = dynamic_cast<SipUser*>(user.get());
  if (sipUser == nullptr) return -1;
  const sip::TransportType transport = sipUser->GetTransport();
  if (transport == sip::UDP || transport == sip::DTLS) {
    SCM_LOG(kInfo, "TerminateUserConnection: Invalid transport= " << static_cast<int>(transport)
                                                                 << " for userId= " << user->GetId());
    return -1;
  }
  SCM_LOG(kInfo, "TerminateUserConnection: userId= " << user->GetId());
  m_Stack.terminateFlow(sipUser->m_RegistrationFlow);
  return 0;
}

// Each account that used the closed connection (its registration flow, or its address of
// record naming the peer's domain or address and port) forgets the flow and, when it keeps
// its connection up, registers again at once; at most one network change is reported. An
// account that knows the connection it registered over is matched by that flow only: a failed
// connection to its host's default port (another account's request) would otherwise tear its
// working registration down and register it again.
void SipCallManager::post(std::unique_ptr<sip::Message> message) {
  const auto* notice = dynamic_cast<const sip::ConnectionTerminated*>(message.get());
  if (notice == nullptr) return;
  const sip::Tuple& flow = notice->getFlow();
  SCM_LOG(kInfo, "post: Got connection terminated message for " << flow);
  const int defaultPort = flow.getType() == sip::TLS ? 5061 : 5060;
  bool connectivityReported = false;
  for (auto& [id, user] : m_Users) {
    if (user->GetTransport() != flow.getType()) continue;
    if (user->m_RegistrationFlow == flow) {
      SCM_LOG(kDebug, "post: Matched user's source tuple, aor= " << user->m_Aor);
    } else {
      if (!user->m_RegistrationFlow.empty()) continue;
      const sip::Uri& aor = user->m_Aor.uri();
      const bool port = aor.port() == flow.getPort() || (aor.port() == 0 && flow.getPort() == defaultPort);
      const bool host = aor.host().isEqualNoCase(flow.getTargetDomain()) ||
                        aor.host().isEqualNoCase(flow.presentationFormat());
      if (!port || !host) continue;
      SCM_LOG(kDebug, "post: Matched user aor= " << user->m_Aor);
    }
    user->m_RegistrationFlow = sip::Tuple();
    if (user->m_ReplaceAfterChange) {
      SCM_LOG(kInfo, "post: User is marked for registration replace. Forcing replace...");
      ReplaceUserRegistrationInLock(user, true);
    } else if (user->m_Rport || user->m_SipOutbound || user->m_ConnectionPersistence) {
      const UserState_tag state = user->GetState();
      if (state != USER_REGISTERED) {
        SCM_LOG(kInfo, "post: Ignoring userId= " << id << " in state= " << static_cast<int>(state));
      } else if (user->HasResolvedServer()) {
        SCM_LOG(kInfo, "post: Forcing replace...");
        ReplaceUserRegistrationInLock(user, true);
      } else if (!connectivityReported) {
        SCM_LOG(kInfo, "post: Found a general connectivity issue, notifying object manager");
        connectivityReported = true;
        NetworkChanged(false);
      }
    } else {
      SCM_LOG(kInfo, "post: Not refreshing (no rport and no SIP outbound and no connection persistence)");
    }
  }
}

}  // namespace qtx
