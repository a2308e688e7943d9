// The lists of a stored call; see HistoryCallLists.h.
#include "app/history/objects/HistoryCallLists.h"

#include <memory>
#include <string>
#include <vector>

#include "app/base/DetailedError.h"
#include "app/framework/StoreValues.h"
#include "app/history/HistoryErrorRecord.h"
#include "app/history/objects/HistoryListReply.h"

// Lets the user interface walk the codecs, transfers and recordings of a stored call by index.
// Each list keeps a reference on the call view and asks it anew at every count and every entry.
// The API methods hand AnswerHistoryItemAt a function that takes the index, fills the answer and
// returns found, out of range or not given. One string class serves four codec lists because it is
// given the view's getters as member pointers, and one transfer class serves both sides through a
// flag. A recording is wrapped in an entry object with its own properties, while codecs and
// transfers are answered as plain values.
CHistoryCallStringVector::CHistoryCallStringVector(XHistory::Call* call, ItemGetter item, CountGetter count)
    : CAPIObject(GetHistoryCallStringVectorClass(APITypeKey<CHistoryCallStringVector>())), call_(call), item_(item),
      count_(count) {}

// The getter's result is not looked at: count starts at 0, and that 0 stands when there is no call
// or the getter writes nothing.
uint32_t CHistoryCallStringVector::GetCount() const {
  uint32_t count = 0;
  if (call_) (call_.Get()->*count_)(&count);
  return count;
}

void CHistoryCallStringVector::APIItemAt(TAPIMethodContext& context) {
  AnswerHistoryItemAt(context, [this](uint32_t index, std::vector<CVariant>& answer) {
    // Past the end and unreadable are told apart: with two codecs, index 2 is out of range, while
    // index 1 is not given if its getter fails.
    if (index >= GetCount()) return static_cast<int>(eHistoryItemOutOfRange);
    XCommon::XString text{};
    if (!call_ || (call_.Get()->*item_)(index, &text) != 0) return static_cast<int>(eHistoryItemNotGiven);
    answer = {CVariant(0), CVariant(FromXString(text))};
    return static_cast<int>(eHistoryItemFound);
  });
}

CHistoryCallTransferVisitor::CHistoryCallTransferVisitor(XHistory::Call* call, bool local)
    : CAPIObject(GetHistoryCallTransferVisitorClass(APITypeKey<CHistoryCallTransferVisitor>())), call_(call),
      local_(local) {}

uint32_t CHistoryCallTransferVisitor::GetCount() const {
  uint32_t count = 0;
  // The flag picks the getter here and again in APIVisit, so an index is checked against the count
  // of the same side it is read from.
  if (call_) local_ ? call_->GetLocalTransferCount(&count) : call_->GetRemoteTransferCount(&count);
  return count;
}

void CHistoryCallTransferVisitor::APIVisit(TAPIMethodContext& context) {
  AnswerHistoryItemAt(context, [this](uint32_t index, std::vector<CVariant>& answer) {
    // Filled in first so that each early return below leaves four values, the code and three empty
    // ones, in the same layout as a found transfer.
    answer = {CVariant(eHistoryItemOutOfRange), CVariant(), CVariant(), CVariant()};
    if (!call_ || index >= GetCount()) return static_cast<int>(eHistoryItemOutOfRange);
    XHistory::Transfer* transfer = nullptr;
    if ((local_ ? call_->GetLocalTransfer(index, &transfer) : call_->GetRemoteTransfer(index, &transfer)) != 0 ||
        !transfer) {
      return static_cast<int>(eHistoryItemOutOfRange);
    }
    // The view takes its own reference before the one from the getter is released. In the other
    // order the transfer could be gone before it is read; this way each return below also lets go
    // of it.
    THistoryView<XHistory::Transfer> held(transfer);
    transfer->Release();
    XCommon::XString party{};
    transfer->GetParty(&party);
    int32_t role = 0;
    transfer->GetRole(&role);
    // The role starts at 0, so this covers both a getter that wrote nothing and a stored 0. Such a
    // transfer is answered as out of range although GetCount() includes it.
    if (role == 0) return static_cast<int>(eHistoryItemOutOfRange);
    // A new error object for every visit: the user interface may keep the one it got.
    TRefCountPtr<CDetailedError> error = MakeCounted<CDetailedError>();
    XHistory::Error* stored = nullptr;
    // A transfer without a stored error still answers an error object, just one that nothing was
    // loaded into.
    if (transfer->GetError(&stored) == 0 && stored) {
      LoadHistoryError(*error, stored);
      stored->Release();
    }
    answer = {CVariant(0), CVariant(FromXString(party)), CVariant(role), CVariant(error.Get())};
    return static_cast<int>(eHistoryItemFound);
  });
}

CHistoryCallRecordings::CHistoryCallRecordings(XHistory::Recording* recording)
    : CAPIObject(GetHistoryCallRecordingsClass(APITypeKey<CHistoryCallRecordings>())), recording_(recording) {}

CHistoryCallRecordingsVisitor::CHistoryCallRecordingsVisitor(XHistory::Call* call)
    : CAPIObject(GetHistoryCallRecordingsVisitorClass(APITypeKey<CHistoryCallRecordingsVisitor>())), call_(call) {}

// Unlike the counts above, a failed call gives 0 here even if it had already written a number.
uint32_t CHistoryCallRecordingsVisitor::GetCount() const {
  uint32_t count = 0;
  if (!call_ || call_->GetRecordingCount(&count) != 0) return 0;
  return count;
}

void CHistoryCallRecordingsVisitor::APIItemAt(TAPIMethodContext& context) {
  // Every failure is "out of range" here, a recording the store does not give included.
  AnswerHistoryItemAt(context, [this](uint32_t index, std::vector<CVariant>& answer) {
    // This check also covers a missing call: its count is 0, so every index stops here and call_
    // can be used unchecked below.
    if (index >= GetCount()) return static_cast<int>(eHistoryItemOutOfRange);
    XHistory::Recording* recording = nullptr;
    if (call_->GetRecording(index, &recording) != 0 || !recording) return static_cast<int>(eHistoryItemOutOfRange);
    // The entry takes its own reference on the recording, which is why the one from the getter can
    // be released right after.
    TRefCountPtr<CHistoryCallRecordings> item = MakeCounted<CHistoryCallRecordings>(recording);
    recording->Release();
    answer = {CVariant(0), CVariant(item.Get())};
    return static_cast<int>(eHistoryItemFound);
  });
}

namespace {

// A text of the recording record, empty when the store gives none.
IAccessorBase* RecordingText(XError (XHistory::Recording::*get)(XCommon::XString*)) {
  // The accessor captures the getter, so one function serves all the text properties of a
  // recording.
  return NewReadOnlyAccessor<CHistoryCallRecordings>([get](CHistoryCallRecordings& r) {
    XCommon::XString text{};
    if (r.GetRecording()) (r.GetRecording()->*get)(&text);
    return CVariant(FromXString(text));
  });
}

}  // namespace

// Built once, on the first call, whose typeKey stays in use; the three functions below work the
// same way.
CAPIClass* GetHistoryCallStringVectorClass(uint64_t typeKey) {
  static const auto apiClass = MakeHistoryListClass<CHistoryCallStringVector>(typeKey, u"itemAt", &CHistoryCallStringVector::APIItemAt);
  return apiClass.get();
}

CAPIClass* GetHistoryCallTransferVisitorClass(uint64_t typeKey) {
  // Transfers are read through "visit", where the other lists use "itemAt".
  static const auto apiClass = MakeHistoryListClass<CHistoryCallTransferVisitor>(typeKey, u"visit", &CHistoryCallTransferVisitor::APIVisit);
  return apiClass.get();
}

CAPIClass* GetHistoryCallRecordingsVisitorClass(uint64_t typeKey) {
  static const auto apiClass = MakeHistoryListClass<CHistoryCallRecordingsVisitor>(typeKey, u"itemAt", &CHistoryCallRecordingsVisitor::APIItemAt);
  return apiClass.get();
}

CAPIClass* GetHistoryCallRecordingsClass(uint64_t typeKey) {
  static const std::unique_ptr<CAPIClass> apiClass = [typeKey] {
    using C = CHistoryCallRecordings;
    auto c = std::make_unique<CAPIClass>(typeKey);
    c->AddProperty(u"narvioRecID", RecordingText(&XHistory::Recording::GetNarvioRecID));
    c->AddProperty(u"file", RecordingText(&XHistory::Recording::GetFile));
    c->AddProperty(u"startedDate", RecordingText(&XHistory::Recording::GetStartedDate));
    c->AddProperty(u"finishedDate", RecordingText(&XHistory::Recording::GetFinishedDate));
    // The 32-bit status read unsigned, as the user interface has always seen it.
    c->AddProperty(u"uploadStatus", NewReadOnlyAccessor<C>([](C& r) {
                     // A stored -1 is read as 4294967295; without a recording the status is 0.
                     int32_t status = 0;
                     if (r.GetRecording()) r.GetRecording()->GetUploadStatus(&status);
                     return CVariant::FromSize(static_cast<uint32_t>(status));
                   }));
    c->AddProperty(u"uploadStartedDate", RecordingText(&XHistory::Recording::GetUploadStartedDate));
    c->AddProperty(u"uploadFinishedDate", RecordingText(&XHistory::Recording::GetUploadFinishedDate));
    AddCommonMethods<C>(c.get());
    return c;
  }();
  return apiClass.get();
}
