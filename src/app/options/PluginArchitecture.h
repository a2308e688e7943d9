// The processor architecture a vendor headset plug-in library is built for, and its text
// table. Shared by the plug-in descriptions and the options' enumeration tables.
#pragma once

#include "app/framework/PropertyEnum.h"

namespace hid::thirdParty {
enum ePluginArchitecture_tag : int { ePluginArchitectureX86 = 0, ePluginArchitectureX86_64 = 1 };
struct CPropertyPluginArchitectureStrings {
  static const TEnumTuples& ENUMTuples();
};
}  // namespace hid::thirdParty
