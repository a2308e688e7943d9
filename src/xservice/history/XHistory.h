// The history store's interfaces: the service over HistoryV2.db, one row with its current
// event and that event's error, and the callbacks the store reports through. All return
// XError; getters fill the caller's XString with a view into the record's own text, setters
// copy the text; an operation that hands out an object wants an empty pointer and hands
// over one reference. Rows and handlers are used on the application thread.
#pragma once

#include <cstdint>

#include "xservice/common/XCommon.h"

namespace XHistory {

using XCommon::XString;

class Service;
class History;
class Error;

// Row types: the value of the History column "Type".
enum Type : int32_t {
  kTypeUnknown = 0,
  kTypeCall = 16,
  kTypeMessage = 32,
  kTypeAccount = 48,
  kTypePresence = 64,
  kTypeConference = 80,
  kTypeApplication = 96,
  kTypeFileTransfer = 112,
};
enum Status : int32_t { kStatusUnknown = 0, kStatusNew = 1, kStatusRead = 2 };

// A condition on a row's events: the row must have (absent 0) or lack (absent 1) an event
// of the code with the Integer value; a zero event and integer impose nothing.
struct FilterEvent {
  int32_t event;
  int32_t integer;
  int32_t absent;
};

enum GroupMode : int32_t { kGroupNone = 0, kGroupEvent = 1, kGroupContact = 2, kGroupAccount = 3 };

class Handler;

// One reusable query over the store, one operation at a time: a search reported to a
// handler, a delete, a status change. Criteria are changed only while it is idle. Match is
// its in-memory test of a row just written: 0 when the row meets the criteria, -2 otherwise.
class Filter : public XCommon::Object {
 public:
  virtual XError GetFrom(XString* text) = 0;
  virtual XError SetFrom(const char16_t* text, uint32_t length) = 0;
  virtual XError GetTill(XString* text) = 0;
  virtual XError SetTill(const char16_t* text, uint32_t length) = 0;
  virtual XError GetStatus(int32_t* status) = 0;
  virtual XError SetStatus(int32_t status) = 0;
  virtual XError GetPhone(XString* text) = 0;
  virtual XError SetPhone(const char16_t* text, uint32_t length) = 0;
  virtual XError GetNormal(XString* text) = 0;
  virtual XError SetNormal(const char16_t* text, uint32_t length) = 0;
  virtual XError GetAccount(XString* text) = 0;
  virtual XError SetAccount(const char16_t* text, uint32_t length) = 0;
  virtual XError GetContact(XString* text) = 0;
  virtual XError SetContact(const char16_t* text, uint32_t length) = 0;
  virtual XError GetProvider(XString* text) = 0;
  virtual XError SetProvider(const char16_t* text, uint32_t length) = 0;
  virtual XError GetUserData(void** data) = 0;
  virtual XError SetUserData(void* data) = 0;
  virtual XError Cancel() = 0;
  virtual XError Delete(Handler* handler, int32_t count, bool keepNewest, bool synchronous) = 0;
  virtual XError ChangeStatusTo(int32_t status, Handler* handler) = 0;
  virtual XError ChangeStatus(History* values, Handler* handler) = 0;
  virtual XError Search(Handler* handler, int32_t limit, int32_t groupMode) = 0;
  virtual XError SearchHistory(History* row, Handler* handler, int32_t limit) = 0;
  virtual XError AddType(int32_t type) = 0;
  virtual XError AddTypeEvent(int32_t type, int32_t event, int32_t integer) = 0;
  virtual XError AddTypeEvents(int32_t type, const FilterEvent* events, int32_t count) = 0;
  virtual XError Match(History* row) = 0;

 protected:
  ~Filter() = default;
};

// What the store reports, on the application thread only.
class Handler : public XCommon::Object {
 public:
  virtual void OnSearchStarted(Service* service, Filter* filter) = 0;
  virtual void OnSearchCompleted(Service* service, Filter* filter) = 0;
  virtual void OnSearchCanceled(Service* service, Filter* filter) = 0;
  virtual void OnHistoryAdded(History* row, Service* service, Filter* filter) = 0;
  virtual void OnHistoryAddedDetail(History* row, Service* service, Filter* filter) = 0;
  virtual void OnHistoryUpdated(History* row, Service* service, Filter* filter) = 0;
  virtual void OnHistoryReleased(History* row, Service* service, Filter* filter) = 0;
  virtual void OnHistoryDeleted(History* row, Service* service, Filter* filter) = 0;
  // The disk refused the store's writes (full, or failing): held is how many it keeps in
  // memory to write again with the next write or CommitWrites; 0 once they are all written.
  // Application thread.
  virtual void OnWritesHeld(Service* service, int32_t held) {
    (void)service;
    (void)held;
  }

 protected:
  ~Handler() = default;
};

// A handler that keeps every row a filter reports, in the order they came, readable by
// index, and passes every report on to an inner handler (rows added as detail reports).
class Manager : public Handler {
 public:
  virtual XError GetCount(int32_t* count) = 0;
  // -2 and "Out of range" when index is not below the count; each out-parameter that is
  // not empty is left as it was (logged) while the other is still filled.
  virtual XError GetAt(uint32_t index, History** rpHistory, Service** rpService) = 0;

 protected:
  ~Manager() = default;
};

class Detail : public XCommon::Object {
 public:
  virtual XError SetEvent(int32_t code) = 0;
  virtual XError GetEvent(int32_t* code) = 0;
  virtual XError SetDate(const char16_t* text, uint32_t length) = 0;
  virtual XError GetDate(XString* text) = 0;
  virtual XError SetInteger(int64_t value) = 0;
  virtual XError GetInteger(int64_t* value) = 0;
  virtual XError SetMapped(const char16_t* text, uint32_t length) = 0;
  virtual XError GetMapped(XString* text) = 0;
  virtual XError SetString(const char16_t* text, uint32_t length) = 0;
  virtual XError GetString(XString* text) = 0;

 protected:
  ~Detail() = default;
};

class Error : public XCommon::Object {
 public:
  virtual XError SetDate(const char16_t* text, uint32_t length) = 0;
  virtual XError GetDate(XString* text) = 0;
  virtual XError SetText(const char16_t* text, uint32_t length) = 0;
  virtual XError GetText(XString* text) = 0;
  virtual XError SetCode(int32_t value) = 0;
  virtual XError GetCode(int32_t* value) = 0;
  virtual XError SetLayer(int32_t value) = 0;
  virtual XError GetLayer(int32_t* value) = 0;
  virtual XError SetProtocol(int32_t value) = 0;
  virtual XError GetProtocol(int32_t* value) = 0;
  virtual XError SetLayerCode(int32_t value) = 0;
  virtual XError GetLayerCode(int32_t* value) = 0;

 protected:
  ~Error() = default;
};

// The typed views of a row: each reads the facts its record gathered from the row's events,
// at the moment of the call. Handed out by the row's Query operations for its own type.
class Message : public XCommon::Object {
 public:
  virtual XError GetBody(XString* text) = 0;
  virtual XError GetMime(XString* text) = 0;
  virtual XError GetOrigin(int32_t* origin) = 0;
  virtual XError GetOpenedByRecipient(bool* flag) = 0;
  virtual XError GetReceivedByRecipient(bool* flag) = 0;
  virtual XError GetError(Error** rpError) = 0;
  virtual XError GetType(int32_t* type) = 0;
  virtual XError GetSender(XString* text) = 0;

 protected:
  ~Message() = default;
};

class Recording : public XCommon::Object {
 public:
  virtual XError GetFile(XString* text) = 0;
  virtual XError GetStartedDate(XString* text) = 0;
  virtual XError GetFinishedDate(XString* text) = 0;
  virtual XError GetNarvioRecID(XString* text) = 0;
  virtual XError GetUploadStatus(int32_t* status) = 0;
  virtual XError GetUploadStartedDate(XString* text) = 0;
  virtual XError GetUploadFinishedDate(XString* text) = 0;

 protected:
  ~Recording() = default;
};

// Role: 0 none yet, 1 source, 2 target.
class Transfer : public XCommon::Object {
 public:
  virtual XError GetParty(XString* text) = 0;
  virtual XError GetRole(int32_t* role) = 0;
  virtual XError GetError(Error** rpError) = 0;

 protected:
  ~Transfer() = default;
};

class Call : public XCommon::Object {
 public:
  virtual XError GetVideo(bool* video) = 0;
  virtual XError GetOrigin(int32_t* origin) = 0;
  virtual XError GetDuration(int32_t* duration) = 0;
  virtual XError GetTerminationOrigin(int32_t* origin) = 0;
  virtual XError GetEstablished(bool* established) = 0;
  virtual XError GetDnid(XString* text) = 0;
  virtual XError GetNarvioCallIdent(XString* text) = 0;
  virtual XError GetPeerName(XString* text) = 0;
  virtual XError GetPeerNumber(XString* text) = 0;
  virtual XError GetRecordingCount(uint32_t* count) = 0;
  virtual XError GetRecording(uint32_t index, Recording** rpRecording) = 0;
  virtual XError GetLocalTransferCount(uint32_t* count) = 0;
  virtual XError GetLocalTransfer(uint32_t index, Transfer** rpTransfer) = 0;
  virtual XError GetRemoteTransferCount(uint32_t* count) = 0;
  virtual XError GetRemoteTransfer(uint32_t index, Transfer** rpTransfer) = 0;
  virtual XError GetLocalAudioCodecCount(uint32_t* count) = 0;
  virtual XError GetLocalAudioCodec(uint32_t index, XString* text) = 0;
  virtual XError GetLocalVideoCodecCount(uint32_t* count) = 0;
  virtual XError GetLocalVideoCodec(uint32_t index, XString* text) = 0;
  virtual XError GetRemoteAudioCodecCount(uint32_t* count) = 0;
  virtual XError GetRemoteAudioCodec(uint32_t index, XString* text) = 0;
  virtual XError GetRemoteVideoCodecCount(uint32_t* count) = 0;
  virtual XError GetRemoteVideoCodec(uint32_t index, XString* text) = 0;
  virtual XError GetTerminationError(Error** rpError) = 0;

 protected:
  ~Call() = default;
};

class Account : public XCommon::Object {
 public:
  virtual XError GetIsRegistration(bool* flag) = 0;
  virtual XError GetIsUnregistration(bool* flag) = 0;
  virtual XError GetIsMWI(bool* flag) = 0;
  virtual XError GetDomain(XString* text) = 0;
  virtual XError GetUsername(XString* text) = 0;
  virtual XError GetHasMessages(bool* flag) = 0;
  virtual XError GetNewMessages(int32_t* count) = 0;
  virtual XError GetOldMessages(int32_t* count) = 0;
  virtual XError GetNewUrgentMessages(int32_t* count) = 0;
  virtual XError GetOldUrgentMessages(int32_t* count) = 0;
  virtual XError GetError(Error** rpError) = 0;

 protected:
  ~Account() = default;
};

class FileTransfer : public XCommon::Object {
 public:
  virtual XError GetOrigin(int32_t* origin) = 0;
  virtual XError GetTerminationOrigin(int32_t* origin) = 0;
  virtual XError GetEstablished(bool* established) = 0;
  virtual XError GetName(XString* text) = 0;
  virtual XError GetFileName(XString* text) = 0;
  virtual XError GetMime(XString* text) = 0;
  virtual XError GetFileSize(int64_t* size) = 0;
  virtual XError GetLastFileOffset(int64_t* offset) = 0;
  virtual XError GetTerminationError(Error** rpError) = 0;

 protected:
  ~FileTransfer() = default;
};

// Rows that carry nothing beyond the common row.
class Conference : public XCommon::Object {
 protected:
  ~Conference() = default;
};
class Application : public XCommon::Object {
 protected:
  ~Application() = default;
};
class Presence : public XCommon::Object {
 protected:
  ~Presence() = default;
};

// The row's common texts.
class Contact : public XCommon::Object {
 public:
  virtual XError SetPhone(const char16_t* text, uint32_t length) = 0;
  virtual XError GetPhone(XString* text) = 0;
  virtual XError SetNormal(const char16_t* text, uint32_t length) = 0;
  virtual XError GetNormal(XString* text) = 0;
  virtual XError SetAccount(const char16_t* text, uint32_t length) = 0;
  virtual XError GetAccount(XString* text) = 0;
  virtual XError SetContact(const char16_t* text, uint32_t length) = 0;
  virtual XError GetContact(XString* text) = 0;
  virtual XError SetProvider(const char16_t* text, uint32_t length) = 0;
  virtual XError GetProvider(XString* text) = 0;

 protected:
  ~Contact() = default;
};

// One row with its current event ("sub-event") and that event's error.
class History : public XCommon::Object {
 public:
  virtual XError Save() = 0;
  virtual XError Delete() = 0;
  virtual XError CreateSubEvent(History** rpHistory) = 0;
  virtual XError GetID(XString* id) = 0;
  virtual XError GetType(int32_t* type) = 0;
  virtual XError GetSubEvent(int32_t* event) = 0;
  virtual XError GetSubEventInteger(int32_t* value) = 0;
  virtual XError HasSubEventError(int32_t* flag) = 0;
  virtual XError GetGroupCount(int32_t* count) = 0;
  virtual XError GetGroupMode(int32_t* mode) = 0;
  virtual XError SetDate(const char16_t* text, uint32_t length) = 0;
  virtual XError GetDate(XString* text) = 0;
  virtual XError SetStatus(int32_t status) = 0;
  virtual XError GetStatus(int32_t* status) = 0;
  virtual XError SetUserData(void* data) = 0;
  virtual XError GetUserData(void** data) = 0;
  virtual XError QueryCall(Call** rpCall) = 0;
  virtual XError QueryMessage(Message** rpMessage) = 0;
  virtual XError QueryAccount(Account** rpAccount) = 0;
  virtual XError QueryConference(Conference** rpConference) = 0;
  virtual XError QueryApplication(Application** rpApplication) = 0;
  virtual XError QueryFileTransfer(FileTransfer** rpFileTransfer) = 0;
  virtual XError GetError(Error** rpError) = 0;
  virtual XError GetDetail(Detail** rpDetail) = 0;
  virtual XError QueryContact(Contact** rpContact) = 0;

 protected:
  ~History() = default;
};

class Service : public XCommon::Object {
 public:
  virtual XError CreateFilter(Filter** rpFilter) = 0;
  virtual XError CreateHistory(int32_t type, History** rpHistory) = 0;
  virtual XError Subscribe(Handler* handler, Filter* filter) = 0;
  virtual XError Unsubscribe(Handler* handler, Filter* filter) = 0;
  virtual XError GetCount(int32_t* count) = 0;
  virtual XError SetUserData(void* data) = 0;
  virtual XError GetUserData(void** data) = 0;
  // The saves and status changes between BeginWrites and the matching EndWrites (pairs nest)
  // are answered at once with their IDs and run by the store's worker after the last
  // EndWrites, in one transaction: the step that asked them goes on without touching the
  // file. One the file refuses there is taken back alone (and logged as lost). Application
  // thread.
  virtual XError BeginWrites() = 0;
  virtual XError EndWrites() = 0;
  // Writes and commits at once what the steps so far have queued (nothing when there is none).
  virtual XError CommitWrites() = 0;
  // How many writes the disk refused that the store keeps to write again (OnWritesHeld).
  virtual XError GetHeldWrites(int32_t* held) = 0;
  // What an earlier run left unfinished, finished at the start: every event of the rows of
  // the type whose code is `from` becomes an event of code `to` carrying a copy of error's
  // values, in one transaction; *count (when given) how many there were. Before the first
  // search: a row read before keeps the events it read. Application thread.
  virtual XError RewriteEvents(int32_t type, int32_t from, int32_t to, Error* error, int32_t* count) = 0;
  // The same for rows an earlier run left open: every row of the type that holds an event of
  // code `open` with the integer `openValue` and none of code `end` is given an event of code
  // `end` (integer 0, dated as the row's latest event, the last time the run wrote to it)
  // carrying a copy of error's values, in one transaction; *count how many there were.
  virtual XError EndRowsLeftOpen(int32_t type, int32_t open, int64_t openValue, int32_t end, Error* error,
                                 int32_t* count) = 0;

 protected:
  ~Service() = default;
};

// The store on the file at path: -7 before the service layer's context is installed, -2
// when the file cannot be opened or is not a database (it is then left as it was).
XError CreateService(const char16_t* path, uint32_t length, Service** rpService);

// A manager around handler (which may be null), with one reference for the caller.
XError CreateManager(Handler* handler, Manager** rpManager);

}  // namespace XHistory
