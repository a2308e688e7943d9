// IAX2 client operations (iax2_client.h). The operations run on engine threads (API calls,
// DNS answers, the dispatcher inside a handler) under m_Mutex; thread() runs the library
// transaction alone and ends every run with one QUITCMD to the owner.
#include "engine/iax2/iax2_client.h"

#include <algorithm>
#include <cstring>

#include "engine/iax2/iax2_manager.h"
#include "engine/net/network_helper.h"
#include "utils/base/logger.h"

// Wraps one library transaction and the thread that runs it. A start operation readies the
// descriptor, transaction and thread, then queues a first command, except for destination 0, which
// starts without one. Later operations only append commands to m_CommandQueue, which the
// transaction reads, while its events go to the owner's queue. m_Running refuses a second start
// while a transaction runs, and Reset tears down what the previous run left before a registration,
// origination or destination 0 start.
#define CLIENT_LOG(level, expr) QTX_LOG("WRAPPER", ::qtx::utils::logger::level, expr)

namespace qtx {
namespace {

// At most 255 characters and the terminating NUL, as every text of the library's records.
template <size_t N>
void CopyText(char (&out)[N], const sip::Data& text) {
  // Longer text is cut, not refused: with a 256-byte field and 300 characters, n is 255 and the
  // NUL lands in out[255].
  const size_t n = std::min<size_t>(text.size(), N - 1);
  std::memcpy(out, text.data(), n);
  out[n] = '\0';
}

// Builds the cause as type, length and value: cause 58 gives the bytes 42, 1, 58. Only the low
// eight bits of the cause are kept, so 272 would be sent as 16.
void FillCause(iax2::cause_info& record, int cause) {
  record.causecode_present = 1;
  record.causecode[0] = 42;  // CAUSECODE
  record.causecode[1] = 1;
  record.causecode[2] = static_cast<uint8_t>(cause);
}

// RFC 5456 DTMF characters indexed by the engine's DTMF codes 0..15.
constexpr char kDtmfCharacters[16] = {'0', '1', '2', '3', '4', '5', '6', '7', '8', '9', '*', '#', 'A', 'B', 'C', 'D'};

}  // namespace

// Returns int so that -1 can mark a code outside the table; 9 gives '9', 10 gives '*' and 12 gives
// 'A'.
int Iax2Client::DtmfCharacter(int32_t code) {
  if (code < 0 || code > 15) return -1;
  return kDtmfCharacters[code];
}

// The command queue belongs to this client, while the event queue is shared with the owner and may
// be null; later code checks for that.
Iax2Client::Iax2Client(Mode mode, Iax2Manager* manager, std::shared_ptr<Iax2Queue> eventQueue)
    : m_Manager(manager), m_Mode(mode), m_CommandQueue(std::make_shared<Iax2Queue>(nullptr)),
      m_EventQueue(std::move(eventQueue)) {
  CLIENT_LOG(kDebug, "Iax2Client::Iax2Client mode " << static_cast<int>(mode));
}

// Takes over the descriptor and clock of a call that already exists: from here on Reset
// unregisters the descriptor and frees both, so the caller must not free them.
Iax2Client::Iax2Client(Iax2Manager* manager, std::shared_ptr<Iax2Queue> eventQueue, iax2::cdsc* descriptor,
                       iax2::transaction_clock* clock)
    : m_Manager(manager), m_Mode(CLIENT_TERM), m_CommandQueue(std::make_shared<Iax2Queue>(nullptr)),
      m_EventQueue(std::move(eventQueue)), m_Descriptor(descriptor), m_AdoptedTimestamp(clock) {
  CLIENT_LOG(kDebug, "Iax2Client::Iax2Client CLIENT_TERM");
}

Iax2Client::~Iax2Client() {
  {
    std::lock_guard<std::mutex> lock(m_Mutex);
    CLIENT_LOG(kDebug, "Iax2Client::~Iax2Client");
    // Waiting for the thread with m_Mutex held cannot deadlock, because thread() never takes that
    // mutex.
    Reset();
  }
  // The transaction was given bare pointers to the lists inside these queues, so they are let go
  // only after Reset has joined the thread and freed the transaction.
  m_CommandQueue.reset();
  m_EventQueue.reset();
}

// Undoes a run in a fixed order: stop, join, free the transaction, then the descriptor and clock
// it was using. Each pointer is cleared after its release, so a second call finds nothing left to
// free. Callers hold m_Mutex.
void Iax2Client::Reset() {
  if (m_Transaction != nullptr) {
    CLIENT_LOG(kDebug, "Iax2Client::Reset: shutting down thread");
    iax2::stop_transaction(m_Transaction);
  }
  // Needed even when m_Running is already false, as thread() clears that flag before it posts
  // QUITCMD and may still be executing.
  join();
  if (m_Transaction != nullptr) {
    iax2::free_transaction(m_Transaction, 1);
    m_Transaction = nullptr;
  }
  if (m_Descriptor != nullptr) {
    // A destination 0 descriptor was set with reader_set_dst0 and not reader_register, so it has
    // to be taken off the reader by the matching call.
    if (m_Mode == CLIENT_DST0) {
      iax2::reader_clear_dst0(m_Descriptor);
    } else {
      iax2::reader_unregister(m_Descriptor);
    }
    iax2::cdsc_free(m_Descriptor, 1);
    m_Descriptor = nullptr;
  }
  // Only an adopted clock is released here, through its own callback; m_Timestamp is a member and
  // lives as long as the client.
  if (m_AdoptedTimestamp != nullptr) {
    m_AdoptedTimestamp->free(m_AdoptedTimestamp->user_data);
    m_AdoptedTimestamp = nullptr;
  }
}

void Iax2Client::FillUserAgent(int& present, char (&text)[256]) {
  if (m_Manager != nullptr) {
    m_Manager->CopyUserAgent(present, text);
  } else {
    // Without a manager the record is marked as having no user agent, and the text is still a
    // valid empty string.
    present = 0;
    text[0] = '\0';
  }
}

// Takes ownership of the datum whatever the result: the list keeps it, or it is freed here. A null
// datum, from a failed creation, is reported as -2, so callers can pass the creation result
// straight in.
int Iax2Client::Append(iax2::datum* datum) {
  if (datum == nullptr) return -2;
  if (!iax2::list_append(m_CommandQueue->GetList(), datum, 1)) {
    iax2::datum_free(datum, 1);
    return -2;
  }
  return 0;
}

// Commands without data pass a null record and size 0. A result of 0 means the command was queued,
// not that the peer has received or answered anything.
int Iax2Client::Command(int event, const void* record, int size) {
  return Append(iax2::datum_new_command(event, 1, 1, record, size));
}

// An in-call command whose failure is logged with the operation's name and the command's.
int Iax2Client::LoggedCommand(const char* name, int event, const void* record, int size) {
  if (Command(event, record, size) == 0) return 0;
  CLIENT_LOG(kError, name << ": " << iax2::event_name(event) << ": " << 1);
  return -2;
}

// Registration, release and origination: a new descriptor on the manager's reader, a new
// transaction on the client's clock, its thread, then the start command.
int Iax2Client::InternalStart(int kind, int command, const void* record, int size, const char* name,
                              const char* threadName) {
  CLIENT_LOG(kDebug, name << " at " << NetworkHelper::AddressToString(m_PeerAddress));
  // Checked before anything is touched, so a refused start leaves the running transaction and its
  // queued commands alone.
  if (m_Running.load()) {
    CLIENT_LOG(kError, name << ": already running");
    return -2;
  }
  // Commands left from an earlier run would otherwise be read by the new transaction ahead of its
  // start command.
  m_CommandQueue->Clear();
  if (m_EventQueue) m_EventQueue->Clear();
  Reset();
  iax2::iax_socket* reader = m_Manager != nullptr ? m_Manager->GetReader() : nullptr;
  // Only IPv4 peers get a descriptor. For another address family, or with no reader, m_Descriptor
  // stays null after Reset and the next check returns -2.
  if (reader != nullptr && m_PeerAddress.isV4()) {
    m_Descriptor = iax2::cdsc_new(reader, &m_PeerAddress.v4, 0, 0);
  }
  if (m_Descriptor == nullptr || !iax2::reader_register(m_Descriptor)) {
    iax2::cdsc_free(m_Descriptor, 1);
    m_Descriptor = nullptr;
    CLIENT_LOG(kError, name << ": can't register client");
    return -2;
  }
  m_Transaction = iax2::create_transaction(kind, 0, 0, 1, nullptr, m_Descriptor, m_Timestamp.Get(),
                                           m_CommandQueue->GetList(), m_EventQueue ? m_EventQueue->GetList() : nullptr);
  // The registered descriptor is kept on this path; the next Reset, at a new start or in the
  // destructor, unregisters and frees it.
  if (m_Transaction == nullptr) {
    CLIENT_LOG(kError, name << ": failed to create client");
    return -2;
  }
  // The thread may start before the command is queued; the transaction then finds it in the list
  // once it is appended.
  StartThread(threadName);
  if (Command(command, record, size) == 0) return 0;
  CLIENT_LOG(kError, name << ": " << iax2::event_name(command) << ": " << 1);
  // Without its start command the transaction has nothing to do, so it is undone at once. The
  // thread must be joined before the transaction is freed, and the transaction goes before the
  // descriptor it uses.
  iax2::stop_transaction(m_Transaction);
  join();
  iax2::free_transaction(m_Transaction, 1);
  m_Transaction = nullptr;
  iax2::reader_unregister(m_Descriptor);
  iax2::cdsc_free(m_Descriptor, 1);
  m_Descriptor = nullptr;
  return -2;
}

int Iax2Client::Register(const SocketAddress& peer, const sip::Data& user, const sip::Data& password, int refresh) {
  std::lock_guard<std::mutex> lock(m_Mutex);
  m_PeerAddress = peer;
  m_UserName = user;
  m_Password = password;
  m_Refresh = refresh;
  iax2::reg_params record{};
  CopyText(record.username, m_UserName);
  CopyText(record.password, m_Password);
  // Only the low 16 bits fit the record: 3600 stays 3600, but 70000 would become 4464.
  record.refresh = static_cast<uint16_t>(m_Refresh);
  FillUserAgent(record.user_agent_present, record.user_agent);
  const int result = InternalStart(iax2::KIND_REGISTRATION, iax2::REGINITCMD, &record, sizeof(record),
                                   "Iax2Client::InternalRegister", "Iax2Client::Register");
  std::memset(record.password, 0, sizeof(record.password));
  return result;
}

// Runs as a separate registration transaction that begins with REGRELCMD. While a registration is
// still running on this client it returns -2; after a finished one, Reset clears that run first.
// m_Refresh keeps the value of the last Register.
int Iax2Client::Unregister(const SocketAddress& peer, const sip::Data& user, const sip::Data& password) {
  std::lock_guard<std::mutex> lock(m_Mutex);
  m_PeerAddress = peer;
  m_UserName = user;
  m_Password = password;
  iax2::reg_params record{};
  CopyText(record.username, m_UserName);
  CopyText(record.password, m_Password);
  // A release asks for a refresh of 0 whatever the registration asked for.
  record.refresh = 0;
  FillUserAgent(record.user_agent_present, record.user_agent);
  const int result = InternalStart(iax2::KIND_REGISTRATION, iax2::REGRELCMD, &record, sizeof(record),
                                   "Iax2Client::InternalUnregister", "Iax2Client::Unregister");
  std::memset(record.password, 0, sizeof(record.password));
  return result;
}

int Iax2Client::CallOrig(const SocketAddress& peer, const sip::Data& user, const sip::Data& password,
                         const sip::Data& callerName, const sip::Data& callerNumber, const sip::Data& calledNumber,
                         const sip::Data& context, uint64_t capability, uint64_t format) {
  std::lock_guard<std::mutex> lock(m_Mutex);
  m_PeerAddress = peer;
  m_UserName = user;
  m_Password = password;
  m_CallerName = callerName;
  m_CallerNumber = callerNumber;
  m_CalledNumber = calledNumber;
  m_Context = context;
  m_Capability = capability;
  m_Format = format;
  // Built on the heap and zeroed, so a field not filled below has its present flag at 0.
  auto record = std::make_unique<iax2::call_params>();
  std::memset(record.get(), 0, sizeof(*record));
  record->username_present = 1;
  CopyText(record->username, m_UserName);
  CopyText(record->password, m_Password);
  record->calling_name_present = 1;
  CopyText(record->calling_name, m_CallerName);
  record->calling_number_present = 1;
  CopyText(record->calling_number, m_CallerNumber);
  record->called_number_present = 1;
  CopyText(record->called_number, m_CalledNumber);
  record->dnid_present = 1;
  // The dialled number is sent twice, as called number and as DNID.
  CopyText(record->dnid, m_CalledNumber);
  // An empty context is left out entirely instead of being sent as an empty text.
  if (!m_Context.empty()) {
    record->called_context_present = 1;
    CopyText(record->called_context, m_Context);
  }
  record->media_present = 1;
  record->format_present = 1;
  record->capability_present = 1;
  record->capability = m_Capability;
  record->format = m_Format;
  record->calling_presentation = 1;
  FillUserAgent(record->user_agent_present, record->user_agent);
  const int result = InternalStart(iax2::KIND_ORIGINATION, iax2::CALLSTARTCMD, record.get(), sizeof(*record),
                                   "Iax2Client::InternalCallOrig", "Iax2Client::CallOrig");
  std::memset(record->password, 0, sizeof(record->password));
  return result;
}

// Needs a client created with mode CLIENT_DST0, because Reset picks the way to take the descriptor
// off the reader by the mode and not by the descriptor itself.
int Iax2Client::DoDst0(iax2::iax_socket* reader) {
  std::lock_guard<std::mutex> lock(m_Mutex);
  CLIENT_LOG(kDebug, "Iax2Client::DoDst0");
  if (m_Running.load()) {
    CLIENT_LOG(kError, "Iax2Client::DoDst0: already running");
    return -2;
  }
  m_CommandQueue->Clear();
  if (m_EventQueue) m_EventQueue->Clear();
  Reset();
  if (reader != nullptr) m_Descriptor = iax2::cdsc_new_dst0(reader);
  if (m_Descriptor == nullptr || !iax2::reader_set_dst0(m_Descriptor)) {
    iax2::cdsc_free(m_Descriptor, 1);
    m_Descriptor = nullptr;
    CLIENT_LOG(kError, "Iax2Client::DoDst0: can't register destination 0 descriptor");
    return -2;
  }
  m_Transaction = iax2::create_transaction(iax2::KIND_TERMINATION, 1, 0, 1, nullptr, m_Descriptor, m_Timestamp.Get(),
                                           m_CommandQueue->GetList(), m_EventQueue ? m_EventQueue->GetList() : nullptr);
  if (m_Transaction == nullptr) {
    CLIENT_LOG(kError, "Iax2Client::DoDst0: failed to create destination 0 client");
    return -2;
  }
  // No first command follows, unlike the other starts: this transaction simply runs on the
  // reader's destination 0 descriptor.
  StartThread("Iax2Client::DST0");
  return 0;
}

// The answering side: the transaction runs on the descriptor and clock adopted with the
// incoming call (no Reset: they belong to this call), started with its first command.
int Iax2Client::StartTerm(const char* name, const char* threadName, int command, const void* record, int size) {
  CLIENT_LOG(kDebug, name);
  if (m_Running.load()) {
    CLIENT_LOG(kError, name << ": already running");
    return -2;
  }
  m_CommandQueue->Clear();
  if (m_EventQueue) m_EventQueue->Clear();
  // A transaction that is already there is kept, since it is bound to the adopted descriptor and
  // clock; a new one is created only when there is none.
  if (m_Transaction == nullptr) {
    m_Transaction =
        iax2::create_transaction(iax2::KIND_TERMINATION, 0, 0, 1, nullptr, m_Descriptor, m_AdoptedTimestamp,
                                 m_CommandQueue->GetList(), m_EventQueue ? m_EventQueue->GetList() : nullptr);
  }
  if (m_Transaction == nullptr) {
    CLIENT_LOG(kError, name << ": failed to create client");
    return -2;
  }
  StartThread(threadName);
  if (Command(command, record, size) == 0) return 0;
  CLIENT_LOG(kError, name << ": " << iax2::event_name(command) << " failed: " << 1);
  return -2;
}

// Starts the answering transaction with an accept that names a single format. DoCallAnswer has to
// come after it, because the start clears the command queue and would drop an answer queued
// earlier.
int Iax2Client::DoCallTerm(uint64_t format) {
  std::lock_guard<std::mutex> lock(m_Mutex);
  iax2::accept_params record{};
  record.format_present = 1;
  record.format = format;
  FillUserAgent(record.user_agent_present, record.user_agent);
  return StartTerm("Iax2Client::DoCallTerm", "Iax2Client::CallTerm", iax2::CALLACCEPTCMD, &record, sizeof(record));
}

// Rejects a call whose transaction is not running yet, so it has to start one just to send the
// reject. Once DoCallTerm has started the thread this returns -2, and DoCallReject is the
// operation to use.
int Iax2Client::DoCallTermReject(int cause) {
  std::lock_guard<std::mutex> lock(m_Mutex);
  iax2::cause_info record{};
  FillCause(record, cause);
  FillUserAgent(record.user_agent_present, record.user_agent);
  return StartTerm("Iax2Client::DoCallTermReject", "Iax2Client::CallTermReject", iax2::CALLREJECTCMD, &record,
                   sizeof(record));
}

// Queues the finish and returns without waiting; the end of the run reaches the owner later as
// QUITCMD on the event queue.
int Iax2Client::Hangup(int cause) {
  std::lock_guard<std::mutex> lock(m_Mutex);
  iax2::cause_info record{};
  FillCause(record, cause);
  FillUserAgent(record.user_agent_present, record.user_agent);
  return Command(iax2::CALLFINISHCMD, &record, sizeof(record));
}

int Iax2Client::DoCallQuelch() {
  std::lock_guard<std::mutex> lock(m_Mutex);
  iax2::moh_params record{};
  record.present = 1;
  return Command(iax2::CALLQUELCHCMD, &record, sizeof(record));
}

int Iax2Client::Unquelch() {
  std::lock_guard<std::mutex> lock(m_Mutex);
  return Command(iax2::CALLUNQUELCHCMD, nullptr, 0);
}

int Iax2Client::DoCallDtmf(int32_t code) {
  std::lock_guard<std::mutex> lock(m_Mutex);
  const int character = DtmfCharacter(code);
  if (character < 0) {
    CLIENT_LOG(kError, "Iax2Client::DoCallDtmf: invalid DTMF code");
    return -2;
  }
  // The character travels as the datum's value and not as a record: code 11 is queued as '#',
  // which is 35.
  return Append(iax2::datum_new_command_value(iax2::FTDTMFCMD, 1, 1, static_cast<uint64_t>(character), nullptr, 0));
}

int Iax2Client::DoCallRing() {
  std::lock_guard<std::mutex> lock(m_Mutex);
  CLIENT_LOG(kDebug, "Iax2Client::DoCallRing");
  return LoggedCommand("Iax2Client::DoCallRing", iax2::CALLSENDRINGCMD, nullptr, 0);
}

// Expects a transaction that already runs: it only queues the command and starts no thread.
int Iax2Client::DoCallReject(int cause) {
  std::lock_guard<std::mutex> lock(m_Mutex);
  CLIENT_LOG(kDebug, "Iax2Client::DoCallReject");
  iax2::cause_info record{};
  FillCause(record, cause);
  FillUserAgent(record.user_agent_present, record.user_agent);
  return LoggedCommand("Iax2Client::DoCallReject", iax2::CALLREJECTCMD, &record, sizeof(record));
}

int Iax2Client::DoCallAnswer() {
  std::lock_guard<std::mutex> lock(m_Mutex);
  CLIENT_LOG(kDebug, "Iax2Client::DoCallAnswer");
  return LoggedCommand("Iax2Client::DoCallAnswer", iax2::CALLANSWERCMD, nullptr, 0);
}

int Iax2Client::DoCallTransfer(const sip::Data& context, const sip::Data& calledNumber) {
  std::lock_guard<std::mutex> lock(m_Mutex);
  CLIENT_LOG(kDebug, "Iax2Client::DoCallTransfer");
  iax2::transfer_info record{};
  record.called_number_present = 1;
  CopyText(record.called_number, calledNumber);
  // An empty context is omitted, leaving just the number in the request.
  if (!context.empty()) {
    record.called_context_present = 1;
    CopyText(record.called_context, context);
  }
  return LoggedCommand("Iax2Client::DoCallTransfer", iax2::CALLTRANSFERCMD, &record, sizeof(record));
}

// Asks this leg's peer to connect to another one, so peerCall and peer describe the other leg. An
// attended transfer calls it on both clients with these values crossed and the same transferId.
int Iax2Client::DoCallOptimize(uint16_t peerCall, const sockaddr_in& peer, uint32_t transferId) {
  std::lock_guard<std::mutex> lock(m_Mutex);
  CLIENT_LOG(kDebug, "Iax2Client::DoCallOptimize: peer call " << peerCall);
  iax2::txreq_info record{};
  record.callno_present = 1;
  record.callno = peerCall;
  record.address_present = 1;
  // Works on a copy because the address comes in const and its family has to be set to AF_INET
  // before the raw bytes go into the record.
  sockaddr_in address = peer;
  address.sin_family = AF_INET;
  std::memcpy(record.apparent_address, &address, sizeof(address));
  record.transfer_id_present = 1;
  record.transfer_id = transferId;
  return LoggedCommand("Iax2Client::DoCallOptimize", iax2::TXREQCMD, &record, sizeof(record));
}

int Iax2Client::DoCallTxRelease() {
  std::lock_guard<std::mutex> lock(m_Mutex);
  CLIENT_LOG(kDebug, "Iax2Client::DoCallTxRelease");
  return LoggedCommand("Iax2Client::DoCallTxRelease", iax2::TXRELCMD, nullptr, 0);
}

int Iax2Client::DoCallTxReject() {
  std::lock_guard<std::mutex> lock(m_Mutex);
  CLIENT_LOG(kDebug, "Iax2Client::DoCallTxReject");
  return LoggedCommand("Iax2Client::DoCallTxReject", iax2::TXREJCMD, nullptr, 0);
}

int Iax2Client::RemoveNew(const void* payload, int size) {
  std::lock_guard<std::mutex> lock(m_Mutex);
  return Command(iax2::CALLRMNEWCMD, payload, size);
}

// The client owns the descriptor from here on: Reset unregisters and frees it.
void Iax2Client::SetDescriptor(iax2::cdsc* descriptor) {
  std::lock_guard<std::mutex> lock(m_Mutex);
  m_Descriptor = descriptor;
}

bool Iax2Client::GetPeerCall(uint16_t& peerCall, sockaddr_in& peer) {
  std::lock_guard<std::mutex> lock(m_Mutex);
  // Without a descriptor both outputs stay as the caller set them, so they need a value before the
  // call.
  if (m_Descriptor == nullptr) return false;
  peerCall = iax2::cdsc_get_peer_callno(m_Descriptor);
  peer = iax2::cdsc_get_address(m_Descriptor);
  return true;
}

// Marked running before the thread exists: a start operation right after this one must be
// refused even when the new thread has not been scheduled yet.
void Iax2Client::StartThread(const char* name) {
  m_Running.store(true);
  // If the thread could not be created, nobody else would clear the flag and each later start
  // would be refused as already running.
  if (!run(name)) m_Running.store(false);
}

// Reads m_Transaction without the mutex. That works because the pointer is set before StartThread
// and is freed only after join, so it cannot change while this runs.
void Iax2Client::thread() {
  if (m_Transaction != nullptr) {
    CLIENT_LOG(kDebug, "Iax2Client::thread: running");
    iax2::run_transaction(m_Transaction);
    CLIENT_LOG(kDebug, "Iax2Client::thread: finished");
    // Cleared before QUITCMD is posted, so an owner that reacts to the event by starting again is
    // not refused as still running.
    m_Running.store(false);
  } else {
    CLIENT_LOG(kError, "Iax2Client::thread: invalid state");
    m_Running.store(false);
  }
  if (!m_EventQueue) {
    CLIENT_LOG(kError, "Iax2Client::thread: rx queue went away");
    return;
  }
  iax2::datum* quit = iax2::datum_new_command(iax2::QUITCMD, 1, 0, nullptr, 0);
  // On success the list owns the datum; otherwise it is freed here and the owner gets no QUITCMD
  // for this run, only the log line.
  if (quit == nullptr || !iax2::list_append(m_EventQueue->GetList(), quit, 1)) {
    iax2::datum_free(quit, 1);
    CLIENT_LOG(kError, "Iax2Client::thread: TXCTRLDATA failed");
  }
}

}  // namespace qtx
