// Whether a setting uses its stored value or the built-in one ("default" / "custom"), with
// the text table Config.xml stores; shared by the account options and the option groups.
// The table is built once and only read afterwards, so any thread may look it up.
#pragma once

#include "app/framework/PropertyEnum.h"

enum ePropertyMode_tag : int { EEXPIRY_MODE_DEFAULT = 0, EEXPIRY_MODE_CUSTOM = 1 };

struct CPropertyModeStrings {
  static const TEnumTuples& ENUMTuples();
};

using TPropertyMode = TPropertyTextEnum<CPropertyModeStrings, ePropertyMode_tag, (ePropertyMode_tag)0>;
