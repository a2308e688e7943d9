// The apply convention the option groups share: a setting is pushed when its modified flag
// was set or the apply is forced, and the flag is taken (read and cleared) either way, so a
// value goes to its destination once per change. Also the phone event the groups report
// through. Application thread only.
#pragma once

#include <string>
#include <vector>

#include "app/framework/Property.h"
#include "app/framework/Variant.h"

// Reads and clears the flag; true when the setting must be pushed.
inline bool TakeForApply(IModifiable& setting, bool force) {
  bool modified = setting.ResetModified();
  return modified || force;
}

// The "phone" callback (provider callback 0) with the arguments given.
void FirePhoneEvent(const std::vector<CVariant>& arguments);
