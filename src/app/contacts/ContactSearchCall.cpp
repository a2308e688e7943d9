// The call contact search: its filter, the choice among the found contacts, the merge of the
// hidden contacts of the number, and the call's link to the search. Application thread.
#include "app/contacts/ContactSearchCall.h"

#include "app/contacts/Contact.h"
#include "app/contacts/ContactOfNumber.h"
#include "app/contacts/ContactService.h"
#include "app/contacts/Contacts.h"
#include "app/contacts/ContactsPhone.h"
#include "app/history/HistoryService.h"
#include "xservice/contact/Query.h"
#include "xservice/history/XHistory.h"

// What the call holds of the search: a weak pointer to this link, which lives as long as the
// search. Until the first start the link holds the search, so that a search made for the
// call is not gone before the call starts it.
class CContactSearchCall::Link : public ICallContactSearch {
 public:
  explicit Link(CContactSearchCall* search) : search_(search), pending_(search) {}
  bool Start(const std::u16string& number) override {
    const TRefCountPtr<CContactSearchCall> hold = std::move(pending_);
    return search_ && search_->Start(number);
  }
  void Cancel() override {
    pending_ = TRefCountPtr<CContactSearchCall>();
    if (search_) search_->Cancel();
  }
  std::u16string GetNumber() const override { return search_ ? search_->GetNumber() : std::u16string(); }
  void Detach() {
    search_ = nullptr;
    pending_ = TRefCountPtr<CContactSearchCall>();
  }

 private:
  CContactSearchCall* search_;                // cleared by the search's destructor
  TRefCountPtr<CContactSearchCall> pending_;  // until the first start
};

CContactSearchCall::CContactSearchCall(CPhone* phone, ICallContact* owner) : CContactSearch(phone), owner_(owner) {
  if (owner_) owner_->AddRef();
}

CContactSearchCall::~CContactSearchCall() {
  if (link_) static_cast<Link*>(link_.Get())->Detach();
  ReleaseFound();
  if (owner_) owner_->Release();
}

TRefCountPtr<ICallContactSearch> CContactSearchCall::GetLink() {
  if (!link_) link_ = TRefCountPtr<ICallContactSearch>(MakeCounted<Link>(this).Get());
  return link_;
}

XContact::Filter* CContactSearchCall::NumberFilter() {
  // The number in every form a contact may hold it in on the call's account: "zed" dialled
  // finds the contact saved with "sip:zed@<the domain>", and the other way round.
  return PeerLookup(GetPhone(), number_, owner_ ? owner_->GetPartyAccount() : nullptr).CreateFilter(false);
}

bool CContactSearchCall::Start(const std::u16string& number) {
  if (number.empty()) return false;
  number_ = number;
  XContact::Filter* filter = NumberFilter();
  if (!filter) return false;
  Log(u"Contact call search (" + Id() + u") started (phone = " + number_ + u").");
  const bool started = CContactSearch::Start(filter, 0);
  filter->Release();
  return started;
}

bool CContactSearchCall::StartService(CContactService* service, const std::u16string& number) {
  if (number.empty()) return false;
  number_ = number;
  XContact::Filter* filter = NumberFilter();
  if (!filter) return false;
  Log(u"Contact call search (" + Id() + u") started (phone = " + number_ + u").");
  const bool started = CContactSearch::StartService(service, filter, 0);
  filter->Release();
  return started;
}

void CContactSearchCall::OnContactInserted(XContact::Contact* contact, XContact::Service* service) {
  found_.Add(contact, service);
}

void CContactSearchCall::OnSearchComplete(XContact::Service* service) {
  if (CContactService* record = ServiceRecordOf(service)) {
    const TRefCountPtr<CContactService> hold(record);
    Log(u"Contact call search (" + Id() + u") finished (service ident = " + record->GetIdent() + u").");
  }
  CContactSearch::OnSearchComplete(service);
}

TRefCountPtr<CContact> CContactSearchCall::Choose() {
  // The order the services answered in is no order: the contact is chosen by the rule a text
  // of the number follows too, and a call placed from a contact of the number stays its own.
  CContact* from = owner_ ? dynamic_cast<CContact*>(owner_->GetContact()) : nullptr;
  return found_.Choose(GetPhone(), PeerLookup(GetPhone(), number_, owner_ ? owner_->GetPartyAccount() : nullptr), from);
}

void CContactSearchCall::MergeHiddenInto(CContact* chosen) {
  IContactsPhone* phone = GetContactsPhone(GetPhone());
  CHistoryService* history = phone ? phone->GetContactHistoryService() : nullptr;
  for (const auto& [record, service] : found_) {
    bool hidden = false;
    if (record == chosen->GetStoreContact() || record->GetHidden(&hidden) != 0 || !hidden) continue;
    XHistory::Filter* filter = history ? history->CreateFilter() : nullptr;
    // Deleted without its history moved, the hidden contact's rows would belong to a
    // contact that no longer exists: it stays until a later search can move them.
    if (!filter || !CContact::MoveHistory(record, chosen->GetStoreContact(), filter, GetPhone())) {
      Log(u"An error occurred while trying to move hidden contact history; the hidden contact is kept");
      if (filter) filter->Release();
      continue;
    }
    ForgetHiddenContact(record);
    filter->Release();
  }
}

void CContactSearchCall::OnSearchFinished() {
  const TRefCountPtr<CContactSearchCall> self(this);
  TRefCountPtr<CContact> chosen = Choose();
  if (chosen) {
    if (owner_) chosen->SetNameFromText(owner_->GetName());
    if (owner_ && owner_->GetContact() != static_cast<ICallContactObject*>(chosen.Get())) {
      MergeHiddenInto(chosen.Get());
      owner_->OnContactFound(chosen.Get());
    }
  } else if (owner_) {
    owner_->OnContactFound(nullptr);
  }
  ReleaseFound();
}

void CContactSearchCall::ReleaseFound() { found_.Clear(); }
