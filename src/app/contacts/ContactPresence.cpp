// CContact: the presence combined over the phones, the highest remote-call state, the count
// of new history rows and the moves of history rows between store records. Application
// thread only.
#include <algorithm>
#include <string>

#include "app/contacts/Contact.h"
#include "app/contacts/ContactEventHandler.h"
#include "app/contacts/ContactSubscription.h"
#include "app/contacts/ContactsPhone.h"
#include "app/features/PhoneServices.h"
#include "app/framework/AppLog.h"
#include "app/framework/StoreValues.h"
#include "app/history/HistoryCountFilter.h"
#include "app/history/HistoryService.h"
#include "xservice/contact/XContact.h"
#include "xservice/history/XHistory.h"

namespace {

constexpr char kSource[] = "Contact";

// Presence ranks by ePresenceState_tag (NOT_AVAILABLE .. BE_BACK); busy kinds share one.
constexpr int32_t kRanks[] = {0, 1, 2, 3, 4, 5, 5, 5, 5};
constexpr int32_t kHighestRanked = 8;

std::u16string StoreId(XContact::Contact* record) {
  XContact::XString id{};
  if (!record || record->GetId(&id) != 0) return {};
  return FromXString(id);
}

// Points filter at the rows of from (and of number, when given) and gives them to to.
bool Move(XContact::Contact* from, const std::u16string* number, XContact::Contact* to, XHistory::Filter* filter,
          CPhone* phone) {
  CHistoryService* history = GetContactHistory(phone);
  if (!history || !filter || !from || !to) return false;
  XHistory::History* values = history->CreateHistory(XHistory::kTypeUnknown);
  if (!values) return false;
  bool ok = false;
  XHistory::Contact* part = nullptr;
  const std::u16string target = StoreId(to);
  const std::u16string source = StoreId(from);
  if (values->QueryContact(&part) == 0 && part) {
    ok = part->SetContact(target.data(), static_cast<uint32_t>(target.size())) == 0 &&
         filter->SetContact(source.data(), static_cast<uint32_t>(source.size())) == 0 &&
         (!number || filter->SetPhone(number->data(), static_cast<uint32_t>(number->size())) == 0) &&
         filter->ChangeStatus(values, nullptr) == 0;
    part->Release();
  }
  values->Release();
  return ok;
}

}  // namespace

int32_t CContact::CombinePresence(int32_t held, int32_t phone) {
  if (held < 0 || phone < 0 || held > kHighestRanked || phone > kHighestRanked) return held;
  return kRanks[held] >= kRanks[phone] ? held : phone;
}

bool CContact::UpdatePresence() {
  int32_t state = 0;
  for (const TRefCountPtr<CContactPhone>& phone : phones_) state = CombinePresence(state, phone->GetState());
  if (state == presenceState_) return false;
  presenceState_ = state;
  if (!silent_) {
    if (IContactEventHandler* events = GetContactEventHandler(GetPhone())) events->OnContactBriefPresenceState(this);
  }
  return true;
}

bool CContact::UpdateRemoteCallsState() {
  int32_t state = 0;
  for (const TRefCountPtr<CContactPhone>& phone : phones_) {
    // A phone whose subscription has gone counts for nothing.
    if (const TRefCountPtr<CContactSubscription> subscription = phone->GetSubscription())
      state = std::max(state, subscription->GetRemoteCallState());
  }
  if (state == remoteCallsState_) return false;
  remoteCallsState_ = state;
  if (!silent_) {
    if (IContactEventHandler* events = GetContactEventHandler(GetPhone())) events->OnContactBriefRemoteCallState(this);
  }
  return true;
}

void CContact::RefreshPresence() {
  if (IsPhoneFeatureEnabled(GetPhone(), u"presence")) phones_.SubscribeAll();
}

void CContact::IncrementNewCount() {
  if (historyNewCount_ != -1) {
    SetNewCount(historyNewCount_ + 1);
    return;
  }
  SetNewCount(1);
  UpdateNewCount();
}

bool CContact::SetNewCount(int32_t count) {
  if (count == historyNewCount_) return false;
  LogApp(kSource, __LINE__, eLogLevelDebug,
         Concat(LogPrefix(), u") history new count updated from ", std::to_string(historyNewCount_), u" to ",
                std::to_string(count)));
  historyNewCount_ = count;
  if (!silent_) {
    if (IContactEventHandler* events = GetContactEventHandler(GetPhone())) events->OnContactNewCountUpdated(this);
  }
  return true;
}

XHistory::Filter* CContact::CreateNewCountFilter() {
  CHistoryService* history = GetContactHistory(GetPhone());
  XHistory::Filter* filter = history ? history->CreateFilter() : nullptr;
  if (!filter) return nullptr;
  const std::u16string id = GetId();
  filter->AddType(XHistory::kTypeCall);
  filter->AddType(XHistory::kTypeMessage);
  filter->AddType(XHistory::kTypeFileTransfer);
  filter->SetContact(id.data(), static_cast<uint32_t>(id.size()));
  filter->SetStatus(XHistory::kStatusNew);
  return filter;
}

namespace {
// The history service while it has a store: counts run nowhere else.
CHistoryService* HistoryOf(CPhone* phone) {
  CHistoryService* history = GetContactHistory(phone);
  return history && history->HasStore() ? history : nullptr;
}
}  // namespace

bool CContact::UpdateNewCount() {
  // Only contacts of a contact service are counted.
  CHistoryService* history = HistoryOf(GetPhone());
  if (!service_ || !history) return false;
  const TRefCountPtr<CHistoryCountFilter> count = MakeCounted<CHistoryCountFilter>(*history, *this, GetDisplayName());
  return count->Search(XHistory::kGroupContact);
}

bool CContact::ChangeHistoryStatus(int32_t status) {
  CHistoryService* history = HistoryOf(GetPhone());
  if (!history) return false;
  const TRefCountPtr<CHistoryCountFilter> count = MakeCounted<CHistoryCountFilter>(*history, *this, GetDisplayName());
  return count->ChangeStatus(status, XHistory::kGroupContact);
}

bool CContact::MoveHistory(XContact::Contact* from, XContact::Contact* to, XHistory::Filter* filter, CPhone* phone) {
  return Move(from, nullptr, to, filter, phone);
}

bool CContact::MovePhoneHistory(XContact::Contact* from, CContactPhone* contactPhone, XContact::Contact* to,
                                XHistory::Filter* filter, CPhone* phone) {
  if (!contactPhone) return false;
  const std::u16string number = contactPhone->GetNumber();
  return Move(from, &number, to, filter, phone);
}
