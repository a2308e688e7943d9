// The IAX2 account (iax2_user.h): its state table, DNS answers, retries and the library's
// registration events. Every operation holds the account mutex; nothing it calls while
// holding it calls back into the account on the same thread.
#include "engine/iax2/iax2_user.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <sys/socket.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "engine/call/call_manager.h"
#include "engine/core/appl_event_queue.h"
#include "engine/core/error_msg.h"
#include "engine/core/sip_events.h"
#include "engine/iax2/iax2_call.h"
#include "engine/iax2/iax2_client.h"
#include "engine/iax2/iax2_failure.h"
#include "engine/iax2/iax2_manager.h"
#include "engine/net/dns_manager.h"
#include "engine/net/dns_result.h"
#include "engine/net/network_helper.h"
#include "utils/base/logger.h"
#include "utils/base/timer_queue.h"

// Keeps one account registered at its IAX2 server through a state machine. Register leads through
// DNS (DoResolve, onDnsResult) to DoRegister, which hands the request to a new client; the answer
// comes back through the account's event queue to HandleIax2Event, which picks the next state.
// Failures that may be retried wait in LocalRetry until onLocalTimeout starts again at DNS. A late
// DNS answer, timer or library event is judged by the state it finds, so a state must be set
// before the work that relies on it. Progress is told to the application as posted events.
#define USER_LOG(level, expr) QTX_LOG("WRAPPER", ::qtx::utils::logger::level, expr)

namespace qtx {
namespace {

void Post(IEvent* event) { ApplEventQueue::GetInstance().Notify(event); }

// Returns the code that the failure events carry. The function name is what tells the callers
// apart, since the line reported is the one in this helper.
int LocalError(int number, qtx_id id, const char* function) {
  return ErrorMap::GetInstance().Report(number, PROTO_IAX, kOwnerUser, static_cast<std::intptr_t>(id), __FILE__,
                                        __LINE__, function, nullptr);
}

// Leading blanks, an optional sign, then digits up to the first other character; 0
// without digits.
long PortNumber(const char* text) { return std::strtol(text, nullptr, 10); }

}  // namespace

// The state's number is the index, so the table must stay in the order of the State values. A
// number outside 0 to 7 gives an empty string.
const char* Iax2User::StateName(int32_t state) {
  static const char* const kNames[] = {"Unregistered",  "Registering", "Registered", "ReRegistering",
                                       "Unregistering", "Resolving",   "LocalRetry", "Shutdown"};
  return state >= 0 && state <= 7 ? kNames[state] : "";
}

Iax2User::Iax2User(const sip::Data& name, const sip::Data& password, const sip::Data& proxy, const sip::Data& realm,
                   const sip::Data& callerId, const sip::Data& callerNumber, Iax2Manager* manager,
                   std::shared_ptr<User> parent, bool removalPending)
    : User(PROTO_IAX, name, password, proxy, realm, callerId, callerNumber, std::move(parent), removalPending, 0),
      m_Manager(manager) {
  utils::TimerQueue::NewOwnerId(m_TimerOwner);
  USER_LOG(kInfo, "Iax2User " << static_cast<const void*>(this) << ", id=" << GetId() << ", user=" << name
                              << ", host=" << proxy);
  // An account that is about to be removed keeps the server text as its host, unparsed, and skips
  // the lookup below.
  if (removalPending) {
    m_Host = proxy;
    return;
  }
  // ParseHost comes first: it sets the host to look up and stores the port that ResolveServer
  // reads back from the resolved address.
  if (!ParseHost()) USER_LOG(kWarning, "Iax2User: warning: cannot parse host " << proxy);
  ResolveServer(true);
}

Iax2User::~Iax2User() {
  USER_LOG(kInfo, "~Iax2User " << static_cast<const void*>(this) << ", id=" << GetId());
  // Detaches the queue and drops the client while the members they use still exist.
  Destroy();
  utils::TimerQueue::ReleaseOwner(m_TimerOwner);
}

// Puts "iax:" before the server text so that the library's URI parser can split it. False means
// that no host was found; the port is set in either case.
bool Iax2User::ParseHost() {
  std::lock_guard<std::recursive_mutex> lock(m_Mutex);
  m_Host = sip::Data();
  std::string uri = std::string("iax:") + GetProxy().c_str();
  // The parser wants writable text and returns pointers to the parts, so the buffer has to outlive
  // their use below.
  std::vector<char> text(uri.begin(), uri.end());
  text.push_back('\0');
  char* user = nullptr;
  char* secret = nullptr;
  char* host = nullptr;
  char* port = nullptr;
  char* extension = nullptr;
  char* context = nullptr;
  int number = kDefaultPort;
  if (iax2::parse_iax_uri(text.data(), &user, &secret, &host, &port, &extension, &context)) {
    if (host != nullptr && *host != '\0') m_Host = host;
    if (port != nullptr && *port != '\0') {
      const long value = PortNumber(port);
      // Text such as "0", "70000" or "abc" falls back to the default port, and so does 65535,
      // because the range ends at 65534.
      number = value >= 1 && value <= 65534 ? static_cast<int>(value) : kDefaultPort;
    }
  }
  // An address with no family yet becomes IPv4, so that the port has a defined place in it.
  if (m_ResolvedServer.family() == 0) m_ResolvedServer.v4.sin_family = AF_INET;
  m_ServerPort = static_cast<uint16_t>(number);
  // The port is kept twice: the resolved address is overwritten by DNS answers, while m_ServerPort
  // still holds the configured one when a lookup fails.
  NetworkHelper::SetPort(m_ServerPort, m_ResolvedServer);
  return !m_Host.empty();
}

// Fills in the server address at construction, before a registration has asked the DNS manager. A
// literal address is taken as it is; a name goes through getaddrinfo, which blocks the calling
// thread.
void Iax2User::ResolveServer(bool) {
  const uint16_t port = NetworkHelper::GetPort(GetResolvedServer());
  SocketAddress address;
  if (!NetworkHelper::ParseAddress(m_Host, address, true)) {
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_DGRAM;
    addrinfo* answers = nullptr;
    const std::string service = std::to_string(port);
    // Starts from an empty IPv4 address, which is also the result when the host is empty or the
    // lookup fails.
    address = SocketAddress();
    address.v4.sin_family = AF_INET;
    if (!m_Host.empty() && ::getaddrinfo(m_Host.c_str(), service.c_str(), &hints, &answers) == 0 && answers) {
      // Takes the first answer, and the copy is capped at the size of the destination.
      std::memcpy(static_cast<void*>(&address), answers->ai_addr, std::min<size_t>(answers->ai_addrlen, sizeof(address)));
    }
    if (answers != nullptr) ::freeaddrinfo(answers);
  }
  // The address was replaced above, so the port saved at the start is put back.
  NetworkHelper::SetPort(port, address);
  // Locked after the lookup, so that a slow name server does not hold up others that need the
  // account.
  std::lock_guard<std::recursive_mutex> lock(m_Mutex);
  SetResolvedServer(address);
}

// Changes and logs the state but posts no event; callers post what the application should hear.
void Iax2User::SetState(State state) {
  USER_LOG(kDebug, "SetState: userId= " << GetId() << ": " << StateName(m_State.load()) << " -> " << StateName(state));
  m_State.store(state);
}

void Iax2User::StartRegistration() {
  // An earlier REGACK may have replaced the expiry with the server's own, so a new registration
  // asks for the configured one again.
  SetGrantedExpiry(static_cast<uint64_t>(GetRegistrationExpiry()));
  Post(new CRegistrationStarting(GetId(), 1, 0));
  DoResolve();
}

// Returns 0 when a registration was started or a refresh was turned into one, 1 when one is
// already under way, and -2 once the account is shutting down.
int Iax2User::Register(int) {
  std::lock_guard<std::recursive_mutex> lock(m_Mutex);
  USER_LOG(kInfo, "Register: userId= " << GetId());
  // The person asked (or the network changed under a registration): credentials refused
  // before are tried again, and the back-off starts over.
  m_Refusals = 0;
  ResetRetryInterval();
  switch (m_State.load()) {
    case Unregistered:
      USER_LOG(kDebug, "Register: registering at " << m_Host);
      StartRegistration();
      return 0;
    case Registering:
    case Resolving: USER_LOG(kDebug, "Register: already registering"); return 1;
    case Registered:
      USER_LOG(kDebug, "Register: already registered (forcing re-registration)");
      if (m_EventQueue) {
        // Detached before removal, so that what is still pending in the old queue, such as a
        // REGTIMEOUT, is dropped and not taken for an event of the new registration. DoRegister
        // creates the next queue.
        m_EventQueue->SetHandler(nullptr);
        if (m_Manager != nullptr) m_Manager->RemoveQueue(m_EventQueue, false);
        m_EventQueue.reset();
      }
      m_Client.reset();
      SetState(Unregistered);
      StartRegistration();
      return 0;
    case ReRegistering:
      USER_LOG(kDebug, "Register: already re-registering (switching state to get an event)");
      // The request under way goes on. HandleRegAck posts the success event in Registering but
      // stays silent in ReRegistering, so the switch is what gets the caller an answer.
      SetState(Registering);
      return 0;
    case Unregistering:
      USER_LOG(kDebug, "Register: canceling unregistration");
      m_Client.reset();
      SetState(Unregistered);
      StartRegistration();
      return 0;
    case LocalRetry:
      USER_LOG(kDebug, "Register: already waiting for local retry (forcing re-registration)");
      // The timer already scheduled is left to run; if it fires in another state, onLocalTimeout
      // ignores it.
      SetState(Unregistered);
      StartRegistration();
      return 0;
    case Shutdown_: USER_LOG(kError, "Register: already shutting down"); return -2;
    default: USER_LOG(kError, "Register: invalid state"); return -2;
  }
}

// Sends a request to the server only from Registered. The states that are still trying are
// cancelled locally and reported as done at once.
int Iax2User::Unregister(int) {
  std::lock_guard<std::recursive_mutex> lock(m_Mutex);
  USER_LOG(kInfo, "Unregister: userId= " << GetId());
  // Nothing goes to the server in these cases, so no REGREL will come; the start and the success
  // are posted together to give the application a complete unregistration.
  auto events = [this] {
    Post(new CRegistrationStarting(GetId(), 0, 0));
    Post(new CUserUnregistrationSuccess(GetId()));
  };
  switch (m_State.load()) {
    case Unregistered:
      USER_LOG(kDebug, "Unregister: not registered");
      events();
      return 0;
    case Registering:
      USER_LOG(kDebug, "Unregister: canceling registration");
      m_Client.reset();
      SetState(Unregistered);
      events();
      return 0;
    // The success event follows when REGREL arrives in Unregistering.
    case Registered: DoUnregister(Unregistering); return 0;
    case ReRegistering:
      USER_LOG(kDebug, "Unregister: canceling registration refresh");
      m_Client.reset();
      SetState(Unregistered);
      events();
      return 0;
    case Unregistering: USER_LOG(kDebug, "Unregister: already unregistering"); return 0;
    case Resolving:
      USER_LOG(kDebug, "Unregister: not registered (resolving)");
      // The DNS query is not stopped, but its answer will find a state other than Resolving and be
      // ignored.
      SetState(Unregistered);
      events();
      return 0;
    case LocalRetry:
      USER_LOG(kDebug, "Unregister: canceling local retry");
      SetState(Unregistered);
      events();
      return 0;
    case Shutdown_: USER_LOG(kDebug, "Unregister: already shutting down"); return 0;
    default: USER_LOG(kError, "Unregister: invalid state"); return -2;
  }
}

// Registers again after a change of network. Accounts in other states return 0 untouched: they are
// either already busy with a request or not meant to be registered.
int Iax2User::ReplaceRegistration() {
  USER_LOG(kInfo, "ReplaceRegistration: userId= " << GetId());
  {
    std::lock_guard<std::recursive_mutex> lock(m_Mutex);
    const int32_t state = m_State.load();
    if (state != Registered && state != LocalRetry) return 0;
    // A waiting account is marked Registered so that Register takes the branch that discards the
    // old queue and client; its LocalRetry branch would leave both in place.
    m_State.store(Registered);
  }
  return Register(0);
}

void Iax2User::NetworkChanged(bool force) {
  if (m_Manager != nullptr && m_Manager->GetObjectManager() != nullptr) {
    m_Manager->GetObjectManager()->NetworkChanged(force, false);
  }
}

// Reports a registration lost with the network and parks the account in LocalRetry. Unlike
// ScheduleRetry it sets no timer; ReplaceRegistration accepts this state and can bring the account
// back.
void Iax2User::HandleNetworkChangeFailure() {
  std::lock_guard<std::recursive_mutex> lock(m_Mutex);
  if (m_State.load() == Registered) {
    Post(new CRegistrationStarting(GetId(), 1, 2));
    Post(new CUserRegistrationFailure(GetId(), 1, LocalError(52, GetId(), "HandleNetworkChangeFailure")));
    SetState(LocalRetry);
  }
  ResetLocalAddress();
}

int Iax2User::CreateCall(std::shared_ptr<Call>& out, int direction) {
  auto call = std::make_shared<Iax2Call>(m_Manager, shared_from_this(), direction);
  // Tracked so that the manager's Destroy can end a call that is still alive before the socket
  // goes.
  if (m_Manager != nullptr) m_Manager->TrackCall(call);
  out = std::move(call);
  return 0;
}

// Contacts are not offered for IAX2: the output is cleared and the call fails.
int Iax2User::AddContact(std::shared_ptr<void>& out) {
  out.reset();
  return -2;
}

int Iax2User::PublishStatus() { return 0; }
int Iax2User::CancelPublication() { return 0; }

// Last step of a shutdown: asks the call manager to remove the account by id, then lets its queue
// and client go. It can run inside HandleIax2Event, while the queue's events are being delivered;
// the Iax2EventList has its own reference to the handler, so the account outlives the delivery.
void Iax2User::RemoveLater() {
  if (m_Manager != nullptr && m_Manager->GetObjectManager() != nullptr) {
    m_Manager->GetObjectManager()->RemoveUserLater(GetId());
  }
  ReleaseResources();
}

// Leaves the server before the account is removed. Where a request is needed, the state stays
// Shutdown_ until its answer, or its time-out, makes HandleIax2Event call RemoveLater.
void Iax2User::Shutdown() {
  std::lock_guard<std::recursive_mutex> lock(m_Mutex);
  USER_LOG(kInfo, "Shutdown: userId= " << GetId());
  const int32_t state = m_State.load();
  switch (state) {
    // No registration is held at the server in these states, so there is nothing to wait for.
    case Unregistered:
    case Resolving:
      USER_LOG(kDebug, "Shutdown: immediate release");
      SetState(Shutdown_);
      RemoveLater();
      return;
    // The server may hold a registration, or may have accepted one whose answer has not arrived,
    // so an unregistration is sent even while Registering.
    case Registering:
    case Registered:
    case ReRegistering:
    case LocalRetry:
      USER_LOG(kDebug, "Shutdown: canceling registration");
      DoUnregister(Shutdown_);
      return;
    // The request is already on its way; the new state makes its answer remove the account as
    // well.
    case Unregistering:
      USER_LOG(kDebug, "Shutdown: already unregistering; changing to shutdown");
      SetState(Shutdown_);
      return;
    case Shutdown_: USER_LOG(kError, "Shutdown: already shutting down"); return;
    default: USER_LOG(kError, "Shutdown: unhandled state " << StateName(state));
  }
}

// Frees the resources without telling the server and leaves the state as it is.
void Iax2User::Destroy() {
  std::lock_guard<std::recursive_mutex> lock(m_Mutex);
  USER_LOG(kInfo, "Destroy: userId= " << GetId());
  ReleaseResources();
}

// Can be repeated, since released members are empty the second time. The handler is detached
// before the queue is given up: the queue holds the account strongly, and without this the two
// would keep each other alive.
void Iax2User::ReleaseResources() {
  m_DnsQuery.reset();
  if (m_EventQueue) {
    m_EventQueue->SetHandler(nullptr);
    if (m_Manager != nullptr) m_Manager->RemoveQueue(m_EventQueue, false);
    m_EventQueue.reset();
  }
  m_Client.reset();
}

void Iax2User::DoResolve() {
  USER_LOG(kDebug, "DoResolve: userId= " << GetId() << ", resolving " << m_Host);
  // Set before the request is made, because onDnsResult and onDnsFailed act only in Resolving.
  SetState(Resolving);
  // Held weakly by the DNS manager: an answer for an account that is gone reaches nobody.
  std::shared_ptr<dns::DnsHandler> self(shared_from_this(), static_cast<dns::DnsHandler*>(this));
  m_DnsQuery = dns::Manager::GetInstance().DnsSrvRequest(m_Host, "iax", "udp", self, false);
}

// Second step of a registration: takes the first address of the answer and sends the request
// there. An answer that comes after a cancel changes nothing but the stored query.
void Iax2User::onDnsResult(dns::Result& result) {
  std::lock_guard<std::recursive_mutex> lock(m_Mutex);
  if (m_State.load() == Resolving) {
    USER_LOG(kDebug, "onDnsResult: userId= " << GetId() << ", resolved " << result.GetQuery());
    SetResolvedServer(result.GetFirstAddress());
    DoRegister(Registering);
  } else {
    USER_LOG(kError, "onDnsResult: userId= " << GetId() << ", invalid state (ignoring)");
  }
  m_DnsQuery.reset();
}

void Iax2User::onDnsFailed(dns::Result& result) {
  std::lock_guard<std::recursive_mutex> lock(m_Mutex);
  if (m_State.load() == Resolving) {
    // A passing state: DoFailRegistration below posts the failure and, as a retry is asked for,
    // moves on to LocalRetry.
    SetState(Unregistered);
    USER_LOG(kError, "onDnsFailed: userId= " << GetId() << ", failed to resolve " << result.GetQuery());
    DoFailRegistration(true, LocalError(11, GetId(), "onDnsFailed"), true);
  } else {
    USER_LOG(kError, "onDnsFailed: userId= " << GetId() << ", invalid state (ignoring)");
  }
  // The wildcard matches no sender, but keeps the server text's port: an answer without SRV
  // carries none, and with port 0 every later registration and call would go to port 0.
  SocketAddress wildcard;
  wildcard.v4.sin_family = AF_INET;
  NetworkHelper::SetPort(m_ServerPort, wildcard);
  m_ResolvedServer = wildcard;
  m_DnsQuery.reset();
}

// One queue serves successive clients until it is released. False means there is no manager or it
// gave no queue.
bool Iax2User::EnsureQueue() {
  if (m_EventQueue) return true;
  if (m_Manager == nullptr) return false;
  // Shares ownership of the account, so the account lives at least as long as a queue that has
  // this handler. Whoever drops m_EventQueue must call SetHandler(nullptr) first.
  std::shared_ptr<Iax2QueueHandler> handler(shared_from_this(), static_cast<Iax2QueueHandler*>(this));
  m_EventQueue = m_Manager->CreateQueue(handler, false);
  return m_EventQueue != nullptr;
}

// Sends one registration request with a new client. The caller names the state to wait in:
// Registering for a first registration, ReRegistering for a refresh.
void Iax2User::DoRegister(State next) {
  USER_LOG(kDebug, "DoRegister: userId= " << GetId());
  EnsureQueue();
  USER_LOG(kDebug, "DoRegister: creating client");
  m_Client = std::make_shared<Iax2Client>(Iax2Client::CLIENT_REG, m_Manager, m_EventQueue);
  if (m_Client->Register(GetResolvedServer(), GetName(), GetPassword(), static_cast<int>(GetGrantedExpiry())) == 0) {
    // Setting the state after the request is sound because HandleIax2Event needs the mutex held
    // here, so an answer cannot be handled before the state is in place.
    SetState(next);
    return;
  }
  USER_LOG(kError, "DoRegister: client failed to register");
  m_Client.reset();
  // A request that could not be sent is reported and not retried; the account stays Unregistered
  // until it is registered again.
  Post(new CUserRegistrationFailure(GetId(), 1, LocalError(12, GetId(), "DoRegister")));
  SetState(Unregistered);
}

// Sends one unregistration request. The new client replaces the one that registered, and next is
// Unregistering or, when the account is to be removed afterwards, Shutdown_.
void Iax2User::DoUnregister(State next) {
  USER_LOG(kDebug, "DoUnregister: userId= " << GetId());
  EnsureQueue();
  USER_LOG(kDebug, "DoUnregister: creating client");
  m_Client = std::make_shared<Iax2Client>(Iax2Client::CLIENT_REG, m_Manager, m_EventQueue);
  if (m_Client->Unregister(GetResolvedServer(), GetName(), GetPassword()) == 0) {
    SetState(next);
    return;
  }
  USER_LOG(kError, "DoUnregister: client failed to unregister");
  m_Client.reset();
  // No answer will come for a request that was not sent, so a shutdown finishes here and does not
  // wait for one.
  if (next == Shutdown_) {
    SetState(Shutdown_);
    RemoveLater();
    return;
  }
  Post(new CUserRegistrationFailure(GetId(), 0, LocalError(12, GetId(), "DoUnregister")));
  SetState(Unregistered);
}

// Posts the failure, then either ends in Unregistered or schedules a retry. The retry flag counts
// only when registering: a failed unregistration passed with retry true still ends in
// Unregistered.
void Iax2User::DoFailRegistration(bool registering, int errorCode, bool retry, bool timedOut) {
  Post(new CUserRegistrationFailure(GetId(), registering ? 1 : 0, errorCode));
  if (!registering || !retry) {
    SetState(Unregistered);
    return;
  }
  ScheduleRetry(timedOut);
}

void Iax2User::ScheduleRetry(bool timedOut) {
  // Kept for onLocalTimeout, which runs later and must know whether to announce the new attempt.
  m_RetryAfterTimeout = timedOut;
  const int64_t interval = GetRetryInterval();
  USER_LOG(kDebug, "DoFailRegistration: scheduling retry in " << interval << " seconds");
  // The state first: whoever hears "retrying" finds the account waiting for its retry.
  SetState(LocalRetry);
  Post(new CRegistrationRetrying(GetId(), 1, static_cast<int32_t>(interval)));
  // The task reaches the account only while it still exists; the destructor also cancels
  // every pending task of the account's owner id.
  std::weak_ptr<Iax2User> weak = weak_from_this();
  utils::TimerQueue::GetInstance().Schedule(
      [weak] {
        // The lock keeps the account alive while the retry runs.
        if (auto self = weak.lock()) self->onLocalTimeout();
      },
      m_TimerOwner, static_cast<uint64_t>(interval) * 1000);
  // Raised after this wait was scheduled, so the longer interval applies from the next failure on.
  // The interval is in seconds and the timer takes milliseconds: 30 becomes 30000.
  IncreaseRetryInterval();
}

void Iax2User::onLocalTimeout() {
  USER_LOG(kDebug, "onLocalTimeout: userId= " << GetId());
  std::lock_guard<std::recursive_mutex> lock(m_Mutex);
  // The account may have been registered, unregistered or shut down since the timer was set; the
  // retry then no longer applies.
  if (m_State.load() != LocalRetry) {
    USER_LOG(kError, "onLocalTimeout: invalid state, ignoring");
    return;
  }
  // After a time-out the account goes on reading it while it tries again, as a SIP account
  // whose registrar is silent does: "registering" would hide it for all but the wait.
  if (!m_RetryAfterTimeout) Post(new CRegistrationStarting(GetId(), 1, 4));
  // Goes straight to DNS and not through Register, which would clear the refusal count and the
  // back-off that this retry belongs to. Asking DNS again also finds a server that has moved.
  DoResolve();
}

// Tells the manager's routing whether a caller is this account's server. Port and address must
// both match, so a call from the same host but another port is not the account's. Both sides are
// in network byte order and need no conversion.
bool Iax2User::MatchesServerAddress(const SocketAddress& address) {
  std::lock_guard<std::recursive_mutex> lock(m_Mutex);
  const SocketAddress& server = m_ResolvedServer;
  if (address.family() != server.family()) return false;
  if (address.isV4()) {
    return address.v4.sin_port == server.v4.sin_port && address.v4.sin_addr.s_addr == server.v4.sin_addr.s_addr;
  }
  if (address.isV6()) {
    return address.v6.sin6_port == server.v6.sin6_port &&
           std::memcmp(&address.v6.sin6_addr, &server.v6.sin6_addr, sizeof(in6_addr)) == 0;
  }
  // Two addresses without a family compare equal above but are still no match.
  return false;
}

// Starts a lookup of the account's server for someone else, such as a call; the answer goes to the
// given handler and not to onDnsResult. For now out receives just the port, because the address is
// known only when the answer arrives.
int Iax2User::GetDestination(std::shared_ptr<dns::Result>& query, SocketAddress& out, dns::DnsHandler* handler) {
  std::lock_guard<std::recursive_mutex> lock(m_Mutex);
  query.reset();
  USER_LOG(kDebug, "GetDestination: userId= " << GetId() << ", resolving " << m_Host);
  query = dns::Manager::GetInstance().DnsSrvRequest(m_Host, "iax", "udp", handler, false);
  NetworkHelper::SetPort(NetworkHelper::GetPort(m_ResolvedServer), out);
  return 0;
}

// Completes a registration or a refresh; state is the one the answer found. A payload of another
// size is skipped, and the registration still counts as successful, with both counts 0.
void Iax2User::HandleRegAck(const iax2::datum* datum, State state) {
  ResetRetryInterval();
  m_Refusals = 0;
  int first = 0;
  int second = 0;
  if (datum->data != nullptr && datum->length == static_cast<int>(sizeof(iax2::reg_result))) {
    iax2::reg_result r;
    // Copied out because the payload need not be aligned for the structure, and the strings are
    // changed below.
    std::memcpy(&r, datum->data, sizeof(r));
    if (r.message_count_present) {
      // The two counts are passed on in reverse order: a pair {3, 1} gives first = 1 and second =
      // 3.
      first = r.message_count[1];
      second = r.message_count[0];
    }
    if (r.apparent_address_present) {
      sockaddr_in apparent;
      std::memcpy(&apparent, r.apparent_address, sizeof(apparent));
      if (apparent.sin_family == AF_INET) {
        char text[INET_ADDRSTRLEN] = {0};
        ::inet_ntop(AF_INET, &apparent.sin_addr, text, sizeof(text));
        USER_LOG(kDebug, "HandleIax2Event: REGACK apparent address: " << text << ":" << ntohs(apparent.sin_port));
      } else {
        // Logs the family with its two bytes swapped, so 0x0A00 shows as 10.
        USER_LOG(kError, "HandleIax2Event: REGACK apparent address: unhandled family "
                             << static_cast<uint16_t>((apparent.sin_family >> 8) | (apparent.sin_family << 8)));
      }
    }
    // The fields come from the network and may fill their arrays, so they are ended by force
    // before being logged as strings.
    r.username[sizeof(r.username) - 1] = '\0';
    r.calling_name[sizeof(r.calling_name) - 1] = '\0';
    r.calling_number[sizeof(r.calling_number) - 1] = '\0';
    if (r.username_present) USER_LOG(kDebug, "HandleIax2Event: REGACK username: " << r.username);
    if (r.calling_name_present) USER_LOG(kDebug, "HandleIax2Event: REGACK callname: " << r.calling_name);
    if (r.calling_number_present) USER_LOG(kDebug, "HandleIax2Event: REGACK callnum: " << r.calling_number);
    if (r.refresh_present) {
      USER_LOG(kDebug, "HandleIax2Event: REGACK refresh: " << r.refresh << " seconds");
      // The next refresh asks for this time: if 3600 was requested and the server granted 60,
      // DoRegister sends 60 after the REGTIMEOUT.
      SetGrantedExpiry(r.refresh);
    }
  }
  // A refresh succeeds silently, as the application already knows the account as registered.
  if (state == Registering) {
    Post(new CUserRegistrationSuccess(GetId(), std::string(GetName().c_str()) + "@" + GetProxy().c_str(), first,
                                      second));
  }
  SetState(Registered);
}

// Receives the library's answers on the dispatcher thread. The same event means different things
// by state: a REGREL ends an unregistration, but in Shutdown_ it also removes the account. The
// datum is borrowed, so whatever is needed later must be copied.
void Iax2User::HandleIax2Event(iax2::datum* datum) {
  if (datum == nullptr) return;
  std::lock_guard<std::recursive_mutex> lock(m_Mutex);
  if (datum->kind == iax2::DATUM_FRAME) {
    USER_LOG(kError, "HandleIax2Event: userId= " << GetId() << ", NORMAL (ignoring)");
    return;
  }
  if (datum->kind != iax2::DATUM_COMMAND) {
    USER_LOG(kError, "HandleIax2Event: userId= " << GetId() << ", unhandled type " << datum->kind);
    return;
  }
  USER_LOG(kDebug, "HandleIax2Event: userId= " << GetId() << ", CTRL " << iax2::event_name(datum->event));
  // Read once under the lock; the checks below use this value even after a handler has changed
  // m_State.
  const int32_t state = m_State.load();
  const bool known = state >= 0 && state <= 7;
  auto invalid = [] { USER_LOG(kError, "HandleIax2Event: invalid state"); };
  switch (datum->event) {
    case iax2::REGACK:
      USER_LOG(kDebug, "HandleIax2Event: registration succeeded");
      // In Unregistered, LocalRetry and Shutdown_ a late REGACK is dropped without a message: the
      // attempt it answers was given up.
      if (state == Registering || state == ReRegistering) {
        HandleRegAck(datum, static_cast<State>(state));
      } else if (state == Registered || state == Unregistering || state == Resolving || !known) {
        invalid();
      }
      return;
    case iax2::REGREL:
      USER_LOG(kDebug, "HandleIax2Event: unregister successful");
      if (state == Unregistering) {
        Post(new CUserUnregistrationSuccess(GetId()));
        SetState(Unregistered);
      } else if (state == Shutdown_) {
        Post(new CUserUnregistrationSuccess(GetId()));
        RemoveLater();
      } else if (state != Unregistered && state != Registering) {
        invalid();
      }
      return;
    case iax2::REGTIMEOUT:
      USER_LOG(kDebug, "HandleIax2Event: registration time expired");
      // Time to refresh. A new queue and client are used, but the address already resolved is
      // kept, so no DNS query is made and the state passes directly to ReRegistering.
      if (state == Registered) {
        ReleaseResources();
        DoRegister(ReRegistering);
      } else if (state == Shutdown_) {
        RemoveLater();
      } else if (state == Unregistered) {
        USER_LOG(kError, "HandleIax2Event: already unregistered");
      } else if (state == Resolving || !known) {
        invalid();
      }
      return;
    case iax2::TIMEOUTCMD:
      USER_LOG(kDebug, "HandleIax2Event: operation timed out");
      if (state == Registering || state == ReRegistering) {
        // The last argument marks a time-out, which lets the retry start without a "registering"
        // event.
        DoFailRegistration(true, LocalError(13, GetId(), "HandleIax2Event"), true, true);
      } else if (state == Unregistering || state == Shutdown_) {
        // A silent server must not keep the account: the failure is posted, and the account is
        // removed or becomes Unregistered anyway.
        USER_LOG(kDebug, "HandleIax2Event: giving up on unregistration");
        Post(new CUserRegistrationFailure(GetId(), 0, LocalError(13, GetId(), "HandleIax2Event")));
        if (state == Shutdown_) {
          RemoveLater();
        } else {
          SetState(Unregistered);
        }
      } else {
        invalid();
      }
      return;
    case iax2::UNKNOWNERRORCMD:
      USER_LOG(kDebug, "HandleIax2Event: UNKNOWNERRORCMD (ignore)");
      if (state == Registering || state == ReRegistering) {
        DoFailRegistration(true, LocalError(12, GetId(), "HandleIax2Event"), true);
      } else if (state == Unregistering) {
        DoFailRegistration(false, LocalError(12, GetId(), "HandleIax2Event"), true);
      }
      return;
    case iax2::QUITCMD: return;
    // What is left, such as REGREJ and REGAUTH, is handled below as a failure of the request under
    // way.
    default: break;
  }
  if (!known || state == Resolving) {
    invalid();
    return;
  }
  // No request is under way in the other states, so a failure has nothing to end.
  if (state != Registering && state != ReRegistering && state != Unregistering && state != Shutdown_) return;
  // REGREJ, or the challenge rounds given up: the server refused the account's credentials.
  // Tried once more before it is told (as a SIP account's are); refused again, the account
  // sends them no more until the person registers it (each try counts at a server's lockout).
  const bool refused = (state == Registering || state == ReRegistering) &&
                       (datum->event == iax2::REGREJ || datum->event == iax2::REGAUTH);
  // The first refusal makes the count 1 and schedules a retry with no failure event; the second
  // makes it 2 and falls through to be reported. The count rises only for refusals, and a REGACK
  // or a call to Register sets it back to 0.
  if (refused && ++m_Refusals < 2) {
    USER_LOG(kInfo, "HandleIax2Event: credentials refused, trying once more");
    ScheduleRetry();
    return;
  }
  // Turns what the datum says about the failure into a reported error code while the datum is
  // still valid.
  Iax2FailureRecord record;
  CopyIax2FailureRecord(record, datum);
  const int code =
      ReportIax2Cause(record, kOwnerUser, static_cast<std::intptr_t>(GetId()), __FILE__, __LINE__, "HandleIax2Event");
  if (state == Registering || state == ReRegistering) {
    USER_LOG(kError, "HandleIax2Event: registration failed");
    if (refused) USER_LOG(kInfo, "HandleIax2Event: credentials refused again, no automatic retry");
    // Other failures are retried with the growing interval; a repeated refusal ends in
    // Unregistered.
    DoFailRegistration(true, code, !refused);
    return;
  }
  USER_LOG(kError, "HandleIax2Event: unregistration failed");
  Post(new CUserRegistrationFailure(GetId(), 0, code));
  // A refused unregistration does not stop a shutdown: the account is removed all the same.
  if (state == Shutdown_) {
    RemoveLater();
  } else {
    SetState(Unregistered);
  }
}

}  // namespace qtx
