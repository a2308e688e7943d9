// The common part of a history row's objects; see HistoryDetailCommon.h.
#include "app/history/HistoryDetailCommon.h"

#include <algorithm>
#include <utility>

#include "app/framework/AppLog.h"
#include "app/history/HistoryRecord.h"

namespace {
const char kSource[] = "HistoryDetailCommon";
}

CHistoryDetailCommon::CHistoryDetailCommon(CPhone* phone, std::u16string number)
    : CPhoneAwareClass(phone), number_(std::move(number)) {}

CHistoryDetailCommon::~CHistoryDetailCommon() {
  // Waiting items are let go without being told: nobody shows this row any more.
  while (!waiting_.empty()) waiting_.pop_back();
  TRefCount* old = contactCount_;
  contact_ = nullptr;
  contactCount_ = nullptr;
  if (old) old->Release();
}

void CHistoryDetailCommon::SetTextMessage(IHistoryMessage* message) {
  message_ = message;
  TRefCount* counted = dynamic_cast<TRefCount*>(message);
  messageCounted_ = counted != nullptr;
  messageAlive_ = counted;
}

IHistoryMessage* CHistoryDetailCommon::GetTextMessage() const {
  if (messageCounted_ && !messageAlive_.IsAlive()) return nullptr;
  return message_;
}

void CHistoryDetailCommon::SetContact(IHistoryContact* contact) {
  LogApp(kSource, __LINE__, eLogLevelDebug,
         contact ? u"History detail common setting new contact." : u"History detail common removing contact.");
  if (contact != contact_) {
    TRefCount* counted = dynamic_cast<TRefCount*>(contact);
    if (counted) counted->AddRef();
    TRefCount* old = contactCount_;
    contact_ = contact;
    contactCount_ = counted;
    if (old) old->Release();
  }
  NotifyWaiting();
}

void CHistoryDetailCommon::SetContactFromDetail() {
  LogApp(kSource, __LINE__, eLogLevelDebug, u"History detail common creating default contact.");
  defaultContact_.Reset();
  SetContact(nullptr);
}

void CHistoryDetailCommon::ResolveContact(const std::u16string& contactId, const std::u16string& serviceIdent,
                                          HistoryContactSearchStart start) {
  if (searchStarted_ || contactId.empty()) return;
  contactIdent_ = contactId;
  if (contact_ && contact_->GetHistoryStoreIdent() == contactId) return;
  if (!start) return;
  // Set before the start: a service that answers at once clears it again from inside.
  searchStarted_ = true;
  const TRefCountPtr<CHistoryDetailCommon> self(this);
  if (!start(GetPhone(), this, contactId, serviceIdent)) searchStarted_ = false;
}

void CHistoryDetailCommon::AddDetail(IHistoryCommonItem* item, bool force) {
  if (!item || (!searchStarted_ && !force)) return;
  auto same = [item](const auto& entry) { return entry.first == item; };
  if (std::any_of(waiting_.begin(), waiting_.end(), same)) return;
  // Counted by hand: an item registering from its own constructor is not counted yet, and a
  // plain pointer would hold nothing there; let go before the contact was found, the item was
  // then told after its end.
  TRefCount& count = item->GetItemCount();
  count.AddRef();
  waiting_.emplace_back(item, TRefCountPtr<TRefCount>::Adopt(&count));
}

void CHistoryDetailCommon::NotifyWaiting() {
  // Taken over first: an item told may read the row again and register anew for the next
  // change, and this object may lose its last other reference meanwhile.
  TRefCountPtr<TRefCount> self(this);
  std::vector<std::pair<IHistoryCommonItem*, TRefCountPtr<TRefCount>>> told;
  told.swap(waiting_);
  for (auto& entry : told) entry.first->OnHistoryCommonUpdated();
  while (!told.empty()) told.pop_back();
}
