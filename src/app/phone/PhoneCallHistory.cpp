// The history rows of a call's life: the phone's call handling writes each step of a call
// into the history service through a small view of the call, and a contact found or changed
// for the call names the call's one row. Application thread.
#include <algorithm>

#include "app/account/Account.h"
#include "app/base/PeerAddress.h"
#include "app/call/Call.h"
#include "app/contacts/Contact.h"
#include "app/contacts/ContactOfNumber.h"
#include "app/contacts/ContactService.h"
#include "app/framework/APIProviderManager.h"
#include "app/framework/AppLog.h"
#include "app/framework/LocalTime.h"
#include "app/framework/Variant.h"
#include "app/history/HistoryRecord.h"
#include "app/phone/Phone.h"
#include "xservice/history/XHistory.h"

namespace {

constexpr uint32_t kCallCreated = 0x10001000;
constexpr uint32_t kCallProgress = 0x10001100;
constexpr uint32_t kCallPeerName = 0x10001600;
constexpr uint32_t kCallPeerNumber = 0x10001800;
constexpr uint32_t kCallDnid = 0x10002000;
constexpr uint32_t kCallDuration = 0x10001500;

const char kSource[] = "PhoneCallHistory";

// The call's contact when it is one of the phone's own contacts.
CContact* ContactOf(const CCall* call) {
  return call->contact ? dynamic_cast<CContact*>(call->contact.Get()) : nullptr;
}

// The contact service's ident, which names the row's provider; empty without a service.
std::u16string ProviderOf(const CContact* contact) {
  return contact && contact->GetService() ? contact->GetService()->GetIdent() : std::u16string();
}

// What the history records of a call; the call keeps its row.
class CallRecord : public IHistoryCall {
 public:
  CallRecord(CCall* call, const std::u16string& region) : call_(call), region_(region) {}
  bool IsAutoRejected() const override { return call_->autoRejected; }
  // The number's key on the call's account, as the texts of the number are filed.
  std::u16string GetHistoryNumber() const override {
    return PeerAddressKey(call_->number, PeerDomainOf(call_->account.Get()), region_);
  }
  std::u16string GetHistoryAccount() const override {
    return call_->account ? call_->account->ident.GetValue() : std::u16string();
  }
  // The contact's store identifier, else the one it keeps.
  std::u16string GetHistoryContact() const override {
    if (const CContact* contact = ContactOf(call_)) return contact->GetKey();
    return call_->contact ? call_->contact->GetId() : std::u16string();
  }
  std::u16string GetHistoryProvider() const override { return ProviderOf(ContactOf(call_)); }
  std::u16string GetHistoryCreationTime() const override { return CHistoryService::TimeText(call_->creationTime); }
  XHistory::History* GetHistoryRow() const override { return call_->historyRow; }
  void KeepHistoryRow(XHistory::History* row) override {
    if (call_->historyRow) call_->historyRow->Release();
    call_->historyRow = row;
  }

 private:
  CCall* call_;
  const std::u16string& region_;
};

// Origins and states outside their ranges are written as 0.
int32_t Origin(int32_t origin) { return origin >= 1 && origin <= 3 ? origin : 0; }

}  // namespace

void CPhone::AddCallHistory(CCall* call, uint32_t code, const CVariant& value, const CDetailedErrorNoAPI* error,
                            bool markNew) {
  if (call == nullptr) return;
  CallRecord record(call, countryCode_);
  historyService_.AddCallEvent(record, code, value, error, markNew);
}

void CPhone::AddCallEndHistory(CCall* call, uint32_t code, const CVariant& value) {
  CallRecord record(call, countryCode_);
  XHistory::History* event = nullptr;
  historyService_.AddCallEvent(record, code, value, call->error.Get(), false, &event);
  if (event == nullptr) return;
  if (!call->GetControl()) {
    event->Release();
    return;
  }
  endedCalls_.emplace_back(call->GetControl()->GetHandle(), event);
  // The kept end holds the row past the call, and the row lets go of its common detail (the
  // call's contact) only once nobody holds it: let go of now, as the call's end let go of it
  // before, a row read after the end looks its stored contact up again and tells its reader.
  historyService_.ReleaseHistoryUserData(event);
  if (endedCalls_.size() > kEndedCallsKept) {
    endedCalls_.front().second->Release();
    endedCalls_.erase(endedCalls_.begin());
  }
}

void CPhone::StartTalkRecord(CCall* call) {
  const auto kept =
      std::find_if(talkRecords_.begin(), talkRecords_.end(), [call](const auto& r) { return r.first == call; });
  if (kept != talkRecords_.end()) return;
  CallRecord record(call, countryCode_);
  XHistory::History* event = nullptr;
  historyService_.AddCallEvent(record, kCallDuration, CVariant::FromLong(0), nullptr, false, &event);
  if (event == nullptr) return;
  talkRecords_.emplace_back(call, event);
  RecordTalk(call);
}

void CPhone::RecordTalk(CCall* call) {
  const auto kept =
      std::find_if(talkRecords_.begin(), talkRecords_.end(), [call](const auto& r) { return r.first == call; });
  if (kept == talkRecords_.end()) return;
  if (!call->startTime.is_special()) historyService_.RewriteEventValue(kept->second, SecondsSince(call->startTime));
  // In the call's own timer group: the job goes with the call.
  CAPIProviderManager::GetInstance().GetScheduler().AddEventIn(
      [this, call] { RecordTalk(call); }, std::chrono::seconds(kTalkRecordSeconds), call->timerGroup,
      u"Record the length of a call in talk");
}

bool CPhone::EndTalkRecord(CCall* call, int64_t seconds) {
  const auto kept =
      std::find_if(talkRecords_.begin(), talkRecords_.end(), [call](const auto& r) { return r.first == call; });
  if (kept == talkRecords_.end()) return false;
  XHistory::History* event = kept->second;
  talkRecords_.erase(kept);
  historyService_.RewriteEventValue(event, seconds);
  event->Release();
  return true;
}

void CPhone::OnEndedCallHangup(uint64_t call, int32_t code) {
  CDetailedErrorNoAPI refusal;
  refusal.SetFromEngineError(static_cast<unsigned>(code));
  const auto ended = std::find_if(endedCalls_.begin(), endedCalls_.end(), [call](const auto& e) { return e.first == call; });
  if (ended == endedCalls_.end() || refusal.layer.GetValue() != EERROR_LAYER_SIP || refusal.layerCode.GetValue() < 300)
    return;
  // The call ended here at once; the server's answer to its BYE came after and refused it, so
  // the server may keep the call (and its billing) up: the row's end says so.
  const std::u16string reason = refusal.text.GetValue();
  refusal.text = Concat(u"The server refused the hang-up: ", std::to_string(refusal.layerCode.GetValue()),
                        reason.empty() ? u"" : u" ", reason);
  LogApp(kSource, __LINE__, eLogLevelWarning, Concat(u"Call ", std::to_string(call), u": ", refusal.text.GetValue()));
  historyService_.RewriteEventError(ended->second, refusal);
  ended->second->Release();
  endedCalls_.erase(ended);
}

void CPhone::DiscardCallHistory(CCall* call) {
  CallRecord record(call, countryCode_);
  historyService_.DiscardCallRow(record);
}

void CPhone::AddCreationHistory(CCall* call, bool incoming, int32_t progress) {
  const CHistoryService::Step step(historyService_);
  AddCallHistory(call, kCallCreated, CVariant::FromLong(Origin(call->origin)), nullptr, incoming);
  if (incoming) AddCallHistory(call, kCallPeerName, CVariant(call->name));
  AddCallHistory(call, kCallPeerNumber, CVariant(call->number));
  if (incoming && permissionsManager_.IsFeatureEnabled(u"dnid")) AddCallHistory(call, kCallDnid, CVariant(call->dnid));
  AddCallHistory(call, kCallProgress, CVariant::FromLong(progress));
}

namespace {
// The history lists grouped by contact show the call under its new contact.
void RefreshForContact(CHistoryService& history, const char16_t* why) {
  LogApp(kSource, __LINE__, eLogLevelDebug,
         Concat(u"History filter refresh request because of a call ", why, u" contact grouped by (",
                std::to_string(XHistory::kGroupContact), u")."));
  history.RequestFilterRefresh(XHistory::kGroupContact);
}

// The call's contact when it belongs to a contact service and the call has a row to name.
CContact* ServiceContactWithRow(const CCall* call) {
  CContact* contact = ContactOf(call);
  return contact && contact->GetService() && call->historyRow ? contact : nullptr;
}

void CountNewForIncoming(const CCall* call) {
  if (call->origin != EORIGIN_REMOTE) return;
  if (CContact* contact = ContactOf(call)) contact->IncrementNewCount();
}
}  // namespace

void CPhone::OnCallContactReplaced(CCall* call) {
  if (call == nullptr || closing_) return;
  if (CContact* contact = ServiceContactWithRow(call)) {
    historyService_.UpdateHistoryCommon(call->historyRow, u"", u"", contact, ProviderOf(contact));
    RefreshForContact(historyService_, u"repalce");
  }
  FireCallEvent(call, u"replaced_contact");
  CountNewForIncoming(call);
}

// One call, one row: the contact found later names the row the call has written so far,
// as a contact replaced does, whatever the order the call's steps and its contact came in.
void CPhone::OnCallContactChanged(CCall* call) {
  if (call == nullptr || closing_) return;
  if (CContact* contact = ServiceContactWithRow(call)) {
    historyService_.UpdateHistoryCommon(call->historyRow, u"", u"", contact, ProviderOf(contact));
    RefreshForContact(historyService_, u"change");
  }
  FireCallEvent(call, u"changed_contact");
  CountNewForIncoming(call);
}
