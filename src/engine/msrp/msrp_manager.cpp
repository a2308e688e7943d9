// The MSRP manager's core (msrp_manager.h): lifecycle, listeners, the SIP thread's select
// pass, call registries, graylist, deferred call work on the timer queue, the stack's
// default handler and resolver faces and the invite-session callbacks of dialogs no call
// owns. Every operation takes the manager's recursive lock.
#include "engine/msrp/msrp_manager.h"

#include <algorithm>
#include <chrono>
#include <exception>
#include <optional>
#include <vector>

#include "engine/msrp/msrp_call.h"
#include "engine/msrp/msrp_manager_log.h"
#include "engine/net/dns_handler.h"
#include "engine/net/dns_manager.h"
#include "engine/net/dns_result.h"
#include "engine/net/network_helper.h"
#include "engine/net/socket_address.h"
#include "engine/sip/invite_handler_registry.h"
#include "engine/sip/sip_call_manager.h"
#include "engine/sip/sip_user.h"
#include "msrp/msrp_limits.h"
#include "msrp/msrp_message.h"
#include "msrp/msrp_transport.h"
#include "sip/base/Lock.h"
#include "sip/message/SipMessage.h"
#include "utils/base/timer_queue.h"

namespace qtx {

// One DNS lookup of a session's next hop: hands the first address (as numeric text) or the
// failure to the session and frees itself. It holds the lookup, since the DNS manager holds
// its lookups only weakly and drops one nobody keeps.
class MsrpManager::ResultHolder : public dns::DnsHandler {
 public:
  ResultHolder(std::shared_ptr<Shared> shared, msrp::CDnsResolverCallback* callback)
      : m_Shared(std::move(shared)), m_Callback(callback) {}

  void Start(const sip::Data& host, const sip::Data& scheme, const sip::Data& transport) {
    m_Lookup = dns::Manager::GetInstance().DnsSrvRequest(host, scheme, transport, this, true);
  }

  // Both run on the thread the DNS manager delivers on (the timer queue's worker).
  void onDnsResult(dns::Result& result) override {
    const sip::Data address = NetworkHelper::AddressToString(result.GetFirstAddress());
    Deliver([&] { m_Callback->OnResolved(address); });
  }
  void onDnsFailed(dns::Result&) override {
    Deliver([&] { m_Callback->OnResolveFailed(); });
  }

 private:
  template <class Fn>
  void Deliver(Fn&& answer) {
    {
      // The manager's lock before the stack's, as everywhere else: a session's answer may
      // reach its call, which enters the manager. It also keeps the manager and its stack
      // alive while the session is told.
      std::lock_guard lock(m_Shared->mutex);
      if (MsrpManager* manager = m_Shared->manager) {
        sip::Lock stackLock(manager->Stack().GetMutex());
        answer();
        manager->WakeSipThread();
      } else {
        // The stack and its sessions are gone; the session's own answer relay finds that out.
        answer();
      }
    }
    delete this;
  }

  std::shared_ptr<Shared> m_Shared;
  msrp::CDnsResolverCallback* m_Callback;  // the asking session's; not owned
  std::shared_ptr<dns::Result> m_Lookup;   // freed with the holder, after the one answer
};

const char* MsrpManager::StateName(int state) {
  switch (state) {
    case kIdle:
      return "idle";
    case kRunning:
      return "running";
    default:
      return "unknown";
  }
}

MsrpManager::MsrpManager(SipCallManager* sipCallManager)
    : sip::InviteSessionHandlerBase(false),
      m_Shared(std::make_shared<Shared>()),
      m_SipCallManager(sipCallManager),
      m_Stack(nullptr, nullptr, kStackChunkLimit, kStackChunkLimit) {
  m_Shared->manager = this;
  utils::TimerQueue::NewOwnerId(m_TimerOwnerId);
  MSRPM_LOG(kInfo, "MsrpManager " << static_cast<const void*>(this));
  msrp::ReceiveLimit.store(kReceiveLimit);
}

MsrpManager::~MsrpManager() {
  MSRPM_LOG(kInfo, "~MsrpManager " << static_cast<const void*>(this));
  DetachFromSip();
  // First, so that no posted task starts against a manager being torn down.
  utils::TimerQueue::ReleaseOwner(&m_TimerOwnerId);
  {
    // A task the worker already took holds this lock for its whole run: wait for it, then
    // make every later one (and every late DNS answer) find the manager gone.
    std::lock_guard lock(m_Shared->mutex);
    m_Shared->manager = nullptr;
  }
}

void MsrpManager::SetDum(sip::DialogUsageManager* dum) {
  std::lock_guard lock(Mutex());
  if (m_State != kIdle) {
    MSRPM_LOG(kError, "Invalid state " << StateName(m_State));
    return;
  }
  m_Dum = dum;
}

void MsrpManager::SetSecurityHandler(msrp::MsrpSecurityHandler* handler) {
  std::lock_guard lock(Mutex());
  m_Security = handler;
}

sip::DialogUsageManager* MsrpManager::GetDum() {
  std::lock_guard lock(Mutex());
  return m_Dum;
}

int MsrpManager::GetState() {
  std::lock_guard lock(Mutex());
  return m_State;
}

int MsrpManager::Init() {
  std::lock_guard lock(Mutex());
  MSRPM_LOG(kDebug, "Init " << static_cast<const void*>(this));
  if (m_SipCallManager == nullptr) {
    MSRPM_LOG(kError, "SCM not set");
    return -2;
  }
  if (m_Dum == nullptr) {
    MSRPM_LOG(kError, "DUM not set");
    return -2;
  }
  if (m_State == kIdle) {
    Transition(kRunning);
    m_Stack.SetHandler(this);
    m_Stack.SetDnsResolver(this);
    msrp::SendLimit.store(kSendLimit);
  }
  return 0;
}

void MsrpManager::Transition(int state) {
  std::lock_guard lock(Mutex());
  MSRPM_LOG(kDebug, "Transition " << static_cast<const void*>(this) << " " << StateName(m_State) << " -> "
                                  << StateName(state));
  m_State = state;
}

int MsrpManager::Shutdown() {
  std::lock_guard lock(Mutex());
  MSRPM_LOG(kInfo, "Shutdown " << static_cast<const void*>(this));
  if (m_State == kRunning) Transition(kIdle);
  return 0;
}

int MsrpManager::AttachToSip() {
  if (m_SipCallManager == nullptr || !m_SipCallManager->IsInitialized()) {
    MSRPM_LOG(kError, "AttachToSip: no SIP call manager running");
    return -2;
  }
  std::lock_guard sipLock(m_SipCallManager->Mutex());
  if (m_Attached) return 0;
  SetDum(&m_SipCallManager->Dum());
  // The SIP call manager's certificate store serves MSRP too: the same roots, accepted
  // certificates and name rules decide an MSRP peer as a SIP one.
  SetSecurityHandler(m_SipCallManager->GetSecurity());
  if (Init() != 0) return -2;
  InviteHandlerRegistry& registry = m_SipCallManager->InviteHandlers();
  if (registry.Register(kInviteTest, "MsrpManager", &MsrpCall::IsMsrpInvite, this) != 0) {
    Shutdown();
    return -2;
  }
  m_SipToken = registry.TokenOf(kInviteTest);
  // Work a call queues from other threads (sends, reports, relay answers) wakes the SIP thread
  // through the stack; otherwise the thread sleeps until the stack's next due step.
  m_Stack.SetWakeUp(m_SipCallManager->ThreadWakeUp());
  m_SipCallManager->ComponentHooks().Add(
      kInviteTest, {[this](sip::FdSet& fds) { BuildFdSet(fds); }, [this](sip::FdSet& fds) { Process(fds); },
                    [this](uint64_t userId) { AccountRemoved(userId); },
                    [this] {
                      std::lock_guard lock(Mutex());  // the order BuildFdSet keeps: SIP lock, then ours
                      const uint64_t due = m_Stack.NextDueMs();
                      return static_cast<unsigned>(std::min<uint64_t>(due, SipComponentHooks::kNothingDue));
                    }});
  m_Attached = true;
  return 0;
}

void MsrpManager::DetachFromSip() {
  if (!m_Attached) return;
  std::lock_guard sipLock(m_SipCallManager->Mutex());
  // The calls end their dialogs while DUM still serves them; their later callbacks find
  // the registration gone and reach nobody.
  TerminateAllCalls(-1);
  m_SipCallManager->ComponentHooks().Remove(kInviteTest);
  m_SipCallManager->InviteHandlers().Unregister(kInviteTest);
  m_SipToken.reset();
  Shutdown();
  m_Attached = false;
}

// ---- the accounts' MSRP settings ----

bool MsrpManager::AccountSettings(const std::shared_ptr<User>& user, MsrpAccountSettings& out) {
  if (std::dynamic_pointer_cast<SipUser>(user) == nullptr) return false;
  out = AccountSettings(user->GetId());
  return true;
}

MsrpAccountSettings MsrpManager::AccountSettings(uint64_t userId) {
  std::lock_guard lock(Mutex());
  const auto it = m_AccountSettings.find(userId);
  return it != m_AccountSettings.end() ? it->second : MsrpAccountSettings();
}

void MsrpManager::UpdateAccountSettings(uint64_t userId, const std::function<void(MsrpAccountSettings&)>& change) {
  std::lock_guard lock(Mutex());
  change(m_AccountSettings[userId]);
}

void MsrpManager::AccountRemoved(uint64_t userId) {
  std::lock_guard lock(Mutex());
  TerminateAllCalls(static_cast<int64_t>(userId));
  m_AccountSettings.erase(userId);
}

// ---- listeners ----

int MsrpManager::SetTcpPort(int64_t port) {
  std::lock_guard lock(Mutex());
  if (port < 1 || port > 65535) {
    MSRPM_LOG(kError, "Invalid port " << port);
    return -2;
  }
  m_TcpPort = static_cast<int>(port);
  // A listener opened before stays open: calls set up on it keep their endpoint.
  if (m_State == kRunning) StartTcpTransport();
  return 0;
}

int MsrpManager::GetTcpPort() {
  std::lock_guard lock(Mutex());
  return m_TcpPort;
}

int MsrpManager::GetTlsPort() {
  std::lock_guard lock(Mutex());
  return m_TlsPort;
}

void MsrpManager::EnsureTcpTransport() {
  std::lock_guard lock(Mutex());
  if (!m_TcpStarted) StartTcpTransport();
}

void MsrpManager::EnsureTlsTransport() {
  std::lock_guard lock(Mutex());
  if (!m_TlsStarted) StartTlsTransport();
}

void MsrpManager::StartTcpTransport() { StartTransport(false); }

void MsrpManager::StartTlsTransport() { StartTransport(true); }

void MsrpManager::StartTransport(bool tls) {
  std::lock_guard lock(Mutex());
  std::shared_ptr<msrp::CTcpTransport> transport;
  if (tls) {
    // Every accepted TLS connection asks the certificate store for its SSL context: without
    // one the first peer to connect would bring the SIP thread down.
    if (m_Security == nullptr) {
      MSRPM_LOG(kError, "StartTlsTransport: no security handler, TLS listener not opened");
      return;
    }
    transport = std::make_shared<msrp::CTlsTransport>(m_Security, msrp::CTcpTransport::TlsName);
  } else {
    transport = std::make_shared<msrp::CTcpTransport>(msrp::CTcpTransport::TcpName);
  }
  int& port = tls ? m_TlsPort : m_TcpPort;
  for (int attempt = 0; attempt < kPortAttempts; ++attempt) {
    // Past the last port the 16-bit port would wrap to 0, which binds any free port and
    // leaves the stored port naming none.
    if (port > 65535) break;
    SocketAddress address;
    NetworkHelper::MakeAnyAddress(sip::V4, static_cast<uint16_t>(port), address);
    if (transport->Bind(address.sa) == 0) break;
    ++port;
  }
  // Also unbound: the stack then holds an inert transport, and the call that needed it
  // finds no listener.
  transport->Listen();
  (tls ? m_TlsStarted : m_TcpStarted) = true;
  m_Stack.AddTransport(transport);
  // Opened from another thread (a port set through the entry), the listener joins the SIP
  // thread's select only on its next pass: that thread may be asleep until its next timer.
  WakeSipThread();
}

// ---- select pass and poll ----

int MsrpManager::BuildFdSet(sip::FdSet& fdset) {
  std::lock_guard lock(Mutex());
  if (m_State != kRunning) return -2;
  m_Stack.BuildFdSet(fdset);
  return 0;
}

int MsrpManager::Process(sip::FdSet& fdset) {
  std::lock_guard lock(Mutex());
  if (m_State != kRunning) return -2;
  m_Stack.Process(fdset);
  return 0;
}

void MsrpManager::PollEvents() {
  std::lock_guard lock(Mutex());
  if (m_State != kRunning) return;
  // A transfer that fails here posts its own removal; the walk goes over what was filed.
  std::vector<std::shared_ptr<MsrpCall>> transfers;
  transfers.reserve(m_FileTransfers.size());
  for (const auto& [id, call] : m_FileTransfers) transfers.push_back(call);
  for (const auto& call : transfers) call->PollEvents();
}

// ---- calls and registries ----

std::shared_ptr<MsrpCall> MsrpManager::CreateCall(const std::shared_ptr<User>& user, int64_t contactId,
                                                  const sip::NameAddr& target) {
  std::lock_guard lock(Mutex());
  return std::make_shared<MsrpCall>(this, user, contactId, target, m_Dum);
}

bool MsrpManager::RegisterCall(const std::shared_ptr<MsrpCall>& call) {
  if (call == nullptr) return false;
  std::lock_guard lock(Mutex());
  return m_Calls.emplace(call->GetId(), call).second;
}

void MsrpManager::RemoveCall(uint64_t callId) {
  std::lock_guard lock(Mutex());
  MSRPM_LOG(kDebug, "RemoveCall " << static_cast<const void*>(this) << " id= " << Hex(callId));
  const auto it = m_Calls.find(callId);
  if (it == m_Calls.end()) return;
  // Keeps the call alive until every registry has let go of it.
  const std::shared_ptr<MsrpCall> call = it->second;
  const auto chat = m_ContactChats.find(call->GetContactId());
  if (chat != m_ContactChats.end() && chat->second->GetId() == callId) m_ContactChats.erase(chat);
  const auto transfer = m_FileTransfers.find(call->GetFileTransferId());
  if (transfer != m_FileTransfers.end() && transfer->second == call) m_FileTransfers.erase(transfer);
  m_Calls.erase(it);
}

void MsrpManager::SetChat(uint64_t callId, int64_t contactId) {
  std::lock_guard lock(Mutex());
  MSRPM_LOG(kDebug, "SetChat " << static_cast<const void*>(this) << " chatSession= " << Hex(callId)
                               << " contact= " << Hex(contactId));
  if (contactId == -1) {
    MSRPM_LOG(kError, "Contact is unknown");
    return;
  }
  const auto it = m_Calls.find(callId);
  if (it == m_Calls.end()) {
    MSRPM_LOG(kError, "Chat session (" << Hex(callId) << ") not registered");
    return;
  }
  if (it->second->GetContactId() != contactId) {
    MSRPM_LOG(kError, "Chat session contact id mismatch: " << Hex(it->second->GetContactId()));
    return;
  }
  const auto existing = m_ContactChats.find(contactId);
  if (existing != m_ContactChats.end()) {
    MSRPM_LOG(kDebug, "Default session for " << Hex(contactId) << " already set to chatId= "
                                             << Hex(existing->second->GetId()));
    return;
  }
  MSRPM_LOG(kDebug, "Setting default session for contact " << Hex(contactId) << " to chat " << Hex(callId));
  m_ContactChats.emplace(contactId, it->second);
}

void MsrpManager::SetFileTransfer(uint64_t callId, uint64_t fileTransferId) {
  std::lock_guard lock(Mutex());
  MSRPM_LOG(kDebug, "SetFileTransfer " << static_cast<const void*>(this) << " call= " << Hex(callId)
                                       << " file= " << Hex(fileTransferId));
  const auto it = m_Calls.find(callId);
  if (it == m_Calls.end()) return;
  m_FileTransfers.emplace(fileTransferId, it->second);
}

std::shared_ptr<MsrpCall> MsrpManager::GetContactChat(int64_t contactId) {
  std::lock_guard lock(Mutex());
  const auto it = m_ContactChats.find(contactId);
  return it != m_ContactChats.end() ? it->second : nullptr;
}

std::shared_ptr<MsrpCall> MsrpManager::GetCall(uint64_t callId) {
  std::lock_guard lock(Mutex());
  const auto it = m_Calls.find(callId);
  return it != m_Calls.end() ? it->second : nullptr;
}

std::shared_ptr<MsrpCall> MsrpManager::GetFileTransferCall(uint64_t fileTransferId) {
  std::lock_guard lock(Mutex());
  const auto it = m_FileTransfers.find(fileTransferId);
  return it != m_FileTransfers.end() ? it->second : nullptr;
}

int MsrpManager::HangupWhere(const char* operation, const char* label, int64_t id,
                             const std::function<bool(const MsrpCall&)>& matches) {
  std::lock_guard lock(Mutex());
  MSRPM_LOG(kDebug, operation << " " << static_cast<const void*>(this) << label << Hex(id));
  if (m_State != kRunning) {
    MSRPM_LOG(kError, "Invalid state " << StateName(m_State));
    return -2;
  }
  // Hangup removes nothing at once, but a copy keeps the walk safe whatever a call does.
  std::vector<std::shared_ptr<MsrpCall>> calls;
  for (const auto& [callId, call] : m_Calls) {
    if (matches(*call)) calls.push_back(call);
  }
  for (const auto& call : calls) call->Hangup();
  return 0;
}

int MsrpManager::TerminateAllCalls(int64_t userId) {
  return HangupWhere("TerminateAllCalls", " userId = ", userId,
                     [userId](const MsrpCall& call) { return userId == -1 || call.GetUserId() == userId; });
}

int MsrpManager::TerminateByContact(int64_t contactId) {
  return HangupWhere("TerminateByContact", " contactId = ", contactId,
                     [contactId](const MsrpCall& call) { return call.GetContactId() == contactId; });
}

// ---- graylist ----

int64_t MsrpManager::NowMs() {
  using namespace std::chrono;
  return duration_cast<nanoseconds>(steady_clock::now().time_since_epoch()).count() / 1000000;
}

void MsrpManager::Graylist(int64_t contactId, int64_t ms) {
  std::lock_guard lock(Mutex());
  if (contactId == -1) return;
  const int64_t expiry = NowMs() + (ms > 0 ? ms : kDefaultGraylistMs);
  MSRPM_LOG(kDebug, "Graylist " << Hex(contactId) << " absolute expiry " << expiry);
  m_Graylist[contactId] = expiry;
}

bool MsrpManager::IsGraylisted(int64_t contactId) {
  std::lock_guard lock(Mutex());
  const auto it = m_Graylist.find(contactId);
  if (it == m_Graylist.end()) return false;
  const int64_t now = NowMs();
  if (it->second >= now) {
    MSRPM_LOG(kDebug, "Contact " << Hex(contactId) << " graylisted, left= " << (it->second - now) << "ms");
    return true;
  }
  m_Graylist.erase(it);
  return false;
}

// ---- deferred call work ----

uint64_t MsrpManager::ScheduleCallTask(uint64_t key, CallCallable callable, uint64_t delayMs, const TimerKey* timer,
                                       uint64_t generation) {
  std::optional<TimerKey> timerKey;
  if (timer != nullptr) timerKey = *timer;
  auto task = [shared = m_Shared, key, callable = std::move(callable), timerKey, generation]() {
    std::lock_guard lock(shared->mutex);
    MsrpManager* manager = shared->manager;
    if (manager == nullptr) return;
    if (timerKey) {
      const auto entry = manager->m_CallTimers.find(*timerKey);
      // A later post for the same (key, tag) restarted the timer after this task had
      // already been taken by the worker: only the newest one runs.
      if (entry == manager->m_CallTimers.end() || entry->second.generation != generation) return;
      manager->m_CallTimers.erase(entry);
    }
    const auto it = manager->m_Calls.find(key);
    if (it == manager->m_Calls.end()) return;
    const std::shared_ptr<MsrpCall> call = it->second;  // the work may remove the call
    try {
      callable(call.get());
    } catch (const std::exception& e) {
      MSRPM_LOG(kError, "Deferred work for call " << Hex(key) << " failed: " << e.what());
    }
  };
  return utils::TimerQueue::GetInstance().Schedule(task, m_TimerOwnerId, delayMs);
}

int MsrpManager::PostCallCommand(uint64_t key, CallMember member, uint64_t delayMs) {
  std::lock_guard lock(Mutex());
  if (m_State != kRunning) {
    MSRPM_LOG(kError, "Invalid state: " << StateName(m_State));
    return -2;
  }
  if (member == nullptr) return -2;
  ScheduleCallTask(key, [member](MsrpCall* call) { (call->*member)(); }, delayMs, nullptr, 0);
  return 0;
}

int MsrpManager::PostCallTimer(uint64_t key, const CallCallable& callable, uint64_t delayMs, uint64_t tag) {
  std::lock_guard lock(Mutex());
  if (m_State != kRunning) {
    MSRPM_LOG(kError, "Invalid state: " << StateName(m_State));
    return -2;
  }
  if (!callable) return -2;
  const TimerKey timerKey{key, tag};
  const auto it = m_CallTimers.find(timerKey);
  if (it != m_CallTimers.end()) {
    utils::TimerQueue::GetInstance().Cancel(it->second.timerId);
    m_CallTimers.erase(it);
  }
  // The task waits for this lock, so its entry is in place before it can look for it.
  const uint64_t generation = ++m_TimerGeneration;
  const uint64_t timerId = ScheduleCallTask(key, callable, delayMs, &timerKey, generation);
  m_CallTimers[timerKey] = CallTimer{timerId, generation};
  return 0;
}

void MsrpManager::PostWork(uint64_t owner, uint64_t delayMs, std::function<void(MsrpManager&)> work) {
  utils::TimerQueue::GetInstance().Schedule(
      [shared = m_Shared, work = std::move(work)] {
        std::lock_guard lock(shared->mutex);
        if (shared->manager != nullptr) {
          work(*shared->manager);
          shared->manager->WakeSipThread();
        }
      },
      owner, delayMs);
}

// Work done off the SIP thread (timer tasks, DNS answers) may have given the stack something
// to send or a socket to watch: the SIP thread, which sleeps until its next timer, must look.
void MsrpManager::WakeSipThread() {
  if (m_SipCallManager != nullptr) m_SipCallManager->Stack().interruptWait(true);
}

int MsrpManager::RunOnCallLocked(uint64_t key, const CallCallable& callable) {
  std::lock_guard lock(Mutex());
  const auto it = m_Calls.find(key);
  if (it == m_Calls.end() || !callable) return -4;
  const std::shared_ptr<MsrpCall> call = it->second;
  callable(call.get());
  return 0;
}

// ---- the stack's default handler and resolver ----

void MsrpManager::OnMessage(const msrp::CMsrpMessage& message) {
  MSRPM_LOG(kDebug, "OnMessage: " << static_cast<const void*>(this) << ", message= " << message.ToLogData() << "\n\n");
}

void MsrpManager::OnResponse(const msrp::CMsrpMessage& message) {
  MSRPM_LOG(kDebug, "OnResponse: " << static_cast<const void*>(this) << ", response= " << message.ToLogData()
                                   << "\n\n");
}

void MsrpManager::Resolve(const sip::Data& host, const sip::Data& scheme, const sip::Data& transport,
                          msrp::CDnsResolverCallback* callback) {
  MSRPM_LOG(kDebug, "Resolving " << static_cast<const void*>(this) << " " << host);
  if (callback == nullptr) return;
  std::unique_ptr<ResultHolder> holder;
  {
    std::lock_guard lock(Mutex());
    holder = std::make_unique<ResultHolder>(m_Shared, callback);
  }
  holder->Start(host, scheme, transport);
  holder.release();  // frees itself after its one answer
}

}  // namespace qtx
