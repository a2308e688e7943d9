// The typed row records: each gathers, event by event, the facts its view shows (a call's
// direction, codecs, recordings and transfers; a message's body and flags; an account's
// registration and voicemail counts; a file transfer's progress). Filled by ApplyDetail when
// an event is saved or first read by a search, both on the application thread.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "xservice/common/RefCount.h"
#include "xservice/history/HistoryData.h"
#include "xservice/history/XHistory.h"

namespace XHistoryData {

// A new record for a row of the type: the typed one where the type has one.
History* NewRecord(int32_t type);

// The Error row of id into *target, once: an empty record first, filled when the row exists
// (or is the error being saved).
void LoadError(XHistoryImp::Service* service, int32_t id, Error** target);

class Message : public History {
 public:
  Message() : History(XHistory::kTypeMessage) {}
  ~Message() override;
  XError ApplyDetail(XHistoryImp::Service* service, Detail* detail) override;

  std::u16string body, mime;
  int32_t origin = 0;
  bool openedByRecipient = false, receivedByRecipient = false;
  int32_t messageType = 0;
  std::u16string sender;
  Error* error = nullptr;  // counted; null until an event brought one
};

class RecordingInfo : public XCommonImp::TRefCount<XCommonImp::CRefCount, XHistory::Recording> {
 public:
  XError GetFile(XHistory::XString* text) override;
  XError GetStartedDate(XHistory::XString* text) override;
  XError GetFinishedDate(XHistory::XString* text) override;
  XError GetNarvioRecID(XHistory::XString* text) override;
  XError GetUploadStatus(int32_t* status) override;
  XError GetUploadStartedDate(XHistory::XString* text) override;
  XError GetUploadFinishedDate(XHistory::XString* text) override;

  std::u16string file, startedDate, finishedDate, uploadStartedDate, uploadFinishedDate, narvioRecId;
  int32_t uploadStatus = 0;
};

// A call's recordings, kept sorted by file without regard to case.
class CallRecordings {
 public:
  ~CallRecordings();
  // The entry of that file, made at its place in the order when there is none.
  RecordingInfo* Of(const std::u16string& file);
  std::u16string current;               // the file of the last recording or upload started
  std::vector<RecordingInfo*> entries;  // counted, in the order of keys_

 private:
  std::vector<std::pair<std::u16string, RecordingInfo*>> keys_;  // the looked-up text of each entry
};

class TransferInfo : public XCommonImp::TRefCount<XCommonImp::CRefCount, XHistory::Transfer> {
 public:
  ~TransferInfo() override;
  XError GetParty(XHistory::XString* text) override;
  XError GetRole(int32_t* role) override;
  XError GetError(XHistory::Error** rpError) override;

  std::u16string party;
  int32_t role = 0;
  Error* error = nullptr;  // counted; set once the transfer finished
};

// One direction's transfers: the finished ones in the order they finished, and the ones
// started and not finished yet.
class CallTransfers {
 public:
  ~CallTransfers();
  void Apply(XHistoryImp::Service* service, const Detail& detail, int32_t role, bool finish);
  std::vector<TransferInfo*> finished;  // counted
  std::vector<TransferInfo*> pending;   // counted, in the order they started
};

class Call : public History {
 public:
  Call() : History(XHistory::kTypeCall) {}
  ~Call() override;
  XError ApplyDetail(XHistoryImp::Service* service, Detail* detail) override;

  bool video = false;
  int32_t origin = 0, duration = 0, terminationOrigin = 0;
  bool established = false;
  std::u16string dnid, peerName, peerNumber, narvioCallIdent;
  CallRecordings recordings;
  CallTransfers localTransfers, remoteTransfers;
  std::vector<std::u16string> localAudioCodecs, localVideoCodecs, remoteAudioCodecs, remoteVideoCodecs;
  Error* terminationError = nullptr;  // counted
};

class Account : public History {
 public:
  Account() : History(XHistory::kTypeAccount) {}
  ~Account() override;
  XError ApplyDetail(XHistoryImp::Service* service, Detail* detail) override;

  bool isRegistration = false, isUnregistration = false, isMWI = false;
  std::u16string domain, username;
  bool hasMessages = false;
  int32_t newMessages = 0, oldMessages = 0, newUrgentMessages = 0, oldUrgentMessages = 0;
  Error* error = nullptr;  // counted
};

class FileTransfer : public History {
 public:
  FileTransfer() : History(XHistory::kTypeFileTransfer) {}
  ~FileTransfer() override;
  XError ApplyDetail(XHistoryImp::Service* service, Detail* detail) override;

  int32_t origin = 0, terminationOrigin = 0;
  bool established = false;
  std::u16string name, fileName, mime;
  int64_t fileSize = 0, lastFileOffset = 0;
  Error* terminationError = nullptr;  // counted
};

// Rows whose view shows nothing beyond the common row: every event is taken and ignored.
class Plain : public History {
 public:
  explicit Plain(int32_t type) : History(type) {}
  XError ApplyDetail(XHistoryImp::Service*, Detail*) override { return 0; }
};

}  // namespace XHistoryData
