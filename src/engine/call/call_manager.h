// qtx::CallManager: the engine's protocol-independent registry of live objects. It owns the
// IAX2 and RTSP protocol managers, their users and calls and the contact objects protocol
// layers register, hands out shared references by id, removes finished objects on a run of
// the timer queue that queuing one for removal starts, shuts calls and users down in order, owns the default user and turns network
// changes into re-registration, re-resolution or failure handling (network_change_helper.h).
// SIP users and calls live only in the SIP call manager. One instance while the engine runs
// (call_manager_component.h). Entered from the host's threads, the timer queue's worker,
// protocol threads and the network detector's watcher thread.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <unordered_map>
#include <vector>

#include "engine/call/network_change_helper.h"
#include "engine/core/api_types.h"
#include "engine/core/proto_type.h"
#include "engine/net/network_detector.h"
#include "sip/base/Data.h"
#include "utils/base/timer_helper.h"

namespace qtx {

namespace audio {
class ConferenceManager;
}
class Call;
class User;
struct UserDefault;

// A contact object a protocol layer registers; the call manager needs only its id.
class ContactObject {
 public:
  virtual ~ContactObject() = default;
  virtual qtx_id GetId() const = 0;
};

using UserMap = std::unordered_map<qtx_id, std::shared_ptr<User>>;

// The user map, locked for as long as the holder lives. The IAX2 manager copies the map
// through it to match an incoming message to a user; it must not call back into the call
// manager while it holds it.
class LockedUsers {
 public:
  LockedUsers(std::mutex& mutex, const UserMap& users) : m_Lock(mutex), m_Users(&users) {}
  const UserMap& Users() const { return *m_Users; }

 private:
  std::unique_lock<std::mutex> m_Lock;
  const UserMap* m_Users;
};

// The manager of one non-SIP protocol (IAX2, RTSP), constructed with the call manager as
// its ObjectManager and the default user.
class ProtocolManager {
 public:
  virtual ~ProtocolManager() = default;
  // Empty on failure.
  virtual std::shared_ptr<User> CreateUser(const sip::Data& name, const sip::Data& password, const sip::Data& proxy,
                                           const sip::Data& realm, const sip::Data& callerId,
                                           const sip::Data& callerNumber) = 0;
  virtual std::shared_ptr<User> GetMasterUser() = 0;
  virtual void Shutdown() = 0;
  // Called by the call manager's destructor with no call-manager lock held.
  virtual void Destroy() = 0;
  // IAX2: its UDP port; RTSP: 0.
  virtual int GetPort() = 0;
};

// How protocol managers, users and calls reach the call manager.
class ObjectManager {
 public:
  virtual ~ObjectManager() = default;
  // Deferred removal: a poll on the timer queue's worker, started now unless one is already
  // due, drops the map's reference. Any thread, also from inside a hang-up or a user's
  // shutdown that Shutdown runs.
  virtual void RemoveUserLater(qtx_id id) = 0;
  virtual void RemoveCallLater(qtx_id id) = 0;
  virtual void RemoveContactLater(qtx_id id) = 0;
  virtual std::unique_ptr<LockedUsers> LockUsers() = 0;
  // An id already present keeps its entry.
  virtual void AddCall(const std::shared_ptr<Call>& call) = 0;
  virtual void AddContact(const std::shared_ptr<ContactObject>& contact) = 0;
  // Empty / false when unknown.
  virtual std::shared_ptr<User> GetUser(qtx_id id) = 0;
  virtual std::shared_ptr<Call> GetCall(qtx_id id) = 0;
  virtual bool GetContact(qtx_id id, std::shared_ptr<ContactObject>& out) = 0;
  virtual bool GetProtocolManager(ProtoType_tag type, std::shared_ptr<ProtocolManager>& out) = 0;
  virtual qtx_slot GetVideoCallback() = 0;
  virtual void NetworkChanged(bool force, bool external) = 0;
};

// What the network-change handling asks of the SIP call manager, which implements it (the
// SIP layer sits above this library, so the call manager knows it only through this).
class SipNetworkOperations {
 public:
  virtual ~SipNetworkOperations() = default;
  virtual bool HaveConnectivity() = 0;
  virtual void ResolveDestinations(bool initial) = 0;
  virtual void HandleNetworkChange() = 0;
  virtual void HandleNetworkChangeFailure() = 0;
};

// Value name of a protocol for the log; empty for values above PROTO_RTSP.
const char* ProtoTypeName(int type);

class CallManager : public ObjectManager, public NetworkChangeHandler {
 public:
  // Starts the platform network detector (goes on without one when it cannot be created).
  CallManager();
  ~CallManager() override;
  CallManager(const CallManager&) = delete;
  CallManager& operator=(const CallManager&) = delete;

  // ObjectManager
  void RemoveUserLater(qtx_id id) override;
  void RemoveCallLater(qtx_id id) override;
  void RemoveContactLater(qtx_id id) override;
  std::unique_ptr<LockedUsers> LockUsers() override;
  void AddCall(const std::shared_ptr<Call>& call) override;
  void AddContact(const std::shared_ptr<ContactObject>& contact) override;
  std::shared_ptr<User> GetUser(qtx_id id) override;
  std::shared_ptr<Call> GetCall(qtx_id id) override;
  bool GetContact(qtx_id id, std::shared_ptr<ContactObject>& out) override;
  bool GetProtocolManager(ProtoType_tag type, std::shared_ptr<ProtocolManager>& out) override;
  qtx_slot GetVideoCallback() override;
  // Entry of every network-change notification (network_change_helper.h).
  void NetworkChanged(bool force, bool external) override;
  // NetworkChangeHandler: the platform detector; (false, false), the host's addresses or
  // links having changed (a network lost is looked at again at once).
  void NetworkChanged() override;

  // Wiring by engine start-up.
  int SetVideoCallback(qtx_slot callback);
  std::shared_ptr<UserDefault> GetDefaultUser();
  // Null detaches: when this returns, no network-change step uses the old manager any more.
  void SetSipCallManager(SipNetworkOperations* sipCallManager);
  // Kept as a weak reference: the engine owns the conference manager. Every call that Poll
  // or Shutdown removes is reported to it while it still exists.
  void SetConferenceManager(const std::shared_ptr<audio::ConferenceManager>& conferenceManager);

  // 0 when the protocol is present afterwards; the IAX2 manager's initialisation result;
  // -2 for a protocol it cannot create.
  int AddProtocol(ProtoType_tag type, int port);

  // The new user's id, or -1.
  int64_t AddUser(ProtoType_tag type, const sip::Data& name, const sip::Data& password, const sip::Data& proxy,
                  const sip::Data& realm, const sip::Data& callerId, const sip::Data& callerNumber);
  // Shuts the user down; it stays until it asks for removal and a poll ran. 0, or -4.
  int RemoveUser(qtx_id id);
  // 0 and the id of the new outgoing call; the user's CreateCall result; -4 unknown user.
  int CallCreate(qtx_id userId, qtx_id& callId);
  // Removes at once. 0, or -4.
  int RemoveCall(qtx_id id);

  // The default user's codec list and music-on-hold flag, which users inherit.
  int AddCodec(int codecId);
  int ClearCodecList();
  int SetMusicService(bool on);

  // Owner of the call manager's timer-queue tasks; they are cancelled at destruction.
  uint64_t GetTimerOwnerId() const { return m_TimerOwner.id; }

  // Hangs up every call and shuts every user down, waits up to `timeoutMs` for them to ask
  // for removal, takes out those that did and stops polling and network-change handling.
  void Shutdown(int timeoutMs);

  // Network-change handling (run on the timer queue's worker).
  bool HaveConnectivity();
  int ResetDns();
  void ResolveDestinations(bool initial);
  void HandleNetworkChange();
  void HandleNetworkChangeFailure();
  NetworkChangeHelper& GetNetworkChangeHelper() { return m_NetworkChangeHelper; }

  // Whether the platform detector runs.
  bool HasNetworkDetector() const { return m_NetworkDetector != nullptr; }

 protected:
  // The manager of a protocol. This build has neither an IAX2 nor an RTSP manager, so
  // nothing is created and AddProtocol answers -2; their subsystems create them here.
  virtual std::shared_ptr<ProtocolManager> CreateProtocolManager(ProtoType_tag type);
  // Starts the IAX2 manager on its port (its reader thread).
  virtual int InitProtocolManager(ProtoType_tag type, ProtocolManager& manager, int port);

 private:
  // Both entries: platform for the detector's notices.
  void NetworkChanged(bool force, bool external, bool platform);
  // Releases its owner id last of the timer-related members, which cancels every task of it.
  struct TimerOwner {
    TimerOwner();
    ~TimerOwner();
    uint64_t id;
  };
  // Lets the follow-up task of ResetDns find out that the call manager is gone, and makes
  // the destructor wait for one that is running.
  struct Liveness {
    std::mutex mutex;
    CallManager* manager;
  };

  void Poll();
  // Adds the id to one of the pending sets and starts a poll unless one is already due.
  void QueueRemoval(std::set<qtx_id> CallManager::*pending, qtx_id id);
  // No poll runs when this returns, nor afterwards.
  void StopPolls();
  std::vector<std::shared_ptr<User>> CopyUsers();
  // Tells the conference manager, if it still exists, about each removed call. Called with
  // no call-manager mutex held: the conference manager may look calls up.
  template <typename CallMap>
  void ReportRemovedCalls(const CallMap& calls);
  void WithSipCallManager(const std::function<void(SipNetworkOperations&)>& operation);

  std::unordered_map<uint32_t, std::shared_ptr<ProtocolManager>> m_Protocols;
  UserMap m_Users;
  std::unordered_map<qtx_id, std::shared_ptr<Call>> m_Calls;
  std::unordered_map<qtx_id, std::shared_ptr<ContactObject>> m_Contacts;
  std::mutex m_ObjectsMutex;    // the four maps
  std::mutex m_ProtocolsMutex;  // serialises AddProtocol
  TimerOwner m_TimerOwner;
  std::set<qtx_id> m_PendingUsers;  // ids awaiting removal by the next poll
  std::set<qtx_id> m_PendingCalls;
  std::set<qtx_id> m_PendingContacts;
  std::mutex m_PendingMutex;       // the three pending sets and the three fields below
  bool m_PollDue = false;          // a poll is scheduled and has not yet taken the pending sets
  bool m_PollStopped = false;      // Shutdown ran: nothing queued from now on is polled
  uint64_t m_RemovalsQueued = 0;   // users and calls ever queued; Shutdown waits on its growth
  std::condition_variable m_PendingCond;
  utils::TimerHelper m_PollTimer;  // one-shot, started by the first removal queued
  std::shared_ptr<UserDefault> m_DefaultUser;
  NetworkChangeHelper m_NetworkChangeHelper;
  NetworkDetectorPtr m_NetworkDetector;  // empty when the detector could not be created
  std::atomic<qtx_slot> m_VideoCallback{nullptr};  // the host's, handed out unchanged
  // Held while a network-change operation uses the SIP call manager, so that detaching it
  // waits for that use to end (the SIP call manager is destroyed before this object).
  std::mutex m_SipMutex;
  SipNetworkOperations* m_SipCallManager = nullptr;  // not owned
  std::shared_ptr<Liveness> m_Liveness;
  std::weak_ptr<audio::ConferenceManager> m_ConferenceManager;  // under m_ObjectsMutex
};

}  // namespace qtx
