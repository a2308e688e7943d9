// CContactPhones: a contact's ordered list of phone entries, the API object behind the
// contact's "phones". A member of its contact, built and destroyed with it: it loads the
// entries from the store record, adds new records, commits or reverts the entries' edits
// when the contact is saved, and answers the default phones and the display number.
// Application thread only.
#pragma once

#include <cstdint>
#include <string>

#include "app/contacts/ContactPhone.h"
#include "app/framework/APIObject.h"
#include "app/framework/RefCount.h"
#include "app/framework/RefCountPtrVector.h"

class CContact;

class CContactPhones : public CPhoneAwareClass, public CAPIObject, public TRefCountPtrVector<CContactPhone> {
 public:
  CContactPhones(CPhone* phone, CContact* contact);
  ~CContactPhones() override;

  // Appends an entry for each phone record with a number that is not hidden.
  void Load();
  // A new record of that type with the mapping defaults of the type; null when refused.
  TRefCountPtr<CContactPhone> AddPhoneOfType(int32_t type);
  TRefCountPtr<CContactPhone> AddPhone(int32_t type, const std::u16string& number, int32_t accountMapping,
                                       int32_t presenceMapping, const std::u16string& accountId,
                                       const std::u16string& presenceAccountId, const std::u16string& customType,
                                       int32_t priority, const CVariant& userData);
  // The number standing for an unnamed contact: a Mail entry's, else the first non-empty.
  std::u16string GetDisplayNumber() const;
  void SubscribeAll();
  void UnsubscribeAll();
  // After the record was written: removed entries hide their records and leave the list,
  // the others write their edits into their records.
  void ApplyChanges();
  // After a failed save: removal marks cleared, edits dropped.
  void RevertChanges();
  // After the commit: the removed entries leave the list.
  void DropRemoved();
  // A new entry (not listed) for the record whose number or normalised number is number.
  TRefCountPtr<CContactPhone> FindPhone(const std::u16string& number, bool hidden);
  TRefCountPtr<CContactPhone> GetDefaultPhone(int32_t action);
  bool SetDefaultPhone(int32_t action, CContactPhone* phone);

 private:
  void APIItemAt(TAPIMethodContext& context);
  void APIAddContactPhone(TAPIMethodContext& context);
  void APIGetDefaultPhone(TAPIMethodContext& context);
  void APISetDefaultPhone(TAPIMethodContext& context);
  friend CAPIClass* GetContactPhonesClass(uint64_t typeKey);

  CContact* contact_;  // the owner, not counted
};

CAPIClass* GetContactPhonesClass(uint64_t typeKey);
