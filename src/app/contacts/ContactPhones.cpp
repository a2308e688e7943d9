// CContactPhones: loading, adding, committing and reverting a contact's phone entries, the
// default phones, the display number and the API class of the list. Application thread.
#include "app/contacts/ContactPhones.h"

#include <algorithm>
#include <memory>
#include <vector>

#include "app/base/PeerAddress.h"
#include "app/contacts/Contact.h"
#include "app/contacts/ContactsPhone.h"
#include "app/features/PhoneServices.h"
#include "app/framework/APIProviderManager.h"
#include "app/framework/AppLog.h"
#include "app/framework/StoreValues.h"
#include "xservice/contact/XContact.h"

namespace {

constexpr char kSource[] = "ContactPhones";

constexpr int32_t kNoItem = 12;  // "itemAt" beyond the list

std::u16string Text(XContact::Phone* record, XError (XContact::Phone::*getter)(XContact::XString*)) {
  XContact::XString text{};
  if ((record->*getter)(&text) != 0) return {};
  return FromXString(text);
}

bool HiddenRecord(XContact::Phone* record) {
  bool hidden = false;
  record->GetHidden(&hidden);
  return hidden;
}

// Calls visit(record) for every phone record of the contact, in store order.
template <class Visit>
void ForEachRecord(XContact::Contact* contact, Visit visit) {
  if (!contact) return;
  XContact::Phone* record = nullptr;
  if (contact->GetPhone(&record) != 0 || !record) return;
  while (record) {
    if (!visit(record)) {
      record->Release();
      return;
    }
    XContact::Phone* next = nullptr;
    if (record->GetNext(&next) != 0) next = nullptr;
    record->Release();
    record = next;
  }
}

void Answer(TAPIMethodContext& context, int32_t code, const CVariant& item) {
  CAPIProviderManager::GetInstance().ExecuteCallback(context.provider, context.arguments[1], {CVariant(code), item});
  context.result = CVariant(code);
}

}  // namespace

CContactPhones::CContactPhones(CPhone* phone, CContact* contact)
    : CPhoneAwareClass(phone), CAPIObject(GetContactPhonesClass(APITypeKey<CContactPhones>())), contact_(contact) {}

CContactPhones::~CContactPhones() { Clear(); }

void CContactPhones::Load() {
  ForEachRecord(contact_->GetStoreContact(), [this](XContact::Phone* record) {
    if (!Text(record, &XContact::Phone::GetPhone).empty() && !HiddenRecord(record))
      Append(MakeCounted<CContactPhone>(GetPhone(), record, contact_));
    return true;
  });
}

TRefCountPtr<CContactPhone> CContactPhones::AddPhoneOfType(int32_t type) {
  XContact::Contact* store = contact_->GetStoreContact();
  XContact::Phone* record = nullptr;
  if (!store || store->AddPhone(&record) != 0 || !record) return {};
  record->SetType(type);
  int32_t account = ECONTACT_PHONE_ACCOUNT_CONTACT_SERVICE;
  int32_t presence = ECONTACT_PHONE_ACCOUNT_NONE;
  if (type & ECONTACT_PHONE_TYPE_IPPHONE) {
    presence = ECONTACT_PHONE_ACCOUNT_CONTACT_SERVICE;
  } else if (type & ECONTACT_PHONE_TYPE_CHATROOM) {
    account = ECONTACT_PHONE_ACCOUNT_NONE;
    presence = ECONTACT_PHONE_ACCOUNT_CONTACT_SERVICE;
  }
  record->SetAccountMappingType(account);
  if (IsPhoneFeatureEnabled(GetPhone(), u"presence")) record->SetPresenceMappingType(presence);
  TRefCountPtr<CContactPhone> entry = MakeCounted<CContactPhone>(GetPhone(), record, contact_);
  record->Release();
  Append(entry);
  return entry;
}

TRefCountPtr<CContactPhone> CContactPhones::AddPhone(int32_t type, const std::u16string& number, int32_t accountMapping,
                                                     int32_t presenceMapping, const std::u16string& accountId,
                                                     const std::u16string& presenceAccountId,
                                                     const std::u16string& customType, int32_t priority,
                                                     const CVariant& userData) {
  XContact::Contact* store = contact_->GetStoreContact();
  XContact::Phone* record = nullptr;
  if (!store || store->AddPhone(&record) != 0 || !record) return {};
  IContactsPhone* contacts = GetContactsPhone(GetPhone());
  const std::u16string region = contacts ? contacts->GetContactRegion() : std::u16string();
  record->SetType(type);
  record->SetCustomType(ToXString(customType));
  // Stored as CContactPhone::SetNumber stores a number: without a SIP address's password.
  const std::u16string stored = PeerAddressWithoutPassword(number);
  record->SetPhone(ToXString(stored));
  const std::u16string normal = PeerAddressNormal(stored, region);
  record->SetNormal(ToXString(normal));
  record->SetAccountMappingType(accountMapping);
  record->SetAccount(ToXString(accountId));
  if (IsPhoneFeatureEnabled(GetPhone(), u"presence")) record->SetPresenceMappingType(presenceMapping);
  record->SetPresence(ToXString(presenceAccountId));
  record->SetPriority(priority);
  TRefCountPtr<CContactPhone> entry = MakeCounted<CContactPhone>(GetPhone(), record, contact_);
  record->Release();
  entry->SetUserData(userData);
  Append(entry);
  return entry;
}

std::u16string CContactPhones::GetDisplayNumber() const {
  std::u16string kept;
  for (const TRefCountPtr<CContactPhone>& entry : *this) {
    if (entry->IsRemoved()) continue;
    if (entry->GetType() & ECONTACT_PHONE_TYPE_MAIL) return entry->GetNumber();
    if (kept.empty()) kept = entry->GetNumber();
  }
  return kept;
}

void CContactPhones::SubscribeAll() {
  LogApp(kSource, __LINE__, eLogLevelDebug, Concat(contact_->LogPrefix(), u") subcribing all phones."));
  if (!IsPhoneFeatureEnabled(contact_->GetPhone(), u"presence")) return;
  const std::vector<TRefCountPtr<CContactPhone>> entries(begin(), end());
  for (const TRefCountPtr<CContactPhone>& entry : entries) entry->Subscribe();
}

void CContactPhones::UnsubscribeAll() {
  LogApp(kSource, __LINE__, eLogLevelDebug, Concat(contact_->LogPrefix(), u") unsubcribing all phones."));
  const std::vector<TRefCountPtr<CContactPhone>> entries(begin(), end());
  for (const TRefCountPtr<CContactPhone>& entry : entries) entry->Unsubscribe();
}

void CContactPhones::ApplyChanges() {
  const std::vector<TRefCountPtr<CContactPhone>> entries(begin(), end());
  for (const TRefCountPtr<CContactPhone>& entry : entries) {
    if (entry->IsRemoved()) {
      entry->Remove(false);
    } else {
      entry->Save();
    }
  }
}

void CContactPhones::DropRemoved() {
  items_.erase(std::remove_if(items_.begin(), items_.end(),
                              [](const TRefCountPtr<CContactPhone>& entry) { return entry->IsRemoved(); }),
               items_.end());
}

void CContactPhones::RevertChanges() {
  for (const TRefCountPtr<CContactPhone>& entry : *this) {
    // A removal written before a failed commit is taken back with it.
    if (entry->IsRemoved()) entry->GetRecord()->SetHidden(false);
    entry->ClearRemoved();
    entry->Reload();
  }
}

TRefCountPtr<CContactPhone> CContactPhones::FindPhone(const std::u16string& number, bool hidden) {
  TRefCountPtr<CContactPhone> found;
  ForEachRecord(contact_->GetStoreContact(), [&](XContact::Phone* record) {
    if (HiddenRecord(record) != hidden) return true;
    if (Text(record, &XContact::Phone::GetPhone) != number && Text(record, &XContact::Phone::GetNormal) != number)
      return true;
    found = MakeCounted<CContactPhone>(GetPhone(), record, contact_);
    return false;
  });
  return found;
}

TRefCountPtr<CContactPhone> CContactPhones::GetDefaultPhone(int32_t action) {
  auto passes = [action](const CContactPhone& entry) {
    if (action == ECONTACT_ACTION_DIAL) return entry.CanDial();
    // Chatting needs an account subscription, which joins with the contact subscriptions.
    return false;
  };
  if (action != ECONTACT_ACTION_DIAL && action != ECONTACT_ACTION_CHAT) return {};
  for (const TRefCountPtr<CContactPhone>& entry : *this) {
    if (!entry->IsRemoved() && entry->GetDefault(action) && passes(*entry)) return entry;
  }
  for (const TRefCountPtr<CContactPhone>& entry : *this) {
    if (!entry->IsRemoved() && passes(*entry)) return entry;
  }
  return {};
}

bool CContactPhones::SetDefaultPhone(int32_t action, CContactPhone* phone) {
  if (!phone) return false;
  return phone->GetRecord()->SetDefault(action, true) == 0;
}

void CContactPhones::APIItemAt(TAPIMethodContext& context) {
  if (!context.CheckArgumentsOrFail(2, {CVariant::LONG, CVariant::SCRIPTOBJECT})) return;
  const uint64_t index = context.arguments[0].GetNumber();
  if (index >= GetCount()) return Answer(context, kNoItem, CVariant());
  Answer(context, 0, CVariant(GetAt(static_cast<size_t>(index))));
}

void CContactPhones::APIAddContactPhone(TAPIMethodContext& context) {
  int32_t type = 0;
  if (!context.CheckArgumentsOrFail(2, {CVariant::LONG, CVariant::SCRIPTOBJECT}) || !context.IntegerArgument(0, type))
    return;
  const TRefCountPtr<CContactPhone> entry = AddPhoneOfType(type);
  if (!entry) return Answer(context, 1, CVariant());
  Answer(context, 0, CVariant(entry.Get()));
}

void CContactPhones::APIGetDefaultPhone(TAPIMethodContext& context) {
  int32_t type = 0;
  if (!context.CheckArgumentsOrFail(2, {CVariant::LONG, CVariant::SCRIPTOBJECT}) || !context.IntegerArgument(0, type))
    return;
  const TRefCountPtr<CContactPhone> entry = GetDefaultPhone(type);
  if (!entry) return Answer(context, 1, CVariant());
  Answer(context, 0, CVariant(entry.Get()));
}

void CContactPhones::APISetDefaultPhone(TAPIMethodContext& context) {
  int32_t type = 0;
  if (!context.CheckArgumentsOrFail(2, {CVariant::LONG, CVariant::SCRIPTOBJECT}) || !context.IntegerArgument(0, type))
    return;
  // Only a live contact phone is taken: the number came from a script.
  CAPIObject* object = CAPIProviderManager::GetInstance().FindLiveObject(context.arguments[1].GetNumber());
  CContactPhone* phone = dynamic_cast<CContactPhone*>(object);
  if (!phone) {
    context.result = CVariant(3);
    return;
  }
  context.result = CVariant(SetDefaultPhone(type, phone) ? 0 : 1);
}

CAPIClass* GetContactPhonesClass(uint64_t typeKey) {
  static const std::unique_ptr<CAPIClass> descriptor = [typeKey] {
    auto c = std::make_unique<CAPIClass>(typeKey);
    c->AddProperty(u"count", NewReadOnlyAccessor<CContactPhones>(
                                 [](CContactPhones& list) { return CVariant::FromSize(list.GetCount()); }));
    c->AddMethod(u"itemAt", new CMethod<CContactPhones>(&CContactPhones::APIItemAt), {IndexAt(0)});
    c->AddMethod(u"addContactPhone", new CMethod<CContactPhones>(&CContactPhones::APIAddContactPhone), {IntegerAt<int32_t>(0)});
    c->AddMethod(u"getDefaultPhone", new CMethod<CContactPhones>(&CContactPhones::APIGetDefaultPhone), {IntegerAt<int32_t>(0)});
    c->AddMethod(u"setDefaultPhone", new CMethod<CContactPhones>(&CContactPhones::APISetDefaultPhone), {IntegerAt<int32_t>(0)});
    AddCommonMethods<CContactPhones>(c.get());
    return c;
  }();
  return descriptor.get();
}
