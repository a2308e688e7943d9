// The typed views; see HistoryViews.h.
#include "xservice/history/HistoryViews.h"

#include <string>
#include <vector>

#include "xservice/common/Log.h"
#include "xservice/common/OutParam.h"
#include "xservice/history/HistoryRow.h"

namespace XHistoryImp {

namespace {

// Implements the getters of the typed views, each one a single call into a small set of helpers. A
// getter picks a field of its record and passes it on with the caller's out pointer. Plain values
// are assigned, texts are described by pointer and length, errors are wrapped in a new object, and
// list entries are handed out as the shared object itself. The helpers do all the checking and
// choose the return code, so a getter needs no test of its own. Nothing here changes a field of
// the record.
template <class T>
XError Value(T value, T* out) {
  // A null out pointer is refused before anything is written through it; the getters rely on this
  // and pass theirs on untested.
  if (!out) return XErrorCode::kInvalidArgument;
  *out = value;
  return XErrorCode::kOk;
}

// The result is built from the field's own data pointer and its length in char16_t units, so
// u"abc" gives 3. No characters are copied here. An empty field is a success with length 0, not an
// error.
XError Text(const std::u16string& field, XString* text) {
  if (!text) return XErrorCode::kInvalidArgument;
  *text = XString{field.data(), static_cast<uint32_t>(field.size())};
  return XErrorCode::kOk;
}

// A new error object over the record; -2 with the message given when there is none.
XError ErrorOf(XHistoryData::Error* record, XHistory::Error** rpError, const char* none) {
  // Tested before the record, so a bad out pointer gives kInvalidArgument even when there is no
  // error to return.
  if (!XOUT_IS_EMPTY(rpError, "rpTarget")) return XErrorCode::kInvalidArgument;
  // A row without an error is reported as a failure, and rpError is not assigned on this path:
  // callers must look at the return code before using it.
  if (!record) {
    // The text goes through "%s" so that a percent sign in it could not be read as a format.
    XLOG_ERROR("%s", none);
    return XErrorCode::kFailed;
  }
  *rpError = new Error(record);
  return XErrorCode::kOk;
}

// Narrows size() to the uint32_t that the count getters return and the index parameters use.
template <class T>
uint32_t Count(const std::vector<T>& list) {
  return static_cast<uint32_t>(list.size());
}

// The index is tested before the out pointer, which Text tests. With two codecs, 0 and 1 pass and
// 2 is refused; an empty list refuses every index. The index is unsigned, so a caller's -1 arrives
// as 4294967295 and fails the same test.
XError Codec(const std::vector<std::u16string>& list, uint32_t index, XString* text) {
  if (index >= list.size()) {
    XLOG_ERROR("Array out of bound");
    return XErrorCode::kInvalidArgument;
  }
  return Text(list[index], text);
}

// The listed object itself, with a reference for the caller.
template <class Entry, class Interface>
XError Listed(const std::vector<Entry*>& list, uint32_t index, Interface** out) {
  if (!XOUT_IS_EMPTY(out, "rpTarget")) return XErrorCode::kInvalidArgument;
  if (index >= list.size()) {
    XLOG_ERROR("Array out of bound");
    return XErrorCode::kInvalidArgument;
  }
  // The reference is taken before the pointer is handed out, and the caller has to release it.
  // Asking twice for one index gives the same object with two references, whereas ErrorOf makes a
  // new object each time.
  list[index]->AddRef();
  *out = list[index];
  return XErrorCode::kOk;
}

}  // namespace

XError Message::GetBody(XString* t) { return Text(record_->body, t); }
XError Message::GetMime(XString* t) { return Text(record_->mime, t); }
// Value deduces its type from both the field and the out pointer, so a field whose type is changed
// in the record stops compiling here instead of being converted silently.
XError Message::GetOrigin(int32_t* v) { return Value(record_->origin, v); }
XError Message::GetOpenedByRecipient(bool* v) { return Value(record_->openedByRecipient, v); }
XError Message::GetReceivedByRecipient(bool* v) { return Value(record_->receivedByRecipient, v); }
XError Message::GetError(XHistory::Error** rp) { return ErrorOf(record_->error, rp, "No error"); }
XError Message::GetType(int32_t* v) { return Value(record_->messageType, v); }
XError Message::GetSender(XString* t) { return Text(record_->sender, t); }

XError Call::GetVideo(bool* v) { return Value(record_->video, v); }
XError Call::GetOrigin(int32_t* v) { return Value(record_->origin, v); }
XError Call::GetDuration(int32_t* v) { return Value(record_->duration, v); }
XError Call::GetTerminationOrigin(int32_t* v) { return Value(record_->terminationOrigin, v); }
XError Call::GetEstablished(bool* v) { return Value(record_->established, v); }
XError Call::GetDnid(XString* t) { return Text(record_->dnid, t); }
XError Call::GetNarvioCallIdent(XString* t) { return Text(record_->narvioCallIdent, t); }
XError Call::GetPeerName(XString* t) { return Text(record_->peerName, t); }
XError Call::GetPeerNumber(XString* t) { return Text(record_->peerNumber, t); }
XError Call::GetRecordingCount(uint32_t* v) { return Value(Count(record_->recordings.entries), v); }
XError Call::GetRecording(uint32_t i, XHistory::Recording** rp) { return Listed(record_->recordings.entries, i, rp); }
// Counts the finished list only, the same one GetLocalTransfer indexes, so a transfer outside that
// list is neither counted nor reachable.
XError Call::GetLocalTransferCount(uint32_t* v) { return Value(Count(record_->localTransfers.finished), v); }
XError Call::GetLocalTransfer(uint32_t i, XHistory::Transfer** rp) {
  return Listed(record_->localTransfers.finished, i, rp);
}
XError Call::GetRemoteTransferCount(uint32_t* v) { return Value(Count(record_->remoteTransfers.finished), v); }
XError Call::GetRemoteTransfer(uint32_t i, XHistory::Transfer** rp) {
  return Listed(record_->remoteTransfers.finished, i, rp);
}
// Each codec count and its getter must name the same list, since the count is the caller's bound
// for the index.
XError Call::GetLocalAudioCodecCount(uint32_t* v) { return Value(Count(record_->localAudioCodecs), v); }
XError Call::GetLocalAudioCodec(uint32_t i, XString* t) { return Codec(record_->localAudioCodecs, i, t); }
XError Call::GetLocalVideoCodecCount(uint32_t* v) { return Value(Count(record_->localVideoCodecs), v); }
XError Call::GetLocalVideoCodec(uint32_t i, XString* t) { return Codec(record_->localVideoCodecs, i, t); }
XError Call::GetRemoteAudioCodecCount(uint32_t* v) { return Value(Count(record_->remoteAudioCodecs), v); }
XError Call::GetRemoteAudioCodec(uint32_t i, XString* t) { return Codec(record_->remoteAudioCodecs, i, t); }
XError Call::GetRemoteVideoCodecCount(uint32_t* v) { return Value(Count(record_->remoteVideoCodecs), v); }
XError Call::GetRemoteVideoCodec(uint32_t i, XString* t) { return Codec(record_->remoteVideoCodecs, i, t); }
XError Call::GetTerminationError(XHistory::Error** rp) {
  return ErrorOf(record_->terminationError, rp, "There is no terminate error");
}

XError Account::GetIsRegistration(bool* v) { return Value(record_->isRegistration, v); }
XError Account::GetIsUnregistration(bool* v) { return Value(record_->isUnregistration, v); }
XError Account::GetIsMWI(bool* v) { return Value(record_->isMWI, v); }
XError Account::GetDomain(XString* t) { return Text(record_->domain, t); }
XError Account::GetUsername(XString* t) { return Text(record_->username, t); }
XError Account::GetHasMessages(bool* v) { return Value(record_->hasMessages, v); }
XError Account::GetNewMessages(int32_t* v) { return Value(record_->newMessages, v); }
XError Account::GetOldMessages(int32_t* v) { return Value(record_->oldMessages, v); }
XError Account::GetNewUrgentMessages(int32_t* v) { return Value(record_->newUrgentMessages, v); }
XError Account::GetOldUrgentMessages(int32_t* v) { return Value(record_->oldUrgentMessages, v); }
XError Account::GetError(XHistory::Error** rp) { return ErrorOf(record_->error, rp, "No error"); }

XError FileTransfer::GetOrigin(int32_t* v) { return Value(record_->origin, v); }
XError FileTransfer::GetTerminationOrigin(int32_t* v) { return Value(record_->terminationOrigin, v); }
XError FileTransfer::GetEstablished(bool* v) { return Value(record_->established, v); }
XError FileTransfer::GetName(XString* t) { return Text(record_->name, t); }
XError FileTransfer::GetFileName(XString* t) { return Text(record_->fileName, t); }
XError FileTransfer::GetMime(XString* t) { return Text(record_->mime, t); }
XError FileTransfer::GetFileSize(int64_t* v) { return Value(record_->fileSize, v); }
XError FileTransfer::GetLastFileOffset(int64_t* v) { return Value(record_->lastFileOffset, v); }
// Logs the same text as the message and account getters, so the log line alone does not tell which
// view was asked.
XError FileTransfer::GetTerminationError(XHistory::Error** rp) {
  return ErrorOf(record_->terminationError, rp, "No error");
}

}  // namespace XHistoryImp
