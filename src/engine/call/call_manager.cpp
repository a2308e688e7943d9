// The call manager's maps, deferred removal, shutdown and the network-change operations
// (call_manager.h).
#include "engine/call/call_manager.h"

#include <chrono>
#include <map>

#include "engine/audio/conference_manager.h"
#include "engine/call/call.h"
#include "engine/call/user.h"
#include "engine/call/user_default.h"
#include "engine/net/dns_manager.h"
#include "engine/net/nat64_detector.h"
#include "engine/net/network_helper.h"
#include "engine/net/source_address_cache.h"
#include "engine/rtp/rtp_port_manager.h"
#include "utils/base/logger.h"
#include "utils/base/timer_queue.h"

#define CM_LOG(level, stream_expr) QTX_LOG("WRAPPER", ::qtx::utils::logger::level, stream_expr)

namespace qtx {
namespace {

// Ids are written in pointer form.
struct IdText {
  qtx_id id;
};
std::ostream& operator<<(std::ostream& out, IdText id) {
  return out << reinterpret_cast<const void*>(static_cast<uintptr_t>(id.id));
}

// Moves the entries of the listed ids out of `from` into `to`; ids not there are passed
// over. With a kind, each one taken is logged as the poll's removal.
template <typename Map, typename Taken>
void TakeListed(const std::set<qtx_id>& ids, Map& from, Taken& to, const char* kind) {
  for (qtx_id id : ids) {
    auto it = from.find(id);
    if (it == from.end()) continue;
    if (kind != nullptr) CM_LOG(kDebug, "CallManager::Poll: removing " << kind << " " << IdText{id});
    to.emplace(id, std::move(it->second));
    from.erase(it);
  }
}

}  // namespace

const char* ProtoTypeName(int type) {
  switch (type) {
    case PROTO_SIP:
      return "PROTO_SIP";
    case PROTO_IAX:
      return "PROTO_IAX";
    case PROTO_NA:
      return "PROTO_NA";
    case PROTO_RTSP:
      return "PROTO_RTSP";
    default:
      return "";
  }
}

CallManager::TimerOwner::TimerOwner() { utils::TimerQueue::NewOwnerId(id); }
CallManager::TimerOwner::~TimerOwner() { utils::TimerQueue::ReleaseOwner(id); }

CallManager::CallManager()
    : m_PollTimer([this] { Poll(); }),
      m_DefaultUser(std::make_shared<UserDefault>()),
      m_NetworkChangeHelper(this),
      m_Liveness(std::make_shared<Liveness>()) {
  m_Liveness->manager = this;
  try {
    m_NetworkDetector = CreateNetworkDetector(this);
  } catch (const FailedToInitialize&) {
    CM_LOG(kError, "CallManager failed to initialize network detector");
  }
}

CallManager::~CallManager() {
  CM_LOG(kInfo, "~CallManager: destroying objects");
  // No step may run once members start to go (a step reaches the liveness record and the
  // SIP call manager); a detector notice from now on is ignored.
  m_NetworkChangeHelper.Stop();
  // Nor a poll: the destroyed users below queue their own removal, and a poll started by it
  // would run while the members it reads go.
  StopPolls();
  {
    // A ResetDns follow-up that is running finishes first; one that starts later does nothing.
    std::lock_guard<std::mutex> lock(m_Liveness->mutex);
    m_Liveness->manager = nullptr;
  }
  UserMap users;
  std::unordered_map<qtx_id, std::shared_ptr<Call>> calls;
  std::unordered_map<uint32_t, std::shared_ptr<ProtocolManager>> protocols;
  std::shared_ptr<UserDefault> defaultUser;
  {
    std::lock_guard<std::mutex> lock(m_ObjectsMutex);
    users.swap(m_Users);
    calls.swap(m_Calls);
    protocols.swap(m_Protocols);
    defaultUser.swap(m_DefaultUser);
  }
  // No lock held: the IAX2 manager's Destroy waits for its reader thread, which may need the
  // objects mutex through LockUsers.
  for (auto& [id, user] : users) user->Destroy();
  if (defaultUser) defaultUser->Destroy();
  for (auto& [type, manager] : protocols) manager->Destroy();
  users.clear();
  calls.clear();
  protocols.clear();
  defaultUser.reset();
  CM_LOG(kInfo, "~CallManager: done");
}

// ---- wiring ----

int CallManager::SetVideoCallback(qtx_slot callback) {
  m_VideoCallback.store(callback);
  return 0;
}

qtx_slot CallManager::GetVideoCallback() {
  return m_VideoCallback.load();
}

std::shared_ptr<UserDefault> CallManager::GetDefaultUser() {
  std::lock_guard<std::mutex> lock(m_ObjectsMutex);
  return m_DefaultUser;
}

void CallManager::SetSipCallManager(SipNetworkOperations* sipCallManager) {
  std::lock_guard<std::mutex> lock(m_SipMutex);
  m_SipCallManager = sipCallManager;
}

void CallManager::SetConferenceManager(const std::shared_ptr<audio::ConferenceManager>& conferenceManager) {
  std::lock_guard<std::mutex> lock(m_ObjectsMutex);
  m_ConferenceManager = conferenceManager;
}

template <typename CallMap>
void CallManager::ReportRemovedCalls(const CallMap& calls) {
  if (calls.empty()) return;
  std::shared_ptr<audio::ConferenceManager> conferences;
  {
    std::lock_guard<std::mutex> lock(m_ObjectsMutex);
    conferences = m_ConferenceManager.lock();
  }
  if (!conferences) return;
  for (const auto& [id, call] : calls) conferences->HandleCallRemoved(id);
}

void CallManager::WithSipCallManager(const std::function<void(SipNetworkOperations&)>& operation) {
  std::lock_guard<std::mutex> lock(m_SipMutex);
  if (m_SipCallManager != nullptr) operation(*m_SipCallManager);
}

// ---- protocols ----

std::shared_ptr<ProtocolManager> CallManager::CreateProtocolManager(ProtoType_tag) {
  return nullptr;
}

int CallManager::InitProtocolManager(ProtoType_tag, ProtocolManager&, int) {
  return -2;
}

int CallManager::AddProtocol(ProtoType_tag type, int port) {
  std::lock_guard<std::mutex> protocolsLock(m_ProtocolsMutex);
  {
    std::lock_guard<std::mutex> lock(m_ObjectsMutex);
    if (m_Protocols.count(static_cast<uint32_t>(type)) != 0) return 0;
  }
  std::shared_ptr<ProtocolManager> manager;
  if (type == PROTO_IAX || type == PROTO_RTSP) manager = CreateProtocolManager(type);
  if (!manager) {
    CM_LOG(kError, "AddProtocol: unhandled protocol");
    return -2;
  }
  {
    std::lock_guard<std::mutex> lock(m_ObjectsMutex);
    m_Protocols.emplace(static_cast<uint32_t>(type), manager);
  }
  // The IAX2 manager stays registered when its start fails; the host can ask whether it runs.
  if (type == PROTO_IAX) return InitProtocolManager(type, *manager, port);
  return 0;
}

bool CallManager::GetProtocolManager(ProtoType_tag type, std::shared_ptr<ProtocolManager>& out) {
  std::lock_guard<std::mutex> lock(m_ObjectsMutex);
  auto it = m_Protocols.find(static_cast<uint32_t>(type));
  if (it == m_Protocols.end()) return false;
  out = it->second;
  return true;
}

// ---- users ----

int64_t CallManager::AddUser(ProtoType_tag type, const sip::Data& name, const sip::Data& password,
                             const sip::Data& proxy, const sip::Data& realm, const sip::Data& callerId,
                             const sip::Data& callerNumber) {
  std::shared_ptr<ProtocolManager> manager;
  if (!GetProtocolManager(type, manager)) {
    CM_LOG(kError, "AddUser: protocol " << ProtoTypeName(type) << " not initialized!");
    return -1;
  }
  std::shared_ptr<User> user = manager->CreateUser(name, password, proxy, realm, callerId, callerNumber);
  if (!user) return -1;
  const qtx_id id = user->GetId();
  std::lock_guard<std::mutex> lock(m_ObjectsMutex);
  m_Users.emplace(id, std::move(user));
  return static_cast<int64_t>(id);
}

int CallManager::RemoveUser(qtx_id id) {
  CM_LOG(kInfo, "CallManager::RemoveUser: id= " << IdText{id});
  std::shared_ptr<User> user = GetUser(id);
  if (!user) return -4;
  user->Shutdown();
  return 0;
}

std::shared_ptr<User> CallManager::GetUser(qtx_id id) {
  std::lock_guard<std::mutex> lock(m_ObjectsMutex);
  auto it = m_Users.find(id);
  return it == m_Users.end() ? nullptr : it->second;
}

std::unique_ptr<LockedUsers> CallManager::LockUsers() {
  return std::make_unique<LockedUsers>(m_ObjectsMutex, m_Users);
}

std::vector<std::shared_ptr<User>> CallManager::CopyUsers() {
  std::vector<std::shared_ptr<User>> users;
  std::lock_guard<std::mutex> lock(m_ObjectsMutex);
  users.reserve(m_Users.size());
  for (auto& [id, user] : m_Users) users.push_back(user);
  return users;
}

// ---- calls and contacts ----

int CallManager::CallCreate(qtx_id userId, qtx_id& callId) {
  std::shared_ptr<User> user = GetUser(userId);
  if (!user) return -4;
  std::shared_ptr<Call> call;
  const int result = user->CreateCall(call, 1);
  if (result != 0) return result;
  // A user that reports success without a call would leave the host with an id of nothing.
  if (!call) return -2;
  callId = call->GetCallId();
  AddCall(call);
  return 0;
}

void CallManager::AddCall(const std::shared_ptr<Call>& call) {
  if (!call) return;
  std::lock_guard<std::mutex> lock(m_ObjectsMutex);
  m_Calls.emplace(call->GetCallId(), call);
}

std::shared_ptr<Call> CallManager::GetCall(qtx_id id) {
  std::lock_guard<std::mutex> lock(m_ObjectsMutex);
  auto it = m_Calls.find(id);
  return it == m_Calls.end() ? nullptr : it->second;
}

int CallManager::RemoveCall(qtx_id id) {
  CM_LOG(kInfo, "CallManager::RemoveCall: id= " << IdText{id});
  std::shared_ptr<Call> removed;  // released after the mutex
  std::lock_guard<std::mutex> lock(m_ObjectsMutex);
  auto it = m_Calls.find(id);
  if (it == m_Calls.end()) return -4;
  removed = std::move(it->second);
  m_Calls.erase(it);
  return 0;
}

void CallManager::AddContact(const std::shared_ptr<ContactObject>& contact) {
  if (!contact) return;
  const qtx_id id = contact->GetId();
  std::lock_guard<std::mutex> lock(m_ObjectsMutex);
  m_Contacts.emplace(id, contact);
}

bool CallManager::GetContact(qtx_id id, std::shared_ptr<ContactObject>& out) {
  std::lock_guard<std::mutex> lock(m_ObjectsMutex);
  auto it = m_Contacts.find(id);
  if (it == m_Contacts.end()) return false;
  out = it->second;
  return true;
}

// ---- defaults ----

int CallManager::AddCodec(int codecId) {
  return GetDefaultUser()->AddCodec(codecId);
}

int CallManager::ClearCodecList() {
  return GetDefaultUser()->ClearCodecList();
}

int CallManager::SetMusicService(bool on) {
  return GetDefaultUser()->SetMusicService(on);
}

// ---- deferred removal ----

void CallManager::RemoveUserLater(qtx_id id) {
  QueueRemoval(&CallManager::m_PendingUsers, id);
}

void CallManager::RemoveCallLater(qtx_id id) {
  QueueRemoval(&CallManager::m_PendingCalls, id);
}

void CallManager::RemoveContactLater(qtx_id id) {
  QueueRemoval(&CallManager::m_PendingContacts, id);
}

void CallManager::QueueRemoval(std::set<qtx_id> CallManager::*pending, qtx_id id) {
  bool start = false;
  {
    std::lock_guard<std::mutex> lock(m_PendingMutex);
    const bool added = (this->*pending).insert(id).second;
    if (added && pending != &CallManager::m_PendingContacts) ++m_RemovalsQueued;
    m_PendingCond.notify_one();
    // A fixed 100 ms poll woke an idle phone ten times a second for nothing; now only a
    // removal wakes it. The object goes on the timer queue's worker, never on the caller's
    // thread, which may be inside the object's own hang-up or shutdown.
    start = !m_PollDue && !m_PollStopped;
    if (start) m_PollDue = true;
  }
  // Outside the pending lock: Stop() in Shutdown waits for a running poll, which takes it.
  if (start) m_PollTimer.StartIn(0);
}

void CallManager::StopPolls() {
  {
    std::lock_guard<std::mutex> lock(m_PendingMutex);
    m_PollStopped = true;
  }
  m_PollTimer.Stop();
}

void CallManager::Poll() {
  std::set<qtx_id> userIds;
  std::set<qtx_id> callIds;
  std::set<qtx_id> contactIds;
  {
    std::lock_guard<std::mutex> lock(m_PendingMutex);
    // From here a new removal needs a poll of its own.
    m_PollDue = false;
    if (m_PollStopped) return;
    userIds.swap(m_PendingUsers);
    callIds.swap(m_PendingCalls);
    contactIds.swap(m_PendingContacts);
  }
  if (userIds.empty() && callIds.empty() && contactIds.empty()) return;
  // Declared before the lock so that the objects go after it, in the order contacts, calls,
  // users (reverse of declaration): an object whose last reference this is dies unlocked.
  std::map<qtx_id, std::shared_ptr<User>> users;
  std::map<qtx_id, std::shared_ptr<Call>> calls;
  std::map<qtx_id, std::shared_ptr<ContactObject>> contacts;
  {
    std::lock_guard<std::mutex> lock(m_ObjectsMutex);
    TakeListed(userIds, m_Users, users, "user");
    TakeListed(callIds, m_Calls, calls, "call");
    TakeListed(contactIds, m_Contacts, contacts, "contact");
  }
  // A removed call left in its conference would be mixed there after it is gone.
  ReportRemovedCalls(calls);
}

// ---- shutdown ----

void CallManager::Shutdown(int timeoutMs) {
  CM_LOG(kInfo, "CallManager::Shutdown: graceful shutdown on objects");
  uint64_t queuedBefore = 0;
  {
    std::lock_guard<std::mutex> lock(m_PendingMutex);
    queuedBefore = m_RemovalsQueued;
  }
  // Copied first and run unlocked: a hang-up or a user's shutdown that looks an object up
  // (GetUser, GetCall, AddCall) would otherwise deadlock on the non-recursive mutex.
  std::vector<std::shared_ptr<Call>> liveCalls;
  {
    std::lock_guard<std::mutex> lock(m_ObjectsMutex);
    liveCalls.reserve(m_Calls.size());
    for (auto& [id, call] : m_Calls) liveCalls.push_back(call);
  }
  const std::vector<std::shared_ptr<User>> liveUsers = CopyUsers();
  // As the host's plain hang-up does.
  for (const auto& call : liveCalls) call->Hangup(-1, 1);
  for (const auto& user : liveUsers) user->Shutdown();
  const size_t expected = liveCalls.size() + liveUsers.size();
  liveCalls.clear();
  std::map<qtx_id, std::shared_ptr<User>> users;  // released after the calls
  std::map<qtx_id, std::shared_ptr<Call>> calls;
  {
    std::unique_lock<std::mutex> pendingLock(m_PendingMutex);
    auto pending = [this] { return m_PendingCalls.size() + m_PendingUsers.size(); };
    // Counted as asked for rather than as still pending: the poll each request starts may
    // already have taken it out of the pending sets.
    auto asked = [&] { return m_RemovalsQueued - queuedBefore; };
    int64_t remaining = timeoutMs;
    while (timeoutMs > 0 && remaining > 0 && asked() < expected) {
      const auto before = std::chrono::steady_clock::now();
      m_PendingCond.wait_for(pendingLock, std::chrono::milliseconds(remaining));
      remaining -= std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - before)
                       .count();
    }
    if (expected != 0 && pending() != 0) {
      const std::set<qtx_id> userIds = m_PendingUsers;
      const std::set<qtx_id> callIds = m_PendingCalls;
      pendingLock.unlock();
      std::lock_guard<std::mutex> lock(m_ObjectsMutex);
      TakeListed(userIds, m_Users, users, nullptr);
      TakeListed(callIds, m_Calls, calls, nullptr);
    }
  }
  ReportRemovedCalls(calls);
  calls.clear();
  users.clear();
  StopPolls();
  m_NetworkChangeHelper.Stop();
  size_t leftUsers = 0;
  size_t leftCalls = 0;
  {
    std::lock_guard<std::mutex> lock(m_ObjectsMutex);
    leftUsers = m_Users.size();
    leftCalls = m_Calls.size();
  }
  CM_LOG(kInfo, "CallManager: left users= " << leftUsers << " calls= " << leftCalls);
}

// ---- network-change operations ----

void CallManager::NetworkChanged(bool force, bool external) { NetworkChanged(force, external, false); }

void CallManager::NetworkChanged(bool force, bool external, bool platform) {
  CM_LOG(kInfo, "NetworkChanged: force= " << (force ? 1 : 0) << ", external= " << (external ? 1 : 0));
  // A change the host reports (or a forced one) makes the source addresses learnt so far stale.
  SourceAddressCache::GetInstance().Forget();
  // Sockets kept for the next call go with the network they were made on.
  RtpPortManager::GetInstance().DropKept();
  m_NetworkChangeHelper.Start(force, external, platform);
}

void CallManager::NetworkChanged() {
  NetworkChanged(false, false, true);
}

bool CallManager::HaveConnectivity() {
  bool answer = NetworkHelper::HaveAnyInterface();
  if (!answer) {
    // On a copy, unlocked: a user may look objects up from HasResolvedServer.
    for (const auto& user : CopyUsers()) {
      if (user->HasResolvedServer()) {
        answer = true;
        break;
      }
    }
  }
  if (!answer) WithSipCallManager([&answer](SipNetworkOperations& sip) { answer = sip.HaveConnectivity(); });
  CM_LOG(kInfo, "HaveConnectivity= " << (answer ? 1 : 0));
  return answer;
}

int CallManager::ResetDns() {
  CM_LOG(kInfo, "ResetDns");
  const int result = dns::Manager::GetInstance().ResetDns();
  if (result != 0) {
    CM_LOG(kError, "ResetDns: Failed!");
    return result;
  }
  // The servers are resolved again once the DNS thread has taken the new name servers.
  std::weak_ptr<Liveness> liveness = m_Liveness;
  utils::TimerQueue::GetInstance().Schedule(
      [liveness] {
        std::shared_ptr<Liveness> alive = liveness.lock();
        if (!alive) return;
        std::lock_guard<std::mutex> lock(alive->mutex);
        if (alive->manager != nullptr) alive->manager->ResolveDestinations(false);
      },
      m_TimerOwner.id, 100);
  return 0;
}

void CallManager::ResolveDestinations(bool initial) {
  CM_LOG(kInfo, "ResolveDestinations");
  for (const auto& user : CopyUsers()) user->ResolveServer(initial);
  WithSipCallManager([initial](SipNetworkOperations& sip) { sip.ResolveDestinations(initial); });
  NAT64Detector::GetInstance().nat64Reset();
}

void CallManager::HandleNetworkChange() {
  CM_LOG(kInfo, "HandleNetworkChange");
  dns::Manager::GetInstance().RefreshIPVersionPreference();
  for (const auto& user : CopyUsers()) user->ReplaceRegistration();
  WithSipCallManager([](SipNetworkOperations& sip) { sip.HandleNetworkChange(); });
}

void CallManager::HandleNetworkChangeFailure() {
  CM_LOG(kInfo, "HandleNetworkChangeFailure");
  for (const auto& user : CopyUsers()) user->HandleNetworkChangeFailure();
  WithSipCallManager([](SipNetworkOperations& sip) { sip.HandleNetworkChangeFailure(); });
}

}  // namespace qtx
