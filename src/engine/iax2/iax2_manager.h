// qtx::Iax2Manager: the engine's one owner of IAX2 transport state. It holds the UDP socket
// every IAX2 account and call uses (the library's reader) and the reader thread
// "Iax2Manager" that receives on it and reopens it when it goes away, the dispatcher, the
// default account "anonymous" and the destination-0 client that receives new incoming
// calls. The call manager creates it when IAX2 is started and keeps it in its protocol map.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "engine/call/call_manager.h"
#include "engine/iax2/iax2_dispatcher.h"
#include "engine/iax2/iax2_queue.h"
#include "engine/net/socket_address.h"
#include "iax2/iax2.h"
#include "sip/base/ThreadIf.h"

namespace qtx {

class Iax2Call;
class Iax2Client;
class Iax2User;

// What a NEW says about the call it opens, as the routing read it.
struct Iax2NewCall {
  sip::Data extension;  // the called number, or the caller's user name for "s" or none
  sip::Data callingName;
  sip::Data callingNumber;
  sip::Data dnid;
  int autoAnswer = -1;  // 0 when the caller asked for auto-answer
  uint64_t capability = 0;
  uint64_t format = 0;
};

class Iax2Manager : public ProtocolManager, public sip::ThreadIf, public Iax2QueueHandler {
 public:
  static constexpr int kDefaultPort = 4569;

  // objects: the call manager that owns this manager; parent: its default user.
  Iax2Manager(ObjectManager* objects, std::shared_ptr<User> parent);
  ~Iax2Manager() override;

  // Binds the socket (a taken port gives a system-chosen one) and starts the reader thread
  // and destination 0. 0, or -2 when no port can be bound or Init already ran.
  int Init(uint16_t port);

  // ProtocolManager
  std::shared_ptr<User> CreateUser(const sip::Data& name, const sip::Data& password, const sip::Data& proxy,
                                   const sip::Data& realm, const sip::Data& callerId,
                                   const sip::Data& callerNumber) override;
  std::shared_ptr<User> GetMasterUser() override;
  // Closes destination 0: no more incoming calls; calls in progress go on.
  void Shutdown() override;
  // Stops and frees everything; repeatable.
  void Destroy() override;
  int GetPort() override { return m_LocalPort.load(); }

  // Iax2QueueHandler: the destination-0 queue's events.
  void HandleIax2Event(iax2::datum* datum) override;
  // The account a NEW from `peer` (may be null) to `extension` belongs to; never empty.
  std::shared_ptr<User> GetUserByMessage(const SocketAddress* peer, const sip::Data& extension);
  // The last NEW routed and the account it went to (the log and the tests read them).
  Iax2NewCall GetLastNew();
  qtx_id GetLastNewUser();

  std::shared_ptr<Iax2Queue> CreateQueue(std::shared_ptr<Iax2QueueHandler> handler, bool fast);
  void RemoveQueue(const std::shared_ptr<Iax2Queue>& queue, bool fast);
  iax2::iax_socket* GetReader();
  // Every call made for this manager; Destroy ends the ones still alive before the socket
  // their clients send on goes.
  void TrackCall(const std::shared_ptr<Iax2Call>& call);
  // The engine's user-agent text, at most 255 bytes, for the requests of the clients.
  void CopyUserAgent(int& present, char (&text)[256]);

  ObjectManager* GetObjectManager() const { return m_CallManager; }
  Iax2Dispatcher& GetDispatcher() { return m_Dispatcher; }
  // The descriptor of the reader's socket, for the tests of the reset; -1 without one.
  int GetReaderSocket();

 protected:
  void thread() override;

 private:
  int CreateReader(uint16_t port);
  int ResetReader();
  void ApplyDscp(int fd);
  std::shared_ptr<Iax2QueueHandler> GetQueueHandler();
  void RunDestination0Client();
  void HandleNew(iax2::datum* datum);
  void DropNew(iax2::datum* datum);

  std::mutex m_Mutex;         // m_ReaderState, m_Reader, m_DefaultUser
  int32_t m_ReaderState = 0;  // 0 before Init, 1 reader thread started or ended, 2 receiving
  std::atomic<int32_t> m_LocalPort{0};
  ObjectManager* m_CallManager;  // not owned
  Iax2Dispatcher m_Dispatcher;
  std::shared_ptr<Iax2User> m_DefaultUser;
  iax2::iax_socket* m_Reader = nullptr;  // owned
  bool m_ReaderStarted = false;          // whether Init started the reader thread
  std::shared_ptr<Iax2Queue> m_Dst0Queue;
  std::shared_ptr<Iax2Client> m_Dst0Client;
  std::mutex m_CallsMutex;  // guards m_Calls
  std::vector<std::weak_ptr<Iax2Call>> m_Calls;
  std::mutex m_LastNewMutex;  // guards the two below
  Iax2NewCall m_LastNew;
  qtx_id m_LastNewUser = 0;
};

}  // namespace qtx
