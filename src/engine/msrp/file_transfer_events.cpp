// File transfer notifications: the outcome events, the request and progress values, and the
// FileTransfer operations that post them. They run on the thread of the call operation that
// decides (SIP thread, host thread in the entries, or the timer queue's worker); only the
// progress of a poll calls its slot directly, already on the polling thread.
#include "engine/msrp/file_transfer_events.h"

#include <algorithm>

#include "engine/core/appl_event_queue.h"
#include "engine/msrp/file_transfer.h"
#include "engine/msrp/msrp_manager_log.h"

namespace qtx {

namespace {

constexpr uint64_t kUnknown = ~uint64_t{0};

}  // namespace

void CFileTransferOutcome::Invoke(const qtx_slot* table) {
  RaiseSlotLike<kSlotFileTransferAccepted>(table, slot_, userData_, static_cast<qtx_id>(id_));
}

void CFileTransferError::Invoke(const qtx_slot* table) {
  RaiseSlot<kSlotFileTransferError>(table, userData_, static_cast<qtx_id>(id_),
                                          causeCode_);
}

FileTransferOffer MakeFileTransferOffer(uint64_t id, uint64_t userId, uint64_t contactId,
                                        const sip::NameAddr& sender, const MsrpFileMedium& medium) {
  const MsrpFileMedium::FileSelector& selector = medium.selector;
  const uint64_t size = selector.hasSize ? selector.size : kUnknown;
  FileTransferOffer offer;
  offer.transfer = static_cast<qtx_id>(id);
  offer.user = static_cast<qtx_id>(userId);
  offer.contact = static_cast<qtx_id>(contactId);
  offer.text1 = sender.uri().user().view();
  offer.text2 = sender.displayName().view();
  offer.text3 = sender.uri().toString().view();
  offer.int1 = medium.direction;
  // The peer's name exactly as offered: it names the file for the host, never a local path.
  offer.text4 = selector.name.view();
  offer.size = static_cast<int64_t>(size);
  offer.text5 = selector.type.view();
  offer.text6 = medium.date.creation.view();
  offer.text7 = medium.date.modification.view();
  offer.int2 = selector.hashType;
  offer.bytes = selector.hash.view();
  const MsrpFileMedium::FileRange& range = medium.range;
  offer.int64a = static_cast<int64_t>(range.empty ? 1 : range.start);
  offer.int64b = static_cast<int64_t>(!range.empty && range.hasStop ? range.stop : size);
  return offer;
}

int32_t FileTransferPercent(uint64_t position, uint64_t total, bool totalKnown) {
  if (!totalKnown) return -1;
  if (total == 0) return 100;
  // Bounded before narrowing: a position far beyond the total (a peer's range start above
  // its stop) must read as 100, not as whatever the low 32 bits happen to be.
  const uint64_t percent = position * 100 / total;
  return static_cast<int32_t>(std::min<uint64_t>(percent, 100));
}

FileTransferProgressValues MakeFileTransferProgress(const CBandwidthCalc& meter, uint64_t position,
                                                    uint64_t total, bool totalKnown) {
  FileTransferProgressValues values;
  values.counted = meter.TotalBytes() + meter.TotalPackets() * meter.PacketOverhead();
  values.done = position == 0 ? 1 : position - 1;
  values.percent = FileTransferPercent(position, total, totalKnown);
  values.totalAverage = meter.GetTotalAverage();
  values.average = meter.GetAverage();
  return values;
}

void FileTransfer::NotifyRequest() {
  MSRPM_LOG(kDebug, "Notifying " << static_cast<const void*>(this) << " onFileTransferRequest id= "
                                 << Hex(m_Id) << "\n\n"
                                 << m_Medium << "\n");
  ApplEventQueue::GetInstance().Notify(
      new CFileTransferRequest(MakeFileTransferOffer(m_Id, m_UserId, m_ContactId, m_RemoteIdentity, m_Medium)));
}

void FileTransfer::NotifyAccepted() {
  MSRPM_LOG(kDebug, "Notifying " << static_cast<const void*>(this) << " onFileTransferAccepted id= " << Hex(m_Id)
                                 << " ud= " << Hex(m_UserData));
  ApplEventQueue::GetInstance().Notify(new CFileTransferAccepted(m_UserData, m_Id));
}

void FileTransfer::NotifyRejected() {
  MSRPM_LOG(kDebug, "Notifying " << static_cast<const void*>(this) << " onFileTransferRejected id= " << Hex(m_Id)
                                 << " ud= " << Hex(m_UserData));
  ApplEventQueue::GetInstance().Notify(new CFileTransferRejected(m_UserData, m_Id));
}

void FileTransfer::NotifyCompleted() {
  // Bytes moved since the last poll reach the host before it hears of the completion.
  ReportProgress(true);
  MSRPM_LOG(kDebug, "Notifying " << static_cast<const void*>(this) << " onFileTransferCompleted id= " << Hex(m_Id)
                                 << " ud= " << Hex(m_UserData));
  ApplEventQueue::GetInstance().Notify(new CFileTransferCompleted(m_UserData, m_Id));
}

void FileTransfer::NotifyError(int32_t causeCode) {
  MSRPM_LOG(kDebug, "Notifying " << static_cast<const void*>(this) << " onFileTransferError id= " << Hex(m_Id)
                                 << " ud= " << Hex(m_UserData) << " causeCode = " << causeCode);
  ApplEventQueue::GetInstance().Notify(new CFileTransferError(m_UserData, m_Id, causeCode));
}

void FileTransfer::ReportProgress(bool asEvent) {
  // While nothing moves, a report is repeated at most once per second of the meter.
  if (!m_Activity) m_Activity = m_Meter.Advance(false);
  if (!m_Activity) return;

  const FileTransferProgressValues v = MakeFileTransferProgress(m_Meter, m_Position, m_Total, m_TotalKnown);
  if (asEvent) {
    ApplEventQueue::GetInstance().Notify(new CFileTransferProgress(
        m_UserData, static_cast<qtx_id>(m_Id), static_cast<int64_t>(v.counted), static_cast<int64_t>(v.done),
        v.percent, static_cast<int64_t>(v.totalAverage), static_cast<int64_t>(v.average)));
  } else if (const qtx_slot* table = ApplEventQueue::GetInstance().GetCallbackTable()) {
    RaiseSlot<kSlotFileTransferProgress>(table, m_UserData, static_cast<qtx_id>(m_Id),
                         static_cast<int64_t>(v.counted), static_cast<int64_t>(v.done), v.percent,
                         static_cast<int64_t>(v.totalAverage), static_cast<int64_t>(v.average));
  }
  m_Activity = false;
}

}  // namespace qtx
