// CContactPhone: the record copy, loading and saving, the account mappings and the API class
// of one phone entry of a contact. Application thread only.
#include "app/contacts/ContactPhone.h"

#include "app/account/Account.h"
#include "app/base/PeerAddress.h"
#include "app/contacts/Contact.h"
#include "app/contacts/ContactSubscription.h"
#include "app/contacts/ContactsPhone.h"
#include "app/features/PhoneServices.h"
#include "app/framework/AppLog.h"
#include "app/framework/StoreValues.h"
#include "xservice/contact/XContact.h"

namespace {

constexpr char kSource[] = "ContactPhone";

std::u16string StoredNumber(XContact::Phone* record) {
  XContact::XString text{};
  if (record->GetPhone(&text) != 0) return {};
  return FromXString(text);
}

std::u16string Region(CPhone* phone) {
  IContactsPhone* contacts = GetContactsPhone(phone);
  return contacts ? contacts->GetContactRegion() : std::u16string();
}

bool AccountExists(CPhone* phone, const std::u16string& ident) {
  IContactsPhone* contacts = GetContactsPhone(phone);
  return !ident.empty() && contacts && contacts->FindContactAccount(ident);
}

std::u16string DefaultAccount(CPhone* phone) {
  IContactsPhone* contacts = GetContactsPhone(phone);
  return contacts ? contacts->GetDefaultAccountIdent() : std::u16string();
}

}  // namespace

int CContactPhoneData::LoadFrom(XContact::Phone* record) {
  int first = 0;
  auto note = [&first](int result) {
    if (result != 0 && first == 0) first = result;
    return result == 0;
  };
  auto text = [&](auto getter, Field<std::u16string>& field) {
    XContact::XString value{};
    if (note((record->*getter)(&value))) {
      field.value = FromXString(value);
      field.changed = false;
    }
  };
  auto integer = [&](auto getter, Field<int32_t>& field) {
    int32_t value = 0;
    if (note((record->*getter)(&value))) {
      field.value = value;
      field.changed = false;
    }
  };
  integer(&XContact::Phone::GetType, type);
  text(&XContact::Phone::GetPhone, number);
  text(&XContact::Phone::GetNormal, normal);
  // The defaulting getters: a stored 0 reads as the default of the phone's type.
  integer(&XContact::Phone::GetEffectiveAccountMapping, accountMapping);
  text(&XContact::Phone::GetAccount, account);
  integer(&XContact::Phone::GetEffectivePresenceMapping, presenceMapping);
  text(&XContact::Phone::GetPresence, presence);
  text(&XContact::Phone::GetCustomType, customType);
  integer(&XContact::Phone::GetPriority, priority);
  bool isHidden = false;
  if (note(record->GetHidden(&isHidden))) {
    hidden.value = isHidden;
    hidden.changed = false;
  }
  return first;
}

int CContactPhoneData::SaveTo(XContact::Phone* record) {
  auto write = [](auto& field, auto call) {
    if (!field.changed) return 0;
    int result = call(field.value);
    if (result == 0) field.changed = false;
    return result;
  };
  int result = 0;
  if ((result = write(type, [&](int32_t v) { return record->SetType(v); })) != 0) return result;
  if ((result = write(number, [&](const std::u16string& v) { return record->SetPhone(ToXString(v)); })) != 0)
    return result;
  if ((result = write(normal, [&](const std::u16string& v) { return record->SetNormal(ToXString(v)); })) != 0)
    return result;
  if ((result = write(accountMapping, [&](int32_t v) { return record->SetAccountMappingType(v); })) != 0) return result;
  if ((result = write(account, [&](const std::u16string& v) { return record->SetAccount(ToXString(v)); })) != 0)
    return result;
  if ((result = write(presenceMapping, [&](int32_t v) { return record->SetPresenceMappingType(v); })) != 0)
    return result;
  if ((result = write(presence, [&](const std::u16string& v) { return record->SetPresence(ToXString(v)); })) != 0)
    return result;
  if ((result = write(customType, [&](const std::u16string& v) { return record->SetCustomType(ToXString(v)); })) != 0)
    return result;
  if ((result = write(priority, [&](int32_t v) { return record->SetPriority(v); })) != 0) return result;
  return write(hidden, [&](bool v) { return record->SetHidden(v); });
}

CContactPhone::CContactPhone(CPhone* phone, XContact::Phone* record, CContact* contact)
    : CPhoneAwareClass(phone), CAPIObject(GetContactPhoneClass(APITypeKey<CContactPhone>())), record_(record) {
  record_->AddRef();
  if (contact) contact_ = contact;
  Load();
}

int CContactPhone::Load() {
  const int result = data_.LoadFrom(record_);
  // A number stored with a password (before it was dropped at the entry, or by another
  // writer of the store) is read without it: the calls, texts, watch and history rows made
  // from the entry would carry it in clear. The contact's next save stores it so.
  const std::u16string number = PeerAddressWithoutPassword(data_.number.value);
  if (number != data_.number.value) {
    data_.number.Set(number);
    data_.normal.Set(PeerAddressNormal(number, Region(GetPhone())));
  }
  return result;
}

CContactPhone::~CContactPhone() { record_->Release(); }

TRefCountPtr<CContact> CContactPhone::GetContact() const { return contact_.Lock(); }

void CContactPhone::SetNumber(const std::u16string& typed) {
  // The old number kept as a hidden record goes without a password as well.
  previousNumber_ = PeerAddressWithoutPassword(StoredNumber(record_));
  // The password of a SIP address is never stored: it would go in clear in every request,
  // history row and log line that names the number, and no server reads it there.
  const std::u16string number = PeerAddressWithoutPassword(typed);
  data_.number.Set(number);
  // One SIP address however it is written: the lookups find every writing by this form.
  data_.normal.Set(PeerAddressNormal(number, Region(GetPhone())));
}

void CContactPhone::SetPresenceAccountMappingType(int32_t type) {
  data_.presenceMapping.Set(IsPhoneFeatureEnabled(GetPhone(), u"presence") ? type : ECONTACT_PHONE_ACCOUNT_NONE);
}

void CContactPhone::SetPresenceAccountId(const std::u16string& text) {
  if (IsPhoneFeatureEnabled(GetPhone(), u"presence")) data_.presence.Set(text);
}

// The fallbacks are answered, not written: a reader that stored them would replace an
// account that is only missing for a moment (accounts still loading) at the next save.
int32_t CContactPhone::GetAccountMappingType() const {
  const bool chatRoom = (data_.type.value & ECONTACT_PHONE_TYPE_CHATROOM) != 0;
  const TRefCountPtr<CContact> contact = GetContact();
  const bool hasService = contact && contact->GetService();
  int32_t type = data_.accountMapping.value;
  if (type == ECONTACT_PHONE_ACCOUNT_CUSTOM) {
    if (AccountExists(GetPhone(), data_.account.value)) return type;
    if (chatRoom) return ECONTACT_PHONE_ACCOUNT_NONE;
    type = ECONTACT_PHONE_ACCOUNT_CONTACT_SERVICE;
  }
  if (type == ECONTACT_PHONE_ACCOUNT_CONTACT_SERVICE) {
    if (hasService) return type;
    return chatRoom ? ECONTACT_PHONE_ACCOUNT_NONE : ECONTACT_PHONE_ACCOUNT_DEFAULT;
  }
  return type;
}

int32_t CContactPhone::GetPresenceAccountMappingType() const {
  const TRefCountPtr<CContact> contact = GetContact();
  const bool hasService = contact && contact->GetService();
  int32_t type = data_.presenceMapping.value;
  if (type == ECONTACT_PHONE_ACCOUNT_CUSTOM) {
    if (AccountExists(GetPhone(), data_.presence.value)) return type;
    const bool serviceKind = (data_.type.value & (ECONTACT_PHONE_TYPE_IPPHONE | ECONTACT_PHONE_TYPE_CHATROOM)) != 0;
    if (!serviceKind) return ECONTACT_PHONE_ACCOUNT_NONE;
    type = ECONTACT_PHONE_ACCOUNT_CONTACT_SERVICE;
  }
  if (type == ECONTACT_PHONE_ACCOUNT_CONTACT_SERVICE && !hasService) return ECONTACT_PHONE_ACCOUNT_NONE;
  return type;
}

namespace {

// The account identifier a mapping type names: held for CUSTOM, the default account's for
// DEFAULT and for CONTACT_SERVICE without a service;
// UNKNOWN and NONE write what (the word "dial" or "presence") is not mapped.
std::u16string ResolveMapping(int32_t mapping, const std::u16string& held, CPhone* phone, const char16_t* what) {
  switch (mapping) {
    case ECONTACT_PHONE_ACCOUNT_UNKNOWN:
      LogApp(kSource, __LINE__, eLogLevelError, Concat(u"Contact Phone: Unknown ", what, u" account mapping."));
      return {};
    case ECONTACT_PHONE_ACCOUNT_DEFAULT:
    case ECONTACT_PHONE_ACCOUNT_CONTACT_SERVICE: return DefaultAccount(phone);
    case ECONTACT_PHONE_ACCOUNT_CUSTOM: return held;
    case ECONTACT_PHONE_ACCOUNT_NONE:
      LogApp(kSource, __LINE__, eLogLevelError, Concat(u"Contact Phone: No ", what, u" account mapping."));
      return {};
    default: return {};
  }
}

}  // namespace

std::u16string CContactPhone::ResolveAccountId() const {
  const int32_t mapping = GetAccountMappingType();
  if (mapping == ECONTACT_PHONE_ACCOUNT_CONTACT_SERVICE) {
    const TRefCountPtr<CContact> contact = GetContact();
    if (contact && contact->GetService()) return contact->GetService()->ResolveAccountID();
  }
  return ResolveMapping(mapping, data_.account.value, GetPhone(), u"dial");
}

std::u16string CContactPhone::ResolvePresenceAccountId() const {
  if (!IsPhoneFeatureEnabled(GetPhone(), u"presence")) return {};
  // A phone that follows its contact service takes the service's presence account.
  const int32_t mapping = GetPresenceAccountMappingType();
  if (mapping == ECONTACT_PHONE_ACCOUNT_CONTACT_SERVICE) {
    const TRefCountPtr<CContact> contact = GetContact();
    if (contact && contact->GetService()) return contact->GetService()->ResolvePresenceAccountID();
  }
  return ResolveMapping(mapping, data_.presence.value, GetPhone(), u"presence");
}

bool CContactPhone::GetDefault(int32_t action) const {
  bool isDefault = false;
  return record_->IsDefault(action, &isDefault) == 0 && isDefault;
}

void CContactPhone::SetDefault(int32_t action, bool on) { record_->SetDefault(action, on); }

bool CContactPhone::CanDial() const {
  if ((data_.type.value & ECONTACT_PHONE_TYPE_MAIL) != 0) return false;
  return !StoredNumber(record_).empty();
}

int CContactPhone::Save() {
  data_.SaveTo(record_);
  const std::u16string stored = StoredNumber(record_);
  const TRefCountPtr<CContact> contact = GetContact();
  if (!contact || !contact->GetStoreContact()) return 0;
  // A hidden record of the new number is the number's own history keeper: it goes.
  if (const TRefCountPtr<CContactPhone> hidden = contact->GetPhones().FindPhone(stored, true))
    hidden->GetRecord()->Remove();
  if (previousNumber_.empty() || previousNumber_ == stored) return 0;
  // The old number stays on the contact as a hidden record, so its history keeps a contact.
  XContact::Phone* kept = nullptr;
  if (contact->GetStoreContact()->AddPhone(&kept) == 0 && kept) {
    kept->Copy(record_);
    kept->SetPhone(ToXString(previousNumber_));
    kept->SetNormal(ToXString(PeerAddressNormal(previousNumber_, Region(GetPhone()))));
    kept->SetHidden(true);
    kept->Release();
    previousNumber_.clear();
  }
  return 0;
}

int CContactPhone::Reload() { return Load(); }

bool CContactPhone::Remove(bool onlyMark) {
  removed_ = true;
  if (onlyMark) return true;
  Unsubscribe();
  return record_->SetHidden(true) == 0;
}

std::u16string CContactPhone::Describe() const {
  return Concat(u"Contact phone (", data_.number.value, u") type ", std::to_string(data_.type.value));
}
