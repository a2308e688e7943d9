// qtx::Iax2Call: the engine call of one IAX2 (RFC 5456) call. The account creates it; the call
// manager and the engine entries drive it through Call / Call2. It owns its one audio media,
// the DNS request for the server, its event queue (registered with the dispatcher, fast poll)
// and the Iax2Client running its transaction. Library events come back on the dispatcher
// thread through HandleIax2Event (iax2_call_events.cpp). Every field is guarded by m_Mutex,
// taken by the public operations on the API, DNS and dispatcher threads.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <ostream>

#include "engine/call/call2.h"
#include "engine/iax2/iax2_failure.h"
#include "engine/iax2/iax2_queue.h"
#include "engine/net/dns_handler.h"
#include "engine/net/socket_address.h"
#include "sip/base/Data.h"

namespace qtx {

class Iax2AudioMedia;
class Iax2Client;
class Iax2Manager;

class Iax2Call : public Call2, public dns::DnsHandler, public Iax2QueueHandler {
 public:
  enum State : int32_t {
    CALL2_IDLE = 0,
    CALL2_RESOLVING = 1,
    CALL2_DIAL = 2,
    CALL2_ACCEPTED = 3,
    CALL2_EARLY = 4,
    CALL2_INCOMING = 5,
    CALL2_INCOMING_ACCEPTED = 6,
    CALL2_INCOMING_REJECTING = 7,
    CALL2_ANSWERED = 8,
    CALL2_TRANSFER = 9,
    CALL2_INCOMING_TRANSFER = 10,
    CALL2_OPTIMIZE = 11,
    CALL2_OPTIMIZE_SLAVE = 12,
    CALL2_CLOSING = 13,
    CALL2_CLOSED = 14,
  };
  // "" for a value outside the enum.
  static const char* StateName(int32_t state);
  // The URL of an FTHTML frame is cut to this many bytes.
  static constexpr int kMaxUrl = 4096;

  // direction: 0 incoming, 1 outgoing.
  Iax2Call(Iax2Manager* manager, std::shared_ptr<User> user, int32_t direction);
  ~Iax2Call() override;

  // Call
  int Hold() override;
  int Unhold() override;
  int Ring() override;
  int Accept() override;
  int Hangup(int32_t first, int32_t second) override;
  int UnattendedTransfer(const char* target) override;
  int AttendedTransfer(const std::shared_ptr<Call>& other) override;
  int SendDTMF(int32_t digit) override;
  int SetMixType(audio::eStreamMixType_tag type) override;
  void OnMixerChanged() override;
  void onRecordingStarted() override;
  void onRecordingStopped() override;

  // Call2
  int AddMedia(const std::shared_ptr<Media>& media) override;
  int Dial(const char* destination) override;
  int TransferAccept(qtx_id& newCall) override;
  int TransferReject() override;
  std::shared_ptr<Media> GetMedia() override;

  // dns::DnsHandler: the server of an outgoing call.
  void onDnsResult(dns::Result& result) override;
  void onDnsFailed(dns::Result& result) override;

  // Iax2QueueHandler: the call's library events, on the dispatcher thread.
  void HandleIax2Event(iax2::datum* datum) override;

  // Takes over a NEW the manager routed to this call (descriptor and clock become the
  // client's). 0, or -2.
  int Incoming(const sip::Data& remoteUser, const sip::Data& remoteName, const sip::Data& remoteHost,
               const sip::Data& calledUser, int autoAnswer, iax2::cdsc* descriptor, iax2::transaction_clock* clock);
  // Ends the call without a word to the peer or the application: the manager is going.
  void Terminate();
  // CCallRemoteCodecList from IAX2 format bits, lowest bit first.
  void PostRemoteCodecList(uint64_t capability);

  State GetState();
  std::shared_ptr<Iax2AudioMedia> GetAudioMedia();
  // Whether the call holds the peer quelched / is held by it (the tests read them).
  bool IsLocalHold();
  bool IsRemoteHold();

  friend std::ostream& operator<<(std::ostream& out, Iax2Call& call);

 private:
  // All below run with m_Mutex held.
  void SetState(State state);
  int AutoMedia();
  void DoDial();
  int DoHangup(int cause);
  void HangupCompletion();
  void DoFail(int errorId, const Iax2FailureRecord* record, const char* file, int line, const char* function);
  void HangupClose(int errorId, const Iax2FailureRecord* record, const char* file, int line);
  int FailureCode(int errorId, const Iax2FailureRecord* record, const char* file, int line, const char* function);
  void ApplyPendingMutes();
  // Gives new media the mutes asked for and the recording started before they existed.
  void PrepareNewMedia();
  void RemoveLater();
  std::shared_ptr<Iax2QueueHandler> SelfHandler();
  bool EnsureQueue();

  int DoHold();
  int DoUnhold();
  int DoRemoteUnhold();
  bool CheckQuelch();
  void StartMedia();

  int RunIncoming();
  int RunIncomingReject(int cause);

  void DoTerminate();
  // The DNS request, the queue (detached and removed) and the client.
  void ReleaseTransport();
  void DoFailTransfer(int errorId, const Iax2FailureRecord* record, const char* file, int line, const char* function);
  int RetrieveCallOnFailure(const std::shared_ptr<Iax2Call>& newCall, int result);
  static void PushCommand(const std::shared_ptr<Iax2Queue>& queue, int event);

  void HandleFrame(iax2::datum* datum);
  void HandleControl(iax2::datum* datum);
  void OnAccept(const iax2::datum* datum);
  void OnAnswer();
  void OnTransfer(const iax2::datum* datum);
  void OnTxReady();
  void OnDtmf(const iax2::datum* datum);
  void OnUrl(const iax2::datum* datum);
  void OnClientFinished();

  std::recursive_mutex m_Mutex;  // re-entered when a call dialled by TransferAccept ends inside Dial
  State m_State = CALL2_IDLE;
  Iax2Manager* m_Manager;  // not owned; outlives its calls
  SocketAddress m_PeerAddress;
  bool m_QuelchPostponed = false;     // a QUELCH is owed to the peer
  bool m_HoldCompletionOwed = false;  // our Hold waits for that QUELCH to be completed
  bool m_LocalHold = false;           // held by us (not with music)
  bool m_RemoteHold = false;          // the peer sent QUELCH
  sip::Data m_TransferCallNumber;     // of the peer's TRANSFER request
  sip::Data m_TransferContext;
  std::shared_ptr<Iax2AudioMedia> m_Media;
  // The started recording's writer and type (255: none), copied by the recording hooks so that
  // media made after the start are handed it too.
  AutoPtr<audio::RawDump> m_Recording;
  int m_RecordingType = 255;
  std::shared_ptr<dns::Result> m_DnsRequest;
  std::shared_ptr<Iax2Client> m_Client;
  std::shared_ptr<Iax2Queue> m_Queue;
  bool m_TxReady = false;                      // this leg's peer sent TXREADY
  bool m_TxReleaseGlared = false;              // our TXREL met glare: sent again when it ends
  std::shared_ptr<Iax2Call> m_OptimizePeer;    // master leg: the slave
  std::shared_ptr<Iax2Queue> m_OptimizeQueue;  // slave leg: the master's queue
  std::shared_ptr<Iax2Call> m_TransferMaster;  // held while this call, dialled for it, rings
};

}  // namespace qtx
