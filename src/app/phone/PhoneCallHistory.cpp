// The history rows of a call's life: the phone's call handling writes each step of a call
// into the history service through a small view of the call. Application thread.
#include "app/accounts/Account.h"
#include "app/call/Call.h"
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

// What the history records of a call; the call keeps its row.
class CallRecord : public IHistoryCall {
 public:
  explicit CallRecord(CCall* call) : call_(call) {}
  bool IsAutoRejected() const override { return call_->autoRejected; }
  std::u16string GetHistoryNumber() const override { return call_->number; }
  std::u16string GetHistoryAccount() const override {
    return call_->account ? call_->account->ident.GetValue() : std::u16string();
  }
  // The contact objects carry no store identifier or contact service yet.
  std::u16string GetHistoryContact() const override {
    return call_->contact ? call_->contact->GetId() : std::u16string();
  }
  std::u16string GetHistoryProvider() const override { return {}; }
  std::u16string GetHistoryCreationTime() const override { return CHistoryService::TimeText(call_->creationTime); }
  XHistory::History* GetHistoryRow() const override { return call_->historyRow; }
  void KeepHistoryRow(XHistory::History* row) override {
    if (call_->historyRow) call_->historyRow->Release();
    call_->historyRow = row;
  }

 private:
  CCall* call_;
};

// Origins and states outside their ranges are written as 0.
int32_t Origin(int32_t origin) { return origin >= 1 && origin <= 3 ? origin : 0; }

}  // namespace

void CPhone::AddCallHistory(CCall* call, uint32_t code, const CVariant& value, const CDetailedErrorNoAPI* error,
                            bool markNew) {
  if (call == nullptr) return;
  CallRecord record(call);
  historyService_.AddCallEvent(record, code, value, error, markNew);
}

void CPhone::DiscardCallHistory(CCall* call) {
  CallRecord record(call);
  historyService_.DiscardCallRow(record);
}

void CPhone::AddCreationHistory(CCall* call, bool incoming, int32_t progress) {
  AddCallHistory(call, kCallCreated, CVariant::FromLong(Origin(call->origin)), nullptr, incoming);
  if (incoming) AddCallHistory(call, kCallPeerName, CVariant(call->name));
  AddCallHistory(call, kCallPeerNumber, CVariant(call->number));
  if (incoming && permissionsManager_.IsFeatureEnabled(u"dnid")) AddCallHistory(call, kCallDnid, CVariant(call->dnid));
  AddCallHistory(call, kCallProgress, CVariant::FromLong(progress));
}
