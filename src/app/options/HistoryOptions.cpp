// The history options: the section "history" and the trim bounds it yields.
#include "app/options/HistoryOptions.h"

#include <cmath>
#include <limits>

namespace {
constexpr int kBuiltInLimit = 2000;
constexpr int kBuiltInOverflowPercent = 20;
}  // namespace

void CHistoryOptions::Persist(PropertyBag& bag, bool save) {
  limit_mode.Persist(bag, u"limit_mode", save, false);
  limit.Persist(bag, u"limit", save, false);
  overflow_mode.Persist(bag, u"allowed_overflow_percent_mode", save, false);
  allowed_overflow_percent.Persist(bag, u"allowed_overflow_percent", save, false);
  CPersistent::Persist(bag, save);
}

void CHistoryOptions::Reset() {
  limit_mode = EEXPIRY_MODE_DEFAULT;
  limit = CPropertyIntegerBase<int>(kBuiltInLimit);
  overflow_mode = EEXPIRY_MODE_DEFAULT;
  allowed_overflow_percent = CPropertyIntegerBase<int>(kBuiltInOverflowPercent);
}

int CHistoryOptions::GetLimit() const {
  return limit_mode.GetValue() != EEXPIRY_MODE_DEFAULT ? limit.GetValue() : kBuiltInLimit;
}

int CHistoryOptions::GetTrimThreshold() const {
  const int percent =
      overflow_mode.GetValue() != EEXPIRY_MODE_DEFAULT ? allowed_overflow_percent.GetValue() : kBuiltInOverflowPercent;
  const double product = std::trunc(GetLimit() * (percent / 100.0 + 1));
  // A stored limit or percent far out of the usual range gives a product an int cannot hold,
  // and converting it would be undefined: such a threshold becomes the largest int, so the
  // history is not trimmed at a random count.
  if (product > static_cast<double>(std::numeric_limits<int>::max()) ||
      product < static_cast<double>(std::numeric_limits<int>::min()))
    return std::numeric_limits<int>::max();
  return static_cast<int>(product);
}
