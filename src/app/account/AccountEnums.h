// The closed value sets of an account's options, its registration state and the presence
// profile, with the text table of each that Config.xml stores (matched without regard to
// case; the first row with a value gives its text). The tables are built once and only read
// afterwards, so any thread may look them up.
#pragma once

#include "app/base/DetailedError.h"  // eAccountProtocol_tag
#include "app/base/PresenceState.h"  // ePresenceState_tag
#include "app/framework/PropertyEnum.h"
#include "app/options/PropertyMode.h"  // ePropertyMode_tag, shared with the option groups

enum eUserTransport_tag : int { ETRANSPORT_TYPE_UDP = 0, ETRANSPORT_TYPE_TCP = 1, ETRANSPORT_TYPE_TLS = 2 };

enum eSrtpNegotiation_tag : int { ESRTP_NEGOTIATION_TYPE_NONE = 0, ESRTP_NEGOTIATION_TYPE_SDES = 1 };

enum eAccountDTMFMode_tag : int {
  EACCOUNT_DTMF_MODE_MEDIA_OUTBAND = 0,       // RFC 4733 telephone events
  EACCOUNT_DTMF_MODE_SIGNALLING_OUTBAND = 1,  // SIP INFO
  EACCOUNT_DTMF_MODE_MEDIA_INBAND = 2,
  EACCOUNT_DTMF_MODE_MEDIA_DISABLED = 3,
};

enum eAccountKeepAliveMode_tag : int {
  EACCOUNT_KEEP_ALIVE_MODE_DISABLED = 0,
  EACCOUNT_KEEP_ALIVE_MODE_DEFAULT = 1,
  EACCOUNT_KEEP_ALIVE_MODE_CUSTOM = 2,
};

enum eAccountMWISubscriptionMode_tag : int {
  EACCOUNT_MWI_SUBSCRIPTION_MODE_DISABLED = 0,
  EACCOUNT_MWI_SUBSCRIPTION_MODE_BEFORE_REGISTRATION = 1,
  EACCOUNT_MWI_SUBSCRIPTION_MODE_AFTER_REGISTRATION = 2,
  EACCOUNT_MWI_SUBSCRIPTION_MODE_BOTH = 3,
};

// Bit sets: bit 0 AVP, bit 1 AVPF; the same two bits shifted by two for the removed forms.
enum eRtpProfileType_tag : int {
  ERTP_PROFILE_AVP = 1,
  ERTP_PROFILE_AVPF = 2,
  ERTP_PROFILE_BOTH = 3,
  ERTP_PROFILE_AVP_REMOVED = 4,
  ERTP_PROFILE_AVPF_REMOVED = 8,
  ERTP_PROFILE_BOTH_REMOVED = 12,
};

enum eRTPCollisionResolution_tag : int { eRTPCollisionStrict = 0, eRTPCollisionModerate = 1, eRTPCollisionLenient = 2 };

enum eAccountRejectCallOnTimeouteMode_tag : int {
  eRejectCallOnTimeoutDisabled = 0,
  eRejectCallOnTimeoutDefault = 1,
  eRejectCallOnTimeoutCustom = 2,
};

enum eAccountRemoteCallsPickupMode_tag : int {
  EACCOUNT_REMOTE_CALLS_PICKUP_MODE_DISABLED = 0,
  EACCOUNT_REMOTE_CALLS_PICKUP_MODE_DIALOG_INFO = 1,
  EACCOUNT_REMOTE_CALLS_PICKUP_MODE_DIRECT = 2,
};

enum eAccountUserCertMode_tag : int {
  EACCOUNT_CERTIFICATE_MODE_NONE = 0,
  EACCOUNT_CERTIFICATE_MODE_COMMON = 1,
  EACCOUNT_CERTIFICATE_MODE_LOCATION = 2,
  EACCOUNT_CERTIFICATE_MODE_CONFIGURATION = 3,
  EACCOUNT_CERTIFICATE_MODE_SELF_SIGNED = 4,
};

// The registration state; never stored, so it has no text table.
enum eAccountState_tag : int {
  EACCOUNT_STATE_UNKNOWN = 0,
  EACCOUNT_STATE_NOT_REGISTERED = 1,
  EACCOUNT_STATE_REGISTERING = 2,
  EACCOUNT_STATE_REGISTERED = 3,
  EACCOUNT_STATE_WAIT_FOR_NETWORK_DISCOVERY = 4,
  EACCOUNT_STATE_UNREGISTERING = 5,
  EACCOUNT_STATE_CANCELING = 6,
};

struct CPropertyAccountProtocolStrings {
  static const TEnumTuples& ENUMTuples();
};
struct CPropertyTransportTypeStrings {
  static const TEnumTuples& ENUMTuples();
};
struct CPropertySrtpTypeStrings {
  static const TEnumTuples& ENUMTuples();
};
struct CPropertyAccountDTMFModeStrings {
  static const TEnumTuples& ENUMTuples();
};
struct CPropertyAccountKeepAliveModeStrings {
  static const TEnumTuples& ENUMTuples();
};
struct CPropertyAccountMWISubscriptionModeStrings {
  static const TEnumTuples& ENUMTuples();
};
struct CPropertyAccountRTPProfileTypeStrings {
  static const TEnumTuples& ENUMTuples();
};
struct CPropertyRTPOptionsCollisionResolutionStrings {
  static const TEnumTuples& ENUMTuples();
};
struct CPropertyAccountRejectCallOnTimeoutModeStrings {
  static const TEnumTuples& ENUMTuples();
};
struct CPropertyAccountRemoteCallsPickupModeStrings {
  static const TEnumTuples& ENUMTuples();
};
struct CPorpertyAccountUserCertModeStrings {
  static const TEnumTuples& ENUMTuples();
};
struct CPropertyProfileStateStrings {
  static const TEnumTuples& ENUMTuples();
};

using TPropertyAccountProtocol =
    TPropertyTextEnum<CPropertyAccountProtocolStrings, eAccountProtocol_tag, (eAccountProtocol_tag)0>;
using TPropertyTransportType =
    TPropertyTextEnum<CPropertyTransportTypeStrings, eUserTransport_tag, (eUserTransport_tag)0>;
using TPropertySrtpType = TPropertyTextEnum<CPropertySrtpTypeStrings, eSrtpNegotiation_tag, (eSrtpNegotiation_tag)0>;
using TPropertyDTMFMode =
    TPropertyTextEnum<CPropertyAccountDTMFModeStrings, eAccountDTMFMode_tag, (eAccountDTMFMode_tag)0>;
using TPropertyKeepAliveMode =
    TPropertyTextEnum<CPropertyAccountKeepAliveModeStrings, eAccountKeepAliveMode_tag, (eAccountKeepAliveMode_tag)0>;
using TPropertyMWISubscriptionMode =
    TPropertyTextEnum<CPropertyAccountMWISubscriptionModeStrings, eAccountMWISubscriptionMode_tag,
                      (eAccountMWISubscriptionMode_tag)0>;
using TPropertyRTPProfileType =
    TPropertyTextEnum<CPropertyAccountRTPProfileTypeStrings, eRtpProfileType_tag, (eRtpProfileType_tag)0>;
using TPropertyRTPCollisionResolution = TPropertyTextEnum<CPropertyRTPOptionsCollisionResolutionStrings,
                                                          eRTPCollisionResolution_tag, (eRTPCollisionResolution_tag)0>;
using TPropertyRejectCallOnTimeoutMode =
    TPropertyTextEnum<CPropertyAccountRejectCallOnTimeoutModeStrings, eAccountRejectCallOnTimeouteMode_tag,
                      (eAccountRejectCallOnTimeouteMode_tag)0>;
using TPropertyRemoteCallsPickupMode =
    TPropertyTextEnum<CPropertyAccountRemoteCallsPickupModeStrings, eAccountRemoteCallsPickupMode_tag,
                      (eAccountRemoteCallsPickupMode_tag)0>;
using TPropertyUserCertMode =
    TPropertyTextEnum<CPorpertyAccountUserCertModeStrings, eAccountUserCertMode_tag, (eAccountUserCertMode_tag)0>;
using TPropertyProfileState =
    TPropertyTextEnum<CPropertyProfileStateStrings, ePresenceState_tag, (ePresenceState_tag)0>;
using TPropertyAccountState = TPropertyEnum<eAccountState_tag, (eAccountState_tag)0>;
