#include "app/options/ErrorMessageOptions.h"

void CErrorMessageOption::Persist(PropertyBag& bag, bool save) {
  id.Persist(bag, u"id", save, false);
  CPersistent::Persist(bag, save);
}

void CErrorMessageOption::Reset() { id = CPropertyString(); }

void CErrorMessageOptions::Persist(PropertyBag& bag, bool save) {
  if (!save && bag.IsValid() && !IsLoadDisabled()) Reset();
  PersistItems(bag, u"error_message", save);
  CPersistent::Persist(bag, save);
}

CErrorMessageOption* CErrorMessageOptions::Find(const std::u16string& wanted) const {
  for (CErrorMessageOption* entry : *this)
    if (entry->id.GetValue() == wanted) return entry;
  return nullptr;
}
