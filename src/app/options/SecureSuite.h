// The minimum TLS protocol version of the SIP transport, with the texts Config.xml holds.
#pragma once

#include "app/framework/PropertyEnum.h"

enum eSecureSuite_tag : int {
  eSecureSuiteSSLv23Insecure = 0,
  eSecureSuiteTLSv1 = 1,
  eSecureSuiteTLSv1_1 = 2,
  eSecureSuiteTLSv1_2 = 3,
  eSecureSuiteTLSv1_3 = 4,
};

struct CPropertySecureSuiteStrings {
  static const TEnumTuples& ENUMTuples();
};

using CPropertySecureSuite = TPropertyTextEnum<CPropertySecureSuiteStrings, eSecureSuite_tag, (eSecureSuite_tag)0>;
