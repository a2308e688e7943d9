// The text table of ePropertyMode_tag.
#include "app/options/PropertyMode.h"

const TEnumTuples& CPropertyModeStrings::ENUMTuples() {
  static const TEnumTuples table = {{u"default", 0}, {u"custom", 1}};
  return table;
}
