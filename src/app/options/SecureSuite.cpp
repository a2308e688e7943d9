#include "app/options/SecureSuite.h"

const TEnumTuples& CPropertySecureSuiteStrings::ENUMTuples() {
  static const TEnumTuples table = {
      {u"sslv23-insecure", eSecureSuiteSSLv23Insecure},
      {u"tlsv1", eSecureSuiteTLSv1},
      {u"tlsv1_1", eSecureSuiteTLSv1_1},
      {u"tlsv1_2", eSecureSuiteTLSv1_2},
      {u"tlsv1_3", eSecureSuiteTLSv1_3},
  };
  return table;
}
