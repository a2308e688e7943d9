// CContactPhone: one phone entry of a contact (a number, a Mail-kind address or a chat room)
// as an API object over one phone record of the contact store. It keeps an editable copy of
// the record's ten fields, which reaches the record only when the contact is saved, and
// knows its contact through a weak link, so it may outlive it while a script holds it.
// Application thread only.
#pragma once

#include <cstdint>
#include <string>

#include "app/contacts/PendingValue.h"
#include "app/framework/APIObject.h"
#include "app/framework/RefCount.h"

namespace XContact {
class Phone;
}  // namespace XContact

class CAccount;
class CContact;
class CContactSubscription;

// Type flags of a phone entry, and the actions a default phone is the default for.
enum eContactPhoneType_tag : int32_t {
  ECONTACT_PHONE_TYPE_UNKNOWN = 0,
  ECONTACT_PHONE_TYPE_HOME = 1,
  ECONTACT_PHONE_TYPE_WORK = 2,
  ECONTACT_PHONE_TYPE_MAIL = 4,
  ECONTACT_PHONE_TYPE_PHONE = 8,
  ECONTACT_PHONE_TYPE_CELL = 16,
  ECONTACT_PHONE_TYPE_FAX = 32,
  ECONTACT_PHONE_TYPE_PAGER = 128,
  ECONTACT_PHONE_TYPE_IPPHONE = 256,
  ECONTACT_PHONE_TYPE_CHATROOM = 512,
  ECONTACT_PHONE_TYPE_CUSTOM = 4096,
};
enum eContactPhoneAccount_tag : int32_t {
  ECONTACT_PHONE_ACCOUNT_UNKNOWN = 0,
  ECONTACT_PHONE_ACCOUNT_DEFAULT = 1,
  ECONTACT_PHONE_ACCOUNT_CONTACT_SERVICE = 2,
  ECONTACT_PHONE_ACCOUNT_CUSTOM = 3,
  ECONTACT_PHONE_ACCOUNT_NONE = 4,
};
enum eContactAction_tag : int32_t { ECONTACT_ACTION_UNKNOWN = 0, ECONTACT_ACTION_DIAL = 1, ECONTACT_ACTION_CHAT = 2 };

// The editable copy of a phone record: each field with its modified mark, loaded and saved
// in this order.
struct CContactPhoneData {
  template <class T>
  using Field = TPendingValue<T>;
  Field<int32_t> type;
  Field<std::u16string> number;
  Field<std::u16string> normal;
  Field<int32_t> accountMapping;
  Field<std::u16string> account;
  Field<int32_t> presenceMapping;
  Field<std::u16string> presence;
  Field<std::u16string> customType;
  Field<int32_t> priority;
  Field<bool> hidden;

  CContactPhoneData() { accountMapping.value = ECONTACT_PHONE_ACCOUNT_DEFAULT; }
  // 0, or the first failing read (a failing read keeps the field).
  int LoadFrom(XContact::Phone* record);
  // 0, or the first failing write, which keeps its mark and those of the later fields.
  int SaveTo(XContact::Phone* record);
};

class CContactPhone : public TRefCount, public CPhoneAwareClass, public CAPIObject {
 public:
  // record is never null; contact may be.
  CContactPhone(CPhone* phone, XContact::Phone* record, CContact* contact);
  ~CContactPhone() override;

  XContact::Phone* GetRecord() const { return record_; }
  TRefCountPtr<CContact> GetContact() const;

  int32_t GetType() const { return data_.type.value; }
  void SetType(int32_t type) { data_.type.Set(type); }
  const std::u16string& GetCustomType() const { return data_.customType.value; }
  void SetCustomType(const std::u16string& text) { data_.customType.Set(text); }
  const std::u16string& GetAccountId() const { return data_.account.value; }
  void SetAccountId(const std::u16string& text) { data_.account.Set(text); }
  const std::u16string& GetPresenceAccountId() const { return data_.presence.value; }
  const std::u16string& GetNormalizedNumber() const { return data_.normal.value; }
  int32_t GetPriority() const { return data_.priority.value; }
  void SetPriority(int32_t priority) { data_.priority.Set(priority); }
  bool IsHidden() const { return data_.hidden.value; }
  void SetHidden(bool hidden) { data_.hidden.Set(hidden); }
  // The held number, an unsaved change included.
  std::u16string GetNumber() const { return data_.number.value; }
  // Remembers the stored number as the previous one, then takes the number typed, less the
  // password of a SIP address, and its E.164 form.
  void SetNumber(const std::u16string& typed);
  const std::u16string& GetPreviousNumber() const { return previousNumber_; }

  // The effective mapping types: the held one, or where it no longer works the fallback it
  // comes to. Reading writes nothing (see the .cpp).
  int32_t GetAccountMappingType() const;
  int32_t GetPresenceAccountMappingType() const;
  // The identifier of the dial and of the presence account; empty when none is mapped.
  std::u16string ResolveAccountId() const;
  std::u16string ResolvePresenceAccountId() const;
  // The mapping types as held (no fallback), and their setters.
  int32_t GetHeldAccountMappingType() const { return data_.accountMapping.value; }
  void SetAccountMappingType(int32_t type) { data_.accountMapping.Set(type); }
  int32_t GetHeldPresenceMappingType() const { return data_.presenceMapping.value; }
  // While "presence" is off the stored value becomes NONE whatever was asked.
  void SetPresenceAccountMappingType(int32_t type);
  // Ignored while "presence" is off.
  void SetPresenceAccountId(const std::u16string& text);

  bool GetDefault(int32_t action) const;
  void SetDefault(int32_t action, bool on);
  // Not a Mail-kind entry, and the record's stored number is not empty.
  bool CanDial() const;
  // The presence of the phone's subscription; NOT_AVAILABLE (0) without one or while
  // "presence" is off.
  int32_t GetState() const;
  // The account that ResolvePresenceAccountId names; null when none.
  TRefCountPtr<CAccount> GetPresenceAccount() const;
  // The contact has a contact service and the phone a presence account.
  bool CanChat() const;

  // Writes the marked fields and keeps a changed number's old value as a hidden phone of
  // the contact; see the .cpp for the steps.
  int Save();
  int Reload();
  // Marks the entry removed; unless onlyMark, also hides its store record at once.
  bool Remove(bool onlyMark);
  bool IsRemoved() const { return removed_; }
  void ClearRemoved() { removed_ = false; }
  // Attaches the entry to its presence account's subscription of its number (registered
  // accounts only).
  void Subscribe();
  // True only when the entry left its subscription.
  bool Unsubscribe();
  // The subscription let go of the entry.
  void DetachSubscription();
  // The live subscription; null without one.
  TRefCountPtr<CContactSubscription> GetSubscription() const;
  // Through the live subscription, or the account's subscription of the number when the entry
  // has none of its own (TextSubscription); false without one.
  bool SendMessage(const std::u16string& text);
  bool SendSMS(const std::u16string& text);
  bool SendTypingNotification(bool composing);

  // One line for the log.
  std::u16string Describe() const;

 private:
  // The record's fields into the copy, a SIP address's password left out of the number.
  int Load();
  // The subscription the entry's texts go through: its own, else its registered presence
  // account's subscription of the number, else the one it subscribes now; null without one.
  TRefCountPtr<CContactSubscription> TextSubscription();

  XContact::Phone* record_;  // one store reference, for the entry's life
  CContactPhoneData data_;
  TWeakPtr<CContact> contact_;
  TWeakPtr<CContactSubscription> subscription_;  // set by Subscribe, cleared by DetachSubscription
  std::u16string previousNumber_;  // the stored number when the number was last set
  bool removed_ = false;
};

CAPIClass* GetContactPhoneClass(uint64_t typeKey);
