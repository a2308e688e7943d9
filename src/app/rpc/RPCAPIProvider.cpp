// The RPC API provider: request dispatch, callbacks to the client and the connection's life.
#include "app/rpc/RPCAPIProvider.h"

#include <pthread.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <system_error>
#include <thread>

#include "app/framework/APIProviderManager.h"
#include "app/framework/AppLog.h"
#include "app/rpc/CommunicationMediaWebSocket.h"
#include "app/rpc/RPCConnectionLimits.h"
#include "app/rpc/RPCMethodHandler.h"
#include "app/rpc/RPCRequestDispatch.h"
#include "app/rpc/RPCStrangerLog.h"
#include "app/rpc/RPCWaitingRoom.h"
#include "app/rpc/websocket/WebSocketCommunication.h"
#include "utils/base/memory_return.h"
#include "utils/base/test_hold.h"

namespace {
constexpr const char* kSource = "RPCAPIProvider";

// Set while the reader answers a request itself (an "authenticate" during the phone's start).
thread_local bool t_onReader = false;

// The answer to a text that is not JSON or a request without a usable id. Clients of this
// API read it as it stands, so its form (a bare code under "error") is kept.
constexpr char kParseErrorText[] = "{\n  \"id\": null,\n  \"jsonrpc\": \"2.0\",\n  \"error\": -32700\n}";
constexpr char kCallbackTimeoutReason[] = "Callback not answered in time";
constexpr char kHeldBytesReason[] = "Too much sent while a callback waits";
constexpr char kAuthenticateTimeoutReason[] = "Not authenticated in time";

// An id is echoed in every answer: a long one would multiply what a client makes the
// server write.
bool IdWithinBound(const CVariant& id) {
  if (id.GetType() != CVariant::STRING) return true;
  const std::u16string text = id.GetText();
  return text.size() <= CRPCAPIProvider::kMaxIdBytes && U16ToUTF8(text).size() <= CRPCAPIProvider::kMaxIdBytes;
}

void Log(int level, const std::u16string& text) { LogApp(kSource, __LINE__, level, text); }

// The room left on the calling thread's stack below this frame (it grows down); the largest
// value when the thread's stack cannot be told.
size_t StackRoomLeft() {
  thread_local const uintptr_t low = [] {
    pthread_attr_t attributes;
    if (pthread_getattr_np(pthread_self(), &attributes) != 0) return uintptr_t{0};
    void* address = nullptr;
    size_t size = 0;
    const bool known = pthread_attr_getstack(&attributes, &address, &size) == 0;
    pthread_attr_destroy(&attributes);
    return known ? reinterpret_cast<uintptr_t>(address) : uintptr_t{0};
  }();
  const auto here = reinterpret_cast<uintptr_t>(__builtin_frame_address(0));
  if (low == 0 || here <= low) return SIZE_MAX;
  return here - low;
}

// The removals that ending providers have scheduled, counted: the end of the connections
// sleeps until the next one instead of a fixed period.
struct ScheduledRemovals {
  std::mutex lock;
  std::condition_variable added;
  uint64_t count = 0;
};
ScheduledRemovals& Removals() {
  static ScheduledRemovals& removals = *new ScheduledRemovals;  // a provider may end after exit began
  return removals;
}
void NoteRemovalScheduled() {
  ScheduledRemovals& removals = Removals();
  {
    std::lock_guard<std::mutex> lock(removals.lock);
    ++removals.count;
  }
  removals.added.notify_all();
}
uint64_t RemovalsScheduled() {
  ScheduledRemovals& removals = Removals();
  std::lock_guard<std::mutex> lock(removals.lock);
  return removals.count;
}
void WaitForRemovalAfter(uint64_t seen, std::chrono::steady_clock::time_point until) {
  ScheduledRemovals& removals = Removals();
  std::unique_lock<std::mutex> lock(removals.lock);
  removals.added.wait_until(lock, until, [&] { return removals.count != seen; });
}
}  // namespace

std::mutex CRPCAPIProvider::liveLock_;
std::vector<CRPCAPIProvider*> CRPCAPIProvider::live_;

CRPCAPIProvider::CRPCAPIProvider(CWebSocketCommunication* connection, uint64_t callbackTimeoutMs, TokenCheck tokenCheck,
                                 size_t maxHeldObjects)
    : channel_(
          std::make_unique<CCommunicationChannelImplementation>(this, new CCommunicationMediaWebSocket(connection))),
      callbackTimeoutMs_(callbackTimeoutMs), tokenCheck_(std::move(tokenCheck)) {
  connection_ = connection;
  holdLimit = maxHeldObjects;
  if (connection) {
    counted_ = CRPCConnectionLimits::Get().Adopt(connection);
    peer_ = UTF8ToU16("from " + connection->GetPeerAddress());
    if (!connection->GetOrigin().empty()) peer_ += UTF8ToU16(", origin " + connection->GetOrigin());
  }
  static std::atomic<size_t> lanes{0};
  answerLane_ = lanes.fetch_add(1);
  authenticateDeadline_ = std::chrono::steady_clock::now() + kAuthenticateTimeLimit;
  channel_->SetDeadline(authenticateDeadline_, kClosePolicyViolation, kAuthenticateTimeoutReason);
  std::lock_guard<std::mutex> lock(liveLock_);
  live_.push_back(this);
}

CRPCAPIProvider::~CRPCAPIProvider() {
  {
    // First, so that StopAll never reaches a channel being taken down.
    std::lock_guard<std::mutex> lock(liveLock_);
    live_.erase(std::remove(live_.begin(), live_.end(), this), live_.end());
  }
  std::future<void> thread;
  {
    // The waiting room's thread may still be storing the future of a thread that already ran.
    std::lock_guard<std::mutex> lock(threadLock_);
    thread = std::move(communicationThread_);
  }
  if (thread.valid()) {
    try {
      thread.get();
    } catch (const std::exception& e) {
      Log(eLogLevelError,
          Concat(u"RPC API Provider - Failed to join communication thread, exception.what() : ", e.what()));
    }
  }
  ReleaseCount();
  channel_.reset();
  // What the connection's threads and messages took sits free in their arenas.
  qtx::utils::ReturnFreedMemorySoon();
}

std::atomic<bool> CRPCAPIProvider::phoneStarting_{false};

void CRPCAPIProvider::SetPhoneStarting(bool starting) { phoneStarting_.store(starting); }
bool CRPCAPIProvider::PhoneStarting() { return phoneStarting_.load(); }

bool CRPCAPIProvider::IsLive(const CRPCAPIProvider* provider) {
  std::lock_guard<std::mutex> lock(liveLock_);
  return std::find(live_.begin(), live_.end(), provider) != live_.end();
}

void CRPCAPIProvider::JoinOnApplicationThread() {
  if (joinPending_.exchange(false)) CAPIProviderManager::GetInstance().AddProvider(this);
  BindOnApplicationThread();
}

void CRPCAPIProvider::BindOnApplicationThread() {
  if (!authenticated_.load() || bound_.load()) return;
  bound_.store(true);
  CAPIProviderManager::GetInstance().BindProvider(this);
}

size_t CRPCAPIProvider::GetLiveCount() {
  std::lock_guard<std::mutex> lock(liveLock_);
  return live_.size();
}

void CRPCAPIProvider::StopAll() {
  std::lock_guard<std::mutex> lock(liveLock_);
  for (CRPCAPIProvider* provider : live_) {
    if (provider->stopAsked_) continue;
    provider->stopAsked_ = true;
    provider->channel_->Stop();
  }
}

void CRPCAPIProvider::ReleaseCount() {
  // Before the channel's close deletes the connection: until then the limits may shut it.
  std::lock_guard<std::mutex> lock(countLock_);
  if (counted_) CRPCConnectionLimits::Get().Release(connection_);
  counted_ = false;
}

bool CRPCAPIProvider::StartCommunicationThread() {
  waiting_.store(true);
  if (CRPCWaitingRoom::Get().Admit(connection_, authenticateDeadline_,
                                   [this](bool ended) { StartFromWaitingRoom(ended); }))
    return true;
  waiting_.store(false);
  return StartThreadNow();
}

void CRPCAPIProvider::StartFromWaitingRoom(bool ended) {
  waiting_.store(false);
  // Nothing came and nothing can come: no thread to read it, the provider just goes.
  if (!ended && StartThreadNow()) return;
  CAPIProviderManager::GetInstance().GetScheduler().AddEventIn(
      [this] {
        CAPIProviderManager::GetInstance().RemoveProvider(this);
        delete this;
      },
      std::chrono::milliseconds(0), 0, u"RPC API Provider remove");
  NoteRemovalScheduled();
}

bool CRPCAPIProvider::StartThreadNow() {
  try {
    std::lock_guard<std::mutex> lock(threadLock_);
    communicationThread_ = std::async(std::launch::async, [this] { CommunicationMainThread(); });
    return true;
  } catch (const std::system_error& e) {
    Log(eLogLevelError,
        Concat(u"RPC API Provider - Failed to start communication thread; std::system_error thrown, exception.what(): ",
               e.what()));
    return false;
  }
}

void CRPCAPIProvider::CommunicationMainThread() {
  if (channel_->Start() != 0) {
    Log(eLogLevelError, u"RPC API Provider - Failed to init communication channel.");
    return;
  }
  try {
    channel_->StartSending();
  } catch (const std::system_error& e) {
    Log(eLogLevelError, Concat(u"RPC API Provider - Failed to start the writer thread: ", e.what()));
    channel_->Stop();
  }
  // Within the bound of all connections that have not authenticated; one held back is written
  // if its client authenticates.
  openingHeld_.store(
      !CRPCStrangerLog::Get().Write(CRPCStrangerLog::Kind::kOpened, kSource, __LINE__, eLogLevelInfo, OpeningLine()));
  // This thread reads until the channel stops: the first request (whole when the waiting room
  // handed the connection on) is answered without waiting for another thread to start.
  channel_->RunReceiving();
  channel_->WaitForStop();
  ReleaseCount();
  channel_->Close();
  const bool trusted = authenticated_.load();
  // A stranger's one closing line, written where a trusted connection's last line is: once its
  // removal is queued (made now: the provider may be gone by then).
  const std::u16string closing =
      trusted ? std::u16string()
              : Concat(u"RPC API Provider - Connection ", peer_, u" closed before it authenticated; refused: ",
                       deniedRequests_.load(), u" requests, ", refusedTokens_.load(), u" tokens, ",
                       malformedTexts_.load(), u" malformed texts.");
  if (trusted) Log(eLogLevelDebug, u"RPC API Provider - Stopped.");
  {
    std::lock_guard<std::mutex> lock(lock_);
    while (!callbackStack_.empty()) {
      callbackStack_.back()->Stop();
      callbackStack_.pop_back();
    }
  }
  if (trusted) Log(eLogLevelDebug, u"RPC API Provider - Wait for dispatched events to finish.");
  {
    std::unique_lock<std::mutex> lock(lock_);
    requestFinished_.wait(lock, [this] { return pendingRequests_.load() == 0; });
  }
  CAPIProviderManager& manager = CAPIProviderManager::GetInstance();
  const uint64_t added = manager.GetScheduler().AddEventIn(
      [this] {
        CAPIProviderManager::GetInstance().RemoveProvider(this);
        delete this;
      },
      std::chrono::milliseconds(0), 0, u"RPC API Provider remove");
  NoteRemovalScheduled();
  if (added == 0) Log(eLogLevelError, u"RPC API Provider - Failed to schedule removing.");
  if (!trusted) {
    CRPCStrangerLog::Get().Write(CRPCStrangerLog::Kind::kClosed, kSource, __LINE__, eLogLevelInfo, closing);
  } else if (added != 0) {
    Log(eLogLevelDebug, u"RPC API Provider - Scheduled for removing.");
  }
}

IAPIBindingBase* CRPCAPIProvider::CreateBinding(CAPIClass* apiClass, CAPIObject* object) {
  // A connection that has not authenticated costs no binding per live object.
  if (!bound_.load()) return nullptr;
  return new CRPCAPIBinding(apiClass, object);
}

bool CRPCAPIProvider::FireCallback(uint32_t kind, const std::vector<CVariant>& arguments) {
  if (kind >= eAPICallbackCount || kind == eAPICallbackAudioLevel) return false;
  const CVariant& callback = GetCallback(kind);
  if (callback.GetType() != CVariant::SCRIPTOBJECT) return false;
  if (kind == eAPICallbackCall && arguments.size() >= 2 && arguments[1].GetText() == u"netAudioStat") return false;
  return ExecuteCallback(callback, arguments);
}

void CRPCAPIProvider::RemoveFromStack(CRPCCallbackExecute* entry) {
  callbackStack_.erase(
      std::remove_if(callbackStack_.begin(), callbackStack_.end(),
                     [entry](const std::shared_ptr<CRPCCallbackExecute>& held) { return held.get() == entry; }),
      callbackStack_.end());
}

bool CRPCAPIProvider::ExecuteCallback(const CVariant& callback, const std::vector<CVariant>& arguments) {
  if (callback.GetType() != CVariant::SCRIPTOBJECT) return false;
  // The connection is closing for an unanswered callback: no further wait for this client.
  if (callbackTimedOut_.load()) return false;
  CJSONRPCCallback request;
  request.SetMethod(u"callback");
  request.AddParam(callback);
  for (const CVariant& argument : arguments) request.AddParam(argument);

  // The application thread waits for this client now: answers kept for the clients
  // meanwhile go first, and what runs inside the wait is answered as it runs.
  CRPCRequestDispatch::Suspension suspended(CRPCRequestDispatch::Get());
  // Every request of the client not yet run runs inside this wait, in the order read, those
  // it sent before the callback too: whatever answer the client waits for to answer the
  // callback comes meanwhile. Answers so come out of order, which the ids sort out.
  // Nested this deep, or with the stack nearly spent, the wait runs none: the client's
  // requests could nest without end, each holding the stack.
  const bool deep = waitDepth_ >= kMaxDrainingWaits;
  const bool drains = !deep && StackRoomLeft() >= kStackRoomKept;
  auto entry = std::make_shared<CRPCCallbackExecute>(request.GetId(), arguments, drains);
  {
    std::lock_guard<std::mutex> lock(lock_);
    callbackStack_.push_back(entry);  // before sending, so that a fast response finds it
    callbacksOpen_.fetch_add(1);
    TakeBackFromDispatch(true);
  }
  requestFinished_.notify_all();  // a reader waiting for room reads on now
  const auto leave = [&] {
    // Gone already when an answer woke the wait; a waker still inside Stop holds its own
    // reference. What is still held goes its usual way now.
    std::lock_guard<std::mutex> lock(lock_);
    RemoveFromStack(entry.get());
    callbacksOpen_.fetch_sub(1);
    HandOnHeld();
  };
  if (SendMessage(request) == 0) {
    leave();
    requestFinished_.notify_all();
    entry->DropArguments();
    Log(eLogLevelError, Concat(u"RPC API Provider - Failed to send callback - ", callback.GetNumber()));
    return false;
  }
  {
    std::lock_guard<std::mutex> lock(lock_);
    entry->ownDeadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(callbackTimeoutMs_);
    // Inside an unanswered wait of this connection it ends by that one's deadline: a client
    // that answers none, and sends before each time-out a request that fires another, holds
    // the application thread one time-out, not one for each.
    RenewDeadlines();
    EnsureDraining();
  }
  // A later answer whose work was done as the callback began runs in its wait.
  if (laterJobs_->Waiting()) entry->Post([jobs = laterJobs_] { jobs->RunAll(); });
  ++waitDepth_;
  const bool woken = entry->RunUntilDeadline();
  --waitDepth_;
  bool inherited = false;
  {
    std::lock_guard<std::mutex> lock(lock_);
    inherited = entry->deadline < entry->ownDeadline;
  }
  leave();
  requestFinished_.notify_all();
  entry->DropArguments();
  if (woken) return true;
  // Named with the bound that ended it, so that the log says what the client did.
  std::u16string bound = Concat(u": not answered within \"callback_timeout\" (", callbackTimeoutMs_, u" ms");
  bound += inherited ? u" from the start of the outermost unanswered callback of the connection)" : u")";
  if (deep)
    bound += Concat(u"; nested deeper than ", kMaxDrainingWaits, u" callback waits, its wait ran no requests");
  else if (!drains)
    bound += u"; begun with the application thread's stack nearly spent, its wait ran no requests";
  Log(eLogLevelError, Concat(u"RPC API Provider - Stopping the provider because callback timeout is hit - ",
                             callback.GetNumber(), bound));
  callbackTimedOut_.store(true);
  // The request whose call fired the callback is answered first (with its error), then the
  // connection closes; without one in flight it closes now.
  if (runningRequests_ == 0) CloseForCallbackTimeout();
  return false;
}

void CRPCAPIProvider::RenewDeadlines() {
  auto bound = std::chrono::steady_clock::time_point::max();
  for (const std::shared_ptr<CRPCCallbackExecute>& entry : callbackStack_) {
    const auto deadline = std::min(entry->ownDeadline, bound);
    if (deadline != entry->deadline) {
      entry->deadline = deadline;
      entry->SetDeadline(deadline);
    }
    bound = deadline;
  }
}

void CRPCAPIProvider::CloseForCallbackTimeout() {
  if (closeQueued_) return;
  closeQueued_ = true;
  channel_->CloseWithStatus(kClosePolicyViolation, kCallbackTimeoutReason);
}

void CRPCAPIProvider::SetRootObject(IPhoneBase* root) {
  rootBinding_ = nullptr;
  CAPIObject* object = root;
  if (!object) {
    Log(eLogLevelError, u"RPC API Provider - Failed to cast the root object binding.");
    return;
  }
  if (!CAPIProviderManager::GetInstance().IsObjectAlive(object)) {
    Log(eLogLevelError, u"RPC API Provider - Root binding not found, something went horribly wrong - PANIC");
    return;
  }
  // Not bound yet: the registration's pass, with a client that has not authenticated or that
  // did so on its own thread before the provider joined here. BindOnApplicationThread binds
  // the live objects, root included, right after it.
  if (!bound_.load()) return;
  auto* binding = dynamic_cast<CRPCAPIBinding*>(object->GetBinding(this));
  if (!binding) {
    Log(eLogLevelError, u"RPC API Provider - Invalid root binding, something went horribly wrong - PANIC");
    return;
  }
  rootBinding_ = binding;
}

void CRPCAPIProvider::HandleResponse(std::unique_ptr<CJSONRPCResponse> response) {
  std::shared_ptr<CRPCCallbackExecute> answered;
  {
    std::lock_guard<std::mutex> lock(lock_);
    // A request the client sent while a callback was outstanding runs inside that callback's
    // wait and may fire one of its own; the client cannot tell the nesting and may answer the
    // outer one first. Such an answer ends its wait, which returns once the inner ones have
    // ended; only an id that no outstanding callback has breaks the protocol.
    const auto waiting =
        std::find_if(callbackStack_.begin(), callbackStack_.end(), [&](const std::shared_ptr<CRPCCallbackExecute>& entry) {
          return entry->GetId() == response->GetId();
        });
    if (waiting != callbackStack_.end()) {
      answered = *waiting;
      answered->answered = true;
      answered->lastToRun = readCount_;
      callbackStack_.erase(waiting);
      RenewDeadlines();
    }
  }
  if (answered) {
    // Woken with the lock free: the waiting thread takes it at once instead of blocking on
    // this thread, which the wake-up often preempts, still holding it.
    answered->Stop();
    return;
  }
  if (authenticated_.load()) {
    Log(eLogLevelError,
        u"RPC API Provider - Received response for a callback that is not on the top of the stack. Terminating "
        u"connection.");
  } else {
    malformedTexts_.fetch_add(1, std::memory_order_relaxed);  // no callback was ever sent to it
  }
  channel_->Stop();
}

void CRPCAPIProvider::RequestFinished() {
  // Notified under the lock: once it is released the provider may be removed (the last
  // request of a closed connection, answered on the answer thread).
  std::lock_guard<std::mutex> lock(lock_);
  pendingRequests_.fetch_sub(1);
  HandOnHeld();
  requestFinished_.notify_all();
}

void CRPCAPIProvider::TakeBackFromDispatch(bool ofRuns) {
  std::vector<CRPCRequestDispatch::Request> taken;
  CRPCRequestDispatch::Get().Withdraw(this, taken, ofRuns);
  if (taken.empty()) return;
  pendingRequests_.fetch_sub(static_cast<int64_t>(taken.size()));
  if (!ofRuns) {
    // The reader's own, read after every one held.
    for (CRPCRequestDispatch::Request& r : taken)
      heldRequests_.push_back(Held{r.handler, std::move(r.request), std::string(), 0, ++readCount_});
    return;
  }
  // Handed over before any held one was read: those are held only behind the outstanding ones.
  for (auto it = taken.rbegin(); it != taken.rend(); ++it)
    heldRequests_.push_front(Held{it->handler, std::move(it->request), std::string(), 0, 0});
}

void CRPCAPIProvider::EnsureDraining() {
  // What is held behind a request answered later needs its result first ("processData" behind
  // "analyzeFile"): it waits for that answer, callback or not.
  if (heldRequests_.empty() || stopping_ || laterAnswers_ > 0 || !CallbackRunning()) return;
  CRPCCallbackExecute* top = callbackStack_.back().get();
  if (top->draining || !top->Drains()) return;
  top->draining = true;
  // The entry outlives its loop's tasks: its waiting call holds it until the loop returns.
  if (!top->Post([this, top] { DrainHeld(top); })) top->draining = false;
}

void CRPCAPIProvider::DrainHeld(CRPCCallbackExecute* entry) {
  std::unique_lock<std::mutex> lock(lock_);
  ++drainsRunning_;
  // Once answered, the wait runs what was read before the answer, then returns; what is left
  // goes on in the wait below it, or in the usual way.
  const auto mayRun = [&] {
    if (stopping_ || heldRequests_.empty() || laterAnswers_ > 0 || std::chrono::steady_clock::now() >= entry->deadline)
      return false;
    if (entry->answered) return heldRequests_.front().read <= entry->lastToRun;
    return !callbackStack_.empty() && callbackStack_.back().get() == entry;
  };
  while (mayRun()) {
    Held next = std::move(heldRequests_.front());
    heldRequests_.pop_front();
    heldBytes_ -= next.bytes;
    pendingRequests_.fetch_add(1);
    lock.unlock();
    RunRequest(next.handler, *Parsed(next), true);
    next.request.reset();
    lock.lock();
  }
  entry->draining = false;
  --drainsRunning_;
  ReleaseHeldRoom();
}

void CRPCAPIProvider::ReleaseHeldRoom() {
  if (!heldRequests_.empty() || heldPeakBytes_ <= kHeldBytesKept) return;
  heldPeakBytes_ = 0;
  std::deque<Held>().swap(heldRequests_);
  qtx::utils::ReturnFreedMemorySoon();
}

std::unique_ptr<CJSONRPCRequest>& CRPCAPIProvider::Parsed(Held& held) {
  if (!held.request) {
    held.request = CCommunicationChannelImplementation::ReadRequest(held.text);
    std::string().swap(held.text);
  }
  return held.request;
}

void CRPCAPIProvider::HoldForCallback(IRPCMethodHandler* handler, std::string_view text) {
  if (heldOverflowed_) return;
  const size_t cost = text.size() + kHeldRequestCost;
  if (!heldRequests_.empty() && heldBytes_ + cost > kMaxHeldBytes) {
    // A client that waits for its callback's answer sends little meanwhile; one that sends
    // megabytes is closed, and what it sent is let go.
    heldOverflowed_ = true;
    heldRequests_.clear();
    heldBytes_ = 0;
    Log(eLogLevelError,
        Concat(u"RPC API Provider - Closing the connection: more than ", kMaxHeldBytes,
               u" bytes of requests (each its text and ", kHeldRequestCost,
               u" bytes) sent while a callback waits."));
    channel_->CloseWithStatus(kClosePolicyViolation, kHeldBytesReason);
    return;
  }
  heldRequests_.push_back(Held{handler, nullptr, std::string(text), cost, ++readCount_});
  heldBytes_ += cost;
  heldPeakBytes_ = std::max(heldPeakBytes_, heldBytes_);
  EnsureDraining();
}

bool CRPCAPIProvider::PostToRun(IRPCMethodHandler* handler, std::unique_ptr<CJSONRPCRequest>& request) {
  pendingRequests_.fetch_add(1);
  CRPCRequestDispatch::Request posted{this, handler, std::move(request)};
  if (CRPCRequestDispatch::Get().Post(posted)) return true;
  pendingRequests_.fetch_sub(1);
  return false;
}

void CRPCAPIProvider::HandOnHeld() {
  // While a wait runs them they stay for it; its callback's end hands on the rest.
  if (CallbackRunning() || drainsRunning_ > 0) {
    EnsureDraining();
    return;
  }
  // A stopped connection's requests not yet handed on are not run; they go with the provider.
  while (!heldRequests_.empty() && laterAnswers_ == 0 && !stopping_) {
    if (pendingRequests_.load() >= kMaxOutstandingRequests) return;
    Held& front = heldRequests_.front();
    if (!PostToRun(front.handler, Parsed(front)))
      Log(eLogLevelError, u"RPC API Provider - Failed to schedule a held RPC method");
    heldBytes_ -= front.bytes;
    heldRequests_.pop_front();
  }
  ReleaseHeldRoom();
}

void CRPCAPIProvider::RunRequest(IRPCMethodHandler* handler, CJSONRPCRequest& request, bool inLoop) {
  // A request run inside a callback's wait (inLoop) nests in the one that fired the callback.
  // Whatever the handler does, the request ends counted as done (or with its answer kept).
  struct Running {
    CRPCAPIProvider& provider;
    bool outerKeepable;
    bool outerKept;
    ~Running() {
      --provider.runningRequests_;
      const bool kept = provider.answerKept_;
      provider.answerKeepable_ = outerKeepable;
      provider.answerKept_ = outerKept;
      if (provider.callbackTimedOut_.load()) provider.CloseForCallbackTimeout();
      if (!kept) provider.RequestFinished();
    }
  } running{*this, answerKeepable_, answerKept_};
  answerKeepable_ = !inLoop;
  answerKept_ = false;
  ++runningRequests_;
  // A provider made while the phone started, or authenticated on its own thread, takes its
  // place here before its first request needs it, and after the request that authenticated.
  JoinOnApplicationThread();
  handler->Handle(request, *this);
  JoinOnApplicationThread();
}

void CRPCAPIProvider::SendAnswer(std::unique_ptr<CJSONRPCResponse> response) {
  if (answerKeepable_ && !callbackTimedOut_.load() && CRPCRequestDispatch::Get().Keep(this, response)) {
    answerKept_ = true;
    return;
  }
  SendMessage(*response);
}

void CRPCAPIProvider::SendKeptAnswer(CJSONRPCResponse& response, bool handedOn) {
  SendMessage(response);
  if (handedOn) answersHandedOn_.fetch_sub(1);
  RequestFinished();
}

bool CRPCAPIProvider::CallbackRunning() const { return !callbackStack_.empty() && callbackStack_.back()->IsRunning(); }

void CRPCAPIProvider::OnChannelStopped() {
  {
    std::lock_guard<std::mutex> lock(lock_);
    stopping_ = true;
  }
  requestFinished_.notify_all();
  if (waiting_.load()) CRPCWaitingRoom::Get().Wake();  // it hands the closed connection on
}

void CRPCAPIProvider::HandleRequest(std::unique_ptr<CJSONRPCRequest> request) {
  // Cut wherever it is logged or echoed: a client must not make the server write what it sent.
  const std::u16string method = ShownMethod(request->GetMethod());
  // An id whose text had an escape replaced is not the client's any more: not echoed.
  const bool replacedId = request->HasUntakableText() && request->GetId().GetType() == CVariant::STRING &&
                          request->GetId().GetText().find(u'\uFFFD') != std::u16string::npos;
  const bool usableId = HasValidId(*request) && IdWithinBound(request->GetId()) && !replacedId;
  if (!request->IsValid() || !usableId) {
    if (authenticated_.load()) {
      Log(eLogLevelError, u"RPC API Provider - Invalid request received.");
    } else {
      malformedTexts_.fetch_add(1, std::memory_order_relaxed);
    }
    if (usableId) {
      CJSONRPCResponseScalar response(*request);
      response.SetError(eJSONRPCInvalidRequest, u"Invalid request received." + method);
      SendMessage(response);
    } else {
      channel_->Send(kParseErrorText);
    }
    return;
  }
  if (request->HasUntakableText()) {
    // Valid JSON whose text no value can take: the client hears of its request, as of a
    // param of the wrong type.
    CJSONRPCResponseScalar response(*request);
    response.SetError(eJSONRPCInvalidParams, u"Invalid argument type.");
    SendMessage(response);
    return;
  }
  IRPCMethodHandler* handler = FindRPCMethodHandler(request->GetMethod());

  std::unique_lock<std::mutex> lock(lock_);
  // The next message is read only once there is room. Before authentication an "authenticate"
  // handed on decides how the next request is answered, so that one runs alone. While this
  // connection's callback waits, its answer may come behind this request: the reader reads
  // on, bound by the bytes held (HoldForCallback).
  requestFinished_.wait(lock, [this] {
    if (stopping_) return true;
    if (!authenticated_.load()) return pendingRequests_.load() == 0;
    if (CallbackRunning()) return true;
    return pendingRequests_.load() + static_cast<int64_t>(heldRequests_.size()) < kMaxOutstandingRequests;
  });
  if (stopping_ || heldOverflowed_) return;  // closing: nothing more of it runs
  if ((!handler || handler->NeedsAuthentication()) && !authenticated_.load()) {
    // Refused here, on the connection's own thread: nothing of an unauthenticated client
    // reaches the application thread but its "authenticate". Unknown names are refused alike,
    // so that a stranger cannot tell which methods exist.
    lock.unlock();
    deniedRequests_.fetch_add(1, std::memory_order_relaxed);
    CJSONRPCResponseScalar response(*request);
    response.SetError(eJSONRPCAccessDenied, u"Access denied.");
    SendMessage(response);
    return;
  }
  if (!handler) {
    lock.unlock();
    Log(eLogLevelError, u"RPC API Provider - Unknown method called: " + method);
    CJSONRPCResponseScalar response(*request);
    response.SetError(eJSONRPCMethodNotFound, u"Method not found - " + method);
    SendMessage(response);
    return;
  }
  if (!handler->NeedsAuthentication() && (PhoneStarting() || !authenticated_.load())) {
    // Answered here, alone (the reader reads on only after it, and nothing of this connection
    // is outstanding before it authenticated), so that the client waits neither for the start
    // to be done nor for what the application thread does meanwhile.
    lock.unlock();
    t_onReader = true;
    std::unique_ptr<CJSONRPCResponse> response = handler->Answer(*request, *this);
    t_onReader = false;
    if (response) SendMessage(*response);
    return;
  }

  const size_t bytes = channel_->MessageBytes();
  if (CallbackRunning()) {
    // The application thread waits for this connection's callback: the request runs inside
    // the wait, behind those read before it.
    request.reset();
    HoldForCallback(handler, channel_->MessageText());
    return;
  }
  if (laterAnswers_ > 0 || !heldRequests_.empty() || pendingRequests_.load() >= kMaxOutstandingRequests) {
    // Behind a request answered later, or behind those held: handed on in its turn
    // (HandOnHeld), so that the answers keep their order.
    heldRequests_.push_back(Held{handler, std::move(request), std::string(), bytes + kHeldRequestCost, ++readCount_});
    heldBytes_ += bytes + kHeldRequestCost;
    heldPeakBytes_ = std::max(heldPeakBytes_, heldBytes_);
    return;
  }
  const bool alone = pendingRequests_.fetch_add(1) == 0;
  // Handed over without the provider lock: the request, counted, keeps the provider, and the
  // application thread, woken by the hand-over, finishes requests under that lock.
  lock.unlock();
  // The connection's only request: no answer of it can come before this one's, so the reader
  // may send it. Nothing is read meanwhile, for a moment only: a client that waits for its
  // answer sends nothing else but a callback's response.
  const bool await = alone && answerAdvice_.Worth();
  if (await) answerSlot_.store(kSlotAwaiting, std::memory_order_release);
  CRPCRequestDispatch::Request posted{this, handler, std::move(request)};
  if (!CRPCRequestDispatch::Get().Post(posted)) {
    answerSlot_.store(kSlotIdle, std::memory_order_relaxed);
    Log(eLogLevelError, u"RPC API Provider - Failed to schedule RPC method : " + method);
    RequestFinished();
    return;
  }
  if (callbacksOpen_.load() > 0) {
    // A callback began as it was handed over, and may have taken back what waited before
    // it: this one runs in its wait too.
    std::lock_guard<std::mutex> relock(lock_);
    if (CallbackRunning()) {
      TakeBackFromDispatch(false);
      EnsureDraining();
    }
  }
  if (await) answerAdvice_.Note(AwaitAnswer());
}

bool CRPCAPIProvider::AwaitAnswer() {
  // A short wait: the answer of a request the application thread takes at once comes in a
  // few microseconds; one that takes longer (a callback of the request among them, whose
  // response this thread must read) goes the usual way.
  const auto filled = [this] { return answerSlot_.load(std::memory_order_acquire) == kSlotFilled; };
  if (!SpinUntil(filled, std::chrono::steady_clock::now() + kAnswerWait)) {
    int awaiting = kSlotAwaiting;
    if (answerSlot_.compare_exchange_strong(awaiting, kSlotIdle, std::memory_order_acq_rel)) return false;
    // Claimed meanwhile: the answer is on its way into the slot.
    while (!filled()) std::this_thread::yield();
  }
  std::unique_ptr<CJSONRPCResponse> response = std::move(slotResponse_);
  std::unique_ptr<CJSONRPCRequest> request = std::move(slotRequest_);
  answerSlot_.store(kSlotIdle, std::memory_order_relaxed);
  SendKeptAnswer(*response, false);
  return true;
}

bool CRPCAPIProvider::GiveAnswerToReader(std::unique_ptr<CJSONRPCResponse>& response,
                                         std::unique_ptr<CJSONRPCRequest>& request) {
  int awaiting = kSlotAwaiting;
  if (!answerSlot_.compare_exchange_strong(awaiting, kSlotClaimed, std::memory_order_acq_rel)) return false;
  slotResponse_ = std::move(response);
  slotRequest_ = std::move(request);
  answerSlot_.store(kSlotFilled, std::memory_order_release);
  return true;
}

bool CRPCAPIProvider::Authenticate(const std::u16string& token) {
  if (authenticated_.load()) return true;
  if (!tokenCheck_ || !tokenCheck_(token)) {
    refusedTokens_.fetch_add(1, std::memory_order_relaxed);
    return false;
  }
  authenticated_.store(true);
  // The owner's connection keeps its opening line, even when strangers had spent the minute's.
  if (openingHeld_.exchange(false)) Log(eLogLevelInfo, OpeningLine());
  channel_->ClearDeadline();
  {
    std::lock_guard<std::mutex> lock(countLock_);
    if (counted_) CRPCConnectionLimits::Get().Authenticated(connection_);
  }
  // On the reader the binding waits for the application thread (its next request there).
  if (!t_onReader) BindOnApplicationThread();
  return true;
}

int CRPCAPIProvider::SendMessage(CJSONRPCBase& message) {
  // The thread's text room is reused from message to message; a large one is not kept, so
  // that a reader whose client is idle holds little.
  constexpr size_t kKeptTextRoom = 4096;
  thread_local std::string text;
  WriteJSONRPCMessageText(message, text);
  const int sent = !text.empty() && channel_->Send(text) ? 1 : 0;
  if (text.capacity() > kKeptTextRoom) std::string().swap(text);
  return sent;
}

bool CreateRPCAPIProvider(CWebSocketCommunication* connection, uint64_t callbackTimeoutMs,
                          CRPCAPIProvider::TokenCheck tokenCheck, size_t maxHeldObjects) {
  auto* provider = new CRPCAPIProvider(connection, callbackTimeoutMs, std::move(tokenCheck), maxHeldObjects);
  CAPIProviderManager& manager = CAPIProviderManager::GetInstance();
  provider->joinPending_.store(true);
  if (!provider->StartCommunicationThread()) {
    delete provider;
    return false;
  }
  // Registered once the application thread runs its jobs, unless its first request came first
  // (or it is gone by then: only the application thread removes providers).
  manager.GetScheduler().AddEventIn(
      [provider] {
        // VORLAN_TEST_HOLD_RPC_JOIN_MS: the join comes that much later, for the rows of a
        // client that authenticates while the application thread is busy.
        qtx::utils::HoldForTests("VORLAN_TEST_HOLD_RPC_JOIN_MS");
        if (CRPCAPIProvider::IsLive(provider)) provider->JoinOnApplicationThread();
      },
      std::chrono::milliseconds(0), 0, u"RPC provider join");
  return true;
}

bool EndRPCAPIConnections(std::chrono::milliseconds bound) {
  CTimerScheduler& scheduler = CAPIProviderManager::GetInstance().GetScheduler();
  const auto deadline = std::chrono::steady_clock::now() + bound;
  while (CRPCAPIProvider::GetLiveCount() > 0) {
    if (std::chrono::steady_clock::now() >= deadline) {
      Log(eLogLevelError, Concat(u"RPC API Provider - Connections still open at the end: ",
                                 Int64ToU16(static_cast<int64_t>(CRPCAPIProvider::GetLiveCount()))));
      return false;
    }
    const uint64_t seen = RemovalsScheduled();
    CRPCAPIProvider::StopAll();  // each round: a connection accepted meanwhile ends too
    scheduler.ExecuteEvents();
    if (CRPCAPIProvider::GetLiveCount() == 0) break;
    // Until the next provider has scheduled its removal, at most a few milliseconds: a removal
    // scheduled but not yet due is run by the next round.
    WaitForRemovalAfter(seen, std::min(deadline, std::chrono::steady_clock::now() + std::chrono::milliseconds(5)));
  }
  // The strangers' closing lines held back this minute are counted before the program ends.
  CRPCStrangerLog::Get().WriteHeld();
  return true;
}
