// The error-message options: a persisted list of error-message identifiers the general
// options keep ("error_message_options" in their section). Application thread only.
#pragma once

#include <string>

#include "app/framework/Persistent.h"
#include "app/framework/PropertyArray.h"

class CErrorMessageOption : public CPersistent, public IResettable {
 public:
  CErrorMessageOption() { CErrorMessageOption::Reset(); }
  using CPersistent::Persist;
  void Persist(PropertyBag& bag, bool save) override;
  void Reset() override;

  CPropertyString id;  // any text; not checked, not unique
};

class CErrorMessageOptions : public TPropertyArray<CErrorMessageOption> {
 public:
  using CPersistent::Persist;
  // One "error_message" element per entry. A load replaces the list (when the section is
  // there): the phone loads the options a second time for "config-path", and appending
  // would list every entry twice.
  void Persist(PropertyBag& bag, bool save) override;
  void Reset() override { DeleteAll(); }
  // The first entry with exactly this identifier, still owned by the list; null if none.
  CErrorMessageOption* Find(const std::u16string& id) const;
};
