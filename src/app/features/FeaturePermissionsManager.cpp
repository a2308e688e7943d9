// The feature-permission manager: the built-in catalogue of 118 entries and the API methods
// "check", "find" and "saveToFile".
#include "app/features/FeaturePermissionsManager.h"

#include <memory>

#include "app/framework/APIProviderManager.h"
#include "app/framework/AppLog.h"
#include "app/framework/TextConvert.h"

namespace {

constexpr const char* kSource = "FeaturePermissionsManager.cpp";

constexpr ePermissionMode_tag N = ePermissionModeNormal;
constexpr ePermissionMode_tag H = ePermissionModeHide;
constexpr ePermissionMode_tag A = ePermissionModeAdvertize;

struct CatalogueRow {
  int depth;  // 0 top level; a row's parent is the nearest row above it one level up
  const char16_t* name;
  ePermissionMode_tag mode;
  CodecEnum_tag codec = ECODEC_UNKNOWN;
  int priority = 0;
  bool codecOnByDefault = false;
};

// Construction order is the order of every search, of the codec walk and of saved documents.
const CatalogueRow kCatalogue[] = {
    {0, u"rpc_api_server", A},
    {0, u"sip", N},
    {1, u"sip_tcp_tls", A},
    {1, u"blf", A},
    {2, u"remote_calls", H},
    {1, u"zrtp", A},
    {1, u"user_certificate", A},
    {1, u"kpml", A},
    {1, u"srtp", A},
    {1, u"cisco", A},
    {2, u"force_rfc3264", A},
    {2, u"cisco_server_forward", A},
    {1, u"reliable_provisional", A},
    {0, u"iax", N},
    {1, u"iax_url_from_network", A},
    {0, u"http_phone_control", H},
    {0, u"msrp", H},
    {1, u"msrp_file_transfer", H},
    {0, u"conference", A},
    {0, u"general", N},
    {1, u"ring_when_talking", A},
    {1, u"popup_notifications", N},
    {1, u"provision", A},
    {1, u"google_analytics", H},
    {1, u"pc_speaker_ring", H},
    {1, u"custom_ringtone", A},
    {1, u"firewall", N},
    {1, u"start_with_os", N},
    {1, u"check_updates", N},
    {1, u"click2dial", A},
    {1, u"disable_ringback", A},
    {1, u"shortcuts", H},
    {0, u"gui_features", H},
    {1, u"change_skin", H},
    {0, u"command_line", H},
    {1, u"command_line_dial", H},
    {1, u"command_line_hang", H},
    {0, u"call", N},
    {1, u"call_recording", A},
    {2, u"call_recording_mode", H},
    {2, u"call_recording_format", H},
    {1, u"mute_on_early_media", A},
    {1, u"video", A},
    {1, u"dnid", A},
    {1, u"unattended_call_transfer", A},
    {1, u"attended_call_transfer", A},
    {1, u"direct_dialing", H},
    {2, u"direct_dialing_sip", N},
    {2, u"direct_dialing_iax", N},
    {0, u"account", N},
    {1, u"account_ringtone", A},
    {1, u"overlap_dialing", A},
    {1, u"number_rewriting", A},
    {1, u"strip_dial_chars", N},
    {1, u"account_balance", H},
    {1, u"account_call_rate", H},
    {1, u"account_call_quality_rating", H},
    {1, u"preconditions", H},
    {1, u"video_fmtp", A},
    {1, u"presence", A},
    {1, u"voice_mail_check", A},
    {1, u"voice_mail_transfer", A},
    {1, u"inband_dtmf", N},
    {1, u"rtcp_feedback", H},
    {0, u"automation", A},
    {1, u"auto_answer", A},
    {1, u"forwarding", A},
    {1, u"server_auto_answer", A},
    {1, u"open_url_on_event", A},
    {1, u"auto_reject", A},
    {1, u"reject_anonymous_calls", A},
    {0, u"chat", A},
    {1, u"chat_session", H},
    {0, u"contacts", N},
    {1, u"contacts_local", N},
    {1, u"contacts_ldap", A},
    {1, u"contacts_outlook", A},
    {1, u"contacts_mac", A},
    {1, u"contacts_google", A},
    {1, u"contacts_windows", A},
    {1, u"contacts_csv_import", A},
    {1, u"contacts_xml", A},
    {1, u"contacts_salesforce", H},
    {0, u"sms", H},
    {0, u"external_devices", A},
    {1, u"handset_generic", H},
    {1, u"handset_jabra", A},
    {1, u"handset_plantronics", A},
    {1, u"handset_yealink", H},
    {1, u"handset_sennheiser", A},
    {1, u"handset_third_party", A},
    {0, u"integration", A},
    {1, u"outlook_plugin", H},
    {1, u"apple_addressbook_plugin", A},
    {1, u"protocol_handlers", A},
    {0, u"narvio", H},
    {1, u"contacts_narvio", H},
    {0, u"codec", N},
    {1, u"codec_pcmu", N, ECODEC_PCMU, 4, true},
    {1, u"codec_gsm", N, ECODEC_GSM, 7, true},
    {1, u"codec_pcma", N, ECODEC_PCMA, 5, true},
    {1, u"codec_g729", A, ECODEC_G729, 6, true},
    {1, u"codec_speex_narrow", N, ECODEC_SPEEX_NARROW, 22, false},
    {1, u"codec_ilbc_20", N, ECODEC_iLBC_20, 21, false},
    {1, u"codec_opus_narrow", N, ECODEC_OPUS_NARROW, 3, true},
    {1, u"codec_amr", H, ECODEC_AMR, 15, false},
    {1, u"codec_video", A},
    {2, u"codec_vp8", A, ECODEC_VP8, 1001, true},
    {2, u"codec_h264", A, ECODEC_H264, 1002, true},
    {1, u"codec_wideband", N},
    {2, u"codec_g722", N, ECODEC_G722, 2, true},
    {2, u"codec_speex_wide", N, ECODEC_SPEEX_WIDE, 18, false},
    {2, u"codec_speex_ultra", N, ECODEC_SPEEX_ULTRA, 23, false},
    {2, u"codec_g726", N, ECODEC_G726, 24, false},
    {2, u"codec_opus_wide", N, ECODEC_OPUS_WIDE, 1, true},
    {2, u"codec_opus_super", N, ECODEC_OPUS_SUPER, 25, false},
    {2, u"codec_opus_full", N, ECODEC_OPUS_FULL, 26, false},
    {2, u"codec_amr_wb", H, ECODEC_AMR_WB, 12, false},
};

static_assert(sizeof(kCatalogue) / sizeof(kCatalogue[0]) == 118, "the catalogue holds 118 entries");

}  // namespace

CFeaturePermissionsManager::CFeaturePermissionsManager()
    : CAPIObject(GetFeaturePermissionsManagerClass(APITypeKey<CFeaturePermissionsManager>())) {
  BuildCatalogue();
}

CFeaturePermissionsManager::~CFeaturePermissionsManager() { Clear(); }

void CFeaturePermissionsManager::BuildCatalogue() {
  CFeaturePermission* lastAtDepth[3] = {nullptr, nullptr, nullptr};
  for (const CatalogueRow& row : kCatalogue) {
    CFeaturePermission* parent = row.depth > 0 ? lastAtDepth[row.depth - 1] : nullptr;
    TRefCountPtr<CFeaturePermission> entry = CreatePermission(row.name, true, true, row.mode, parent);
    if (row.codec != ECODEC_UNKNOWN) entry->SetCodecAttributes(row.codec, row.priority, row.codecOnByDefault);
    lastAtDepth[row.depth] = entry.Get();
  }
}

bool CFeaturePermissionsManager::IsFeatureEnabled(const std::u16string& name) {
  TRefCountPtr<CFeaturePermission> entry = FindByName(name);
  return entry && entry->IsEnabled();
}

void CFeaturePermissionsManager::MethodCheck(TAPIMethodContext& context) {
  if (!context.CheckArgumentsOrFail(1, {CVariant::STRING})) return;
  context.result = CVariant::FromBool(IsFeatureEnabled(context.arguments[0].GetText()));
}

void CFeaturePermissionsManager::MethodFind(TAPIMethodContext& context) {
  if (!context.CheckArgumentsOrFail(2, {CVariant::STRING, CVariant::SCRIPTOBJECT})) return;
  TRefCountPtr<CFeaturePermission> entry = FindByName(context.arguments[0].GetText());
  int code = entry ? 0 : 1;
  std::vector<CVariant> arguments{CVariant(code), entry ? CVariant(entry.Get()) : CVariant()};
  CAPIProviderManager::GetInstance().ExecuteCallback(context.provider, context.arguments[1], arguments);
  context.result = CVariant(code);
}

// A failed write is reported (LONG 1, with the reason in the log and the error text): the
// caller would otherwise take a missing file for a saved one. The file is written anew,
// since merging into what an earlier save left there would list every entry twice.
void CFeaturePermissionsManager::MethodSaveToFile(TAPIMethodContext& context) {
  if (!context.CheckArgumentsOrFail(1, {CVariant::STRING})) return;
  const std::u16string& path = context.arguments[0].GetText();
  if (PersistXMLFile(path, u"feature", true, true)) {
    context.result = CVariant(0);
    return;
  }
  LogApp(kSource, __LINE__, eLogLevelError,
         Concat(u"Failed to save the feature list to ", path, u": ", LastErrorText()));
  context.errorText = LastErrorText();
  context.result = CVariant(1);
}

CAPIClass* GetFeaturePermissionsManagerClass(uint64_t typeKey) {
  static std::unique_ptr<CAPIClass> owner;
  if (owner) return owner.get();
  owner = std::make_unique<CAPIClass>(typeKey);
  CAPIClass* c = owner.get();
  using T = CFeaturePermissionsManager;
  c->AddMethod(u"check", new CMethod<T>(&T::MethodCheck));
  c->AddMethod(u"find", new CMethod<T>(&T::MethodFind));
  c->AddMethod(u"saveToFile", new CMethod<T>(&T::MethodSaveToFile));
  AddCommonMethods<T>(c);
  return c;
}
