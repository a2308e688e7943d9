// The phone API's constants: every enumeration value the API's properties, arguments and
// results carry, under the names its consumers compare them by. One table in publishing
// order; the values are a contract with the user interface and the RPC clients.
#include "app/phone/PhoneConstants.h"

#include <memory>

namespace {

struct PhoneConstant {
  const char16_t* name;
  int32_t value;
};

constexpr PhoneConstant kPhoneConstants[] = {
    // Origin, as calls and history items report it in their properties "origin" and "terminationOrigin"
    {u"EORIGIN_UNKNOWN", 0},
    {u"EORIGIN_LOCAL", 1},
    {u"EORIGIN_REMOTE", 2},
    {u"EORIGIN_FAILURE", 3},
    // Result codes of API method calls
    {u"EAPI_ERROR_OK", 0},
    {u"EAPI_ERROR_GENERAL_ERROR", 1},
    {u"EAPI_ERROR_NOT_ENOUGH_PARAMS", 2},
    {u"EAPI_ERROR_INVALID_PARAMS", 3},
    {u"EAPI_ERROR_NOT_IMPLEMENTED", 4},
    {u"EAPI_ERROR_INVALID_FILE", 5},
    {u"EAPI_ERROR_INVALID_PASSWORD", 6},
    {u"EAPI_ERROR_SERVER_ERROR", 7},
    {u"EAPI_ERROR_HTTP_ERROR", 8},
    {u"EAPI_ERROR_XML_PARSING_ERROR", 9},
    {u"EAPI_ERROR_INVALID_XML_DATA", 10},
    {u"EAPI_ERROR_ALREADY_STARTED", 11},
    // Handling of an incoming transfer request (eOnTransferRequestMode_tag)
    {u"ETRANSFER_REQUEST_MODE_ALWAYS_ACCEPT", 0},
    {u"ETRANSFER_REQUEST_MODE_ALWAYS_REJECT", 1},
    // Forwarding and auto-answer mode (eForwardingAndAutoAnswerMode_tag)
    {u"EFORWARDING_AND_AUTO_ANSWER_DISABLED", 0},
    {u"EFORWARDING_AND_AUTO_ANSWER_ANSWER_DELAY", 1},
    {u"EFORWARDING_AND_AUTO_ANSWER_ANSWER_INSTANT", 2},
    {u"EFORWARDING_AND_AUTO_ANSWER_FORWARD_DELAY", 3},
    {u"EFORWARDING_AND_AUTO_ANSWER_FORWARD_INSTANT", 4},
    // Account protocol (eAccountProtocol_tag, also the "protocol" of a CDetailedError)
    {u"EACCOUNT_PROTOCOL_SIP", 0},
    {u"EACCOUNT_PROTOCOL_IAX", 1},
    {u"EACCOUNT_PROTOCOL_RTSP", 3},
    {u"EACCOUNT_PROTOCOL_HTTP_PHONE_CONTROL", 4},
    {u"EACCOUNT_PROTOCOL_UNKNOWN", 5},
    // DTMF key (eDtmfCode_tag 0 to 16; 17, unknown, and 18, the count, have none)
    {u"EDTMF_0", 0},
    {u"EDTMF_1", 1},
    {u"EDTMF_2", 2},
    {u"EDTMF_3", 3},
    {u"EDTMF_4", 4},
    {u"EDTMF_5", 5},
    {u"EDTMF_6", 6},
    {u"EDTMF_7", 7},
    {u"EDTMF_8", 8},
    {u"EDTMF_9", 9},
    {u"EDTMF_ASTERISK", 10},
    {u"EDTMF_POUND", 11},
    {u"EDTMF_A", 12},
    {u"EDTMF_B", 13},
    {u"EDTMF_C", 14},
    {u"EDTMF_D", 15},
    {u"EDTMF_BS", 16},
    // Codec id (CodecEnum_tag)
    {u"ECODEC_UNKNOWN", -1},
    {u"ECODEC_PCMU", 0},
    {u"ECODEC_GSM", 1},
    {u"ECODEC_PCMA", 6},
    {u"ECODEC_G722", 7},
    {u"ECODEC_G729", 16},
    {u"ECODEC_JPEG", 18},
    {u"ECODEC_SPEEX_NARROW", 24},
    {u"ECODEC_SPEEX_WIDE", 25},
    {u"ECODEC_SPEEX_ULTRA", 26},
    {u"ECODEC_iLBC_20", 28},
    {u"ECODEC_G726", 29},
    {u"ECODEC_VP8", 31},
    {u"ECODEC_H264", 32},
    {u"ECODEC_TEL_EVENT", 33},
    {u"ECODEC_OPUS_NARROW", 34},
    {u"ECODEC_OPUS_WIDE", 35},
    {u"ECODEC_OPUS_SUPER", 36},
    {u"ECODEC_OPUS_FULL", 37},
    {u"ECODEC_AMR", 38},
    {u"ECODEC_AMR_WB", 39},
    // Call state
    {u"ECALL_STATE_UNKNOWN", 0},
    {u"ECALL_STATE_DIALING", 1},
    {u"ECALL_STATE_RINGING", 2},
    {u"ECALL_STATE_EARLY_MEDIA", 3},
    {u"ECALL_STATE_ESTABLISHED", 4},
    {u"ECALL_STATE_DISCONNECTED", 5},
    // Media security of a call
    {u"ECALL_SECURITY_NONE", 0},
    {u"ECALL_SECURITY_ZRTP_UNCONFIRMED", 1},
    {u"ECALL_SECURITY_ZRTP_SRTP", 2},
    {u"ECALL_SECURITY_SDES_SRTP", 3},
    // Presence state (ePresenceState_tag)
    {u"EPRESENCE_STATE_NOT_AVAILABLE", 0},
    {u"EPRESENCE_STATE_OFFLINE", 1},
    {u"EPRESENCE_STATE_INVISIBLE", 2},
    {u"EPRESENCE_STATE_ONLINE", 3},
    {u"EPRESENCE_STATE_AWAY", 4},
    {u"EPRESENCE_STATE_BUSY", 5},
    {u"EPRESENCE_STATE_PHONE", 6},
    {u"EPRESENCE_STATE_LUNCH", 7},
    {u"EPRESENCE_STATE_BE_BACK", 8},
    {u"EPRESENCE_STATE_LAST_REAL", 9},
    {u"EPRESENCE_STATE_REGISTERING", 10},
    // Method of a URL action (eOpenURLMethod_tag)
    {u"EOA_URL", 0},
    {u"EOA_PROGRAM", 1},
    {u"EOA_REST_API", 2},
    // Trigger of URL actions (eOpenURLType_tag)
    {u"EOU_GENERAL_NEVER", 0},
    {u"EOU_GENERAL_CALL", 1},
    {u"EOU_GENERAL_PRESENCE", 2},
    // Call state that fires a URL action (eOpenURLCallState_tag); early media is published
    // without the leading E the others carry, and consumers read it so
    {u"EOU_CALL_RINGING", 0},
    {u"OU_CALL_EARLY_MEDIA", 1},
    {u"EOU_CALL_ANSWER", 2},
    {u"EOU_CALL_REJECTED", 3},
    {u"EOU_CALL_HANGUP", 4},
    // Call direction that a URL action applies to (eOpenURLCallDir_tag)
    {u"EOU_CALL_DIR_BOTH", 0},
    {u"EOU_CALL_DIR_IN", 1},
    {u"EOU_CALL_DIR_OUT", 2},
    // Contact service type (eContactServiceType_t)
    {u"ECONTACT_SERVICE_LOCAL", 0},
    {u"ECONTACT_SERVICE_LDAP", 1},
    {u"ECONTACT_SERVICE_OUTLOOK", 2},
    {u"ECONTACT_SERVICE_MAC", 3},
    {u"ECONTACT_SERVICE_GOOGLE", 5},
    {u"ECONTACT_SERVICE_WINDOWS", 6},
    {u"ECONTACT_SERVICE_XML", 7},
    {u"ECONTACT_SERVICE_CSV", 8},
    {u"ECONTACT_SERVICE_SALESFORCE", 9},
    {u"ECONTACT_SERVICE_NARVIO", 10},
    // Sort order of the contact list
    {u"ECONTACTS_SORT_NAME", 0},
    {u"ECONTACTS_SORT_NAME_FLIP_FIRST_LAST", 1},
    {u"ECONTACTS_SORT_PRESENCE_NAME", 2},
    {u"ECONTACTS_SORT_PRESENCE_NAME_FLIP_FIRST_LAST", 3},
    // Contact type
    {u"ECONTACT_TYPE_UNKNOWN", 0},
    {u"ECONTACT_TYPE_FAVOURITE", 1},
    // Type of a contact phone entry, as bit values (no 64, 1024 or 2048)
    {u"ECONTACT_PHONE_TYPE_UNKNOWN", 0},
    {u"ECONTACT_PHONE_TYPE_HOME", 1},
    {u"ECONTACT_PHONE_TYPE_WORK", 2},
    {u"ECONTACT_PHONE_TYPE_MAIL", 4},
    {u"ECONTACT_PHONE_TYPE_PHONE", 8},
    {u"ECONTACT_PHONE_TYPE_CELL", 16},
    {u"ECONTACT_PHONE_TYPE_FAX", 32},
    {u"ECONTACT_PHONE_TYPE_PAGER", 128},
    {u"ECONTACT_PHONE_TYPE_IPPHONE", 256},
    {u"ECONTACT_PHONE_TYPE_CHATROOM", 512},
    {u"ECONTACT_PHONE_TYPE_CUSTOM", 4096},
    // Account mapping of a contact phone entry (XContact
    {u"ECONTACT_PHONE_ACCOUNT_UNKNOWN", 0},
    {u"ECONTACT_PHONE_ACCOUNT_DEFAULT", 1},
    {u"ECONTACT_PHONE_ACCOUNT_CONTACT_SERVICE", 2},
    {u"ECONTACT_PHONE_ACCOUNT_CUSTOM", 3},
    {u"ECONTACT_PHONE_ACCOUNT_NONE", 4},
    // Contact action
    {u"ECONTACT_ACTION_UNKNOWN", 0},
    {u"ECONTACT_ACTION_DIAL", 1},
    {u"ECONTACT_ACTION_CHAT", 2},
    // Contact title
    {u"ECONTACT_TITLE_UNKNOWN", 0},
    {u"ECONTACT_TITLE_MR", 1},
    {u"ECONTACT_TITLE_MRS", 2},
    {u"ECONTACT_TITLE_MISS", 3},
    // Contact gender
    {u"ECONTACT_GENDER_UNKNOWN", 0},
    {u"ECONTACT_GENDER_MALE", 1},
    {u"ECONTACT_GENDER_FEMALE", 2},
    // History item type
    {u"EHISTORY_TYPE_UNKNOWN", 0},
    {u"EHISTORY_TYPE_CALL", 16},
    {u"EHISTORY_TYPE_MESSAGE", 32},
    {u"EHISTORY_TYPE_ACCOUNT", 48},
    {u"EHISTORY_TYPE_PRESENCE", 64},
    {u"EHISTORY_TYPE_CONFERENCE", 80},
    {u"EHISTORY_TYPE_APPLICATION", 96},
    {u"EHISTORY_TYPE_FILE_TRANSFER", 112},
    // History item status
    {u"EHISTORY_STATUS_UNKNOWN", 0},
    {u"EHISTORY_STATUS_NEW", 1},
    {u"EHISTORY_STATUS_READ", 2},
    // Grouping of history items
    {u"EHISTORY_GROUP_MODE_NONE", 0},
    {u"EHISTORY_GROUP_MODE_EVENT", 1},
    {u"EHISTORY_GROUP_MODE_CONTACT", 2},
    {u"EHISTORY_GROUP_MODE_ACCOUNT", 3},
    // Call event codes of the history store (the group 0x1000xxxx)
    {u"EHISTORY_CALL_CREATED", 268439552},  // 0x10001000
    {u"EHISTORY_CALL_PROGRESS", 268439808},  // 0x10001100
    {u"EHISTORY_CALL_TERMINATED", 268440064},  // 0x10001200
    {u"EHISTORY_CALL_HOLD", 268440320},  // 0x10001300
    {u"EHISTORY_CALL_UNHOLD", 268440576},  // 0x10001400
    {u"EHISTORY_CALL_DURATION", 268440832},  // 0x10001500
    {u"EHISTORY_CALL_PEER_NAME", 268441088},  // 0x10001600
    {u"EHISTORY_CALL_PEER_NAME_CHANGED", 268441344},  // 0x10001700
    {u"EHISTORY_CALL_PEER_NUMBER", 268441600},  // 0x10001800
    {u"EHISTORY_CALL_PEER_NUMBER_CHANGED", 268441856},  // 0x10001900
    {u"EHISTORY_CALL_DNID", 268443648},  // 0x10002000
    {u"EHISTORY_CALL_NARVIO_IDENT", 268444240},  // 0x10002250
    {u"EHISTORY_CALL_RECORDING_AUDIO_STARTED", 268444416},  // 0x10002300
    {u"EHISTORY_CALL_RECORDING_AUDIO_FINISHED", 268444672},  // 0x10002400
    {u"EHISTORY_CALL_TRANSFER_STARTED_LOCAL_SOURCE", 268444928},  // 0x10002500
    {u"EHISTORY_CALL_TRANSFER_STARTED_LOCAL_TARGET", 268444960},  // 0x10002520
    {u"EHISTORY_CALL_TRANSFER_STARTED_REMOTE_SOURCE", 268444992},  // 0x10002540
    {u"EHISTORY_CALL_TRANSFER_STARTED_REMOTE_TARGET", 268445056},  // 0x10002580
    {u"EHISTORY_CALL_TRANSFER_FINISHED_LOCAL", 268445184},  // 0x10002600
    {u"EHISTORY_CALL_TRANSFER_FINISHED_REMOTE", 268445312},  // 0x10002680
    {u"EHISTORY_CALL_LOCAL_AUDIO_CODEC", 268448512},  // 0x10003300
    {u"EHISTORY_CALL_REMOTE_AUDIO_CODEC", 268448768},  // 0x10003400
    {u"EHISTORY_CALL_LOCAL_VIDEO_CODEC", 268449024},  // 0x10003500
    {u"EHISTORY_CALL_REMOTE_VIDEO_CODEC", 268449280},  // 0x10003600
    // State of a text message
    {u"ETEXT_MESSAGE_PENDING", 0},
    {u"ETEXT_MESSAGE_DONE_OK", 1},
    {u"ETEXT_MESSAGE_DONE_FAILED", 2},
    // Password format (ePassowrdFormat_tag)
    {u"EPASSWORD_FORMAT_MD5", 0},
    {u"EPASSWORD_FORMAT_PLAIN", 1},
    // Contact field (a subset of XContact
    {u"ECONTACT_COLUMN_TYPE_UNKNOWN", 0},
    {u"ECONTACT_COLUMN_TYPE_LAST_NAME", 1},
    {u"ECONTACT_COLUMN_TYPE_FIRST_NAME", 2},
    {u"ECONTACT_COLUMN_TYPE_MIDDLE_NAME", 3},
    {u"ECONTACT_COLUMN_TYPE_DISPLAY_NAME", 4},
    {u"ECONTACT_COLUMN_TYPE_COMPANY", 5},
    {u"ECONTACT_COLUMN_TYPE_HOME_FAX", 8},
    {u"ECONTACT_COLUMN_TYPE_WORK_FAX", 9},
    {u"ECONTACT_COLUMN_TYPE_HOME_MAIL", 10},
    {u"ECONTACT_COLUMN_TYPE_WORK_MAIL", 11},
    {u"ECONTACT_COLUMN_TYPE_HOME_CELL", 12},
    {u"ECONTACT_COLUMN_TYPE_WORK_CELL", 13},
    {u"ECONTACT_COLUMN_TYPE_HOME_PHONE", 14},
    {u"ECONTACT_COLUMN_TYPE_WORK_PHONE", 15},
    {u"ECONTACT_COLUMN_TYPE_HOME_PAGER", 16},
    {u"ECONTACT_COLUMN_TYPE_WORK_PAGER", 17},
    {u"ECONTACT_COLUMN_TYPE_HOME_IPPHONE", 20},
    {u"ECONTACT_COLUMN_TYPE_WORK_IPPHONE", 21},
    // Keep-alive mode of an account (eAccountKeepAliveMode_tag)
    {u"EACCOUNT_KEEP_ALIVE_MODE_DISABLED", 0},
    {u"EACCOUNT_KEEP_ALIVE_MODE_DEFAULT", 1},
    {u"EACCOUNT_KEEP_ALIVE_MODE_CUSTOM", 2},
    // HTTP request method
    {u"EHTTP_REQUEST_MODE_GET", 0},
    {u"EHTTP_REQUEST_MODE_POST", 1},
    // Layer of a detailed error (eErrorLayer_tag, the "layer" property of a CDetailedError)
    {u"EERROR_LAYER_UNKNOWN", 0},
    {u"EERROR_LAYER_WRAPPER", 1},
    {u"EERROR_LAYER_SIP_LOCAL", 2},
    {u"EERROR_LAYER_SIP", 3},
    {u"EERROR_LAYER_IAX_LOCAL", 4},
    {u"EERROR_LAYER_IAX", 5},
    {u"EERROR_LAYER_RTSP_LOCAL", 8},
    {u"EERROR_LAYER_RTSP", 9},
    {u"EERROR_LAYER_ZRTP_LOCAL", 10},
    {u"EERROR_LAYER_ZRTP", 11},
    {u"EERROR_LAYER_HTTP", 12},
    {u"EERROR_LAYER_API_DISPATCHER", 13},
    {u"EERROR_LAYER_XHISTORY", 14},
    {u"EERROR_LAYER_APPLICATION", 16},
    // User-certificate mode of an account (eAccountUserCertMode_tag)
    {u"EACCOUNT_CERTIFICATE_MODE_NONE", 0},
    {u"EACCOUNT_CERTIFICATE_MODE_COMMON", 1},
    {u"EACCOUNT_CERTIFICATE_MODE_LOCATION", 2},
    {u"EACCOUNT_CERTIFICATE_MODE_CONFIGURATION", 3},
    {u"EACCOUNT_CERTIFICATE_MODE_SELF_SIGNED", 4},
    // Certificate security error, as bit values
    {u"ECERTIFICATE_SECURITY_ERROR_NONE", 0},
    {u"ECERTIFICATE_SECURITY_ERROR_ISSUER", 1},
    {u"ECERTIFICATE_SECURITY_ERROR_CERTIFICATE", 2},
    {u"ECERTIFICATE_SECURITY_ERROR_DATE", 4},
    {u"ECERTIFICATE_SECURITY_ERROR_REVOKED", 8},
    {u"ECERTIFICATE_SECURITY_ERROR_INTERNAL", 16},
    {u"ECERTIFICATE_SECURITY_ERROR_NAME", 32},
    // Expiry mode
    {u"EEXPIRY_MODE_DEFAULT", 0},
    {u"EEXPIRY_MODE_CUSTOM", 1},
    // Transport (eUserTransport_tag)
    {u"ETRANSPORT_TYPE_UDP", 0},
    {u"ETRANSPORT_TYPE_TCP", 1},
    {u"ETRANSPORT_TYPE_TLS", 2},
    // SRTP negotiation (eSrtpNegotiation_tag)
    {u"ESRTP_NEGOTIATION_TYPE_NONE", 0},
    {u"ESRTP_NEGOTIATION_TYPE_SDES", 1},
    // Registration state of an account (eAccountState_tag)
    {u"EACCOUNT_STATE_UNKNOWN", 0},
    {u"EACCOUNT_STATE_NOT_REGISTERED", 1},
    {u"EACCOUNT_STATE_REGISTERING", 2},
    {u"EACCOUNT_STATE_REGISTERED", 3},
    {u"EACCOUNT_STATE_WAIT_FOR_NETWORK_DISCOVERY", 4},
    {u"EACCOUNT_STATE_UNREGISTERING", 5},
    {u"EACCOUNT_STATE_CANCELING", 6},
    // STUN mode of an account (eAccountSTUNMode_tag)
    {u"EACCOUNT_STUN_MODE_DISABLED", 0},
    {u"EACCOUNT_STUN_MODE_DEFAULT", 1},
    {u"EACCOUNT_STUN_MODE_CUSTOM", 2},
    // DTMF mode of an account (eAccountDTMFMode_tag)
    {u"EACCOUNT_DTMF_MODE_MEDIA_OUTBAND", 0},
    {u"EACCOUNT_DTMF_MODE_SIGNALLING_OUTBAND", 1},
    {u"EACCOUNT_DTMF_MODE_MEDIA_INBAND", 2},
    {u"EACCOUNT_DTMF_MODE_MEDIA_DISABLED", 3},
    // Message-waiting subscription mode of an account (eAccountMWISubscriptionMode_tag)
    {u"EACCOUNT_MWI_SUBSCRIPTION_MODE_DISABLED", 0},
    {u"EACCOUNT_MWI_SUBSCRIPTION_MODE_BEFORE_REGISTRATION", 1},
    {u"EACCOUNT_MWI_SUBSCRIPTION_MODE_AFTER_REGISTRATION", 2},
    {u"EACCOUNT_MWI_SUBSCRIPTION_MODE_BOTH", 3},
    // Video frame rate (eVideoFPS_tag)
    {u"EVIDEO_FRAME_RATE_5", 0},
    {u"EVIDEO_FRAME_RATE_15", 1},
    {u"EVIDEO_FRAME_RATE_30", 2},
    // Audio device type
    {u"EAUDIO_DEVICE_TYPE_INPUT", 0},
    {u"EAUDIO_DEVICE_TYPE_OUTPUT", 1},
    {u"EAUDIO_DEVICE_TYPE_INPUT_OUTPUT", 2},
    // Kind of a settings property, as the property reports it
    {u"EPROPERTY_TYPE_UNKNOWN", 0},
    {u"EPROPERTY_TYPE_LONG", 1},
    {u"EPROPERTY_TYPE_STRING", 2},
    {u"EPROPERTY_TYPE_BOOLEAN", 3},
    {u"EPROPERTY_TYPE_DATETIME", 4},
    {u"EPROPERTY_TYPE_ENUM", 5},
    {u"EPROPERTY_TYPE_TEXTENUM", 6},
    {u"EPROPERTY_TYPE_SUBTREE", 7},
    // State of a file transfer
    {u"EFILE_TRANSFER_STATE_UNKNOWN", 0},
    {u"EFILE_TRANSFER_STATE_REQUEST", 1},
    {u"EFILE_TRANSFER_STATE_ESTABLISHED", 2},
    {u"EFILE_TRANSFER_STATE_PAUSED", 3},
    {u"EFILE_TRANSFER_STATE_COMPLETED", 4},
    // Style of a file dialog, as bit values
    {u"EFILE_DIALOG_STYLE_UNKNOWN", 0},
    {u"EFILE_DIALOG_STYLE_OPEN", 1},
    {u"EFILE_DIALOG_STYLE_SAVE", 2},
    {u"EFILE_DIALOG_STYLE_FOLDER", 4},
    {u"EFILE_DIALOG_STYLE_OPEN_MUST_EXIST", 256},
    {u"EFILE_DIALOG_STYLE_OPEN_SELECT_MULTIPLE", 512},
    {u"EFILE_DIALOG_STYLE_SAVE_OVERWRITE_CONFIRMATION", 65536},  // 0x00010000
    {u"EFILE_DIALOG_STYLE_FOLDER_MUST_EXIST", 16777216},  // 0x01000000
    // HTTP authentication type (eHTTPAuthType_tag)
    {u"EHTTP_AUTH_TYPE_NONE", 0},
    {u"EHTTP_AUTH_TYPE_BASIC", 1},
    {u"EHTTP_AUTH_TYPE_URL", 2},
    // Authentication of a directory contact service (eContactServiceAuthentication_tag), as bit values
    {u"ECONTACT_SERVICE_AUTHENTICATION_NONE", 0},
    {u"ECONTACT_SERVICE_AUTHENTICATION_SIMPLE", 1},
    {u"ECONTACT_SERVICE_AUTHENTICATION_PLAIN", 2},
    {u"ECONTACT_SERVICE_AUTHENTICATION_LOGIN", 4},
    {u"ECONTACT_SERVICE_AUTHENTICATION_DIGEST_MD5", 8},
    // RTP profile setting of an account (eRtpProfileType_tag)
    {u"ERTP_PROFILE_AVP", 1},
    {u"ERTP_PROFILE_AVPF", 2},
    {u"ERTP_PROFILE_BOTH", 3},
    {u"ERTP_PROFILE_AVP_REMOVED", 4},
    {u"ERTP_PROFILE_AVPF_REMOVED", 8},
    {u"ERTP_PROFILE_BOTH_REMOVED", 12},
    // Feature permission mode (ePermissionMode_tag)
    {u"EPERMISSION_MODE_RESTRICTION", 0},
    {u"EPERMISSION_MODE_NORMAL", 1},
    {u"EPERMISSION_MODE_HIDE", 2},
    {u"EPERMISSION_MODE_ADVERTIZE", 3},
    // State of a contact service
    {u"ECONTACT_SERVICE_STATE_UNKNOWN", 0},
    {u"ECONTACT_SERVICE_STATE_INITIALIZED", 1},
    {u"ECONTACT_SERVICE_STATE_CONNECTING", 2},
    {u"ECONTACT_SERVICE_STATE_READY", 3},
    {u"ECONTACT_SERVICE_STATE_RECONNECT", 4},
    // Error of a contact service
    {u"ECONTACT_SERVICE_ERROR_NONE", 0},
    {u"ECONTACT_SERVICE_ERROR_LOGIN", 1},
    {u"ECONTACT_SERVICE_ERROR_RESOLVE", 2},
    {u"ECONTACT_SERVICE_ERROR_CONNECT", 3},
    {u"ECONTACT_SERVICE_ERROR_TIMEOUT", 4},
    {u"ECONTACT_SERVICE_ERROR_UNSUPPORTED", 5},
    {u"ECONTACT_SERVICE_ERROR_INVALID_PARAMETERS", 6},
    {u"ECONTACT_SERVICE_ERROR_GENERIC", 7},
    // Proxy mode (eProxyModes), in the order disabled, manual, system
    {u"EPROXY_MODE_DISABLED", 0},
    {u"EPROXY_MODE_MANUAL", 2},
    {u"EPROXY_MODE_SYSTEM", 1},
    // Outlook contact field (XContact
    {u"EOUTLOOK_FIELD_TYPE_UNKNOWN", 0},
    {u"EOUTLOOK_FIELD_TYPE_SURNAME", 974192671},  // 0x3A11001F
    {u"EOUTLOOK_FIELD_TYPE_GIVEN_NAME", 973471775},  // 0x3A06001F
    {u"EOUTLOOK_FIELD_TYPE_MIDDLE_NAME", 977535007},  // 0x3A44001F
    {u"EOUTLOOK_FIELD_TYPE_DISPLAY_NAME", 805371935},  // 0x3001001F
    {u"EOUTLOOK_FIELD_TYPE_COMPANY_NAME", 974520351},  // 0x3A16001F
    {u"EOUTLOOK_FIELD_TYPE_EMAIL_ADDRESS", 805503007},  // 0x3003001F
    {u"EOUTLOOK_FIELD_TYPE_HOME_FAX_NUMBER", 975503391},  // 0x3A25001F
    {u"EOUTLOOK_FIELD_TYPE_BUSINESS_FAX_NUMBER", 975437855},  // 0x3A24001F
    {u"EOUTLOOK_FIELD_TYPE_HOME_TELEPHONE_NUMBER", 973668383},  // 0x3A09001F
    {u"EOUTLOOK_FIELD_TYPE_PRIMARY_TELEPHONE_NUMBER", 974782495},  // 0x3A1A001F
    {u"EOUTLOOK_FIELD_TYPE_HOME2_TELEPHONE_NUMBER", 976158751},  // 0x3A2F001F
    {u"EOUTLOOK_FIELD_TYPE_BUSINESS_TELEPHONE_NUMBER", 973602847},  // 0x3A08001F
    {u"EOUTLOOK_FIELD_TYPE_BUSINESS2_TELEPHONE_NUMBER", 974848031},  // 0x3A1B001F
    {u"EOUTLOOK_FIELD_TYPE_MOBILE_TELEPHONE_NUMBER", 974913567},  // 0x3A1C001F
    {u"EOUTLOOK_FIELD_TYPE_ASSISTANT_TELEPHONE_NUMBER", 976093215},  // 0x3A2E001F
    {u"EOUTLOOK_FIELD_TYPE_PAGER_TELEPHONE_NUMBER", 975241247},  // 0x3A21001F
    {u"EOUTLOOK_FIELD_TYPE_OTHER_TELEPHONE_NUMBER", 975110175},  // 0x3A1F001F
    {u"EOUTLOOK_FIELD_TYPE_INSTANT_MESSAGE", -2141061089},  // 0x8062001F
    {u"EOUTLOOK_FIELD_TYPE_EMAIL1_ADDRESS", -2138898401},  // 0x8083001F
    {u"EOUTLOOK_FIELD_TYPE_EMAIL2_ADDRESS", -2137849825},  // 0x8093001F
    {u"EOUTLOOK_FIELD_TYPE_EMAIL3_ADDRESS", -2136801249},  // 0x80A3001F
    // State of a remote call (its "state" property)
    {u"EREMOTE_CALL_STATE_NOT_AVAILABLE", 0},
    {u"EREMOTE_CALL_STATE_ESTABLISHED", 1},
    {u"EREMOTE_CALL_STATE_RINGING", 2},
    // Direction of a remote call (its "direction" property)
    {u"EREMOTE_CALL_DIRECTION_INITIATOR", 0},
    {u"EREMOTE_CALL_DIRECTION_RECIPIENT", 1},
    // TLS protocol version (eSecureSuite_tag)
    {u"ESECURE_SUITE_SSL_V23", 0},
    {u"ESECURE_SUITE_TLS_V1", 1},
    {u"ESECURE_SUITE_TLS_V1_1", 2},
    {u"ESECURE_SUITE_TLS_V1_2", 3},
    {u"ESECURE_SUITE_TLS_V1_3", 4},
    // DSCP value (eDSCPValue_tag)
    {u"EDSCP_NONE", -1},
    {u"EDSCP_CS0", 0},
    {u"EDSCP_CS1", 8},
    {u"EDSCP_CS2", 16},
    {u"EDSCP_CS3", 24},
    {u"EDSCP_CS4", 32},
    {u"EDSCP_CS5", 40},
    {u"EDSCP_CS6", 48},
    {u"EDSCP_CS7", 56},
    {u"EDSCP_AF11", 10},
    {u"EDSCP_AF12", 12},
    {u"EDSCP_AF13", 14},
    {u"EDSCP_AF21", 18},
    {u"EDSCP_AF22", 20},
    {u"EDSCP_AF23", 22},
    {u"EDSCP_AF31", 26},
    {u"EDSCP_AF32", 28},
    {u"EDSCP_AF33", 30},
    {u"EDSCP_AF41", 34},
    {u"EDSCP_AF42", 36},
    {u"EDSCP_AF43", 38},
    {u"EDSCP_EF", 46},
    // Remote-call pickup mode of an account (eAccountRemoteCallsPickupMode_tag)
    {u"EACCOUNT_REMOTE_CALLS_PICKUP_MODE_DISABLED", 0},
    {u"EACCOUNT_REMOTE_CALLS_PICKUP_MODE_DIALOG_INFO", 1},
    {u"EACCOUNT_REMOTE_CALLS_PICKUP_MODE_DIRECT", 2},
    // Installer type of an update download (CUpdate
    {u"EUPDATE_DOWNLOAD_URL_INSTALLER_TYPE_UNKNOWN", 0},
    {u"EUPDATE_DOWNLOAD_URL_INSTALLER_TYPE_EXE", 1},
    {u"EUPDATE_DOWNLOAD_URL_INSTALLER_TYPE_MSI", 2},
    {u"EUPDATE_DOWNLOAD_URL_INSTALLER_TYPE_RPM", 3},
    {u"EUPDATE_DOWNLOAD_URL_INSTALLER_TYPE_DEB", 4},
    {u"EUPDATE_DOWNLOAD_URL_INSTALLER_TYPE_TAR", 5},
    // Call recording format (eCallRecordingFormat_tag)
    {u"ECALL_RECORDING_FORMAT_WAV", 0},
    {u"ECALL_RECORDING_FORMAT_MP3", 1},
    // Call recording mode (eCallRecording_tag)
    {u"ECALL_RECORDING_MODE_MIXED", 0},
    {u"ECALL_RECORDING_MODE_LOCAL", 1},
    {u"ECALL_RECORDING_MODE_REMOTE", 2},
    {u"ECALL_RECORDING_MODE_STEREO", 3},
    // Automatic gain control mode (eAgcMode_tag)
    {u"EAGC_MODE_ANALOG", 1},
    {u"EAGC_MODE_DIGITAL_V1", 2},
    {u"EAGC_MODE_DIGITAL_V2", 3},
    {u"EAGC_MODE_HYBRID", 4},
    // Headset (HID) choice
    {u"EHID_ACCEPT", 0},
    {u"EHID_REJECT", 1},
    {u"EHID_IGNORE", 2},
    // Shortcut key (ShortcutKey)
    {u"ESHORTCUT_KEY_A", 0},
    {u"ESHORTCUT_KEY_B", 1},
    {u"ESHORTCUT_KEY_C", 2},
    {u"ESHORTCUT_KEY_D", 3},
    {u"ESHORTCUT_KEY_E", 4},
    {u"ESHORTCUT_KEY_F", 5},
    {u"ESHORTCUT_KEY_G", 6},
    {u"ESHORTCUT_KEY_H", 7},
    {u"ESHORTCUT_KEY_I", 8},
    {u"ESHORTCUT_KEY_J", 9},
    {u"ESHORTCUT_KEY_K", 10},
    {u"ESHORTCUT_KEY_L", 11},
    {u"ESHORTCUT_KEY_M", 12},
    {u"ESHORTCUT_KEY_N", 13},
    {u"ESHORTCUT_KEY_O", 14},
    {u"ESHORTCUT_KEY_P", 15},
    {u"ESHORTCUT_KEY_Q", 16},
    {u"ESHORTCUT_KEY_R", 17},
    {u"ESHORTCUT_KEY_S", 18},
    {u"ESHORTCUT_KEY_T", 19},
    {u"ESHORTCUT_KEY_U", 20},
    {u"ESHORTCUT_KEY_V", 21},
    {u"ESHORTCUT_KEY_W", 22},
    {u"ESHORTCUT_KEY_X", 23},
    {u"ESHORTCUT_KEY_Y", 24},
    {u"ESHORTCUT_KEY_Z", 25},
    {u"ESHORTCUT_KEY_0", 26},
    {u"ESHORTCUT_KEY_1", 27},
    {u"ESHORTCUT_KEY_2", 28},
    {u"ESHORTCUT_KEY_3", 29},
    {u"ESHORTCUT_KEY_4", 30},
    {u"ESHORTCUT_KEY_5", 31},
    {u"ESHORTCUT_KEY_6", 32},
    {u"ESHORTCUT_KEY_7", 33},
    {u"ESHORTCUT_KEY_8", 34},
    {u"ESHORTCUT_KEY_9", 35},
    {u"ESHORTCUT_KEY_F1", 36},
    {u"ESHORTCUT_KEY_F2", 37},
    {u"ESHORTCUT_KEY_F3", 38},
    {u"ESHORTCUT_KEY_F4", 39},
    {u"ESHORTCUT_KEY_F5", 40},
    {u"ESHORTCUT_KEY_F6", 41},
    {u"ESHORTCUT_KEY_F7", 42},
    {u"ESHORTCUT_KEY_F8", 43},
    {u"ESHORTCUT_KEY_F9", 44},
    {u"ESHORTCUT_KEY_F10", 45},
    {u"ESHORTCUT_KEY_F11", 46},
    {u"ESHORTCUT_KEY_F12", 47},
    {u"ESHORTCUT_KEY_COMMA", 48},
    {u"ESHORTCUT_KEY_PERIOD", 49},
    {u"ESHORTCUT_KEY_HOME", 50},
    {u"ESHORTCUT_KEY_END", 51},
    {u"ESHORTCUT_KEY_PAGE_UP", 52},
    {u"ESHORTCUT_KEY_PAGE_DOWN", 53},
    {u"ESHORTCUT_KEY_SPACE", 54},
    {u"ESHORTCUT_KEY_INSERT", 55},
    {u"ESHORTCUT_KEY_DELETE", 56},
    {u"ESHORTCUT_KEY_UP", 57},
    {u"ESHORTCUT_KEY_DOWN", 58},
    {u"ESHORTCUT_KEY_LEFT", 59},
    {u"ESHORTCUT_KEY_RIGHT", 60},
    {u"ESHORTCUT_KEY_MEDIA_NEXT_TRACK", 61},
    {u"ESHORTCUT_KEY_MEDIA_PLAY_PAUSE", 62},
    {u"ESHORTCUT_KEY_MEDIA_PREV_TRACK", 63},
    {u"ESHORTCUT_KEY_MEDIA_STOP", 64},
    // IP version preference (eIPVersionPreference_tag)
    {u"EIP_PREFERENCE_AUTO", 0},
    {u"EIP_PREFERENCE_IPV4", 1},
    {u"EIP_PREFERENCE_IPV6", 2},
    // Result of the local OAuth redirect server
    {u"EOAUTH_WEB_SERVER_RESULT_NONE", 0},
    {u"EOAUTH_WEB_SERVER_RESULT_ALLOWED", 1},
    {u"EOAUTH_WEB_SERVER_RESULT_DENIED", 2},
    {u"EOAUTH_WEB_SERVER_RESULT_TIMEOUT", 3},
    {u"EOAUTH_WEB_SERVER_RESULT_GENERAL_ERROR", 4},
    // Authorization state of a contact service
    {u"ECONTACT_SERVICE_AUTHORIZATION_STATE_NONE", 0},
    {u"ECONTACT_SERVICE_AUTHORIZATION_STATE_PENDING", 1},
    {u"ECONTACT_SERVICE_AUTHORIZATION_STATE_OBTAINING_TOKENS", 2},
    {u"ECONTACT_SERVICE_AUTHORIZATION_STATE_DONE", 3},
    // ZRTP hash algorithm (eZRTPHashAlgorithm_tag)
    {u"EZRTP_HASH_S256", 0},
    {u"EZRTP_HASH_S384", 1},
    // ZRTP cipher (eZRTPCipherAlgorithm_tag)
    {u"EZRTP_CIPHER_AES1", 0},
    {u"EZRTP_CIPHER_AES2", 1},
    {u"EZRTP_CIPHER_AES3", 2},
    // ZRTP SRTP authentication tag (eZRTPAuthTag_tag)
    {u"EZRTP_AUTH_HS32", 0},
    {u"EZRTP_AUTH_HS80", 1},
    // ZRTP key agreement (eZRTPKeyAgreement_tag)
    {u"EZRTP_KEY_DH3K", 0},
    {u"EZRTP_KEY_DH2K", 1},
    {u"EZRTP_KEY_EC25", 2},
    {u"EZRTP_KEY_EC38", 3},
    // ZRTP SAS rendering (eZRTPSASEncoding_tag)
    {u"EZRTP_SAS_B32", 0},
    {u"EZRTP_SAS_B256", 1},
    // Network quality
    {u"ENETWORK_QUALITY_PENDING", 0},
    {u"ENETWORK_QUALITY_NONE", 1},
    {u"ENETWORK_QUALITY_VERY_BAD", 2},
    {u"ENETWORK_QUALITY_BAD", 3},
    {u"ENETWORK_QUALITY_NORMAL", 4},
    {u"ENETWORK_QUALITY_PERFECT", 5},
    // Persistence error
    {u"EPERSISTENT_ERROR_NONE", 0},
    {u"EPERSISTENT_ERROR_OPEN", 1},
    {u"EPERSISTENT_ERROR_CREATE", 2},
    {u"EPERSISTENT_ERROR_READ", 3},
    {u"EPERSISTENT_ERROR_WRITE", 4},
    {u"EPERSISTENT_ERROR_DELETE", 5},
    {u"EPERSISTENT_ERROR_NOTEXISTS", 6},
    {u"EPERSISTENT_ERROR_INTERNAL", 7},
    // Reject-call-on-timeout mode of an account (eAccountRejectCallOnTimeouteMode_tag)
    {u"EACCOUNT_REJECT_CALL_ON_TIMEOUT_MODE_DISABLED", 0},
    {u"EACCOUNT_REJECT_CALL_ON_TIMEOUT_MODE_DEFAULT", 1},
    {u"EACCOUNT_REJECT_CALL_ON_TIMEOUT_MODE_CUSTOM", 2},
    // State of the Narvio service object
    {u"ENARVIO_SERVICE_STATE_CONFIGURING", 0},
    {u"ENARVIO_SERVICE_STATE_READY", 1},
    {u"ENARVIO_SERVICE_STATE_AUTHORIZING", 2},
    {u"ENARVIO_SERVICE_STATE_AUTHORIZED", 3},
    {u"ENARVIO_SERVICE_STATE_NETWORK_ERROR", 4},
    {u"ENARVIO_SERVICE_STATE_NARVIO_ERROR", 5},
    // Error of the Narvio service object
    {u"ENARVIO_SERVICE_ERROR_WELL_KNOWN", 0},
    {u"ENARVIO_SERVICE_ERROR_AUTHORIZATION_TOKEN", 1},
    {u"ENARVIO_SERVICE_ERROR_DEVICE_CODE", 2},
    {u"ENARVIO_SERVICE_ERROR_AUTHORIZATION_EXPIRED", 3},
    {u"ENARVIO_SERVICE_ERROR_AUTHORIZATION_DENY", 4},
};

}  // namespace

size_t GetPhoneConstantCount() { return std::size(kPhoneConstants); }

CAPIClass* GetPhoneConstantsClass(uint64_t typeKey) {
  static const std::unique_ptr<CAPIClass> apiClass = [typeKey] {
    auto c = std::make_unique<CAPIClass>(typeKey);
    for (const PhoneConstant& constant : kPhoneConstants) {
      c->AddConstant(constant.name, CVariant::FromLong(constant.value));
    }
    AddCommonMethods<CPhoneConstants>(c.get());
    return c;
  }();
  return apiClass.get();
}

CPhoneConstants::CPhoneConstants() : CAPIObject(GetPhoneConstantsClass(APITypeKey<CPhoneConstants>())) {}
