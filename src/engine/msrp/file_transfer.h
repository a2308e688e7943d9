// The data side of one MSRP file transfer (RFC 5547 over RFC 4975): the file or application
// buffer, the 1-based byte position, the expected total, the Message-ID of the transfer and
// the last error, and the file medium that describes an outgoing offer. A member of the MSRP
// call that negotiates the transfer; it owns no thread and no lock, so the call serialises
// every operation (the SIP thread, the host's thread in the entries and qtxPollEvents, or the
// timer queue's worker for the completion of a received transfer).
#pragma once

#include <cstdint>
#include <string>

#include "engine/audio/bandwidth_calc.h"
#include "engine/core/api_types.h"
#include "engine/core/callback_slots.h"
#include "engine/msrp/msrp_file_medium.h"
#include "sip/base/Data.h"
#include "sip/message/NameAddr.h"
#include "utils/base/file.h"

namespace msrp {
class CMsrpMessage;
}

namespace qtx {

// Who sends the file's bytes.
enum eFileTransferDirection_tag : int32_t {
  eFileTransferSend = 0,     // this side offers and sends the data
  eFileTransferReceive = 1,
};

// How the bytes move between the transfer and the application.
enum eFileTransferInterface_tag : int32_t {
  eFileTransferBufferedApi = 0,  // the host calls Read / Write on the transfer's buffer
  eFileTransferPolledApi = 1,    // each poll moves the buffer through the write/read callbacks
  eFileTransferCallbackApi = 2,  // the callbacks are called for every chunk, on the SIP thread
  eFileTransferDirect = 3,       // a file on disk, read or written by the engine
};

enum DigestTypeEnum_tag : int32_t {
  eDigestMd5 = 0,
  eDigestSha1 = 1,
  eDigestRipemd160 = 2,
  eDigestSha256 = 3,
  eDigestNone = 255,
};

class FileTransfer {
 public:
  // Local error numbers kept in the last error (texts in the engine's error table).
  static constexpr uint32_t kErrorBufferLimit = 46;    // "Reached local file buffer limits"
  static constexpr uint32_t kErrorInternal = 47;       // "File transfer internal error"
  static constexpr uint32_t kErrorFileWrite = 48;      // "Error writing to file"
  static constexpr uint32_t kErrorRemoteAbort = 49;    // "File transfer terminated by remote peer"
  static constexpr uint32_t kErrorFileRead = 50;       // "Error reading file" (digest failure)

  // "Not given" for sizes and range bounds.
  static constexpr uint64_t kUnset = ~uint64_t{0};
  static constexpr uint32_t kDefaultBufferLimit = 16777216;  // 16 MiB

  FileTransfer();
  virtual ~FileTransfer();
  FileTransfer(const FileTransfer&) = delete;
  FileTransfer& operator=(const FileTransfer&) = delete;

  uint64_t GetId() const { return m_Id; }
  int32_t GetDirection() const { return m_Direction; }
  uint32_t GetLastError() const { return m_LastError; }
  const sip::Data& GetMessageId() const { return m_MessageId; }
  uint64_t GetPosition() const { return m_Position; }
  qtx_id GetUserData() const { return m_UserData; }
  // Read by the call and its notifications: the copied incoming offer, the set-up values.
  const MsrpFileMedium& GetMedium() const { return m_Medium; }
  int32_t GetInterface() const { return m_Interface; }
  const sip::Data& GetType() const { return m_Type; }
  const sip::Data& GetPath() const { return m_Path; }
  uint64_t GetTotal() const { return m_Total; }
  bool IsTotalKnown() const { return m_TotalKnown; }
  uint64_t GetAcknowledged() const { return m_Acknowledged; }
  size_t GetBufferedSize() const { return m_Buffer.size(); }

  // Done, and (buffered and polled interfaces) every buffered byte taken by the host.
  bool IsDone() const;
  // False while the total is unknown; else every byte acknowledged by success REPORTs.
  bool IsReportComplete() const;
  // Clears the transfer state; keeps id, user data, user and contact, identity and medium.
  void Reset();

  // Set-up for an outgoing offer (0 or -2). Texts may be null; size and range bounds take
  // kUnset for "not given"; digest holds GetDigestSize(digestType) bytes. Interface 3 needs a
  // path and goes to InitSendFile (direction 0) or InitReceiveFile (direction 1).
  int Init(int32_t direction, const char* path, const char* name, uint64_t size, const char* mimeType,
           const char* creationDate, const char* modificationDate, int32_t digestType, const char* digest,
           uint64_t rangeStart, uint64_t rangeStop, int32_t interfaceType, qtx_id userData,
           MsrpFileMedium& medium);
  // Offers a file from disk; opens it only to measure it.
  int InitSendFile(const char* path, const char* name, const char* mimeType, const char* creationDate,
                   const char* modificationDate, int32_t digestType, const char* digest, uint64_t rangeStart,
                   uint64_t rangeStop, qtx_id userData, MsrpFileMedium& medium);
  // Asks for (pulls) a file of a known size into a file on disk; opens nothing yet.
  int InitReceiveFile(const char* path, const char* name, const char* mimeType, uint64_t size,
                      const char* creationDate, const char* modificationDate, int32_t digestType,
                      const char* digest, uint64_t rangeStart, uint64_t rangeStop, qtx_id userData,
                      MsrpFileMedium& medium);
  // Prepares from an incoming offer loaded by MsrpFileMedium::LoadFromMedium; 0.
  int InitFromMedium(uint64_t userId, uint64_t contactId, const sip::NameAddr& remoteIdentity,
                     const MsrpFileMedium& medium);
  // The host's choice on accepting an offer; the path is used by interface 3 only.
  int SetInterface(int32_t interfaceType, const char* path, qtx_id userData);
  // Opens the file of the direct interface once the MSRP session is up.
  int Begin();

  // A complete SEND of the transfer (receive side).
  int ProcessMessage(const msrp::CMsrpMessage& message);
  // A piece of the transfer's SEND body; last: the piece ends with the end-line flag '$'.
  int ProcessChunk(const sip::Data& bytes, bool last);
  // A REPORT for the transfer (send side); -2 for a status other than 200.
  int ProcessReport(const msrp::CMsrpMessage& message);
  // The next bytes to send for start..end (1-based, inclusive): 1 when this completes the
  // transfer, 0 when more remains, -1 on error. May be shorter than asked, or empty.
  int ReadChunk(sip::Data& out, uint64_t start, uint64_t end);
  // One application poll: progress, and for the polled API the callbacks.
  int Poll();
  // Buffered API: take received bytes (0, 1 = nothing yet, -2) / hand bytes to send.
  int Read(uint64_t maximum, void* destination, uint64_t* length);
  int Write(int length, const void* source);
  // Hands received bytes to the host's write callback (slot 111).
  int NotifyWrite(const char* data, uint64_t length);

  // Notifications to the host through the event queue (file_transfer_events.cpp).
  void NotifyRequest();
  void NotifyAccepted();
  void NotifyRejected();
  void NotifyCompleted();
  void NotifyError(int32_t causeCode);
  // Progress as an event (true) or through slot 115 at once (false, from a poll).
  void ReportProgress(bool asEvent);

 private:
  // The common rest of InitSendFile and InitReceiveFile once the total is known.
  int SetUpDirect(int32_t direction, const char* path, const char* name, const char* mimeType, uint64_t size,
                  const char* creationDate, const char* modificationDate, int32_t digestType, const char* digest,
                  uint64_t rangeStart, uint64_t rangeStop, qtx_id userData, MsrpFileMedium& medium);
  // Checks a range against the measured total and applies it (direct set-ups).
  int ApplyDirectRange(uint64_t rangeStart, uint64_t rangeStop, MsrpFileMedium& medium);
  // The selector, file-transfer-id and digest of an outgoing offer.
  void FillOfferMedium(MsrpFileMedium& medium, int32_t direction, const char* name, int32_t digestType,
                       const char* digest) const;
  int StoreDirect(const char* data, uint64_t length);
  int ReadDirect(sip::Data& out, uint64_t start, uint64_t end);
  // Fills `count` bytes at `buffer` through the host's read callback; the count delivered.
  uint64_t CallRead(uint64_t position, uint64_t count, char* buffer);
  void CountMoved(uint64_t bytes);

  uint32_t m_BufferLimit = kDefaultBufferLimit;  // bound of the API receive buffer and of one poll
  uint64_t m_Id;                      // transfer id seen by the host, from the object-id counter
  uint64_t m_UserId = kUnset;         // account of an incoming offer
  uint64_t m_ContactId = kUnset;      // contact of an incoming offer
  sip::NameAddr m_RemoteIdentity;     // sender of an incoming offer (SIP From)
  MsrpFileMedium m_Medium;            // copy of an incoming offer
  sip::Data m_Type;                   // MIME type of the content (file-selector type)
  int32_t m_Direction = eFileTransferReceive;
  int32_t m_Interface = eFileTransferDirect;
  qtx_id m_UserData = 0;              // the host's value, handed back in every callback and event
  utils::File m_File;                 // the direct interface's file
  sip::Data m_Path;                   // the direct interface's path, always the host's
  uint64_t m_Position = 1;            // 1-based offset of the next byte to deliver
  uint64_t m_Total = 0;               // last byte of the transfer (size or range stop)
  bool m_TotalKnown = false;          // without it no completion by byte count
  std::string m_Buffer;               // API interfaces: bytes not yet delivered / not yet sent
  bool m_Done = false;                // last byte received, or last chunk handed to the session
  uint32_t m_LastError = 0;
  sip::Data m_MessageId;              // Message-ID of the SEND carrying the file (receive side)
  uint64_t m_Acknowledged = 0;        // highest byte confirmed by a success REPORT (send side)
  bool m_Activity = false;            // data moved since the last progress report
  CBandwidthCalc m_Meter{5, 0};       // bytes and rates for progress reports
};

}  // namespace qtx
