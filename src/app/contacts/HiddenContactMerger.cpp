// The merge handler: history moved, then the hidden contact deleted; the end of the merge.
// Application thread.
#include "app/contacts/HiddenContactMerger.h"

#include "app/contacts/Contact.h"
#include "app/contacts/ContactOfNumber.h"
#include "app/contacts/ContactsPhone.h"
#include "app/framework/AppLog.h"
#include "app/history/HistoryService.h"
#include "xservice/history/XHistory.h"

namespace {
constexpr char kSource[] = "HiddenContactMerger";
}  // namespace

CHiddenContactMerger::CHiddenContactMerger(CPhone* phone, CContactSearchHidden* search, CContact* contact)
    : CPhoneAwareClass(phone), search_(search), contact_(contact) {}

CHiddenContactMerger::~CHiddenContactMerger() = default;

void CHiddenContactMerger::OnHiddenContactFound(XContact::Contact* hidden) {
  if (!hidden || !contact_) return;
  CHistoryService* history = GetContactHistory(GetPhone());
  XHistory::Filter* filter = history ? history->CreateFilter() : nullptr;
  const std::u16string prefix = Concat(u"Contact (", contact_->GetId(), u") (", contact_->GetDisplayName());
  // Deleted without its history moved, the hidden contact's rows would belong to a contact
  // that no longer exists: it stays, and a later merge of the number can move them.
  if (!filter) {
    LogApp(kSource, __LINE__, eLogLevelError,
           prefix + u") could not make a history filter; the hidden contact and its history are kept.");
    return;
  }
  LogApp(kSource, __LINE__, eLogLevelDebug, prefix + u") hidden history filter contact found, merging history.");
  const bool moved = CContact::MoveHistory(hidden, contact_->GetStoreContact(), filter, GetPhone());
  filter->Release();
  if (!moved) {
    LogApp(kSource, __LINE__, eLogLevelError,
           prefix + u") could not move the hidden contact's history; the hidden contact is kept.");
    return;
  }
  LogApp(kSource, __LINE__, eLogLevelDebug, prefix + u") deleting.");
  ForgetHiddenContact(hidden);
}

void CHiddenContactMerger::OnHiddenSearchFinished() {
  const TRefCountPtr<CHiddenContactMerger> self(this);
  search_ = TRefCountPtr<CContactSearchHidden>();
  // The contact's reference was the merger's only owner besides this call.
  if (contact_) contact_->ReleaseMerger(this);
}
