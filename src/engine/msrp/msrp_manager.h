// The engine's single owner of MSRP chat sessions and file transfers: the MSRP stack with
// its TCP and TLS listeners, the registries of live MSRP calls (every call, the default chat
// of each contact, the calls by file-transfer id), the per-contact graylist that holds MSRP
// attempts back for a while after a failure, and the timers of deferred call work.
//
// Built by the MSRP component over the running SIP call manager (msrp_component.h), it
// attaches itself there: its test for an MSRP offer and itself as the handler of such
// INVITEs in the manager's INVITE-handler registry, its stack in the SIP thread's pass
// (BuildFdSet before select, Process after it) and the end of an account's calls when the
// account goes; the component polls it from qtxPollEvents. It also owns the MSRP settings of
// each account (msrp_account_settings.h). Threads: host entries and the SIP thread with the SIP call
// manager's lock held, then this manager's lock; the timer queue's worker with this manager's
// lock only; DNS answers with the stack's lock only. Lock order: SIP call manager, this
// manager, the stack.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <utility>

#include "engine/core/api_types.h"
#include "engine/msrp/msrp_account_settings.h"
#include "engine/msrp/file_transfer.h"
#include "msrp/msrp_handlers.h"
#include "msrp/msrp_security_handler.h"
#include "msrp/msrp_stack.h"
#include "sip/base/FdSet.h"
#include "sip/dum/InviteSessionHandlerBase.h"
#include "sip/message/NameAddr.h"

namespace sip {
class DialogUsageManager;
}

namespace qtx {

class MsrpCall;
class SipCallManager;
class User;
template <class Handler>
class HandledDialogSet;

class MsrpManager : public sip::InviteSessionHandlerBase,
                    public msrp::CMsrpHandler,
                    public msrp::CDnsResolverInterface {
 public:
  enum State : int { kIdle = 0, kRunning = 1 };
  // "idle", "running", else "unknown".
  static const char* StateName(int state);

  static constexpr int kDefaultTcpPort = 2855;
  static constexpr int kDefaultTlsPort = 2856;
  static constexpr int kPortAttempts = 50;  // ports tried upwards from the stored one
  // Chunk limits: the stack is built with 2048 both ways, then received chunks may be 8192.
  static constexpr uint32_t kStackChunkLimit = 2048;
  static constexpr uint32_t kReceiveLimit = 8192;
  static constexpr uint32_t kSendLimit = 2048;
  static constexpr int64_t kDefaultGraylistMs = 5000;

  // Deferred work: a member of the call, or a callable given the call.
  using CallMember = void (MsrpCall::*)();
  using CallCallable = std::function<void(MsrpCall*)>;

  explicit MsrpManager(SipCallManager* sipCallManager);
  ~MsrpManager() override;
  MsrpManager(const MsrpManager&) = delete;
  MsrpManager& operator=(const MsrpManager&) = delete;

  // The name of the manager's test in the SIP call manager's INVITE-handler registry.
  static constexpr const char* kInviteTest = "MSRP";

  // ---- lifecycle (results: 0, -2) ----
  // Takes the SIP call manager's DUM, starts (Init) and attaches to the SIP call manager as
  // described above; -2 when that manager is not initialised, the start fails or the
  // registry refuses the test (logged there). Host thread, at engine start.
  int AttachToSip();
  // Hangs up every call, detaches from the SIP call manager and shuts down; dialog sets of
  // the manager's calls that DUM still keeps reach no handler after this. Also run by the
  // destructor. Host thread, at engine stop.
  void DetachFromSip();
  // The token of the manager's registration; dialog sets of outgoing calls hold it too.
  std::weak_ptr<const void> SipToken() const { return m_SipToken; }
  // Kept only while idle.
  void SetDum(sip::DialogUsageManager* dum);
  // Any state; null allowed. Only the TLS listener uses it.
  void SetSecurityHandler(msrp::MsrpSecurityHandler* handler);
  // Idle -> running with the SIP call manager and DUM set; 0 also when already running.
  int Init();
  void Transition(int state);
  // Running -> idle; closes no listener and ends no call (callers hang up first). 0.
  int Shutdown();
  int GetState();

  // ---- listeners ----
  // 1..65535: stored; while running a further TCP listener opens there at once. Else -2.
  int SetTcpPort(int64_t port);
  // The stored ports: the first tried, or the one the last listener bound.
  int GetTcpPort();
  int GetTlsPort();
  // Open the listener once, for the first call that needs a local MSRP endpoint.
  void EnsureTcpTransport();
  void EnsureTlsTransport();
  void StartTcpTransport();
  void StartTlsTransport();

  // ---- the SIP thread's select pass and the host's poll ----
  // -2 (silently) when not running.
  int BuildFdSet(sip::FdSet& fdset);
  int Process(sip::FdSet& fdset);
  // Advances every file transfer, in file-transfer id order, while running.
  void PollEvents();

  // ---- calls and registries ----
  // A new call; registers nothing (its creator registers it once it took its first step).
  std::shared_ptr<MsrpCall> CreateCall(const std::shared_ptr<User>& user, int64_t contactId,
                                       const sip::NameAddr& target);
  // Enters the call under its id; an id already registered keeps its call (false).
  bool RegisterCall(const std::shared_ptr<MsrpCall>& call);
  // Drops the call from every registry that names it; an unknown id changes nothing.
  void RemoveCall(uint64_t callId);
  // Makes the registered call the contact's default chat unless the contact has one.
  void SetChat(uint64_t callId, int64_t contactId);
  // Files the registered call under a file-transfer id not yet taken.
  void SetFileTransfer(uint64_t callId, uint64_t fileTransferId);
  std::shared_ptr<MsrpCall> GetContactChat(int64_t contactId);
  std::shared_ptr<MsrpCall> GetCall(uint64_t callId);
  std::shared_ptr<MsrpCall> GetFileTransferCall(uint64_t fileTransferId);
  // Hang up every call (-1) or those of one account / one contact. -2 when not running.
  int TerminateAllCalls(int64_t userId);
  int TerminateByContact(int64_t contactId);

  // ---- the accounts' MSRP settings ----
  // A copy of the settings of a SIP account; false (out untouched) for an account of
  // another protocol, which runs MSRP with none of them.
  bool AccountSettings(const std::shared_ptr<User>& user, MsrpAccountSettings& out);
  MsrpAccountSettings AccountSettings(uint64_t userId);
  // Changes the account's settings in place under the lock.
  void UpdateAccountSettings(uint64_t userId, const std::function<void(MsrpAccountSettings&)>& change);
  // The account goes: its calls are hung up and its settings dropped.
  void AccountRemoved(uint64_t userId);

  // ---- graylist ----
  // Holds MSRP back for the contact for ms (5000 when ms <= 0) from now; -1 is ignored.
  void Graylist(int64_t contactId, int64_t ms);
  // Whether the contact is still graylisted; an expired entry is dropped here.
  bool IsGraylisted(int64_t contactId);

  // ---- deferred call work on the timer queue (0, or -2 when not running) ----
  // The member runs after delayMs on the call registered under key, if it still is.
  int PostCallCommand(uint64_t key, CallMember member, uint64_t delayMs);
  // As above with a callable; posting again for the same (key, tag) restarts the timer.
  int PostCallTimer(uint64_t key, const CallCallable& callable, uint64_t delayMs, uint64_t tag);
  // Runs the callable now on the registered call under the lock: 0, -4 unknown call.
  int RunOnCallLocked(uint64_t key, const CallCallable& callable);
  // Posts work of a call's own (under the call's timer owner): it runs under the manager's
  // lock, and only while the manager exists - a call's clean-up may be posted while the
  // manager destroys its calls, and the manager's destruction waits for one that runs.
  void PostWork(uint64_t owner, uint64_t delayMs, std::function<void(MsrpManager&)> work);
  void WakeSipThread();

  std::recursive_mutex& Mutex() { return m_Shared->mutex; }
  msrp::CMsrpStack& Stack() { return m_Stack; }
  SipCallManager* GetSipCallManager() const { return m_SipCallManager; }
  sip::DialogUsageManager* GetDum();

  // ---- incoming MSRP INVITEs (msrp_manager_callbacks.cpp), SIP thread ----
  // Turns the INVITE into a registered call in incoming_init, or rejects it (410 not
  // running, 415 MSRP disabled for the account, 488 the call refused it). contactId -1:
  // unknown sender. 0, or -2 once rejected.
  int IncomingCall(const std::shared_ptr<User>& user, int64_t contactId, const sip::NameAddr& from,
                   const sip::SipMessage& invite, HandledDialogSet<sip::InviteSessionHandler>* dialogSet,
                   sip::ServerInviteSessionHandle session, OfferAnswerType oat);

  // ---- operations of the host's chat and file-transfer entries (msrp_manager_ops.cpp) ----
  // Host threads, with the SIP call manager's lock held. 0, -2 (not running, unknown id,
  // refused by the call) or the call's own failure; out ids are written only on success.
  int FileTransferCreate(const std::shared_ptr<User>& user, int64_t contactId, const sip::NameAddr& target,
                         eFileTransferDirection_tag direction, const char* path, const char* name, uint64_t size,
                         const char* type, const char* creationDate, const char* modificationDate,
                         DigestTypeEnum_tag digestType, const char* hash, uint64_t rangeStart, uint64_t rangeEnd,
                         eFileTransferInterface_tag interfaceType, qtx_id userData, uint64_t* fileTransferId);
  int FileTransferCreateFromFile(const std::shared_ptr<User>& user, int64_t contactId, const sip::NameAddr& target,
                                 const char* path, const char* name, const char* type,
                                 DigestTypeEnum_tag digestType, qtx_id userData, uint64_t* fileTransferId);
  int FileTransferAccept(uint64_t fileTransferId, eFileTransferInterface_tag interfaceType, const char* path,
                         qtx_id userData);
  int FileTransferReject(uint64_t fileTransferId);
  int FileTransferCancel(uint64_t fileTransferId);
  int FileTransferComplete(uint64_t fileTransferId);
  int FileTransferRead(uint64_t fileTransferId, uint64_t length, void* destination, uint64_t* count);
  int FileTransferWrite(uint64_t fileTransferId, int length, const void* data);
  // How a message to the contact travels: 0 by its MSRP call, -4 by SIP MESSAGE, else a
  // failure. Starts the contact's MSRP call when it has none; graylists it when that fails.
  int ObtainCall(const std::shared_ptr<User>& user, int64_t contactId, const sip::NameAddr& target);
  // Called with the lock held (from ObtainCall).
  int CreateOutgoingCall(const std::shared_ptr<User>& user, int64_t contactId, const sip::NameAddr& target);
  int SendCustomMessage(int64_t contactId, const char* type, uint64_t length, const void* data,
                        uint64_t* messageId);
  int SetLocalComposingState(int64_t contactId, bool active);
  int ChatSessionCreate(const std::shared_ptr<User>& user, int64_t contactId, const sip::NameAddr& aor,
                        int32_t flags, int32_t requiredFeatures, uint64_t* chatSessionId);
  int ChatSessionAccept(uint64_t chatSessionId, int32_t flags);
  int ChatSessionReject(uint64_t chatSessionId);
  int ChatSessionSendMessage(uint64_t chatSessionId, const char* type, int length, const void* data,
                             uint64_t* messageId);
  int ChatSessionSetComposing(uint64_t chatSessionId, bool active);
  // The id is a chat session's, else a contact's: that contact's chats are all hung up.
  int ChatSessionEnd(int64_t id);
  // Run the callable on the call filed under the id while running: its result, or -2.
  using CallOperation = std::function<int(MsrpCall&)>;
  int RunOnFileTransfer(uint64_t fileTransferId, const CallOperation& operation);
  int RunOnContactChat(int64_t contactId, const CallOperation& operation);
  int RunOnCall(uint64_t callId, const CallOperation& operation);

  // ---- sip::InviteSessionHandler: MSRP dialogs that no call owns (SIP thread) ----
  // A new incoming MSRP session in one of the manager's dialog sets becomes a call (or is
  // refused); every other callback of such a dialog is ignored (the base's empty ones): it
  // was rejected or never became a call, and DUM ends it alone.
  void onNewSession(sip::ServerInviteSessionHandle h, OfferAnswerType oat, const sip::SipMessage& msg) override;
  using sip::InviteSessionHandlerBase::onNewSession;

  // ---- msrp::CMsrpHandler: what no session takes (inside Process) ----
  void OnMessage(const msrp::CMsrpMessage& message) override;
  void OnResponse(const msrp::CMsrpMessage& message) override;

  // ---- msrp::CDnsResolverInterface: a session's next hop, through the engine's DNS ----
  void Resolve(const sip::Data& host, const sip::Data& scheme, const sip::Data& transport,
               msrp::CDnsResolverCallback* callback) override;

 private:
  class ResultHolder;
  using TimerKey = std::pair<uint64_t, uint64_t>;  // (call key, tag)
  struct CallTimer {
    uint64_t timerId;
    uint64_t generation;  // which post this is, so a superseded task that already started stays idle
  };
  // What outlives the manager for tasks already taken by the timer worker: the lock (held by
  // every task for its whole run, so destruction waits for a running one) and whether the
  // manager still exists.
  struct Shared {
    std::recursive_mutex mutex;
    MsrpManager* manager = nullptr;
  };

  // Shared part of the two posters: runs `callable` on the call registered under key.
  uint64_t ScheduleCallTask(uint64_t key, CallCallable callable, uint64_t delayMs, const TimerKey* timer,
                            uint64_t generation);
  void StartTransport(bool tls);
  template <class Map, class Key>
  int RunOn(const Map& map, const Key& key, const CallOperation& operation);
  // The tail shared by both file-transfer creates: registers a call whose transfer started.
  int RegisterFileTransferCall(const std::shared_ptr<MsrpCall>& call, int result, const char* failure,
                               const sip::NameAddr& target, uint64_t* fileTransferId);
  int HangupWhere(const char* operation, const char* label, int64_t id,
                  const std::function<bool(const MsrpCall&)>& matches);
  static int64_t NowMs();

  std::shared_ptr<Shared> m_Shared;
  int m_State = kIdle;
  SipCallManager* m_SipCallManager;            // not owned; the manager's owner
  sip::DialogUsageManager* m_Dum = nullptr;     // not owned; set while idle
  msrp::MsrpSecurityHandler* m_Security = nullptr;  // not owned; for the TLS listener
  uint64_t m_TimerOwnerId = 0;                 // owner of every task the manager posts
  msrp::CMsrpStack m_Stack;
  int m_TcpPort = kDefaultTcpPort;
  int m_TlsPort = kDefaultTlsPort;
  bool m_TcpStarted = false;
  bool m_TlsStarted = false;
  std::map<int64_t, std::shared_ptr<MsrpCall>> m_ContactChats;   // contact id -> its default chat
  std::map<uint64_t, std::shared_ptr<MsrpCall>> m_FileTransfers;  // file-transfer id -> call
  std::map<uint64_t, std::shared_ptr<MsrpCall>> m_Calls;          // every registered call by id
  std::map<int64_t, int64_t> m_Graylist;                           // contact id -> expiry (steady ms)
  std::map<TimerKey, CallTimer> m_CallTimers;
  std::map<uint64_t, MsrpAccountSettings> m_AccountSettings;       // SIP account id -> its settings
  bool m_Attached = false;                                         // to the SIP call manager
  std::weak_ptr<const void> m_SipToken;                            // of the registration while attached
  uint64_t m_TimerGeneration = 0;
};

}  // namespace qtx
