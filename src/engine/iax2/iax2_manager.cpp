// The IAX2 protocol manager (iax2_manager.h): start, socket and reader thread, accounts,
// shutdown. The routing of incoming calls is in iax2_manager_routing.cpp.
#include "engine/iax2/iax2_manager.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/ip.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>

#include "engine/core/appl_event_queue.h"
#include "engine/core/sip_events.h"
#include "engine/core/version.h"
#include "engine/iax2/iax2_call.h"
#include "engine/iax2/iax2_client.h"
#include "engine/iax2/iax2_failure.h"
#include "engine/iax2/iax2_user.h"
#include "engine/net/network_helper.h"
#include "utils/base/logger.h"

// Runs the engine's IAX2 side around one UDP socket, the reader. Init opens it, starts the thread
// that reads it and then the destination-0 client, whose events come back through a queue of the
// dispatcher. m_ReaderState is 1 once the socket exists, 2 while the thread reads and 1 again
// after it ends; Init accepts only 0. Destroy ends the users of the socket first, calls,
// dispatcher, reader thread and destination-0 client, and frees the socket last.
#define MANAGER_LOG(level, expr) QTX_LOG("WRAPPER", ::qtx::utils::logger::level, expr)

namespace qtx {

Iax2Manager::Iax2Manager(ObjectManager* objects, std::shared_ptr<User> parent) : m_CallManager(objects) {
  // Serves as the parent of the accounts CreateUser makes.
  m_DefaultUser = std::make_shared<Iax2User>("anonymous", "", "localhost", "", "", "", this, std::move(parent), true);
  MANAGER_LOG(kInfo, "Iax2Manager::Iax2Manager");
}

Iax2Manager::~Iax2Manager() {
  MANAGER_LOG(kInfo, "Iax2Manager::~Iax2Manager");
  Destroy();
  // Destroy has already emptied this pointer and the queue; the default account is what is still
  // held here.
  m_Dst0Client.reset();
  m_Dst0Queue.reset();
  m_DefaultUser.reset();
}

// Gives -2 for a wrong state or when no socket could be opened. A destination-0 client that fails
// to start is only logged, and the result is still 0.
int Iax2Manager::Init(uint16_t port) {
  std::shared_ptr<Iax2Client> client;
  {
    std::lock_guard<std::mutex> lock(m_Mutex);
    if (m_ReaderState != 0) {
      MANAGER_LOG(kError, "Iax2Manager::Init: invalid state");
      return -2;
    }
    if (CreateReader(port) != 0) return -2;
    // The new thread takes m_Mutex first, so it waits for this block to end and then finds state
    // 1, which it requires.
    m_ReaderState = 1;
    m_ReaderStarted = run("Iax2Manager");
  }
  // Destination 0 is started without m_Mutex: the client's start reads the reader through
  // GetReader, which takes it.
  std::shared_ptr<Iax2QueueHandler> handler = GetQueueHandler();
  m_Dst0Queue = m_Dispatcher.CreateQueue(handler);
  if (!m_Dst0Queue) {
    MANAGER_LOG(kDebug, "Iax2Manager::Init: failed to create destination 0 rx queue");
    return 0;
  }
  RunDestination0Client();
  return 0;
}

// Obtains a shared pointer to this manager through the call manager, since a queue holds its
// handler by shared pointer. It gives null unless this very object is registered for PROTO_IAX, so
// registration has to come before Init; otherwise the destination-0 queue is created with a null
// handler.
std::shared_ptr<Iax2QueueHandler> Iax2Manager::GetQueueHandler() {
  std::shared_ptr<ProtocolManager> self;
  if (m_CallManager == nullptr || !m_CallManager->GetProtocolManager(PROTO_IAX, self)) return nullptr;
  auto manager = std::dynamic_pointer_cast<Iax2Manager>(self);
  if (!manager || manager.get() != this) return nullptr;
  return std::static_pointer_cast<Iax2QueueHandler>(manager);
}

void Iax2Manager::RunDestination0Client() {
  auto client = std::make_shared<Iax2Client>(Iax2Client::CLIENT_DST0, this, m_Dst0Queue);
  // Stored before the start, because events can be delivered as soon as the transaction runs.
  m_Dst0Client = client;
  if (client->DoDst0(GetReader()) != 0) {
    MANAGER_LOG(kError, "Iax2Manager::Init: failed to run destination 0 client");
  }
}

int Iax2Manager::CreateReader(uint16_t port) {
  m_Reader = iax2::socket_create(nullptr, htonl(INADDR_ANY), htons(port));
  if (m_Reader == nullptr) {
    MANAGER_LOG(kDebug, "Iax2Manager::CreateReader: port already in use; using random port");
    // Port 0 lets the system choose; getsockname below finds out which port it was.
    m_Reader = iax2::socket_create(nullptr, htonl(INADDR_ANY), 0);
    if (m_Reader == nullptr) {
      MANAGER_LOG(kError, "Iax2Manager::CreateReader: failed");
      return -2;
    }
  }
  sockaddr_in bound{};
  socklen_t length = sizeof(bound);
  if (::getsockname(iax2::socket_get_fd(m_Reader), reinterpret_cast<sockaddr*>(&bound), &length) != 0) {
    MANAGER_LOG(kError, "Iax2Manager::CreateReader: getsockname: error " << errno);
    m_LocalPort = port;
  } else {
    m_LocalPort = ntohs(bound.sin_port);
  }
  MANAGER_LOG(kDebug, "Iax2Manager::CreateReader: reader initialized on 0.0.0.0:" << m_LocalPort.load());
  ApplyDscp(iax2::socket_get_fd(m_Reader));
  return 0;
}

void Iax2Manager::ApplyDscp(int fd) {
  const int32_t dscp = NetworkHelper::GetRtpDscp();
  // A negative value means no marking: the socket keeps the system's default.
  if (dscp < 0) return;
  // DSCP is the upper six bits of the TOS byte: 46 becomes 184.
  const int tos = dscp << 2;
  if (::setsockopt(fd, IPPROTO_IP, IP_TOS, &tos, sizeof(tos)) != 0) {
    MANAGER_LOG(kError, "Iax2Manager::CreateReader: DSCP error: " << errno);
  }
}

int Iax2Manager::ResetReader() {
  // The port in use is tried first, because peers go on sending to it. m_LocalPort holds the port
  // actually bound, which may differ from the one given to Init.
  int fd = iax2::socket_rebind(m_Reader, htonl(INADDR_ANY), htons(static_cast<uint16_t>(m_LocalPort.load())));
  if (fd < 0) {
    MANAGER_LOG(kDebug,
                "Iax2Manager::thread: failed to reset reader on the same port, asking the system for a free port");
    fd = iax2::socket_rebind(m_Reader, htonl(INADDR_ANY), 0);
    if (fd < 0) {
      MANAGER_LOG(kError, "Iax2Manager::thread: failed to reset reader on a free port");
      return -2;
    }
  }
  sockaddr_in bound{};
  socklen_t length = sizeof(bound);
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &length) != 0) {
    MANAGER_LOG(kError, "Iax2Manager::thread: getsockname: error " << errno);
  } else {
    m_LocalPort = ntohs(bound.sin_port);
  }
  // The new socket is marked like the first one: without it, the calls that go on over it
  // would lose their DSCP class after the reset.
  ApplyDscp(fd);
  MANAGER_LOG(kDebug, "Iax2Manager::thread: reader socket reset to " << fd << " port= " << m_LocalPort.load());
  return 0;
}

void Iax2Manager::thread() {
  iax2::iax_socket* reader = nullptr;
  {
    std::lock_guard<std::mutex> lock(m_Mutex);
    if (m_ReaderState != 1 || m_Reader == nullptr) {
      MANAGER_LOG(kError, "Iax2Manager::thread: invalid state");
      return;
    }
    m_ReaderState = 2;
    // Copied under the lock so that the loop can read without m_Mutex. The pointer stays valid
    // because Destroy joins this thread before it frees the socket.
    reader = m_Reader;
  }
  MANAGER_LOG(kDebug, "Iax2Manager::thread: running reader");
  while (true) {
    iax2::reader_thread(reader);
    // Tested before the error number, so that a reader stopped by Destroy is not taken for a
    // broken socket and rebound.
    if (isShutdown()) break;
    const int error = iax2::reader_saved_errno(reader);
    if (error == 0) break;
    // EBADF and ENOTCONN are Linux's numbers for a socket that went away.
    if (error != EBADF && error != ENOTCONN) continue;
    MANAGER_LOG(kError, "Iax2Manager::thread: reader socket went away, errno: " << error);
    if (ResetReader() == 0) continue;
    // Reached when neither the old port nor a free one could be bound: the application is notified
    // and reading ends for good.
    const int code = ReportIax2Error(27, kIax2OwnerManager, -1, __FILE__, __LINE__, "thread");
    ApplEventQueue::GetInstance().Notify(new CGeneralFailure("IAX reader socket went away", code, 0));
    break;
  }
  MANAGER_LOG(kDebug, "Iax2Manager::thread: reader exited");
  std::lock_guard<std::mutex> lock(m_Mutex);
  // Not 0, so a later Init is still refused.
  m_ReaderState = 1;
}

std::shared_ptr<User> Iax2Manager::CreateUser(const sip::Data& name, const sip::Data& password, const sip::Data& proxy,
                                              const sip::Data& realm, const sip::Data& callerId,
                                              const sip::Data& callerNumber) {
  // The password is left out of the log line.
  MANAGER_LOG(kInfo, "CreateUser: name= " << name << ", proxy= " << proxy << ", realm= " << realm
                                          << ", callerid= " << callerId << ", callernum= " << callerNumber);
  if (name.empty()) {
    MANAGER_LOG(kError, "CreateUser: No username!");
    return nullptr;
  }
  if (proxy.empty()) {
    MANAGER_LOG(kError, "CreateUser " << name << ": no outboundProxy/server!");
    return nullptr;
  }
  std::shared_ptr<User> parent;
  {
    std::lock_guard<std::mutex> lock(m_Mutex);
    // Only the pointer is copied under m_Mutex. The account's constructor receives this manager
    // and runs unlocked, as the mutex cannot be taken twice by one thread.
    parent = m_DefaultUser;
  }
  return std::make_shared<Iax2User>(name, password, proxy, realm, callerId, callerNumber, this, parent, false);
}

std::shared_ptr<User> Iax2Manager::GetMasterUser() {
  std::lock_guard<std::mutex> lock(m_Mutex);
  return m_DefaultUser;
}

// Closes destination 0 only; the reader and the dispatcher run on until Destroy.
void Iax2Manager::Shutdown() {
  MANAGER_LOG(kInfo, "Iax2Manager::Shutdown: closing dst0");
  // Taken out first and released after: the client's destructor joins its thread, and a
  // handling still in progress on the dispatcher may use it until then.
  std::shared_ptr<Iax2Queue> queue = std::move(m_Dst0Queue);
  std::shared_ptr<Iax2Client> client = std::move(m_Dst0Client);
  if (queue) {
    // The queue holds this manager as its handler while the manager holds the queue. Clearing the
    // handler breaks that cycle, which would otherwise keep the destructor from running.
    queue->SetHandler(nullptr);
    m_Dispatcher.RemoveQueue(queue);
  }
}

void Iax2Manager::TrackCall(const std::shared_ptr<Iax2Call>& call) {
  std::lock_guard<std::mutex> lock(m_CallsMutex);
  // The list holds weak pointers, so tracking does not prolong a call; entries of ended calls are
  // dropped whenever a new one is added.
  std::erase_if(m_Calls, [](const std::weak_ptr<Iax2Call>& c) { return c.expired(); });
  m_Calls.push_back(call);
}

void Iax2Manager::Destroy() {
  MANAGER_LOG(kInfo, "Iax2Manager::Destroy");
  std::vector<std::weak_ptr<Iax2Call>> calls;
  {
    std::lock_guard<std::mutex> lock(m_CallsMutex);
    // Swapped out so that Terminate runs without m_CallsMutex held.
    calls.swap(m_Calls);
  }
  // Their clients' threads send on the reader's socket, and each call and its queue hold one
  // another until the call terminates: both must end before the socket is freed.
  for (const auto& weak : calls) {
    if (std::shared_ptr<Iax2Call> call = weak.lock()) call->Terminate();
  }
  // Comes after the calls have ended and joins the dispatcher thread, so no delivery is in
  // progress while the members below are cleared.
  m_Dispatcher.Shutdown();
  {
    std::lock_guard<std::mutex> lock(m_Mutex);
    if (m_ReaderState == 2) MANAGER_LOG(kDebug, "Iax2Manager::Destroy: terminating reader");
    if (m_Reader != nullptr) iax2::reader_stop(m_Reader);
  }
  shutdown();
  // m_Mutex must be free here: the reader thread takes it on its way out to set the state, and a
  // join under the lock would never return. Without a started thread there is nothing to join.
  if (m_ReaderStarted) join();
  if (m_Dst0Queue) {
    m_Dst0Queue->SetHandler(nullptr);
    m_Dst0Queue.reset();
  }
  m_Dst0Client.reset();
  std::lock_guard<std::mutex> lock(m_Mutex);
  iax2::socket_destroy(m_Reader);
  // From here on GetReader gives null and GetReaderSocket -1.
  m_Reader = nullptr;
}

std::shared_ptr<Iax2Queue> Iax2Manager::CreateQueue(std::shared_ptr<Iax2QueueHandler> handler, bool fast) {
  // Raised before the queue exists and lowered only after it is removed, so a call's queue is not
  // served at the slow pace. Both calls need the same fast value, and one removal per creation:
  // the count drops even if the queue was already gone.
  if (fast) m_Dispatcher.IncreasePoll();
  return m_Dispatcher.CreateQueue(std::move(handler));
}

void Iax2Manager::RemoveQueue(const std::shared_ptr<Iax2Queue>& queue, bool fast) {
  m_Dispatcher.RemoveQueue(queue);
  if (fast) m_Dispatcher.DecreasePoll();
}

iax2::iax_socket* Iax2Manager::GetReader() {
  std::lock_guard<std::mutex> lock(m_Mutex);
  return m_Reader;
}

int Iax2Manager::GetReaderSocket() {
  std::lock_guard<std::mutex> lock(m_Mutex);
  return m_Reader != nullptr ? iax2::socket_get_fd(m_Reader) : -1;
}

void Iax2Manager::CopyUserAgent(int& present, char (&text)[256]) {
  const std::string agent = GetUserAgent();
  std::lock_guard<std::mutex> lock(m_Mutex);
  // A longer text is cut to leave room for the terminator: of 300 bytes, 255 are copied and
  // text[255] is the zero.
  const size_t n = std::min<size_t>(agent.size(), sizeof(text) - 1);
  std::memcpy(text, agent.data(), n);
  text[n] = '\0';
  present = 1;
}

}  // namespace qtx
