// Closed value sets that option objects of other areas store as text in Config.xml, with
// their text tables: HTTP authentication (the five ZRTP algorithm kinds and the forwarding
// and auto-answer modes come from the options), the URL hooks, contact services, update installers, automatic
// gain control, video frame rate and plug-in architecture. Each owner keeps its property of
// TPropertyTextEnum over the table; the tables are built once and only read afterwards.
#pragma once

#include "app/framework/PropertyEnum.h"
#include "app/media/VideoFrameRate.h"  // eVideoFPS_tag and its table
#include "app/options/ForwardingAndAutoAnswerOptions.h"  // eForwardingAndAutoAnswerMode_tag
#include "app/options/PluginArchitecture.h"              // hid::thirdParty::ePluginArchitecture_tag
#include "app/options/ZRTPAlgorithmEnums.h"              // the five ZRTP kinds and their tables

enum eHTTPAuthType_tag : int { EHTTP_AUTH_TYPE_NONE = 0, EHTTP_AUTH_TYPE_BASIC = 1, EHTTP_AUTH_TYPE_URL = 2 };

enum eOpenURLMethod_tag : int { EOA_URL = 0, EOA_PROGRAM = 1, EOA_REST_API = 2 };
enum eOpenURLType_tag : int { EOU_GENERAL_NEVER = 0, EOU_GENERAL_CALL = 1, EOU_GENERAL_PRESENCE = 2 };
// Value 1's API constant lacks the leading E of its neighbours.
enum eOpenURLCallState_tag : int {
  EOU_CALL_RINGING = 0,
  OU_CALL_EARLY_MEDIA = 1,
  EOU_CALL_ANSWER = 2,
  EOU_CALL_REJECTED = 3,
  EOU_CALL_HANGUP = 4,
};
enum eOpenURLCallDir_tag : int { EOU_CALL_DIR_BOTH = 0, EOU_CALL_DIR_IN = 1, EOU_CALL_DIR_OUT = 2 };

// Single bits.
enum eContactServiceAuthentication_tag : int {
  ECONTACT_SERVICE_AUTHENTICATION_NONE = 0,
  ECONTACT_SERVICE_AUTHENTICATION_SIMPLE = 1,
  ECONTACT_SERVICE_AUTHENTICATION_PLAIN = 2,
  ECONTACT_SERVICE_AUTHENTICATION_LOGIN = 4,
  ECONTACT_SERVICE_AUTHENTICATION_DIGEST_MD5 = 8,
};

enum eContactServiceType_t : int {
  ECONTACT_SERVICE_LOCAL = 0,
  ECONTACT_SERVICE_LDAP = 1,
  ECONTACT_SERVICE_OUTLOOK = 2,
  ECONTACT_SERVICE_MAC = 3,
  ECONTACT_SERVICE_GOOGLE = 5,
  ECONTACT_SERVICE_WINDOWS = 6,
  ECONTACT_SERVICE_XML = 7,
  ECONTACT_SERVICE_CSV = 8,
  ECONTACT_SERVICE_SALESFORCE = 9,
  ECONTACT_SERVICE_NARVIO = 10,
};

enum eAgcMode_tag : int {
  EAGC_MODE_ANALOG = 1,
  EAGC_MODE_DIGITAL_V1 = 2,
  EAGC_MODE_DIGITAL_V2 = 3,
  EAGC_MODE_HYBRID = 4
};

struct CPropertyHTTPAuthTypeStrings {
  static const TEnumTuples& ENUMTuples();
};
struct CPropertyOpenURLMethodStrings {
  static const TEnumTuples& ENUMTuples();
};
struct CPropertyOpenURLTypeStrings {
  static const TEnumTuples& ENUMTuples();
};
struct CPropertyOpenCallStateURLStrings {
  static const TEnumTuples& ENUMTuples();
};
struct CPropertyOpenCallDirURLStrings {
  static const TEnumTuples& ENUMTuples();
};
struct CPropertyContactServiceAuthenticationStrings {
  static const TEnumTuples& ENUMTuples();
};
struct CPropertyContactServiceTypeStrings {
  static const TEnumTuples& ENUMTuples();
};
struct CPropertyContactServiceAccountMappingTypeStrings {
  static const TEnumTuples& ENUMTuples();
};
struct CPropertyAGCModeStrings {
  static const TEnumTuples& ENUMTuples();
};
