// Text tables of the other option enumerations, in the order the lookups scan them.
#include "app/account/OptionEnums.h"

const TEnumTuples& CPropertyHTTPAuthTypeStrings::ENUMTuples() {
  static const TEnumTuples table = {{u"none", 0}, {u"basic", 1}, {u"url", 2}};
  return table;
}

const TEnumTuples& CPropertyOpenURLMethodStrings::ENUMTuples() {
  static const TEnumTuples table = {{u"url", 0}, {u"program", 1}, {u"rest_api", 2}};
  return table;
}

const TEnumTuples& CPropertyOpenURLTypeStrings::ENUMTuples() {
  static const TEnumTuples table = {{u"never", 0}, {u"call", 1}, {u"presence", 2}};
  return table;
}

const TEnumTuples& CPropertyOpenCallStateURLStrings::ENUMTuples() {
  static const TEnumTuples table = {
      {u"ringing", 0}, {u"early_media", 1}, {u"answer", 2}, {u"rejected", 3}, {u"hangup", 4}};
  return table;
}

const TEnumTuples& CPropertyOpenCallDirURLStrings::ENUMTuples() {
  static const TEnumTuples table = {{u"both", 0}, {u"in", 1}, {u"out", 2}};
  return table;
}

const TEnumTuples& CPropertyContactServiceAuthenticationStrings::ENUMTuples() {
  static const TEnumTuples table = {
      {u"none", 0}, {u"simple", 1}, {u"sasl_plain", 2}, {u"sasl_login", 4}, {u"sasl_digest_md5", 8}};
  return table;
}

const TEnumTuples& CPropertyContactServiceTypeStrings::ENUMTuples() {
  static const TEnumTuples table = {{u"local", 0},      {u"ldap", 1},    {u"outlook", 2}, {u"mac", 3},
                                    {u"google", 5},     {u"windows", 6}, {u"xml", 7},     {u"csv", 8},
                                    {u"salesforce", 9}, {u"narvio", 10}};
  return table;
}

const TEnumTuples& CPropertyContactServiceAccountMappingTypeStrings::ENUMTuples() {
  static const TEnumTuples table = {{u"none", 4}, {u"default", 1}, {u"custom", 3}};
  return table;
}

const TEnumTuples& CPropertyAGCModeStrings::ENUMTuples() {
  static const TEnumTuples table = {{u"analog", 1}, {u"digital_v1", 2}, {u"digital_v2", 3}, {u"hybrid", 4}};
  return table;
}
