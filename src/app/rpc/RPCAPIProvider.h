// CRPCAPIProvider: the API provider of one RPC API connection. Its channel's reader thread
// hands each request to the application thread (CRPCRequestDispatch, many at a time), where
// the method handler runs and answers; the reader of a client with one request outstanding
// waits a moment for that answer and sends it;
// the API's callbacks go to the client as "callback" requests, and the application thread
// waits for each one's response, running meanwhile only requests of the same connection.
// A communication thread of its own writes the connection's answers and removes the provider
// at its end. A client has at most a few requests outstanding (its next one is not read
// before); while a callback of it waits, the reader reads on for the callback's answer, and
// every request of the client not yet run runs inside the wait, in the order read (but those
// behind a request answered later, which wait for its answer: that answer comes inside the
// wait too), up to a bound in memory. Waits of one connection run its requests nested to a
// depth of its own, and end by the outermost unanswered one's deadline while it waits. It is refused on the
// reader thread until it authenticates, and is closed when it does not authenticate in time.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "app/base/EventLoop.h"
#include "app/framework/APIProvider.h"
#include "app/rpc/CommunicationChannelImplementation.h"
#include "app/rpc/RPCAPIBinding.h"
#include "app/rpc/RPCSpinWait.h"

class CWebSocketCommunication;
class IRPCMethodHandler;

// One callback request sent and awaiting its response; the application thread runs the
// connection's requests in its loop meanwhile.
class CRPCCallbackExecute : public CEventLoop {
 public:
  // drains: its wait runs the connection's requests (it is not nested too deep for that).
  CRPCCallbackExecute(const CVariant& id, const std::vector<CVariant>& arguments, bool drains)
      : id_(id), arguments_(arguments), drains_(drains) {}
  const CVariant& GetId() const { return id_; }
  // On the application thread, once the wait is over: a waker may still hold the entry for
  // a moment, and the objects must not be let go on its thread.
  void DropArguments() { arguments_.clear(); }
  bool Drains() const { return drains_; }
  // Under the provider's lock: a task of its loop runs the held requests, or is posted to.
  bool draining = false;
  // Under the provider's lock, once its answer was read: the requests read before it still
  // run in this wait (they were read while it waited), up to the one read last then.
  bool answered = false;
  uint64_t lastToRun = 0;
  // Under the provider's lock: "callback_timeout" from the callback's sending, and the
  // wait's deadline, the earliest of its own and those of the unanswered waits of its
  // connection it is nested in (given to its loop). Past it the wait runs no further request,
  // so that a client cannot keep it from timing out.
  std::chrono::steady_clock::time_point ownDeadline = std::chrono::steady_clock::time_point::max();
  std::chrono::steady_clock::time_point deadline = std::chrono::steady_clock::time_point::max();

 private:
  CVariant id_;                      // the "callback" request's id
  std::vector<CVariant> arguments_;  // keeps the objects among them referenced meanwhile
  bool drains_;
};

class CRPCAPIProvider : public IAPIProvider, public ICommunicationChannelMessageHandler {
 public:
  using TokenCheck = std::function<bool(const std::u16string&)>;

  // Requests of one connection handed on and not yet answered; the reader waits for room.
  static constexpr int64_t kMaxOutstandingRequests = 4;
  // What the requests one connection has read and not yet run may cost, while a callback of it
  // waits: the reader reads on past them for the callback's answer, and a client that sends
  // more meanwhile is closed rather than let the phone grow. Such requests are held as their
  // texts, read again when they run (parsed, 4 MB of the smallest requests held 66 MB), each
  // counted as its text and kHeldRequestCost, what holding it takes beside.
  static constexpr size_t kMaxHeldBytes = 4 * 1024 * 1024;
  static constexpr size_t kHeldRequestCost = 64;
  // Callback waits of one connection nested on the application thread whose loops run
  // requests: a request run inside a wait may fire a callback of its own, and each nesting
  // holds the thread's stack. A wait deeper than this runs none of its connection's until it
  // ends. Counted per connection, so that one client's nesting never changes another's rule;
  // the thread's stack is kept by kStackRoomKept whatever the number of connections.
  static constexpr int kMaxDrainingWaits = 16;
  // A wait begun with less of the application thread's stack left than this runs no requests.
  static constexpr size_t kStackRoomKept = 2 * 1024 * 1024;
  // A longer "id" is not echoed: the request is answered as one without a usable id.
  static constexpr size_t kMaxIdBytes = 256;
  static constexpr std::chrono::seconds kAuthenticateTimeLimit{10};
  // How long a reader waits awake for the answer to its connection's only request.
  static constexpr std::chrono::microseconds kAnswerWait{10};
  // RFC 6455 section 7.4.1: the endpoint ends a connection that broke its policy.
  static constexpr uint16_t kClosePolicyViolation = 1008;
  // Pins, history filters and audio players one connection may hold at once: far above what
  // a client that lets go of what it no longer uses needs (a pin for each of 10,000
  // contacts fits), low enough that one that never does cannot make the phone grow for long.
  static constexpr size_t kDefaultMaxHeldObjects = 16384;

  // connection has completed its opening handshake; the provider owns it from now on.
  // maxHeldObjects: the connection's bound on what it holds (holdLimit).
  CRPCAPIProvider(CWebSocketCommunication* connection, uint64_t callbackTimeoutMs, TokenCheck tokenCheck,
                  size_t maxHeldObjects = kDefaultMaxHeldObjects);
  ~CRPCAPIProvider() override;

  // Until its first message the connection waits in the waiting room, without threads; the
  // communication thread starts then. False when it could not start.
  bool StartCommunicationThread();

  IAPIBindingBase* CreateBinding(CAPIClass* apiClass, CAPIObject* object) override;
  bool FireCallback(uint32_t kind, const std::vector<CVariant>& arguments) override;
  bool ExecuteCallback(const CVariant& callback, const std::vector<CVariant>& arguments) override;
  void SetRootObject(IPhoneBase* root) override;
  // Remote clients never receive testing objects.
  bool IsRemoteControl() const override { return true; }

  void HandleResponse(std::unique_ptr<CJSONRPCResponse> response) override;
  void HandleRequest(std::unique_ptr<CJSONRPCRequest> request) override;
  void OnChannelStopped() override;
  // Until it authenticates a connection writes one line when it opens and one when it closes
  // (with what it refused meanwhile), however much it sends; those of all such connections
  // together are bound by CRPCStrangerLog.
  bool ChannelLinesLogged() const override { return authenticated_.load(); }

  // Runs the token check; once true, true for the life of the connection. The live objects
  // are bound to this provider after the first success, on the application thread (none are
  // bound before).
  bool Authenticate(const std::u16string& token);
  // Application thread: registers a provider made elsewhere with the provider manager, and
  // binds the live objects once it has authenticated; each once.
  void JoinOnApplicationThread();
  // Application thread: binds the live objects once it has authenticated; once.
  void BindOnApplicationThread();
  // New connections get their providers on the server's thread, and "authenticate" is
  // answered on the connection's own thread before the connection has authenticated (and,
  // while the phone's start holds the application thread, after it too): the tokens are read
  // under their own guard, and nothing else of the phone is needed. Requests that need the
  // phone wait for the start to be done, in their order.
  static void SetPhoneStarting(bool starting);
  static bool PhoneStarting();
  // Whether the provider is still there (application thread: it is removed only there).
  static bool IsLive(const CRPCAPIProvider* provider);
  bool IsAuthenticated() const { return authenticated_.load(); }
  // A callback of this connection went unanswered: the request in flight is answered with its
  // method's error and the connection then closed.
  bool HasCallbackTimedOut() const { return callbackTimedOut_.load(); }
  // Non-zero when the message's text was handed to the connection.
  int SendMessage(CJSONRPCBase& message);
  // Application thread, from the method handler: the request's answer. In a dispatch run it
  // goes with the run's other answers; otherwise (and once a callback of this connection has
  // gone unanswered, so that it precedes the close) it is sent now.
  void SendAnswer(std::unique_ptr<CJSONRPCResponse> response);
  // Application thread, from the method handler: whether the running request may be answered
  // after its method returned (one of a dispatch run, not one inside a callback's wait).
  bool CanAnswerLater() const;
  // The call that answers it then, once, on the application thread (with an error if it is
  // dropped uncalled); empty when another request of the connection was handed on behind it.
  // Until then the request counts as outstanding and the connection's next requests are held
  // back, so that its answers keep their order.
  TAPIMethodContext::LaterAnswer AnswerLater(const CJSONRPCRequest& request);
  // Any thread, while a later answer of the connection is outstanding: the job that ends its
  // work runs once on the application thread, inside this connection's callback wait when one
  // waits (then or from its start), else as a job of the scheduler.
  void PostLaterJob(std::function<void()> job);
  // Application thread: runs one request handed on by the reader; inLoop when it runs inside
  // the wait of this connection's callback.
  void RunRequest(IRPCMethodHandler* handler, CJSONRPCRequest& request, bool inLoop);
  // Any thread: sends an answer SendAnswer kept; its request then counts as done, after which
  // the provider may be gone. handedOn: it went by the answer thread.
  void SendKeptAnswer(CJSONRPCResponse& response, bool handedOn);
  // Application thread, in a run: hands the answer to the reader when it waits for it (its
  // connection's only request); the reader then sends it. False when none waits.
  bool GiveAnswerToReader(std::unique_ptr<CJSONRPCResponse>& response, std::unique_ptr<CJSONRPCRequest>& request);
  // Answers of this connection with the answer thread: later ones wait behind them.
  int64_t AnswersHandedOn() const { return answersHandedOn_.load(); }
  void NoteAnswerHandedOn() { answersHandedOn_.fetch_add(1); }
  // Spreads the connections over the answer threads.
  size_t AnswerLane() const { return answerLane_; }
  CRPCAPIBinding* GetRootBinding() const { return rootBinding_; }

  // Providers constructed and not yet destroyed, in this process.
  static size_t GetLiveCount();
  // Ends every live provider's connection (any thread), each once; each then removes itself on
  // the application thread, as when its client leaves.
  static void StopAll();

 private:
  friend bool CreateRPCAPIProvider(CWebSocketCommunication* connection, uint64_t callbackTimeoutMs,
                                   TokenCheck tokenCheck, size_t maxHeldObjects);
  void CommunicationMainThread();
  // The connection's count leaves CRPCConnectionLimits; once.
  void ReleaseCount();
  bool StartThreadNow();
  // On the waiting room's thread: a connection that ended unheard, or a thread that could not
  // start, leaves the provider to be removed on the application thread.
  void StartFromWaitingRoom(bool ended);
  void RequestFinished();
  // Provider lock held: the held requests that may go now are handed on, in their order:
  // into the top callback's wait while one runs, else to the application thread's runs.
  void HandOnHeld();
  // Provider lock held: the request, counted as outstanding, to the application thread's next
  // run; false when it could not be handed on (it is then dropped, not counted).
  bool PostToRun(IRPCMethodHandler* handler, std::unique_ptr<CJSONRPCRequest>& request);
  // Provider lock held: the requests handed to the application thread and not yet run are
  // held again, for the callback that waits now: with ofRuns (application thread, as the
  // callback begins) those of the runs under way too, ahead of the held ones; without, the
  // reader's last one, behind them.
  void TakeBackFromDispatch(bool ofRuns);
  // Provider lock held: a task of the top callback's loop runs the held requests, unless one
  // is on it already.
  void EnsureDraining();
  // Application thread, a task of entry's loop: runs the held requests one by one, in their
  // order, while entry is the connection's top callback and waits.
  void DrainHeld(CRPCCallbackExecute* entry);
  // Provider lock held: the request read while a callback waits is held for its wait, as its
  // text, or the connection closed when what is held would pass kMaxHeldBytes.
  void HoldForCallback(IRPCMethodHandler* handler, std::string_view text);
  // Application thread: a later answer goes, and its request is done.
  void SendLaterAnswer(CJSONRPCResponse& response);
  // Reader thread, after handing on the connection's only request: waits a moment for its
  // answer and sends it (see GiveAnswerToReader); false when it did not come meanwhile.
  bool AwaitAnswer();
  // Provider lock held: the top callback still waits for its answer.
  bool CallbackRunning() const;
  // Application thread: after the request in flight of a timed-out callback.
  void CloseForCallbackTimeout();
  // Provider lock held.
  void RemoveFromStack(CRPCCallbackExecute* entry);
  // Provider lock held, once the stack changed: each wait's deadline is its own, or that of an
  // unanswered wait below it when that comes first. An outer wait answered no longer bounds
  // the ones nested in it: a client that answers each callback in time is never closed.
  void RenewDeadlines();
  std::u16string OpeningLine() const { return u"RPC API Provider - Connection " + peer_ + u" opened."; }

  std::future<void> communicationThread_;  // under threadLock_
  std::mutex threadLock_;
  CRPCAPIBinding* rootBinding_ = nullptr;  // owned by the root object
  std::unique_ptr<CCommunicationChannelImplementation> channel_;
  std::mutex lock_;  // guards callbackStack_, the held requests, stopping_ and the waits on the counts
  std::atomic<int64_t> pendingRequests_{0};
  int64_t laterAnswers_ = 0;                        // of those, answered later (AnswerLater)
  // Requests read and not yet handed on (not counted as outstanding), in their order: behind
  // a later answer or the outstanding ones, or for the wait of a callback.
  struct Held {
    IRPCMethodHandler* handler = nullptr;
    std::unique_ptr<CJSONRPCRequest> request;  // null while it is held as its text
    std::string text;
    size_t bytes = 0;  // what it counts against kMaxHeldBytes: its text and kHeldRequestCost
    uint64_t read = 0;  // its place among those read (0: read before any held now)
  };
  std::deque<Held> heldRequests_;
  // The held request, read from its text when it was held so.
  static std::unique_ptr<CJSONRPCRequest>& Parsed(Held& held);
  size_t heldBytes_ = 0;
  // What was held at most since the held requests last gave their memory back.
  size_t heldPeakBytes_ = 0;
  // Past this much held, the memory held requests took goes back once they have all run.
  static constexpr size_t kHeldBytesKept = 64 * 1024;
  // Provider lock held, after held requests went their way: once none is left of a burst, the
  // room they took (the queue's, and what they and their answers took of the allocator's
  // arenas) goes back, where it stayed until the connection closed.
  void ReleaseHeldRoom();
  uint64_t readCount_ = 0;       // requests held so far
  int drainsRunning_ = 0;        // DrainHeld calls under way: what is held waits for them
  bool heldOverflowed_ = false;  // closing for kMaxHeldBytes: what it sends is dropped
  // Callbacks on the stack: a reader that handed a request over as one began takes it back.
  std::atomic<int> callbacksOpen_{0};
  // This connection's callback waits nested on the application thread now; application
  // thread only.
  int waitDepth_ = 0;
  // Jobs of this connection's later answers (a file's read done), to run once on the
  // application thread: in its callback's wait when one waits, else by the scheduler.
  // Shared with the waits and scheduler jobs that run them: whichever comes first runs each
  // job, and the other finds none (the provider may be gone by then).
  struct LaterJobs {
    std::mutex mutex;
    std::deque<std::function<void()>> jobs;
    bool Waiting() {
      std::lock_guard<std::mutex> lock(mutex);
      return !jobs.empty();
    }
    void RunAll() {
      for (;;) {
        std::function<void()> job;
        {
          std::lock_guard<std::mutex> lock(mutex);
          if (jobs.empty()) return;
          job = std::move(jobs.front());
          jobs.pop_front();
        }
        job();
      }
    }
  };
  std::shared_ptr<LaterJobs> laterJobs_ = std::make_shared<LaterJobs>();
  bool stopping_ = false;                    // the channel has stopped: the reader waits no longer
  std::condition_variable requestFinished_;  // also: a callback began, or the channel stopped
  // Top at the back; each is the waiting call's, and a waker holds it across its Stop.
  std::deque<std::shared_ptr<CRPCCallbackExecute>> callbackStack_;
  uint64_t callbackTimeoutMs_;
  std::atomic<bool> authenticated_{false};  // set by "authenticate", read by the reader
  std::atomic<bool> joinPending_{false};  // made by CreateRPCAPIProvider, not yet registered
  std::atomic<bool> bound_{false};  // the live objects are bound to it; set on the application thread
  std::atomic<bool> callbackTimedOut_{false};
  int runningRequests_ = 0;      // requests inside Handle now; application thread only
  bool answerKeepable_ = false;  // the running request's answer may be kept; application thread only
  bool answerKept_ = false;      // and it was
  std::atomic<int64_t> answersHandedOn_{0};
  // The reader's wait for an answer: idle, awaiting, claimed (being given) or filled.
  enum AnswerSlot : int { kSlotIdle, kSlotAwaiting, kSlotClaimed, kSlotFilled };
  std::atomic<int> answerSlot_{kSlotIdle};
  std::unique_ptr<CJSONRPCResponse> slotResponse_;  // while claimed or filled
  std::unique_ptr<CJSONRPCRequest> slotRequest_;    // freed with the answer, on the reader
  CSpinAdvice answerAdvice_;                        // reader thread only
  size_t answerLane_ = 0;
  CWebSocketCommunication* connection_ = nullptr;  // owned by the channel's medium
  std::atomic<bool> waiting_{false};               // held by the waiting room
  std::chrono::steady_clock::time_point authenticateDeadline_;
  std::mutex countLock_;      // with counted_: the count is released while a request may authenticate
  bool counted_ = false;      // holds the connection's count in CRPCConnectionLimits
  bool closeQueued_ = false;  // application thread only
  TokenCheck tokenCheck_;
  // Refused before authentication, told in the closing line: requests denied, wrong tokens,
  // and texts that were not a valid request (or answered no callback).
  std::atomic<uint64_t> deniedRequests_{0};
  std::atomic<uint64_t> refusedTokens_{0};
  std::atomic<uint64_t> malformedTexts_{0};
  std::u16string peer_;         // "from <address>[, origin <origin>]", for the opening and closing lines
  std::atomic<bool> openingHeld_{false};  // the opening line was held back by the strangers' bound
  bool stopAsked_ = false;      // by StopAll; under liveLock_
  static std::mutex liveLock_;  // guards live_ and stopAsked_
  static std::vector<CRPCAPIProvider*> live_;
  static std::atomic<bool> phoneStarting_;
};

// A provider for the connection (which it takes over), started; false when its thread could
// not start (the provider is then gone). On the server's thread: it is registered with the
// provider manager by a job of the application thread, or by its first request there.
bool CreateRPCAPIProvider(CWebSocketCommunication* connection, uint64_t callbackTimeoutMs,
                          CRPCAPIProvider::TokenCheck tokenCheck,
                          size_t maxHeldObjects = CRPCAPIProvider::kDefaultMaxHeldObjects);

// On the application thread, while the objects the connections reach are still there: ends
// every connection and runs the thread's jobs until their providers are gone (their requests
// finished, each removed), for at most bound. False when some are left then. A provider left at
// exit would outlive the provider manager, its thread still running.
bool EndRPCAPIConnections(std::chrono::milliseconds bound);
