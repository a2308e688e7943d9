// CContact: construction, identity, names, the pending edits, saving and removal. The
// presence, the new-history count and the history moves are in ContactPresence.cpp, the API
// class in ContactAPI.cpp. Application thread only.
#include "app/contacts/Contact.h"

#include <algorithm>

#include "app/account/Account.h"
#include "app/contacts/ContactEventHandler.h"
#include "app/contacts/ContactOfNumber.h"
#include "app/contacts/ContactSearchHidden.h"
#include "app/contacts/ContactServices.h"
#include "app/contacts/ContactServicesPhone.h"
#include "app/contacts/ContactsPhone.h"
#include "app/contacts/HiddenContactMerger.h"
#include "app/features/PhoneServices.h"
#include "app/framework/AppLog.h"
#include "app/framework/StoreValues.h"
#include "app/framework/TextConvert.h"
#include "app/framework/Tools.h"
#include "app/framework/XServiceContext.h"
#include "app/history/HistoryDeleteFilter.h"
#include "app/history/HistoryService.h"
#include "xservice/contact/InPlace.h"
#include "xservice/contact/Query.h"
#include "xservice/contact/XContact.h"
#include "xservice/history/XHistory.h"

namespace {

// Keeps one store record and the edits made on top of it in step, from construction to deletion.
// Construction links the record to the contact, then loads the pending edits and the phones from
// it. Apply checks for content, saves through SaveNow and may start the merge of hidden history;
// Save, CopyTo, StoreIn and SetNameFromText end in SaveNow too. Commit puts the edits and the
// phone changes into the record and saves it once, and the events told afterwards depend on its
// result. The record pointer may be null, so it is tested before use.
constexpr char kSource[] = "Contact";

// Reads one text of a record part; empty when the part or the text is missing.
template <class Part, class Getter>
std::u16string ReadText(Part* part, Getter getter) {
  if (!part) return {};
  XContact::XString text{};
  // Zero is the success code of the store's calls. A failed read gives the same empty text as a
  // field that is empty.
  const bool ok = (part->*getter)(&text) == 0;
  return ok ? FromXString(text) : std::u16string();
}

// Holds the reference a record getter handed out and releases it at the end of its scope. As a
// temporary in a call such as ReadText(NameOf(record).part, ...) it lives until the full
// expression ends, so the part stays valid during the read.
template <class Part>
struct PartRef {
  Part* part = nullptr;
  ~PartRef() {
    if (part) part->Release();
  }
  Part* operator->() const { return part; }
  explicit operator bool() const { return part != nullptr; }
};

// A record part through the record's getter of it; empty when the record has none.
template <class Part>
PartRef<Part> PartOf(XContact::Contact* record, XError (XContact::Contact::*get)(Part**)) {
  PartRef<Part> ref;
  // A getter that fails but still filled the pointer has its part released here, so a non-null
  // part means that the getter succeeded.
  if (record && (record->*get)(&ref.part) != 0 && ref.part) {
    ref.part->Release();
    ref.part = nullptr;
  }
  return ref;
}

PartRef<XContact::Name> NameOf(XContact::Contact* record) { return PartOf(record, &XContact::Contact::GetName); }
PartRef<XContact::Info> InfoOf(XContact::Contact* record) { return PartOf(record, &XContact::Contact::GetInfo); }

bool FeatureEnabled(CPhone* phone, const char16_t* feature) { return IsPhoneFeatureEnabled(phone, feature); }

}  // namespace

XContact::Contact* GetContactStoreRecord(CContact* contact) { return contact ? contact->GetStoreContact() : nullptr; }

// Each level is used only when the one before gave no text. With no display name, first "Ann", no
// middle and last "Lee", the loop skips the empty part and gives "Ann Lee" with one space. The
// company is the last resort, also for a record without a name part.
std::u16string GetContactNameText(XContact::Contact* record) {
  PartRef<XContact::Name> name = NameOf(record);
  if (name) {
    std::u16string display = ReadText(name.part, &XContact::Name::GetDisplay);
    if (!display.empty()) return display;
    std::u16string joined;
    for (auto getter : {&XContact::Name::GetFirst, &XContact::Name::GetMiddle, &XContact::Name::GetLast}) {
      std::u16string part = ReadText(name.part, getter);
      if (part.empty()) continue;
      if (!joined.empty()) joined += u' ';
      joined += part;
    }
    if (!joined.empty()) return joined;
  }
  PartRef<XContact::Info> info = InfoOf(record);
  return ReadText(info.part, &XContact::Info::GetCompany);
}

CContact::CContact(CPhone* phone, bool silent)
    : CPhoneAwareClass(phone), CAPIObject(GetContactClass(APITypeKey<CContact>())), CHistoryNewCount(-1), ident_(u""),
      phones_(phone, this), groups_(phone, this), addresses_(phone, this), avatars_(phone, this), silent_(silent) {
  XContact::Contact* record = nullptr;
  // The new record's reference is kept as the contact's own, so no AddRef follows. When the
  // creation fails the pointer stays null, and the getters answer with empty texts.
  if (XContact::CreateContact(&record) == 0) storeContact_ = record;
  Construct();
}

CContact::CContact(CPhone* phone, XContact::Contact* record, CContactService* service, bool silent)
    : CPhoneAwareClass(phone), CAPIObject(GetContactClass(APITypeKey<CContact>())), CHistoryNewCount(-1), ident_(u""),
      storeContact_(record), service_(service), phones_(phone, this), groups_(phone, this), addresses_(phone, this),
      avatars_(phone, this), silent_(silent) {
  // The caller keeps its own reference to the record; this one is the contact's and is released in
  // the destructor.
  if (storeContact_) storeContact_->AddRef();
  Construct();
}

void CContact::Construct() {
  // Generated even for a stored record, since GetKey needs a value whenever the store gives no
  // identifier.
  ident_.Generate();
  // The record points back to this object without counting it, which is why the destructor has to
  // clear the pointer.
  if (storeContact_) storeContact_->SetUserData(this);
  LoadPendingEdits();
  // Each phone keeps a weak pointer back to the contact, which an object nobody counts yet
  // refuses: the phones loaded here would never reach their contact.
  AddRef();
  phones_.Load();
  ReleaseConstructionReference();
}

CContact::~CContact() {
  // The record may outlive the contact when others hold references to it, so its back pointer goes
  // before anything is torn down.
  if (storeContact_) storeContact_->SetUserData(nullptr);
  phones_.Clear();
  service_.Reset();
  if (storeContact_) storeContact_->Release();
  storeContact_ = nullptr;
}

std::u16string CContact::GetId() const {
  if (!storeContact_) return {};
  XContact::XString id{};
  if (storeContact_->GetId(&id) != 0) return {};
  return FromXString(id);
}

// The key is not fixed for the object's life: it is the generated ident while the record has no
// identifier, and the store's identifier from the moment there is one.
std::u16string CContact::GetKey() const {
  std::u16string id = GetId();
  return id.empty() ? ident_.GetValue() : id;
}

std::u16string CContact::PrefixWithServiceIdent(const std::u16string& text) const {
  return service_ ? service_->GetIdent() + u" " + text : text;
}

std::u16string CContact::GetDisplayName() const {
  std::u16string name = GetContactNameText(storeContact_);
  return name.empty() ? phones_.GetDisplayNumber() : name;
}

std::u16string CContact::GetNameDisplay() const {
  return ReadText(NameOf(storeContact_).part, &XContact::Name::GetDisplay);
}
std::u16string CContact::GetNameFirst() const {
  return ReadText(NameOf(storeContact_).part, &XContact::Name::GetFirst);
}
std::u16string CContact::GetNameMiddle() const {
  return ReadText(NameOf(storeContact_).part, &XContact::Name::GetMiddle);
}
std::u16string CContact::GetNameLast() const { return ReadText(NameOf(storeContact_).part, &XContact::Name::GetLast); }
std::u16string CContact::GetCompany() const {
  return ReadText(InfoOf(storeContact_).part, &XContact::Info::GetCompany);
}

// The last parenthesis is left open on purpose: callers begin their own text with ")", as in ")
// ERROR: ...".
std::u16string CContact::LogPrefix() const { return Concat(u"Contact (", GetId(), u") (", GetDisplayName()); }

bool CContact::IsHidden() const {
  bool hidden = false;
  if (storeContact_) storeContact_->GetHidden(&hidden);
  return hidden;
}

void CContact::SetHidden(bool hidden) {
  // The record takes the flag at once so that IsHidden answers with it before any save; the
  // pending item is kept equal to it for the next write.
  if (storeContact_) storeContact_->SetHidden(hidden);
  pending_.hidden.Set(hidden);
}

void CContact::SetNameParts(const std::u16string& first, const std::u16string& middle, const std::u16string& last) {
  PartRef<XContact::Name> name = NameOf(storeContact_);
  // Without a name part neither the record nor the pending values change, so the two do not drift
  // apart.
  if (!name) return;
  name->SetFirst(ToXString(first));
  name->SetMiddle(ToXString(middle));
  name->SetLast(ToXString(last));
  // Only the values are copied, not the changed flags, as the record already holds these names.
  // HasContent reads the pending values, not the record, and so needs them.
  pending_.nameFirst.value = first;
  pending_.nameMiddle.value = middle;
  pending_.nameLast.value = last;
}

void CContact::AddCallPhone(const std::u16string& number, const std::u16string& accountId) {
  // An empty number adds no phone. CCallContacts::CreateHiddenContact relies on this when it
  // counts the phones afterwards.
  if (number.empty()) return;
  // Without an account the entry dials from the default one.
  const int32_t mapping = accountId.empty() ? ECONTACT_PHONE_ACCOUNT_DEFAULT : ECONTACT_PHONE_ACCOUNT_CUSTOM;
  phones_.AddPhone(ECONTACT_PHONE_TYPE_PHONE, number, mapping, ECONTACT_PHONE_ACCOUNT_NONE, accountId, u"", u"", 0,
                   CVariant::FromPointer(nullptr));
}

// Reads every item even after a failure and returns the first error, or 0. With results 0, 5, 0
// and 7 the answer is 5. An item that could not be read keeps the value it had.
int CContact::LoadPendingEdits() {
  PartRef<XContact::Name> name = NameOf(storeContact_);
  PartRef<XContact::Info> info = InfoOf(storeContact_);
  int first = 0;
  auto note = [&first](int result) {
    if (result != 0 && first == 0) first = result;
    return result == 0;
  };
  auto text = [&](auto* part, auto getter, CContactPendingEdits::Item<std::u16string>& item) {
    // An item edited but not yet written keeps the user's value; the store's older one must not
    // replace it.
    if (item.changed) return;
    if (!part) {
      note(XErrorCode::kNotFound);
      return;
    }
    XContact::XString value{};
    if (note((part->*getter)(&value))) item.value = FromXString(value);
  };
  auto number = [&](auto* part, auto getter, CContactPendingEdits::Item<int32_t>& item) {
    if (item.changed) return;
    if (!part) {
      note(XErrorCode::kNotFound);
      return;
    }
    int32_t value = 0;
    if (note((part->*getter)(&value))) item.value = value;
  };
  text(name.part, &XContact::Name::GetDisplay, pending_.nameDisplay);
  text(name.part, &XContact::Name::GetFirst, pending_.nameFirst);
  text(name.part, &XContact::Name::GetMiddle, pending_.nameMiddle);
  text(name.part, &XContact::Name::GetLast, pending_.nameLast);
  number(name.part, &XContact::Name::GetTitle, pending_.nameTitle);
  number(info.part, &XContact::Info::GetGender, pending_.gender);
  text(info.part, &XContact::Info::GetCompany, pending_.company);
  text(info.part, &XContact::Info::GetPosition, pending_.position);
  text(info.part, &XContact::Info::GetProfession, pending_.profession);
  bool favourite = false;
  if (name && note(name->GetFlag(&favourite))) pending_.favourite.value = favourite;
  bool hidden = false;
  if (!pending_.hidden.changed && storeContact_ && note(storeContact_->GetHidden(&hidden)))
    pending_.hidden.value = hidden;
  return first;
}

int CContact::WritePendingEdits() {
  // A record without a name or information part is left as it is: there is nothing to
  // write the items into, and their flags stay for a record that has one.
  PartRef<XContact::Name> name = NameOf(storeContact_);
  PartRef<XContact::Info> info = InfoOf(storeContact_);
  // Each helper answers 0 for an unchanged item, so untouched fields neither reach the record nor
  // stop the sequence. A flag falls only after the record took the value, which leaves a refused
  // item marked for a later write.
  auto text = [](auto* part, auto setter, CContactPendingEdits::Item<std::u16string>& item) {
    if (!item.changed) return 0;
    if (!part) return static_cast<int>(XErrorCode::kNotFound);
    int result = (part->*setter)(ToXString(item.value));
    if (result == 0) item.changed = false;
    return result;
  };
  auto number = [](auto* part, auto setter, CContactPendingEdits::Item<int32_t>& item) {
    if (!item.changed) return 0;
    if (!part) return static_cast<int>(XErrorCode::kNotFound);
    int result = (part->*setter)(item.value);
    if (result == 0) item.changed = false;
    return result;
  };
  int result = 0;
  if ((result = text(name.part, &XContact::Name::SetDisplay, pending_.nameDisplay)) != 0) return result;
  if ((result = text(name.part, &XContact::Name::SetFirst, pending_.nameFirst)) != 0) return result;
  if ((result = text(name.part, &XContact::Name::SetMiddle, pending_.nameMiddle)) != 0) return result;
  if ((result = text(name.part, &XContact::Name::SetLast, pending_.nameLast)) != 0) return result;
  if ((result = number(name.part, &XContact::Name::SetTitle, pending_.nameTitle)) != 0) return result;
  if ((result = number(info.part, &XContact::Info::SetGender, pending_.gender)) != 0) return result;
  if ((result = text(info.part, &XContact::Info::SetCompany, pending_.company)) != 0) return result;
  if ((result = text(info.part, &XContact::Info::SetPosition, pending_.position)) != 0) return result;
  if ((result = text(info.part, &XContact::Info::SetProfession, pending_.profession)) != 0) return result;
  // Written without looking at its flag. When nobody edited it, the value read at construction
  // goes back into the record.
  if (name) name->SetFlag(pending_.favourite.value);
  if (pending_.hidden.changed && storeContact_) {
    result = storeContact_->SetHidden(pending_.hidden.value);
    if (result == 0) pending_.hidden.changed = false;
  }
  return result;
}

// Looks at the pending values, so edits that are not saved yet count. One character other than a
// blank in a name or the company is enough: " \t" does not count, " A" does.
bool CContact::HasContent() const {
  const std::u16string blanks = u"\r\n\t ";
  for (const std::u16string* text : {&pending_.nameDisplay.value, &pending_.nameFirst.value, &pending_.nameLast.value,
                                     &pending_.nameMiddle.value, &pending_.company.value}) {
    if (!RemoveChars(*text, blanks).empty()) return true;
  }
  // With no name or company text, the contact still has content when its phones give a number to
  // display.
  if (phones_.IsEmpty()) return false;
  return !phones_.GetDisplayNumber().empty();
}

bool CContact::Apply(bool notify) {
  // The event handlers called below may drop the last outside reference; this one keeps the
  // contact alive until the method returns.
  const TRefCountPtr<CContact> hold(this);
  if (!HasContent()) {
    LogApp(kSource, __LINE__, eLogLevelError, Concat(LogPrefix(), u") ERROR: Some of the contact info was empty."));
    if (IContactEventHandler* events = GetContactEventHandler(GetPhone())) events->OnContactSaveFailed(this, notify);
    // Only the phones' changes are undone here. The edited names and other items stay pending, so
    // the user can complete them and apply again.
    phones_.RevertChanges();
    return false;
  }
  // Only a contact that was visible before the save takes over the hidden contacts' history.
  bool wasHidden = false;
  // Read ahead of SaveNow, because the save writes a pending hidden flag into the record and the
  // earlier state would be lost.
  if (storeContact_) storeContact_->GetHidden(&wasHidden);
  if (!SaveNow(true, notify)) return false;
  // The answer covers the merge too: a visible contact that was saved but whose hidden search
  // could not start gives false. For one that was hidden before, no merge is tried and the save
  // alone decides.
  return wasHidden || MergeHiddenHistory();
}

TRefCountPtr<CContact> CContact::CopyTo(CContactService* service) {
  if (!service || !storeContact_) return {};
  TRefCountPtr<CContact> copy = service->CreateContact();
  if (!copy || !copy->storeContact_ || copy->storeContact_->Copy(storeContact_) != 0) return {};
  // The record copy carries only what was written to it; this brings along the edits still
  // pending, with their flags, so the copy's save writes them.
  copy->pending_ = pending_;
  // The copy's phones were loaded at its construction, when its record did not yet have this
  // contact's data, so the list is built anew.
  copy->phones_.Clear();
  copy->phones_.Load();
  // A copy the store refused is none: answering it made would tell of a contact not kept
  // ("save_failed" has told the user interface already).
  if (!copy->SaveNow(true, true)) return {};
  return copy;
}

bool CContact::StoreIn(CContactService* service) {
  XContact::Service* store = service ? service->GetXService() : nullptr;
  // Only a contact without a service can be stored this way; one already in a service goes through
  // CopyTo. The service must also be enabled, accept contacts and not be in safe mode.
  if (!store || service_ || !storeContact_ || !service->canAddContacts || !service->enabled || service->IsSafeMode())
    return false;
  XContact::Contact* record = nullptr;
  // The new record is made and filled before the contact is touched, so a failure up to here needs
  // nothing but the release of that record.
  if (store->CreateContact(&record) != 0 || !record || record->Copy(storeContact_) != 0) {
    if (record) record->Release();
    return false;
  }
  const TRefCountPtr<CContact> hold(this);
  XContact::Contact* kept = storeContact_;
  // Moves the contact onto another record. The old record loses its back pointer before the new
  // one gets it, so just one of them names this contact, and the phones are reloaded because they
  // belong to the record. It serves both directions: to the new record, and back to the kept one
  // if the save fails. It changes no reference counts.
  const auto own = [this](XContact::Contact* which, CContactService* in) {
    storeContact_->SetUserData(nullptr);
    storeContact_ = which;
    storeContact_->SetUserData(this);
    service_ = TRefCountPtr<CContactService>(in);
    phones_.Clear();
    phones_.Load();
  };
  own(record, service);
  if (SaveNow(true, true)) {
    // One of the two records' references must go. After a successful save the contact keeps the
    // one from CreateContact and gives up the old record's; after a failed save it is the other
    // way round.
    kept->Release();
    return true;
  }
  own(kept, nullptr);
  record->Release();
  return false;
}

bool CContact::MergeHiddenHistory() {
  // Without a number no hidden contact can match, so there is nothing to do and that counts as
  // success.
  if (phones_.GetCount() == 0) return true;
  const std::u16string prefix = Concat(u"Contact (", GetId(), u") (", GetDisplayName());
  if (merger_) {
    // The contact is saved: answered as not saved, a second save soon after the first read
    // "The contact was not saved" in the window. Its numbers are looked up once the running
    // merge ends.
    LogApp(kSource, __LINE__, eLogLevelDebug, prefix + u") already is merging the history.");
    mergeAgain_ = true;
    return true;
  }
  // Each number in every form a hidden contact may hold it in on the phone's account: the one
  // made for "zed" is this contact's once it holds "sip:zed@<the domain>".
  std::vector<std::u16string> numbers;
  for (const TRefCountPtr<CContactPhone>& phone : phones_) {
    TRefCountPtr<CAccount> account = phone->GetPresenceAccount();
    IContactsPhone* contacts = GetContactsPhone(GetPhone());
    // A phone without a presence account is looked up through its resolved account id. The account
    // may still be null afterwards; the forms are then made without one.
    if (!account && contacts) account = contacts->FindContactAccount(phone->ResolveAccountId());
    for (std::u16string& form : PeerLookup(GetPhone(), phone->GetNumber(), account.Get()).forms)
      if (std::find(numbers.begin(), numbers.end(), form) == numbers.end()) numbers.push_back(std::move(form));
  }
  std::vector<XContact::XString> views;
  for (const std::u16string& number : numbers) views.push_back(ToXString(number));
  XContact::Filter* filter = nullptr;
  if (views.empty() ||
      XContact::CreateFilter(views.data(), static_cast<uint32_t>(views.size()), 4, true, &filter) != 0 || !filter) {
    LogApp(kSource, __LINE__, eLogLevelDebug, prefix + u") failed to create search filter.");
    // The filter may exist although the creation reported an error, so it is released on this path
    // as well.
    if (filter) filter->Release();
    return false;
  }
  const TRefCountPtr<CContactSearchHidden> search = MakeCounted<CContactSearchHidden>(GetPhone());
  IContactServicesPhone* phone = GetContactServicesPhone(GetPhone());
  CContactServices* services = phone ? phone->GetContactServiceList() : nullptr;
  const TRefCountPtr<CContactService> local(services ? services->GetLocalService() : nullptr);
  // Without the local store there is nothing to search (and a merge would never end).
  const bool started = local && search->StartService(local.Get(), filter, 0);
  // Released ahead of the check, so that the local reference goes on both paths, whether the
  // search started or not.
  filter->Release();
  if (!started) {
    LogApp(kSource, __LINE__, eLogLevelDebug, prefix + u") failed to start hidden search.");
    return false;
  }
  // From here on the merge runs by itself and this method returns at once. A filled merger_ is
  // what marks a running merge, until ReleaseMerger empties it.
  merger_ = MakeCounted<CHiddenContactMerger>(GetPhone(), search.Get(), this);
  search->SetHandler(merger_.Get());
  return true;
}

void CContact::ReleaseMerger(CHiddenContactMerger* merger) {
  // Only the current merger may end the merge; a call from an earlier one changes nothing.
  if (merger_.Get() != merger) return;
  // Emptied before the next merge is asked for: MergeHiddenHistory would otherwise see a running
  // merge and only set the flag again.
  merger_ = TRefCountPtr<CHiddenContactMerger>();
  if (!mergeAgain_) return;
  // The flag does not count. Three saves during one merge lead to a single further merge, which
  // reads the numbers as they are by then.
  mergeAgain_ = false;
  MergeHiddenHistory();
}

// Unlike Apply, this neither checks for content nor starts a history merge.
bool CContact::Save(bool resubscribe, bool notify) {
  const TRefCountPtr<CContact> hold(this);
  return SaveNow(resubscribe, notify);
}

bool CContact::Commit() {
  if (!storeContact_) return false;
  // Writing the edits clears their flags before the store has accepted anything. This copy brings
  // the flags back if the save fails.
  const CContactPendingEdits before = pending_;
  WritePendingEdits();
  // The phones' changes go into the record before its save, so that one save covers both them and
  // the edits.
  phones_.ApplyChanges();
  if (storeContact_->Save() != 0) {
    // The record keeps its written fields marked for the next save; so do the edits.
    pending_ = before;
    phones_.RevertChanges();
    return false;
  }
  // Removed phones are let go only after the store took the save; until then RevertChanges may
  // still be called on the list.
  phones_.DropRemoved();
  return true;
}

bool CContact::SaveNow(bool resubscribe, bool notify) {
  const TRefCountPtr<CContact> hold(this);
  IContactEventHandler* events = GetContactEventHandler(GetPhone());
  // The edits and the phones' changes go in one commit, and "saved" is told only once it
  // succeeded: telling it first and committing the phones afterwards could lose them after
  // the user interface was told they were stored.
  if (!Commit()) {
    LogApp(kSource, __LINE__, eLogLevelError, Concat(LogPrefix(), u") ERROR: Saving to XContact failed."));
    if (events) events->OnContactSaveFailed(this, notify);
    return false;
  }
  if (events) events->OnContactSaved(this, notify);
  if (hiddenSetByApi_) {
    // Cleared before the event, so a handler that saves again does not report the same change
    // twice. After a failed save this point is not reached and the mark waits for the next one.
    hiddenSetByApi_ = false;
    if (events) events->OnContactUpdated(this);
  }
  FinishSave(resubscribe);
  return true;
}

// Subscriptions are renewed by dropping them all and subscribing again, which covers numbers that
// the save added, changed or removed. With the presence feature off, the contact ends up with
// none.
void CContact::FinishSave(bool resubscribe) {
  if (!resubscribe) return;
  phones_.UnsubscribeAll();
  if (FeatureEnabled(GetPhone(), u"presence")) phones_.SubscribeAll();
}

bool CContact::Remove(bool deleteHistory) {
  const TRefCountPtr<CContact> hold(this);
  if (deleteHistory) {
    DeleteHistory();
  } else {
    // Marked before the deletion below, so that KeepsHistoryOnRemove already answers true while
    // the record is being deleted.
    keepHistoryOnRemove_ = true;
  }
  return storeContact_ && storeContact_->Delete() == 0;
}

bool CContact::DeleteHistory() {
  const std::u16string key = GetKey();
  CHistoryService* history = GetContactHistory(GetPhone());
  if (key.empty() || !history) return false;
  CHistoryDeleteFilter* filter = history->CreateDeleteFilter(key);
  if (!filter) return false;
  // The deletion runs only if the filter took the contact's key. Without that criterion it would
  // not be limited to this contact's rows.
  const bool deleted =
      filter->AddCriterion(CHistoryDeleteFilter::eContact, key) && filter->Delete(XHistory::kGroupContact, 0, false);
  filter->Release();
  if (!deleted) return false;
  // A hidden contact exists only for its history.
  if (IsHidden()) {
    // The subscriptions end first, as a contact about to be deleted has no use for further
    // presence.
    phones_.UnsubscribeAll();
    if (storeContact_) storeContact_->Delete();
  }
  return true;
}

bool CContact::SetNameFromText(const std::u16string& text) {
  // Only a hidden contact is named this way; a visible one keeps the name it has.
  if (!storeContact_ || !IsHidden() || text.empty()) return false;
  CStringTokenizer words(text, u" \t\n\r", 0);
  // The first two words become first and middle name and the rest the last name. "Ann Lee"
  // therefore gives first "Ann", middle "Lee" and an empty last name, while "Ann Mary van Lee"
  // gives "van Lee" as the last name.
  const std::u16string first = words.NextToken();
  const std::u16string middle = words.NextToken();
  const std::u16string last = words.GetRemaining();
  PartRef<XContact::Name> name = NameOf(storeContact_);
  if (name) {
    name->SetFirst(ToXString(first));
    name->SetMiddle(ToXString(middle));
    name->SetLast(ToXString(last));
  }
  const TRefCountPtr<CContact> hold(this);
  // Only the name changed, so the phones' subscriptions are left as they are.
  return SaveNow(false, true);
}

void CContact::UnsubscribeAll() { phones_.UnsubscribeAll(); }
