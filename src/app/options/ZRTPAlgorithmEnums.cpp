// Text tables of the ZRTP algorithm kinds, in the order the lookups scan them and the default
// lists are built in (for the cipher, key agreement and SAS kinds that is not value order).
#include "app/options/ZRTPAlgorithmEnums.h"

const TEnumTuples& CPropertyZRTPHashAlgorithmStrings::ENUMTuples() {
  static const TEnumTuples table = {{u"S256", 0}, {u"S384", 1}};
  return table;
}

const TEnumTuples& CPropertyZRTPCipherAlgorithmStrings::ENUMTuples() {
  static const TEnumTuples table = {{u"AES3", 2}, {u"AES2", 1}, {u"AES1", 0}};
  return table;
}

const TEnumTuples& CPropertyZRTPKeyAgreementStrings::ENUMTuples() {
  static const TEnumTuples table = {{u"DH2K", 1}, {u"EC25", 2}, {u"DH3K", 0}, {u"EC38", 3}};
  return table;
}

const TEnumTuples& CPropertyZRTPSASEncodingStrings::ENUMTuples() {
  static const TEnumTuples table = {{u"B256", 1}, {u"B32", 0}};
  return table;
}

const TEnumTuples& CPropertyZRTPAuthTagStrings::ENUMTuples() {
  static const TEnumTuples table = {{u"HS32", 0}, {u"HS80", 1}};
  return table;
}
