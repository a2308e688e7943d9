// The typed views over the row records: each holds its record and reads it at every call,
// so a view made before later events shows them too. Application thread only.
#pragma once

#include "xservice/common/RefCount.h"
#include "xservice/history/HistoryRecords.h"
#include "xservice/history/XHistory.h"

namespace XHistoryImp {

using XCommon::XString;

// Holds one reference to the record it shows.
template <class Record, class Interface>
class THistoryData : public XCommonImp::TRefCount<XCommonImp::CRefCount, Interface> {
 public:
  // The view takes a reference of its own, so whoever creates it keeps theirs and still has to
  // release it. The record must not be null: it is dereferenced here, and the getters read it
  // without a test.
  explicit THistoryData(Record* record) : record_(record) { record_->AddRef(); }
  // Gives back the one reference the constructor took; the record lives on if others still hold
  // it.
  ~THistoryData() override { record_->Release(); }

 protected:
  // Set once by the constructor and not reassigned by the views. The derived classes that are not
  // templates can name it directly; in a template such as PlainView it would have to be written
  // this->record_.
  Record* record_;
};

// Binds the message record to the message interface; the inherited constructor is the only way
// given here to make one from a record.
class Message : public THistoryData<XHistoryData::Message, XHistory::Message> {
 public:
  using THistoryData::THistoryData;
  XError GetBody(XString* text) override;
  XError GetMime(XString* text) override;
  XError GetOrigin(int32_t* origin) override;
  XError GetOpenedByRecipient(bool* flag) override;
  XError GetReceivedByRecipient(bool* flag) override;
  XError GetError(XHistory::Error** rpError) override;
  XError GetType(int32_t* type) override;
  XError GetSender(XString* text) override;
};

// Lists are read as a count and then by index. No snapshot is kept between the two calls, so an
// index is good only while the record's list has not shrunk since the count.
class Call : public THistoryData<XHistoryData::Call, XHistory::Call> {
 public:
  using THistoryData::THistoryData;
  XError GetVideo(bool* video) override;
  XError GetOrigin(int32_t* origin) override;
  XError GetDuration(int32_t* duration) override;
  XError GetTerminationOrigin(int32_t* origin) override;
  XError GetEstablished(bool* established) override;
  XError GetDnid(XString* text) override;
  XError GetNarvioCallIdent(XString* text) override;
  XError GetPeerName(XString* text) override;
  XError GetPeerNumber(XString* text) override;
  XError GetRecordingCount(uint32_t* count) override;
  XError GetRecording(uint32_t index, XHistory::Recording** rpRecording) override;
  XError GetLocalTransferCount(uint32_t* count) override;
  XError GetLocalTransfer(uint32_t index, XHistory::Transfer** rpTransfer) override;
  XError GetRemoteTransferCount(uint32_t* count) override;
  XError GetRemoteTransfer(uint32_t index, XHistory::Transfer** rpTransfer) override;
  XError GetLocalAudioCodecCount(uint32_t* count) override;
  XError GetLocalAudioCodec(uint32_t index, XString* text) override;
  XError GetLocalVideoCodecCount(uint32_t* count) override;
  XError GetLocalVideoCodec(uint32_t index, XString* text) override;
  XError GetRemoteAudioCodecCount(uint32_t* count) override;
  XError GetRemoteAudioCodec(uint32_t index, XString* text) override;
  XError GetRemoteVideoCodecCount(uint32_t* count) override;
  XError GetRemoteVideoCodec(uint32_t index, XString* text) override;
  XError GetTerminationError(XHistory::Error** rpError) override;
};

// The flags and counters are handed out independently: nothing here ties the message counts to
// GetHasMessages or to the kind of account event.
class Account : public THistoryData<XHistoryData::Account, XHistory::Account> {
 public:
  using THistoryData::THistoryData;
  XError GetIsRegistration(bool* flag) override;
  XError GetIsUnregistration(bool* flag) override;
  XError GetIsMWI(bool* flag) override;
  XError GetDomain(XString* text) override;
  XError GetUsername(XString* text) override;
  XError GetHasMessages(bool* flag) override;
  // Signed, because it is a stored field, unlike the unsigned counts of Call, which are list
  // sizes.
  XError GetNewMessages(int32_t* count) override;
  XError GetOldMessages(int32_t* count) override;
  XError GetNewUrgentMessages(int32_t* count) override;
  XError GetOldUrgentMessages(int32_t* count) override;
  XError GetError(XHistory::Error** rpError) override;
};

class FileTransfer : public THistoryData<XHistoryData::FileTransfer, XHistory::FileTransfer> {
 public:
  using THistoryData::THistoryData;
  XError GetOrigin(int32_t* origin) override;
  XError GetTerminationOrigin(int32_t* origin) override;
  XError GetEstablished(bool* established) override;
  XError GetName(XString* text) override;
  XError GetFileName(XString* text) override;
  XError GetMime(XString* text) override;
  // Size and offset are 64-bit, so a file of more than 2147483647 bytes is still reported
  // correctly.
  XError GetFileSize(int64_t* size) override;
  XError GetLastFileOffset(int64_t* offset) override;
  XError GetTerminationError(XHistory::Error** rpError) override;
};

// For interfaces that need no getters beyond what the bases supply, so the general history record
// is enough. An interface that gains a pure virtual method of its own can no longer be
// instantiated through this template and needs a class like Call.
template <class Interface>
class PlainView : public THistoryData<XHistoryData::History, Interface> {
 public:
  using THistoryData<XHistoryData::History, Interface>::THistoryData;
};
using Conference = PlainView<XHistory::Conference>;
using Application = PlainView<XHistory::Application>;

}  // namespace XHistoryImp
