// Text tables of the account enumerations, in the order the lookups scan them.
#include "app/account/AccountEnums.h"

const TEnumTuples& CPropertyAccountProtocolStrings::ENUMTuples() {
  static const TEnumTuples table = {{u"sip", 0}, {u"iax2", 1}, {u"rtsp", 3}, {u"http_phone_control", 4}};
  return table;
}

const TEnumTuples& CPropertyTransportTypeStrings::ENUMTuples() {
  static const TEnumTuples table = {{u"udp", 0}, {u"tcp", 1}, {u"tls", 2}};
  return table;
}

const TEnumTuples& CPropertySrtpTypeStrings::ENUMTuples() {
  static const TEnumTuples table = {{u"none", 0}, {u"sdes", 1}};
  return table;
}

// Older files name RFC 2833 events and SIP INFO in two ways each; both read, the first is
// written.
const TEnumTuples& CPropertyAccountDTMFModeStrings::ENUMTuples() {
  static const TEnumTuples table = {{u"inband", 2},           {u"outband", 0},        {u"rfc_2833", 0},
                                    {u"SIP_info_numeric", 1}, {u"SIP_info_ascii", 1}, {u"disabled", 3}};
  return table;
}

const TEnumTuples& CPropertyAccountKeepAliveModeStrings::ENUMTuples() {
  static const TEnumTuples table = {{u"disabled", 0}, {u"default", 1}, {u"custom", 2}};
  return table;
}

const TEnumTuples& CPropertyAccountMWISubscriptionModeStrings::ENUMTuples() {
  static const TEnumTuples table = {{u"disabled", 0}, {u"before", 1}, {u"after", 2}, {u"both", 3}};
  return table;
}

const TEnumTuples& CPropertyAccountRTPProfileTypeStrings::ENUMTuples() {
  static const TEnumTuples table = {{u"avp", 1},         {u"avpf", 2},         {u"both", 3},
                                    {u"avp_removed", 4}, {u"avpf_removed", 8}, {u"both_removed", 12}};
  return table;
}

const TEnumTuples& CPropertyRTPOptionsCollisionResolutionStrings::ENUMTuples() {
  static const TEnumTuples table = {{u"strict", 0}, {u"moderate", 1}, {u"lenient", 2}};
  return table;
}

const TEnumTuples& CPropertyAccountRejectCallOnTimeoutModeStrings::ENUMTuples() {
  static const TEnumTuples table = {{u"disabled", 0}, {u"default", 1}, {u"custom", 2}};
  return table;
}

const TEnumTuples& CPropertyAccountRemoteCallsPickupModeStrings::ENUMTuples() {
  static const TEnumTuples table = {{u"disabled", 0}, {u"dialog_info", 1}, {u"direct", 2}};
  return table;
}

const TEnumTuples& CPorpertyAccountUserCertModeStrings::ENUMTuples() {
  static const TEnumTuples table = {
      {u"none", 0}, {u"common", 1}, {u"location", 2}, {u"configuration", 3}, {u"self_signed", 4}};
  return table;
}

const TEnumTuples& CPropertyProfileStateStrings::ENUMTuples() {
  static const TEnumTuples table = {{u"not_available", 0}, {u"offline", 1}, {u"invisible", 2},
                                    {u"online", 3},        {u"away", 4},    {u"busy", 5},
                                    {u"phone", 6},         {u"lunch", 7},   {u"be_back", 8}};
  return table;
}
