// File transfer over MSRP chunks: set-ups for outgoing offers and from incoming ones, the
// receive path (complete SENDs and body pieces in arrival order), the send path (chunks the
// session asks for), REPORTs and the host's buffered, polled and callback interfaces. Runs on
// whichever thread its MSRP call runs it on; the call serialises.
#include "engine/msrp/file_transfer.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "engine/core/appl_event_queue.h"
#include "engine/core/event.h"
#include "engine/msrp/msrp_manager_log.h"
#include "msrp/msrp_message.h"
#include "utils/base/object_id_counter.h"
#include "utils/security/crypto.h"

namespace qtx {

namespace {

const char* Text(const char* text) { return text != nullptr ? text : ""; }

// Sizes and bounds print signed so that "not given" reads as -1.
int64_t Signed(uint64_t value) { return static_cast<int64_t>(value); }

bool IsUnsetStart(uint64_t start) { return start == 0 || start == FileTransfer::kUnset; }

// The host's callback-table slot, or null when no table (or no function) is installed: a
// transfer must not jump through a missing table.
qtx_slot HostSlot(int slot) {
  const qtx_slot* table = ApplEventQueue::GetInstance().GetCallbackTable();
  return table != nullptr ? table[slot] : nullptr;
}

}  // namespace

FileTransfer::FileTransfer() : m_Id(utils::GetObjectIdCounter().NextId()) {
  MSRPM_LOG(kDebug, "FileTransfer " << static_cast<const void*>(this) << " id= " << Hex(m_Id));
}

FileTransfer::~FileTransfer() {
  MSRPM_LOG(kDebug, "~FileTransfer " << static_cast<const void*>(this) << " id= " << Hex(m_Id)
                                     << " ud= " << Hex(m_UserData));
  m_File.Close();
}

bool FileTransfer::IsDone() const {
  return m_Done && (m_Interface == eFileTransferCallbackApi || m_Interface == eFileTransferDirect ||
                    m_Buffer.empty());
}

bool FileTransfer::IsReportComplete() const { return m_TotalKnown && m_Acknowledged >= m_Total; }

void FileTransfer::Reset() {
  m_Type.clear();
  m_Direction = eFileTransferSend;
  m_Interface = eFileTransferDirect;
  m_File.Close();
  m_Path.clear();
  m_Position = 1;
  m_Total = 0;
  m_TotalKnown = false;
  m_Buffer.clear();
  m_Done = false;
  m_LastError = 0;
  m_MessageId.clear();
  m_Acknowledged = 0;
}

void FileTransfer::FillOfferMedium(MsrpFileMedium& medium, int32_t direction, const char* name,
                                   int32_t digestType, const char* digest) const {
  medium.direction = direction;
  medium.GenerateTransferId();
  medium.valid = true;
  medium.selector.empty = false;
  medium.selector.name = Text(name);
  medium.selector.type = m_Type;
  medium.SetHashType(digestType);
  medium.selector.hash.clear();
  const int digestLength = utils::crypto::GetDigestSize(digestType);
  if (digestType != eDigestNone && digest != nullptr && digestLength > 0) {
    medium.selector.hash.assign(digest, static_cast<size_t>(digestLength));
  }
}

int FileTransfer::Init(int32_t direction, const char* path, const char* name, uint64_t size,
                       const char* mimeType, const char* creationDate, const char* modificationDate,
                       int32_t digestType, const char* digest, uint64_t rangeStart, uint64_t rangeStop,
                       int32_t interfaceType, qtx_id userData, MsrpFileMedium& medium) {
  Reset();
  if (interfaceType == eFileTransferDirect) {
    if (path == nullptr || *path == '\0') {
      MSRPM_LOG(kDebug, "Direct interface requires a file name");
      return -2;
    }
    if (direction == eFileTransferSend) {
      return InitSendFile(path, name, mimeType, creationDate, modificationDate, digestType, digest, rangeStart,
                          rangeStop, userData, medium);
    }
    if (direction == eFileTransferReceive) {
      return InitReceiveFile(path, name, mimeType, size, creationDate, modificationDate, digestType, digest,
                             rangeStart, rangeStop, userData, medium);
    }
    MSRPM_LOG(kError, "Unsupported direction " << direction << " for direct mode");
    return -2;
  }

  // An API transfer: the host's buffer or callbacks carry the bytes; the path is not used.
  m_TotalKnown = size != kUnset;
  m_Total = m_TotalKnown ? size : 0;
  m_Type = Text(mimeType);
  m_Direction = direction;
  m_Interface = interfaceType;
  m_UserData = userData;

  FillOfferMedium(medium, direction, name, digestType, digest);
  medium.selector.hasSize = m_TotalKnown;
  medium.selector.size = m_TotalKnown ? size : 0;

  medium.date.Clear();
  if (creationDate != nullptr) medium.date.creation = creationDate;
  if (modificationDate != nullptr) medium.date.modification = modificationDate;
  medium.date.empty = medium.date.creation.empty() && medium.date.modification.empty();

  medium.range.Clear();
  if (IsUnsetStart(rangeStart)) return 0;
  // An unknown size compares as the largest value, so every start passes.
  if (size < rangeStart) {
    MSRPM_LOG(kDebug, "Start range out of bounds: " << rangeStart << ", size= " << Signed(size));
    return -2;
  }
  medium.range.empty = false;
  medium.range.start = rangeStart;
  m_Position = rangeStart;
  if (rangeStop == kUnset) return 0;  // open range: "*"
  if (size >= rangeStop) {
    medium.range.hasStop = true;
    medium.range.stop = rangeStop;
    m_Total = rangeStop;
    return 0;
  }
  MSRPM_LOG(kDebug, "Stop range out of bounds: " << rangeStop << ", size= " << Signed(size));
  return -2;
}

int FileTransfer::ApplyDirectRange(uint64_t rangeStart, uint64_t rangeStop, MsrpFileMedium& medium) {
  medium.range.Clear();
  m_Position = 1;
  if (IsUnsetStart(rangeStart)) return 0;
  if (m_Total < rangeStart) {
    MSRPM_LOG(kError, "Start range out of bounds: " << rangeStart << ", total= " << m_Total);
    return -2;
  }
  medium.range.empty = false;
  medium.range.start = rangeStart;
  m_Position = rangeStart;
  if (rangeStop == kUnset) {
    medium.range.hasStop = true;
    medium.range.stop = m_Total;
    return 0;
  }
  // A stop one below the start is an empty range, which is allowed.
  if (m_Total < rangeStop || (rangeStart >= 2 && rangeStop < rangeStart - 1)) {
    MSRPM_LOG(kError, "End range out of bounds: " << rangeStop << ", total= " << m_Total << ", start= "
                                                  << rangeStart);
    return -2;
  }
  medium.range.hasStop = true;
  medium.range.stop = rangeStop;
  m_Total = rangeStop;
  return 0;
}

int FileTransfer::SetUpDirect(int32_t direction, const char* path, const char* name, const char* mimeType,
                              uint64_t size, const char* creationDate, const char* modificationDate,
                              int32_t digestType, const char* digest, uint64_t rangeStart, uint64_t rangeStop,
                              qtx_id userData, MsrpFileMedium& medium) {
  m_Total = size;
  m_TotalKnown = true;
  medium.selector.hasSize = true;
  medium.selector.size = size;

  // Only dates that are given and not empty.
  medium.date.Clear();
  if (creationDate != nullptr && *creationDate != '\0') medium.date.creation = creationDate;
  if (modificationDate != nullptr && *modificationDate != '\0') medium.date.modification = modificationDate;
  medium.date.empty = medium.date.creation.empty() && medium.date.modification.empty();

  if (ApplyDirectRange(rangeStart, rangeStop, medium) != 0) return -2;

  m_Type = Text(mimeType);
  m_Direction = direction;
  m_Interface = eFileTransferDirect;
  m_UserData = userData;
  m_Path = Text(path);
  FillOfferMedium(medium, direction, name, digestType, digest);
  return 0;
}

int FileTransfer::InitSendFile(const char* path, const char* name, const char* mimeType, const char* creationDate,
                               const char* modificationDate, int32_t digestType, const char* digest,
                               uint64_t rangeStart, uint64_t rangeStop, qtx_id userData, MsrpFileMedium& medium) {
  Reset();
  if (!m_File.Open(path, "r")) {
    MSRPM_LOG(kError, "Failed to open " << Text(path));
    return -2;
  }
  if (!m_File.Seek(0, SEEK_END)) {
    MSRPM_LOG(kError, "Failed to seek to end to " << path);
    m_File.Close();
    return -2;
  }
  const int64_t size = m_File.Tell();
  // Begin opens the file again once the session is up.
  m_File.Close();
  if (size < 0) {
    MSRPM_LOG(kError, "Failed to obtain file size of " << path);
    return -2;
  }
  return SetUpDirect(eFileTransferSend, path, name, mimeType, static_cast<uint64_t>(size), creationDate,
                     modificationDate, digestType, digest, rangeStart, rangeStop, userData, medium);
}

int FileTransfer::InitReceiveFile(const char* path, const char* name, const char* mimeType, uint64_t size,
                                  const char* creationDate, const char* modificationDate, int32_t digestType,
                                  const char* digest, uint64_t rangeStart, uint64_t rangeStop, qtx_id userData,
                                  MsrpFileMedium& medium) {
  Reset();
  if (size == kUnset) {
    MSRPM_LOG(kError, "Receive requests require a valid file size");
    return -2;
  }
  return SetUpDirect(eFileTransferReceive, path, name, mimeType, size, creationDate, modificationDate, digestType,
                     digest, rangeStart, rangeStop, userData, medium);
}

int FileTransfer::InitFromMedium(uint64_t userId, uint64_t contactId, const sip::NameAddr& remoteIdentity,
                                 const MsrpFileMedium& medium) {
  m_UserId = userId;
  m_ContactId = contactId;
  m_RemoteIdentity = remoteIdentity;
  m_Medium = medium;
  // The offerer's direction turned round: a "recvonly" offer asks this side to send.
  m_Direction = medium.direction == MsrpFileMedium::kOffererReceives ? eFileTransferSend : eFileTransferReceive;
  m_TotalKnown = false;
  m_Total = 0;
  m_Done = false;
  m_Acknowledged = 0;
  m_Buffer.clear();
  if (medium.selector.hasSize) {
    m_TotalKnown = true;
    m_Total = medium.selector.size;
  }
  if (!medium.range.empty) {
    // RFC 5547 byte positions start at 1; a peer's start of 0 would otherwise let one byte
    // more than the range be stored.
    m_Position = std::max<uint64_t>(medium.range.start, 1);
    if (medium.range.hasStop) {
      m_TotalKnown = true;
      m_Total = medium.range.stop;
    }
  }
  m_Type = medium.selector.type;
  return 0;
}

int FileTransfer::SetInterface(int32_t interfaceType, const char* path, qtx_id userData) {
  switch (interfaceType) {
    case eFileTransferDirect:
      // The host's own path: the name the peer offered never chooses where a file goes.
      m_Path = Text(path);
      break;
    case eFileTransferBufferedApi:
    case eFileTransferPolledApi:
    case eFileTransferCallbackApi:
      m_Path.clear();
      break;
    default:
      MSRPM_LOG(kError, "Invalid interface " << interfaceType);
      return -2;
  }
  m_Interface = interfaceType;
  m_UserData = userData;
  return 0;
}

int FileTransfer::Begin() {
  MSRPM_LOG(kDebug, "Begin " << static_cast<const void*>(this) << " " << Hex(m_Id));
  if (m_Interface >= eFileTransferBufferedApi && m_Interface <= eFileTransferCallbackApi) return 0;

  m_File.Close();
  const char* path = m_Path.c_str();
  if (m_Direction == eFileTransferReceive) {
    if (utils::File::Remove(path) == 0) {
      MSRPM_LOG(kWarning, "Previously present file with name " << path << " was deleted");
    }
    if (!m_File.Open(path, "r+")) {
      if (errno != ENOENT) {
        MSRPM_LOG(kError, "Failed to create or open " << path << " for reading+writing");
        return -2;
      }
      MSRPM_LOG(kDebug, "File " << path << " does not exist, creating");
      // Exclusive create: a file or link that appeared since the removal is neither followed
      // nor overwritten.
      if (!m_File.Open(path, "wx")) {
        MSRPM_LOG(kError, "Failed to create " << path);
        return -2;
      }
    }
  } else if (!m_File.Open(path, "r")) {
    MSRPM_LOG(kError, "Failed to open " << path << " for reading");
    return -2;
  }
  if (m_Position >= 2 && !m_File.Seek(static_cast<int64_t>(m_Position - 1), SEEK_SET)) {
    MSRPM_LOG(kError, "Failed to seek to start at " << (m_Position - 1) << " in " << path);
    m_File.Close();
    return -2;
  }
  return 0;
}

int FileTransfer::ProcessMessage(const msrp::CMsrpMessage& message) {
  if (m_Direction != eFileTransferReceive) {
    MSRPM_LOG(kError, "ProcessMessage can be called only when receiving");
    m_LastError = kErrorInternal;
    return -2;
  }
  const sip::Data& body = message.body();
  const uint64_t writePosition = m_Position + m_Buffer.size();
  if (m_Done) {
    MSRPM_LOG(kDebug, "Ignoring extra chunk of size " << body.size() << " at position " << m_Position
                                                      << " write position " << writePosition);
    return 0;
  }
  if (!m_Type.empty()) {
    const msrp::ContentTypeHeader* contentType = message.Header(msrp::h_ContentType);
    if (contentType == nullptr) {
      MSRPM_LOG(kDebug, "Ignoring chunk without content-type");
      return 0;
    }
    if (!contentType->value().isEqualNoCase(m_Type)) {
      MSRPM_LOG(kDebug, "Ignoring chunk with wrong content-type " << contentType->value());
      return 0;
    }
  }
  const msrp::MessageIdHeader* idHeader = message.Header(msrp::h_MessageId);
  const sip::Data messageId = idHeader != nullptr ? idHeader->value() : sip::Data();
  // Adopted only while nothing was stored: with the API buffer the position stays at 1 until
  // the host reads, and another SEND must not slip its bytes in behind the first one's.
  if (m_MessageId.empty() || writePosition == 1) {
    m_MessageId = messageId;
    MSRPM_LOG(kDebug, "Initialized MessageId to " << m_MessageId);
  } else if (messageId != m_MessageId) {
    MSRPM_LOG(kDebug, "Ignoring chunk with incorrect MessageId: " << messageId);
    return 0;
  }
  return ProcessChunk(body, message.endLine().flag() == '$');
}

int FileTransfer::ProcessChunk(const sip::Data& bytes, bool last) {
  uint64_t length = bytes.size();
  if (m_TotalKnown) {
    const uint64_t writePosition = m_Position + m_Buffer.size();
    // Past the total nothing remains (a peer's range whose start lies beyond its stop must
    // not wrap this into a huge allowance).
    const uint64_t remaining = writePosition > m_Total ? 0 : m_Total - writePosition + 1;
    if (remaining < length) {
      MSRPM_LOG(kDebug, "Received last byte from message, shortening last payload to " << remaining);
      m_Done = true;
      length = remaining;
    } else if (writePosition == 1 && last && length < remaining) {
      MSRPM_LOG(kDebug, "Ignoring first empty message for a non-empty file transfer");
    } else if (writePosition > 1 && last && length < remaining) {
      MSRPM_LOG(kError, "Abrupt end of transfer at " << (writePosition + length));
      m_LastError = kErrorRemoteAbort;
      return -2;
    } else if (last) {
      MSRPM_LOG(kDebug, "Last chunk in transfer");
      m_Done = true;
    }
  }
  m_Activity = true;
  m_Meter.Update(length);

  switch (m_Interface) {
    case eFileTransferBufferedApi:
    case eFileTransferPolledApi:
      if (m_Buffer.size() + length > m_BufferLimit) {
        MSRPM_LOG(kError, "Receive buffer overflow");
        m_LastError = kErrorBufferLimit;
        return -2;
      }
      m_Buffer.append(bytes.data(), length);
      return 0;
    case eFileTransferCallbackApi:
      return NotifyWrite(bytes.data(), length);
    case eFileTransferDirect:
      return StoreDirect(bytes.data(), length);
    default:
      MSRPM_LOG(kError, "Invalid interface " << m_Interface);
      m_LastError = kErrorInternal;
      return -2;
  }
}

int FileTransfer::StoreDirect(const char* data, uint64_t length) {
  if (m_File.IsClosed()) {
    MSRPM_LOG(kError, "File not open");
    m_LastError = kErrorInternal;
    return -2;
  }
  if (m_File.Write(data, length) != length) {
    MSRPM_LOG(kError, "File write error");
    m_LastError = kErrorFileWrite;
    return -2;
  }
  m_Position += length;
  if (m_Done) {
    MSRPM_LOG(kDebug, "Closing file " << m_Path);
    // The stream's last buffered bytes reach the disk only here: a full disk shows up as a
    // failed close, which must not pass for a complete file.
    if (m_File.Close() != 0) {
      MSRPM_LOG(kError, "File write error");
      m_LastError = kErrorFileWrite;
      return -2;
    }
  }
  return 0;
}

int FileTransfer::NotifyWrite(const char* data, uint64_t length) {
  uint64_t written = 0;
  if (qtx_slot slot = HostSlot(kSlotFileTransferWrite)) {
    reinterpret_cast<CallbackFn<kSlotFileTransferWrite>*>(slot)(m_UserData, m_Id, m_Position, length, data, &written);
  }
  if (written != length) {
    MSRPM_LOG(kError, "onFileTransferWrite error");
    m_LastError = kErrorInternal;
    return -2;
  }
  m_Position += length;
  m_Activity = true;
  return 0;
}

int FileTransfer::ProcessReport(const msrp::CMsrpMessage& message) {
  if (m_Direction != eFileTransferSend) {
    MSRPM_LOG(kDebug, "REPORT is valid only for SEND requests");
    return 0;
  }
  const msrp::StatusHeader* status = message.Header(msrp::h_Status);
  if (status == nullptr) {
    MSRPM_LOG(kDebug, "REPORT without status, ignoring");
    return 0;
  }
  if (status->statusCode() != 200) return -2;
  const msrp::ByteRangeHeader* range = message.Header(msrp::h_ByteRange);
  if (range != nullptr) {
    if (!range->endKnown()) {
      MSRPM_LOG(kDebug, "Ignoring invalid ByteRange without specific end");
      return 0;
    }
    MSRPM_LOG(kDebug, "Success REPORT for " << range->value());
    m_Acknowledged = std::max(m_Acknowledged, range->end());
  } else {
    MSRPM_LOG(kDebug, "Success REPORT without ByteRange (complete)");
    if (m_TotalKnown) m_Acknowledged = m_Total;
  }
  if (m_TotalKnown && m_Acknowledged >= m_Total) {
    MSRPM_LOG(kDebug, "Success REPORT for complete transfer");
  }
  return 0;
}

void FileTransfer::CountMoved(uint64_t bytes) {
  m_Position += bytes;
  m_Activity = true;
  m_Meter.Update(bytes);
}

uint64_t FileTransfer::CallRead(uint64_t position, uint64_t count, char* buffer) {
  uint64_t delivered = 0;
  if (qtx_slot slot = HostSlot(kSlotFileTransferRead)) {
    reinterpret_cast<CallbackFn<kSlotFileTransferRead>*>(slot)(m_UserData, m_Id, position, count, buffer, &delivered);
  }
  // A host that claims more than it was given room for has written no more than that.
  return std::min(delivered, count);
}

int FileTransfer::ReadChunk(sip::Data& out, uint64_t start, uint64_t end) {
  out.clear();
  if (start == 0 || end + 1 < start) {
    MSRPM_LOG(kError, "Invalid chunk range " << start << "-" << end);
    return -1;
  }
  const uint64_t wanted = end - start + 1;
  switch (m_Interface) {
    case eFileTransferBufferedApi:
    case eFileTransferPolledApi: {
      const uint64_t taken = std::min<uint64_t>(wanted, m_Buffer.size());
      if (taken == 0) return m_Done ? 1 : 0;
      out.assign(m_Buffer.data(), taken);
      m_Buffer.erase(0, taken);
      CountMoved(taken);
      m_Done = m_TotalKnown && m_Position > m_Total;
      return m_Done ? 1 : 0;
    }
    case eFileTransferCallbackApi: {
      std::string bytes(wanted, '\0');
      const uint64_t delivered = CallRead(start, wanted, bytes.data());
      bytes.resize(delivered);
      out = sip::Data(std::move(bytes));
      if (delivered == 0) return m_Done ? 1 : 0;
      CountMoved(delivered);
      m_Done = m_TotalKnown && start + delivered > m_Total;
      return m_Done ? 1 : 0;
    }
    case eFileTransferDirect:
      return ReadDirect(out, start, end);
    default:
      return -1;
  }
}

int FileTransfer::ReadDirect(sip::Data& out, uint64_t start, uint64_t end) {
  if (start != m_Position) {
    MSRPM_LOG(kError, "Read out of sync, expected " << m_Position << ", got " << start);
    return -1;
  }
  if (!m_File.Seek(static_cast<int64_t>(start - 1), SEEK_SET)) {
    MSRPM_LOG(kError, "Failed to seek to " << (start - 1) << " of " << m_Path);
    return -1;
  }
  const uint64_t wanted = end - start + 1;
  std::string bytes(wanted, '\0');
  if (m_File.Read(bytes.data(), wanted) != wanted) {
    MSRPM_LOG(kError, "Failed to read " << wanted << " bytes at position " << (start - 1) << " from " << m_Path);
    return -1;
  }
  out = sip::Data(std::move(bytes));
  CountMoved(wanted);
  m_Done = m_TotalKnown && end == m_Total;
  return m_Done ? 1 : 0;
}

int FileTransfer::Poll() {
  ReportProgress(false);
  if (m_Interface != eFileTransferPolledApi) return 0;
  if (m_Direction == eFileTransferReceive) {
    if (m_Buffer.empty()) return 0;
    if (NotifyWrite(m_Buffer.data(), m_Buffer.size()) != 0) return -2;
    m_Buffer.clear();
    return 0;
  }
  if (m_Direction != eFileTransferSend) return -2;

  const uint64_t buffered = m_Buffer.size();
  const uint64_t wanted = m_Total - m_Position - buffered + 1;
  const uint64_t room = buffered < m_BufferLimit ? m_BufferLimit - buffered : 0;
  if (wanted == 0 || room == 0) return 0;
  const uint64_t count = std::min(wanted, room);
  m_Buffer.resize(buffered + count);
  // The new bytes follow the ones still buffered, so that is the offset the host is told;
  // the position alone would make it hand over the buffered bytes a second time.
  const uint64_t delivered = CallRead(m_Position + buffered, count, m_Buffer.data() + buffered);
  m_Buffer.resize(buffered + delivered);
  return 0;
}

int FileTransfer::Read(uint64_t maximum, void* destination, uint64_t* length) {
  if (m_Direction != eFileTransferReceive || m_Interface != eFileTransferBufferedApi) {
    MSRPM_LOG(kError, (m_Direction != eFileTransferReceive ? "Read can be called only when receiving files"
                                                           : "Read can be called only when receiving in API mode"));
    m_LastError = kErrorInternal;
    return -2;
  }
  if (length == nullptr || (destination == nullptr && maximum > 0)) {
    MSRPM_LOG(kError, "Read: no buffer given");
    return -2;
  }
  if (m_Buffer.empty()) {
    *length = 0;
    const bool atEnd = m_Done || (m_TotalKnown && m_Position > m_Total);
    return atEnd ? 0 : 1;
  }
  const uint64_t taken = std::min<uint64_t>(maximum, m_Buffer.size());
  if (taken == 0) {
    *length = 0;
    return 0;
  }
  std::memcpy(destination, m_Buffer.data(), taken);
  m_Buffer.erase(0, taken);
  m_Position += taken;
  *length = taken;
  m_Activity = true;
  return 0;
}

int FileTransfer::Write(int length, const void* source) {
  if (m_Direction != eFileTransferSend || m_Interface != eFileTransferBufferedApi) {
    MSRPM_LOG(kError, (m_Direction != eFileTransferSend ? "Write can be called only when sending files"
                                                        : "Write can be called only when sending in API mode"));
    m_LastError = kErrorInternal;
    return -2;
  }
  if (length < 0 || (source == nullptr && length > 0)) {
    MSRPM_LOG(kError, "Write: invalid data, length= " << length);
    return -2;
  }
  if (length > 0) m_Buffer.append(static_cast<const char*>(source), static_cast<size_t>(length));
  return 0;
}

}  // namespace qtx
