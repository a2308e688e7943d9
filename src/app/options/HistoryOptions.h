// CHistoryOptions: the bounds of the call and message history (the limit the periodic trim
// cuts back to and the overflow above it, in percent, that it allows first), each with a
// mode choosing the stored or the built-in value. The section "history" of Config.xml; no
// API object and never reset by the options root. Application thread.
#pragma once

#include "app/framework/Persistent.h"
#include "app/framework/Property.h"
#include "app/options/PropertyMode.h"

class CHistoryOptions : public CPersistent, public IResettable {
 public:
  CHistoryOptions() { Reset(); }
  ~CHistoryOptions() override = default;

  void Persist(PropertyBag& bag, bool save) override;
  using CPersistent::Persist;
  void Reset() override;

  // The stored limit in the custom mode, else the built-in 2000.
  int GetLimit() const;
  // The row count above which the history is trimmed: the limit raised by the overflow
  // percent, truncated toward zero and held to the range of an int.
  int GetTrimThreshold() const;

  TPropertyMode limit_mode;
  CPropertyIntegerBase<int> limit;
  TPropertyMode overflow_mode;
  CPropertyIntegerBase<int> allowed_overflow_percent;
};
