// qtx::Iax2Client: the engine's handle on one IAX2 library transaction (a registration or
// its release, an outgoing call, the answering side of an incoming call, or the
// destination-0 listener), run on a thread of its own. Commands go in through a private
// command queue; the transaction reports into its owner's event queue, whose handler gets
// the events on the dispatcher thread. Every operation takes m_Mutex; the client's thread
// never does.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

#include "engine/iax2/iax2_clock.h"
#include "engine/iax2/iax2_queue.h"
#include "engine/net/socket_address.h"
#include "iax2/iax2.h"
#include "sip/base/Data.h"
#include "sip/base/ThreadIf.h"

namespace qtx {

class Iax2Manager;

class Iax2Client : public sip::ThreadIf {
 public:
  enum Mode : int32_t { CLIENT_TERM = 0, CLIENT_ORIG = 1, CLIENT_REG = 2, CLIENT_DST0 = 3 };

  // ORIG, REG and DST0 clients.
  Iax2Client(Mode mode, Iax2Manager* manager, std::shared_ptr<Iax2Queue> eventQueue);
  // The answering side of an incoming call: takes over the descriptor and clock the
  // library made for it.
  Iax2Client(Iax2Manager* manager, std::shared_ptr<Iax2Queue> eventQueue, iax2::cdsc* descriptor,
             iax2::transaction_clock* clock);
  ~Iax2Client() override;

  // Start operations: 0 when the transaction runs, -2 otherwise.
  int Register(const SocketAddress& peer, const sip::Data& user, const sip::Data& password, int refresh);
  int Unregister(const SocketAddress& peer, const sip::Data& user, const sip::Data& password);
  int CallOrig(const SocketAddress& peer, const sip::Data& user, const sip::Data& password, const sip::Data& callerName,
               const sip::Data& callerNumber, const sip::Data& calledNumber, const sip::Data& context,
               uint64_t capability, uint64_t format);
  int DoDst0(iax2::iax_socket* reader);
  int DoCallTerm(uint64_t format);
  int DoCallTermReject(int cause);

  // In-call commands, read by the transaction at its next step: 0, or -2.
  int Hangup(int cause);
  int DoCallQuelch();
  int Unquelch();
  int DoCallDtmf(int32_t code);
  int DoCallRing();
  int DoCallReject(int cause);
  int DoCallAnswer();
  int DoCallTransfer(const sip::Data& context, const sip::Data& calledNumber);
  int DoCallOptimize(uint16_t peerCall, const sockaddr_in& peer, uint32_t transferId);
  int DoCallTxRelease();
  int DoCallTxReject();
  int RemoveNew(const void* payload, int size);

  void SetDescriptor(iax2::cdsc* descriptor);
  bool GetPeerCall(uint16_t& peerCall, sockaddr_in& peer);

  Mode GetMode() const { return m_Mode; }
  bool IsRunning() const { return m_Running.load(); }
  // The queue a call's audio stream appends its voice to.
  const std::shared_ptr<Iax2Queue>& GetCommandQueue() const { return m_CommandQueue; }

  // The DTMF character of an engine DTMF code, or -1 for an invalid one.
  static int DtmfCharacter(int32_t code);

 protected:
  void thread() override;

 private:
  int InternalStart(int kind, int command, const void* record, int size, const char* name, const char* threadName);
  int Append(iax2::datum* datum);
  int Command(int event, const void* record, int size);
  int LoggedCommand(const char* name, int event, const void* record, int size);
  void Reset();
  void StartThread(const char* name);
  int StartTerm(const char* name, const char* threadName, int command, const void* record, int size);
  void FillUserAgent(int& present, char (&text)[256]);

  std::mutex m_Mutex;
  Iax2Manager* m_Manager;  // not owned; outlives the client
  const Mode m_Mode;
  Iax2Clock m_Timestamp;
  std::atomic<bool> m_Running{false};
  std::shared_ptr<Iax2Queue> m_CommandQueue;              // never registered with the dispatcher
  std::shared_ptr<Iax2Queue> m_EventQueue;                // the owner's
  iax2::transaction* m_Transaction = nullptr;             // owned
  iax2::cdsc* m_Descriptor = nullptr;                     // owned
  iax2::transaction_clock* m_AdoptedTimestamp = nullptr;  // CLIENT_TERM: owned
  SocketAddress m_PeerAddress;
  sip::Data m_UserName;
  sip::Data m_Password;
  sip::Data m_CallerName;
  sip::Data m_CallerNumber;
  sip::Data m_CalledNumber;
  sip::Data m_Context;
  uint64_t m_Capability = 0;
  uint64_t m_Format = 0;
  int m_Refresh = 0;
};

}  // namespace qtx
