// The proxy mode of the proxy options, with the texts Config.xml holds.
#pragma once

#include "app/framework/PropertyEnum.h"

enum eProxyModes : int {
  EPROXY_MODE_DISABLED = 0,
  EPROXY_MODE_SYSTEM = 1,
  EPROXY_MODE_MANUAL = 2,
};

struct CPropertyProxyModeStrings {
  static const TEnumTuples& ENUMTuples();
};

using CPropertyProxyMode = TPropertyTextEnum<CPropertyProxyModeStrings, eProxyModes, (eProxyModes)0>;
