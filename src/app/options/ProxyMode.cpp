#include "app/options/ProxyMode.h"

const TEnumTuples& CPropertyProxyModeStrings::ENUMTuples() {
  static const TEnumTuples table = {
      {u"disabled", EPROXY_MODE_DISABLED},
      {u"manual", EPROXY_MODE_MANUAL},
      {u"system", EPROXY_MODE_SYSTEM},
  };
  return table;
}
