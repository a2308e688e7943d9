// The typed row records; see HistoryRecords.h.
#include "xservice/history/HistoryRecords.h"

#include <algorithm>

#include "xservice/common/Log.h"
#include "xservice/common/OutParam.h"
#include "xservice/common/Text.h"
#include "xservice/history/HistoryRow.h"
#include "xservice/history/HistoryService.h"

namespace XHistoryData {

namespace {

constexpr int32_t kMessageOrigin = 0x20001000, kMessageError = 0x20001100, kMessageMime = 0x20001200,
                  kMessageBody = 0x20001300, kMessageOpened = 0x20001400, kMessageReceived = 0x20001500,
                  kMessageType = 0x20001600, kMessageSender = 0x20001700;

// Keeps the low 32 bits and drops the rest: 0x100000005 gives 5, and 0xFFFFFFFF gives -1.
int32_t Low32(int64_t value) { return static_cast<int32_t>(static_cast<uint32_t>(value)); }

// The index of a code within its group of steps of 0x100 from base: the rotation puts every
// code off the steps (a low byte set) or past them far beyond the table.
uint32_t Step(int32_t event, uint32_t base) {
  // From base 0x30001000 the code 0x30001300 differs by 0x300 and gives 3. The code 0x30001301
  // gives 0x01000003, so it does not pass for step 3. A code below the base wraps: 0x30000F00
  // gives 0x00FFFFFF, which matches no case either.
  const uint32_t k = static_cast<uint32_t>(event) - base;
  return (k >> 8) | (k << 24);
}

// Hands out the field's own characters, not a copy: the pointer holds until the field changes or
// its record goes.
XError Text(const std::u16string& field, XHistory::XString* text) {
  if (!text) return XErrorCode::kInvalidArgument;
  *text = XHistory::XString{field.data(), static_cast<uint32_t>(field.size())};
  return XErrorCode::kOk;
}

// Gives up the one reference the list holds per entry; an entry the application still holds lives
// on.
void ReleaseAll(std::vector<RecordingInfo*>& list) {
  for (auto* entry : list) entry->Release();
  list.clear();
}
void ReleaseAll(std::vector<TransferInfo*>& list) {
  for (auto* entry : list) entry->Release();
  list.clear();
}
// Takes the pointer by reference and nulls it, so that a later "no error yet" test lets a new one
// be loaded.
void Drop(Error*& error) {
  if (error) error->Release();
  error = nullptr;
}

}  // namespace

// The caller gets the record with the reference it was created with. Types without facts of their
// own get Plain, which accepts events; an unknown type gets the base record, whose ApplyDetail
// answers -6.
History* NewRecord(int32_t type) {
  switch (type) {
    case XHistory::kTypeCall: return new Call;
    case XHistory::kTypeMessage: return new Message;
    case XHistory::kTypeAccount: return new Account;
    case XHistory::kTypeFileTransfer: return new FileTransfer;
    case XHistory::kTypePresence:
    case XHistory::kTypeConference:
    case XHistory::kTypeApplication: return new Plain(type);
    default: return new History(type);
  }
}

// A target already set is left alone, whatever its ID. An id of 0 still leaves an empty record
// behind, so callers that want none for 0 test the ID first, while transfers rely on getting one.
void LoadError(XHistoryImp::Service* service, int32_t id, Error** target) {
  if (*target) return;
  *target = new Error;
  if (id == 0) return;
  // The error of the event being saved: its queued write may not have run yet.
  if (const Error* saving = service->SavingError(); saving && saving->id == id) {
    Error* e = *target;
    e->id = saving->id;
    e->date = saving->date;
    e->text = saving->text;
    e->code = saving->code;
    e->layer = saving->layer;
    e->protocol = saving->protocol;
    e->layerCode = saving->layerCode;
    return;
  }
  // Writes may still be queued, and the query below would miss an error row among them.
  service->Flush();
  XQuery::Statement s = service->Db().Prepare(
      "SELECT \"Error\".\"ID\",\"Error\".\"Date\",\"Error\".\"Text\",\"Error\".\"Code\",\"Error\".\"Layer\","
      "\"Error\".\"Protocol\",\"Error\".\"LayerCode\"\nFROM \"ErrorView\" AS \"Error\"\nWHERE    (\"ID\" == " +
      std::to_string(id) + ")");
  // With no such row the target stays an empty record whose ID is 0. It is not null, so callers
  // that test for null will not try again.
  if (s.Empty() || !s.StepRow()) return;
  Error* e = *target;
  e->id = s.ColumnInt(0);
  e->date = s.ColumnText16(1);
  e->text = s.ColumnText16(2);
  e->code = s.ColumnInt(3);
  e->layer = s.ColumnInt(4);
  e->protocol = s.ColumnInt(5);
  e->layerCode = s.ColumnInt(6);
}

Message::~Message() { Drop(error); }

// Values follow the last event applied, flags are set and not taken back, and the first error
// stays. The order in which events are applied therefore decides what the view shows. Unknown
// codes are passed over and still answer kOk.
XError Message::ApplyDetail(XHistoryImp::Service* service, Detail* d) {
  switch (d->event) {
    case kMessageOrigin: origin = Low32(d->integer); break;
    case kMessageError:
      if (d->error != 0 && !error) LoadError(service, d->error, &error);
      break;
    case kMessageMime: mime = d->mapped; break;
    case kMessageBody: body = d->string; break;
    case kMessageOpened: openedByRecipient = true; break;
    case kMessageReceived: receivedByRecipient = true; break;
    case kMessageType: messageType = Low32(d->integer); break;
    case kMessageSender: sender = d->string; break;
    default: break;
  }
  return XErrorCode::kOk;
}

XError RecordingInfo::GetFile(XHistory::XString* t) { return Text(file, t); }
XError RecordingInfo::GetStartedDate(XHistory::XString* t) { return Text(startedDate, t); }
XError RecordingInfo::GetFinishedDate(XHistory::XString* t) { return Text(finishedDate, t); }
XError RecordingInfo::GetNarvioRecID(XHistory::XString* t) { return Text(narvioRecId, t); }
// The status is 0 before any upload event and also after 0x10002440, which sets the finished date
// along with it.
XError RecordingInfo::GetUploadStatus(int32_t* status) {
  if (!status) return XErrorCode::kInvalidArgument;
  *status = uploadStatus;
  return XErrorCode::kOk;
}
XError RecordingInfo::GetUploadStartedDate(XHistory::XString* t) { return Text(uploadStartedDate, t); }
XError RecordingInfo::GetUploadFinishedDate(XHistory::XString* t) { return Text(uploadFinishedDate, t); }

// The pointers in keys_ are the same objects and are not counted, so releasing them there too
// would free them twice.
CallRecordings::~CallRecordings() { ReleaseAll(entries); }

// The order ignores case but the match does not: "a.wav" and "A.wav" get two neighbouring entries.
// The search lands on the first text equal without regard to case, then looks through that run for
// the exact one.
RecordingInfo* CallRecordings::Of(const std::u16string& file) {
  // Every entry keeps the text it was looked up by as its sort key, also when only the
  // recording-started event writes the file the view shows.
  auto before = [](const std::pair<std::u16string, RecordingInfo*>& a, const std::u16string& b) {
    return XCommonImp::CompareNoCase(a.first.data(), a.first.size(), b.data(), b.size()) < 0;
  };
  auto at = std::lower_bound(keys_.begin(), keys_.end(), file, before);
  for (auto it = at; it != keys_.end() &&
                     XCommonImp::CompareNoCase(it->first.data(), it->first.size(), file.data(), file.size()) == 0;
       ++it) {
    if (it->first == file) return it->second;
  }
  // A new entry goes after the ones its text equals without regard to case.
  while (at != keys_.end() &&
         XCommonImp::CompareNoCase(at->first.data(), at->first.size(), file.data(), file.size()) == 0) {
    ++at;
  }
  auto* entry = new RecordingInfo;
  // Taken before the insert below, which makes the iterator invalid.
  const size_t index = static_cast<size_t>(at - keys_.begin());
  keys_.insert(at, {file, entry});
  // Both lists get the entry at the same index; that is what keeps entries in the order of keys_.
  // The reference from new belongs to this list.
  entries.insert(entries.begin() + static_cast<std::ptrdiff_t>(index), entry);
  return entry;
}

TransferInfo::~TransferInfo() { Drop(error); }
XError TransferInfo::GetParty(XHistory::XString* t) { return Text(party, t); }
XError TransferInfo::GetRole(int32_t* r) {
  if (!r) return XErrorCode::kInvalidArgument;
  *r = role;
  return XErrorCode::kOk;
}
// The view made here takes its own reference to the error record, so it may outlive the transfer.
// A transfer still pending has no error record, and the call fails.
XError TransferInfo::GetError(XHistory::Error** rpError) {
  if (!XOUT_IS_EMPTY(rpError, "result")) return XErrorCode::kInvalidArgument;
  if (!error) {
    XLOG_ERROR("No error");
    return XErrorCode::kFailed;
  }
  *rpError = new XHistoryImp::Error(error);
  return XErrorCode::kOk;
}

// A transfer is in one of the two lists at a time, so each is released once.
CallTransfers::~CallTransfers() {
  ReleaseAll(finished);
  ReleaseAll(pending);
}

// A start event for party 100 puts a transfer in pending; a second one for 100 continues it. The
// finishing event loads the error and moves it to finished. A finish with no start before it makes
// a transfer that goes straight to finished.
void CallTransfers::Apply(XHistoryImp::Service* service, const Detail& d, int32_t role, bool finish) {
  // The newest open transfer of the party is the one an event continues.
  TransferInfo* transfer = nullptr;
  auto found = pending.rend();
  for (auto it = pending.rbegin(); it != pending.rend(); ++it) {
    const TransferInfo* t = *it;
    if (XCommonImp::CompareNoCase(t->party.data(), t->party.size(), d.string.data(), d.string.size()) == 0 &&
        (t->role == 0 || !t->error)) {
      transfer = *it;
      found = it;
      break;
    }
  }
  if (!transfer) transfer = new TransferInfo;
  // The match ignored case, so this takes over the spelling of the latest event.
  transfer->party = d.string;
  // The first role known stays. After a start with role 1, a later event with role 2 leaves it at
  // 1.
  if (role != 0 && transfer->role == 0) transfer->role = role;
  if (!finish) {
    if (found == pending.rend()) pending.push_back(transfer);
    return;
  }
  // With an error ID of 0 this still makes an empty record, so a finished transfer has one for
  // GetError to show.
  LoadError(service, d.error, &transfer->error);
  finished.push_back(transfer);  // the reference moves from the pending list or from new
  // A reverse iterator's base is the element after the one it names. With three pending and the
  // middle one found, base() is index 2 and the base of the next step is index 1, the one to
  // erase.
  if (found != pending.rend()) pending.erase(std::next(found).base());
}

Call::~Call() { Drop(terminationError); }

// Recording events find their entry by the file in the event's string; transfer events go to the
// list of their side, local or remote. Codes not listed are passed over.
XError Call::ApplyDetail(XHistoryImp::Service* service, Detail* d) {
  switch (static_cast<uint32_t>(d->event)) {
    case 0x10001000: origin = Low32(d->integer); break;
    // Other values leave the flag as it is, so a call once established stays so.
    case 0x10001100:
      if (d->integer == 4) established = true;
      break;
    case 0x10001200:
      terminationOrigin = Low32(d->integer);
      // The first termination error stays; that same error written again (the end told anew
      // after the fact) is read again.
      if (d->error != 0 && terminationError && terminationError->id == d->error) Drop(terminationError);
      if (d->error != 0 && !terminationError) LoadError(service, d->error, &terminationError);
      break;
    case 0x10001500: duration = Low32(d->integer); break;
    case 0x10001600:
    case 0x10001700: peerName = d->string; break;
    case 0x10001800:
    case 0x10001900: peerNumber = d->string; break;
    case 0x10002000: dnid = d->string; break;
    case 0x10002250: narvioCallIdent = d->string; break;
    case 0x10002300: {
      // Remembered because 0x10002460 carries no file name and has to find its recording through
      // this.
      recordings.current = d->string;
      RecordingInfo* r = recordings.Of(d->string);
      r->file = d->string;
      r->startedDate = d->date;
      break;
    }
    case 0x10002400: recordings.Of(d->string)->finishedDate = d->date; break;
    case 0x10002430:
      recordings.current = d->string;
      recordings.Of(d->string)->uploadStartedDate = d->date;
      break;
    case 0x10002440: {
      // The last of the two upload endings applied wins: this one resets a status an earlier
      // 0x10002450 left.
      RecordingInfo* r = recordings.Of(d->string);
      r->uploadFinishedDate = d->date;
      r->uploadStatus = 0;
      break;
    }
    case 0x10002450: {
      RecordingInfo* r = recordings.Of(d->string);
      r->uploadFinishedDate = d->date;
      r->uploadStatus = Low32(d->integer);
      break;
    }
    // The string here is the ID, not a file, so the entry is the one last started. With none
    // started, current is empty and the ID goes to an entry under the empty text.
    case 0x10002460: recordings.Of(recordings.current)->narvioRecId = d->string; break;
    case 0x10002500: localTransfers.Apply(service, *d, 1, false); break;
    case 0x10002520: localTransfers.Apply(service, *d, 2, false); break;
    case 0x10002540: remoteTransfers.Apply(service, *d, 1, false); break;
    case 0x10002580: remoteTransfers.Apply(service, *d, 2, false); break;
    // The role given with a finish counts just when no start set one: local transfers then get 1,
    // remote ones 2.
    case 0x10002600: localTransfers.Apply(service, *d, 1, true); break;
    case 0x10002680: remoteTransfers.Apply(service, *d, 2, true); break;
    // Codecs are appended in the order of their events, and one named twice is listed twice.
    case 0x10003300: localAudioCodecs.push_back(d->mapped); break;
    case 0x10003400: remoteAudioCodecs.push_back(d->mapped); break;
    case 0x10003500: localVideoCodecs.push_back(d->mapped); break;
    case 0x10003600: remoteVideoCodecs.push_back(d->mapped); break;
    case 0x10003700: video = true; break;
    default: break;
  }
  return XErrorCode::kOk;
}

Account::~Account() { Drop(error); }

// The codes run in steps of 0x100 from 0x30001000, so 0x30001600 is case 6, the new messages.
// Other codes fall to default.
XError Account::ApplyDetail(XHistoryImp::Service* service, Detail* d) {
  switch (Step(d->event, 0x30001000u)) {
    case 0:
    case 1:
      (Step(d->event, 0x30001000u) == 0 ? isRegistration : isUnregistration) = true;
      // Registration and unregistration share one error; the first event that names one decides
      // it.
      if (d->error != 0 && !error) LoadError(service, d->error, &error);
      break;
    case 2: isMWI = true; break;
    case 3: domain = d->mapped; break;
    case 4: username = d->mapped; break;
    case 5: hasMessages = true; break;
    case 6: newMessages = Low32(d->integer); break;
    case 7: oldMessages = Low32(d->integer); break;
    case 8: newUrgentMessages = Low32(d->integer); break;
    case 9: oldUrgentMessages = Low32(d->integer); break;
    default: break;
  }
  return XErrorCode::kOk;
}

FileTransfer::~FileTransfer() { Drop(terminationError); }

// The same scheme as the account's, from base 0x70001000: 0x70001700 is case 7, the last offset.
XError FileTransfer::ApplyDetail(XHistoryImp::Service* service, Detail* d) {
  switch (Step(d->event, 0x70001000u)) {
    case 0: origin = Low32(d->integer); break;
    case 1:
      // The value that counts as established is 2 here, where a call's is 4.
      if (d->integer == 2) established = true;
      break;
    case 2:
      terminationOrigin = Low32(d->integer);
      if (d->error != 0 && !terminationError) LoadError(service, d->error, &terminationError);
      break;
    case 3: name = d->string; break;
    case 4: fileName = d->string; break;
    case 5: mime = d->string; break;
    // Sizes and offsets keep all 64 bits, unlike the codes cut by Low32, so files past 4 GB are
    // shown right.
    case 6: fileSize = d->integer; break;
    case 7: lastFileOffset = d->integer; break;
    default: break;
  }
  return XErrorCode::kOk;
}

}  // namespace XHistoryData
