// Transfers of an IAX2 call (iax2_call.h): blind transfer by us (TRANSFER to the server), the
// peer's TRANSFER request accepted (the call is held and the number dialled on a new call) or
// refused, and attended transfer between two of our calls (TXREQ on both legs; the peers'
// TXREADY releases both). Lock order between legs: master before slave; the slave reports to
// the master only through the master's event queue.
#include "engine/call/user.h"
#include "engine/core/sip_events.h"
#include "engine/iax2/iax2_audio_media.h"
#include "engine/iax2/iax2_call.h"
#include "engine/iax2/iax2_client.h"
#include "engine/iax2/iax2_manager.h"
#include "engine/net/dns_result.h"
#include "engine/net/network_helper.h"
#include "utils/base/logger.h"
#include "utils/base/object_id_counter.h"

#define TRANSFER_LOG(level, expr) QTX_LOG("WRAPPER", ::qtx::utils::logger::level, expr)

namespace qtx {
namespace {

// Mixed into the engine-wide id counter so transfer ids do not read as object ids.
constexpr uint32_t kTransferIdMask = 0x5A17C3E9u;

}  // namespace

int Iax2Call::UnattendedTransfer(const char* target) {
  const sip::Data to(target != nullptr ? target : "");
  TRANSFER_LOG(kDebug, "Iax2Call::UnattendedTransfer: id= " << AsHandle(GetCallId()) << " to= " << to);
  std::lock_guard<std::recursive_mutex> lock(m_Mutex);
  if (m_State != CALL2_ANSWERED || !m_Client || to.empty()) {
    TRANSFER_LOG(kError, "Iax2Call::UnattendedTransfer: invalid state");
    return -2;
  }
  const int result = m_Client->DoCallTransfer(GetUser()->GetRealm(), to);
  if (result != 0) return result;
  SetState(CALL2_TRANSFER);
  return 0;
}

int Iax2Call::AttendedTransfer(const std::shared_ptr<Call>& other) {
  TRANSFER_LOG(kDebug, "Iax2Call::AttendedTransfer: id= " << AsHandle(GetCallId()) << " to= "
                                                          << (other ? AsHandle(other->GetCallId()) : AsHandle(0)));
  std::lock_guard<std::recursive_mutex> lock(m_Mutex);
  auto slave = std::dynamic_pointer_cast<Iax2Call>(other);
  // A transfer of a call to itself would lock its own mutex twice and send two TXREQs to
  // one peer: refused like a call of another protocol.
  if (!slave || slave.get() == this) {
    TRANSFER_LOG(kError, "Iax2Call::AttendedTransfer: not an IAX2 call");
    return -2;
  }
  std::lock_guard<std::recursive_mutex> slaveLock(slave->m_Mutex);
  if (m_State != CALL2_ANSWERED || !m_Client) {
    TRANSFER_LOG(kError, "Iax2Call::AttendedTransfer: invalid state (a)");
    return -2;
  }
  if (slave->m_State != CALL2_ANSWERED || !slave->m_Client) {
    TRANSFER_LOG(kError, "Iax2Call::AttendedTransfer: invalid state (b)");
    return -2;
  }
  uint16_t callA = 0;
  uint16_t callB = 0;
  SocketAddress any;
  NetworkHelper::MakeAnyAddress(sip::V4, 0, any);
  sockaddr_in peerA = any.v4;
  sockaddr_in peerB = any.v4;
  m_Client->GetPeerCall(callA, peerA);
  slave->m_Client->GetPeerCall(callB, peerB);
  const uint32_t transferId = static_cast<uint32_t>(utils::GetObjectIdCounter().NextId()) ^ kTransferIdMask;
  if (m_Client->DoCallOptimize(callB, peerB, transferId) != 0) {
    TRANSFER_LOG(kError, "Iax2Call::AttendedTransfer: local optimize failed");
    return -2;
  }
  if (slave->m_Client->DoCallOptimize(callA, peerA, transferId) != 0) {
    TRANSFER_LOG(kError, "Iax2Call::AttendedTransfer: dest optimize failed");
    // The first TXREQ is already queued: left there, its peer would go on with a transfer
    // whose other leg never started. It is withdrawn and the application told.
    m_Client->DoCallTxReject();
    PostEvent(new CCallTransferFailure(GetCallId(), FailureCode(18, nullptr, __FILE__, __LINE__, "AttendedTransfer")));
    return -2;
  }
  SetState(CALL2_OPTIMIZE);
  m_OptimizePeer = slave;
  m_TxReady = false;
  m_OptimizeQueue.reset();
  slave->SetState(CALL2_OPTIMIZE_SLAVE);
  slave->m_OptimizePeer.reset();
  slave->m_TxReady = false;
  slave->m_OptimizeQueue = m_Queue;
  return 0;
}

int Iax2Call::TransferAccept(qtx_id& newCall) {
  TRANSFER_LOG(kDebug, "Iax2Call::TransferAccept: id= " << AsHandle(GetCallId()));
  std::lock_guard<std::recursive_mutex> lock(m_Mutex);
  if (m_State != CALL2_INCOMING_TRANSFER) {
    TRANSFER_LOG(kError, "Iax2Call::TransferAccept: invalid state " << static_cast<int>(m_State));
    return -2;
  }
  SetState(CALL2_ANSWERED);
  TRANSFER_LOG(kDebug, "Iax2Call::TransferAccept: putting call on hold");
  if (DoHold() != 0) {
    TRANSFER_LOG(kError, "Iax2Call::TransferAccept: DoHold failed");
    return -2;
  }
  auto created = std::make_shared<Iax2Call>(m_Manager, GetUser(), 1);
  if (m_Manager != nullptr) m_Manager->TrackCall(created);
  ObjectManager* objects = m_Manager != nullptr ? m_Manager->GetObjectManager() : nullptr;
  if (objects != nullptr) {
    created->m_TransferMaster = std::dynamic_pointer_cast<Iax2Call>(objects->GetCall(GetCallId()));
    objects->AddCall(created);
  }
  if (!HasCodecList()) {
    TRANSFER_LOG(kError, "Iax2Call::TransferAccept: No Media codecs set!");
    return RetrieveCallOnFailure(created, -2);
  }
  auto media = std::make_shared<Iax2AudioMedia>(GetCallId(), &GetPendingEvents(), GetCodecList(), GetStreamMixer());
  int result = created->AddMedia(media);
  if (result != 0) {
    TRANSFER_LOG(kError, "Iax2Call::TransferAccept: AddMedia failed");
    return RetrieveCallOnFailure(created, result);
  }
  result = created->Dial(m_TransferCallNumber.c_str());
  if (result != 0) {
    TRANSFER_LOG(kError, "Iax2Call::TransferAccept: Dial failed");
    return RetrieveCallOnFailure(created, result);
  }
  TRANSFER_LOG(kDebug, "Iax2Call::TransferAccept: transfer call dialled successfully");
  newCall = created->GetCallId();
  return 0;
}

int Iax2Call::RetrieveCallOnFailure(const std::shared_ptr<Iax2Call>& newCall, int result) {
  TRANSFER_LOG(kError, "Iax2Call::TransferAccept: retrieving call on failure");
  {
    // The new call never reached the network: its link back is dropped so it does not
    // resume this call a second time when it goes.
    std::lock_guard<std::recursive_mutex> lock(newCall->m_Mutex);
    newCall->m_TransferMaster.reset();
  }
  DoUnhold();
  ObjectManager* objects = m_Manager != nullptr ? m_Manager->GetObjectManager() : nullptr;
  if (objects != nullptr) objects->RemoveCallLater(newCall->GetCallId());
  return result;
}

int Iax2Call::TransferReject() {
  TRANSFER_LOG(kError, "Iax2Call::TransferReject: id= " << AsHandle(GetCallId()));
  std::lock_guard<std::recursive_mutex> lock(m_Mutex);
  if (m_State != CALL2_INCOMING_TRANSFER) {
    TRANSFER_LOG(kError, "Iax2Call::TransferReject: invalid state " << static_cast<int>(m_State));
    return -2;
  }
  SetState(CALL2_ANSWERED);
  return 0;
}

void Iax2Call::DoTerminate() {
  ReleaseTransport();
  m_Media.reset();
  m_OptimizePeer.reset();
  m_OptimizeQueue.reset();
  if (std::shared_ptr<Iax2Call> master = std::move(m_TransferMaster)) {
    TRANSFER_LOG(kDebug, "Iax2Call:DoTerminate: Unholding TRANSFER master");
    master->Unhold();
  }
}

void Iax2Call::PushCommand(const std::shared_ptr<Iax2Queue>& queue, int event) {
  iax2::datum* datum = iax2::datum_new_command_value(event, 0, 0, 1, nullptr, 0);
  if (datum == nullptr) return;
  if (!iax2::list_append(queue->GetList(), datum, 1)) iax2::datum_free(datum, 1);
}

void Iax2Call::DoFailTransfer(int errorId, const Iax2FailureRecord* record, const char* file, int line,
                              const char* function) {
  if (m_Client) m_Client->DoCallTxReject();
  if (m_State == CALL2_OPTIMIZE) {
    PostEvent(new CCallTransferFailure(GetCallId(), FailureCode(errorId, record, file, line, function)));
    if (std::shared_ptr<Iax2Call> slave = std::move(m_OptimizePeer)) {
      std::lock_guard<std::recursive_mutex> slaveLock(slave->m_Mutex);
      if (slave->m_State == CALL2_OPTIMIZE_SLAVE) {
        TRANSFER_LOG(kDebug, "Iax2Call::DoFailTransfer: failing slave leg");
        if (slave->m_Client) {
          slave->m_Client->DoCallTxReject();
          slave->SetState(CALL2_ANSWERED);
        } else {
          TRANSFER_LOG(kError, "Iax2Call::DoFailTransfer: peer client went away");
        }
      } else {
        TRANSFER_LOG(kError,
                     "Iax2Call::DoFailTransfer: slave leg already failed, state= " << static_cast<int>(slave->m_State));
      }
      slave->m_OptimizeQueue.reset();
    } else {
      TRANSFER_LOG(kError, "Iax2Call::DoFailTransfer: optimize peer went away");
    }
  } else if (std::shared_ptr<Iax2Queue> queue = std::move(m_OptimizeQueue)) {
    PushCommand(queue, iax2::TXREJCMD);
  } else {
    TRANSFER_LOG(kError, "Iax2Call::DoFailTransfer: optimize queue went away");
  }
  SetState(CALL2_ANSWERED);
}

}  // namespace qtx
