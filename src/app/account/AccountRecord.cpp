// The account's settings record (one "account" element) and its defaults.
#include "app/account/Account.h"

#include <memory>

#include "app/base/CountryList.h"
#include "app/features/PhoneServices.h"
#include "app/framework/APIClass.h"
#include "app/framework/AppLog.h"
#include "xservice/history/XHistory.h"

namespace {
constexpr int kConnectionExpirySeconds = 600;  // tcp, tls
constexpr int kDatagramExpirySeconds = 60;     // udp: NAT bindings time out sooner
constexpr int kKeepAliveSeconds = 30;
constexpr int kRejectCallOnTimeoutSeconds = 120;
constexpr const char16_t* kStripDialChars = u" .-()[]{}/";

// The list whose global STUN options an account in mode "default" follows: the phone's.
CAccounts* PhoneAccounts(CPhone* phone) {
  IPhoneServices* services = GetPhoneServices(phone);
  return services ? services->GetAccounts() : nullptr;
}

TRefCountPtr<CDetailedError> NewError() {
  auto* error = new CDetailedError();
  error->AddRef();
  return TRefCountPtr<CDetailedError>::Adopt(error);
}
}  // namespace

// Placeholders first (empty, false, 0, enum value 0); the defaults are Reset's alone.
CAccount::CAccount(CPhone* phone) : CAccount(phone, kNoCreationLine) {
  LogApp("Account", __LINE__, eLogLevelDebug, Concat(u"Account (", name.GetValue(), u") created."));
}

CAccount::CAccount(CPhone* phone, NoCreationLineTag)
    : CPhoneAwareClass(phone), CAPIObject(GetAccountClass(APITypeKey<CAccount>())), protocolType(EACCOUNT_PROTOCOL_SIP), state(EACCOUNT_STATE_NOT_REGISTERED),
      registrationExpiryMode(EEXPIRY_MODE_DEFAULT), registrationExpiryTime(0),
      subscriptionExpiryMode(EEXPIRY_MODE_DEFAULT), subscriptionExpiryTime(0),
      subscriptionSendTypingNotification(false), DTMFMode(EACCOUNT_DTMF_MODE_MEDIA_OUTBAND),
      MWISubscriptionMode(EACCOUNT_MWI_SUBSCRIPTION_MODE_DISABLED), newMessages(0), oldMessages(0),
      newUrgentMessages(0), oldUrgentMessages(0), transportType(ETRANSPORT_TYPE_UDP),
      srtpType(ESRTP_NEGOTIATION_TYPE_NONE), keepAliveMode(EACCOUNT_KEEP_ALIVE_MODE_DISABLED),
      keepAliveCustomInterval(0), rejectCallOnTimeoutMode(eRejectCallOnTimeoutDisabled), rejectCallOnTimeoutSeconds(0),
      customCertificateUsage(EACCOUNT_CERTIFICATE_MODE_NONE), optionsZRTP(phone), optionsSTUN(PhoneAccounts(phone), this),
      codecs(phone), rtpProfileType((eRtpProfileType_tag)0),  // 0 has no text: the text starts empty
      remoteCallsPickupMode(EACCOUNT_REMOTE_CALLS_PICKUP_MODE_DISABLED), rtpCollisionResolution(eRTPCollisionStrict),
      customRingToneError(NewError()), detailedError(NewError()), previousError(NewError()) {
  // The STUN options keep a weak pointer back to the account, which an object nobody counts
  // yet refuses: without this reference they would never reach their account.
  AddRef();
  optionsSTUN.AttachAccount(this);
  ReleaseConstructionReference();
  codecs.KeepOneSelected();
  Reset();
  AttachModifiedListeners();  // API writes reach the change callbacks
}

// No creation line here: the name is known, the account is not made by loading.
CAccount::CAccount(CPhone* phone, const std::u16string& accountName, eAccountProtocol_tag protocol,
                   const AccountInitParams& settings, eUserTransport_tag transport)
    : CAccount(phone, kNoCreationLine) {
  name = CPropertyString(accountName);
  protocolType.SetValue(protocol);
  username = CPropertyString(settings.UserName());
  password = CPropertyPassword(settings.Password());
  registerOnStartup = CPropertyBoolean(true);
  registrationWish = eWishRegister;
  useRport = CPropertyBoolean(true);
  if (protocol == EACCOUNT_PROTOCOL_SIP && IsPhoneFeatureEnabled(phone, u"sip")) {
    transportType.SetValue(transport);
    context = CPropertyString(settings.EffectiveDomain());
    if (!settings.OutboundProxy().empty()) {
      useOutboundProxy = CPropertyBoolean(true);
      host = CPropertyString(settings.OutboundProxy());
    }
    if (!settings.AuthenticationUsername().empty()) {
      useAuthenticationUsername = CPropertyBoolean(true);
      authenticationUsername = CPropertyString(settings.AuthenticationUsername());
    }
  } else if (protocol == EACCOUNT_PROTOCOL_IAX && IsPhoneFeatureEnabled(phone, u"iax")) {
    host = CPropertyString(settings.EffectiveDomain());
  } else if (protocol == EACCOUNT_PROTOCOL_HTTP_PHONE_CONTROL && IsPhoneFeatureEnabled(phone, u"http_phone_control")) {
    // Only a server given apart is the control host: an address's domain is not one.
    host = CPropertyString(settings.Domain());
  }
  registrationExpiryMode.SetValue(EEXPIRY_MODE_DEFAULT);
  registrationExpiryTime = CPropertyIntegerBase<int>(0);
  subscriptionExpiryMode.SetValue(EEXPIRY_MODE_DEFAULT);
  subscriptionExpiryTime = CPropertyIntegerBase<int>(0);
  KeepTakenFields(false);  // as the account list read them
}

CAccount::~CAccount() {
  if (historyRow) historyRow->Release();
  LogApp("Account", __LINE__, eLogLevelDebug, Concat(u"Account (", name.GetValue(), u") destroyed."));
  // The contact subscriptions first: their engine peers belong to the engine user. Then the
  // engine user: it reports to the handler until it is gone.
  contactSubscriptions.reset();
  userControl.reset();
  userHandler.reset();
}

bool CAccount::AssignSTUNServer(XWrapperImp::ISTUNControl* stun) {
  return userControl && userControl->AssignStun(stun) == 0;
}

bool CAccount::TakesDefaultSTUNServer() const {
  return optionsSTUN.mode.GetValue() == eSTUNModeDefault && userControl != nullptr;
}

int CAccount::GetDefaultRegistrationExpiry() const {
  return transportType.GetValue() == ETRANSPORT_TYPE_UDP ? kDatagramExpirySeconds : kConnectionExpirySeconds;
}

std::u16string CAccount::GetProtocolTypeName() const {
  switch (protocolType.GetValue()) {
    case EACCOUNT_PROTOCOL_SIP: return u"SIP";
    case EACCOUNT_PROTOCOL_IAX: return u"IAX";
    case EACCOUNT_PROTOCOL_HTTP_PHONE_CONTROL: return u"HTTP Phone Control";
    default: return u"N/A";
  }
}

bool CAccount::IsSaveDisabled() const { return name.GetValue().empty() || CPersistent::IsSaveDisabled(); }

void CAccount::Persist(PropertyBag& bag, bool save) {
  ident.Persist(bag, u"ident", save, false);
  name.Persist(bag, u"name", save, false);
  // A missing or empty identifier gets a new one; generating it marks nothing.
  if (!save && ident.GetValue().empty()) ident.Generate();

  saveUser.Persist(bag, u"save_username", save, false);
  // A file that holds the user name although it should not still gives it.
  username.Persist(bag, u"username", save, save && !saveUser.GetValue());
  savePassword.Persist(bag, u"save_password", save, false);
  password.Persist(bag, u"password", save, save && !savePassword.GetValue());

  registerOnStartup.Persist(bag, u"register_on_startup", save, false);
  if (!save) registrationWish = registerOnStartup.GetValue() ? eWishRegister : eWishNeverRegister;

  doNotPlayRingbackTone.Persist(bag, u"do_not_play_ringback_tones", save, false);
  voicemailCheckExtension.Persist(bag, u"voicemail_check_extension", save, false);
  voicemailTransferExtension.Persist(bag, u"voicemail_transfer_extension", save, false);
  forceRFC3264.Persist(bag, u"force_rfc3264", save, false);
  useKPML.Persist(bag, u"use_kpml", save, false);
  useOverlapDialing.Persist(bag, u"use_overlap_dialing", save, false);
  useCustomRingTone.Persist(bag, u"use_custom_ringtone", save, false);
  customRingToneFile.Persist(bag, u"custom_ringtone_location", save, false);
  customCertificateUsage.Persist(bag, u"use_custom_certificate", save, false);
  customCertificateFile.Persist(bag, u"custom_certificate_location", save, false);
  customCertificate.Persist(bag, u"custom_certificate", save, false);
  MWISubscriptionMode.Persist(bag, u"mwi_subscribe_usage", save, false);
  useNumberRewriting.Persist(bag, u"use_number_rewriting", save, false);
  numberRewritingCountry.Persist(bag, u"number_rewriting_country", save, false);
  numberRewritingPrefix.Persist(bag, u"number_rewriting_prefix", save, false);
  useStripDialChars.Persist(bag, u"use_strip_dial_chars", save, false);
  stripDialChars.Persist(bag, u"strip_dial_chars", save, false);
  protocolType.Persist(bag, u"protocol", save, false);

  PersistProtocolBlock(bag, save);

  registrationExpiryMode.Persist(bag, u"reregistration_mode", save, false);
  registrationExpiryTime.Persist(bag, u"reregistration_time", save, false);
  subscriptionExpiryMode.Persist(bag, u"resubscription_mode", save, false);
  subscriptionExpiryTime.Persist(bag, u"resubscription_time", save, false);
  subscriptionSendTypingNotification.Persist(bag, u"send_typing_notification", save, false);
  rtpProfileType.Persist(bag, u"rtcp_profile_type", save, false);
  rtpCollisionResolution.Persist(bag, u"rtp_collision_resolution", save, false);
  rejectCallOnTimeoutMode.Persist(bag, u"reject_call_on_timeout_mode", save, false);
  rejectCallOnTimeoutSeconds.Persist(bag, u"reject_call_on_timeout_seconds", save, false);
  CPersistent::Persist(bag, save);
  if (!save) KeepTakenFields(false);  // the file's, until an apply takes others
}

// One member serves the key of each protocol (host is SIP_outbound_proxy, IAX2_host or
// HTTP_PHONE_CONTROL_host), so switching the protocol carries the value to the new key.
// Keys of the other protocols are neither read nor written.
void CAccount::PersistProtocolBlock(PropertyBag& bag, bool save) {
  switch (protocolType.GetValue()) {
    case EACCOUNT_PROTOCOL_SIP:
      context.Persist(bag, u"SIP_domain", save, false);
      useOutboundProxy.Persist(bag, u"SIP_use_outbound_proxy", save, false);
      host.Persist(bag, u"SIP_outbound_proxy", save, false);
      transportType.Persist(bag, u"SIP_transport_type", save, false);
      useAuthenticationUsername.Persist(bag, u"SIP_use_auth_username", save, false);
      authenticationUsername.Persist(bag, u"SIP_auth_username", save, false);
      callerIDName.Persist(bag, u"SIP_callerId", save, false);
      callerIDPhone.Persist(bag, u"SIP_callerNumber", save, false);
      useRport.Persist(bag, u"SIP_use_rport", save, false);
      useRportMedia.Persist(bag, u"SIP_use_rport_media", save, false);
      srtpType.Persist(bag, u"SIP_srtp_mode", save, false);
      DTMFMode.Persist(bag, u"SIP_dtmf_style", save, false);
      useBLF.Persist(bag, u"SIP_use_blf", save, false);
      publishPresence.Persist(bag, u"SIP_publish_presence", save, false);
      subscribePresence.Persist(bag, u"SIP_subscribe_presence", save, false);
      keepAliveMode.Persist(bag, u"SIP_keep_alive_mode", save, false);
      keepAliveCustomInterval.Persist(bag, u"SIP_keep_alive_timeout", save, false);
      useCisco.Persist(bag, u"SIP_use_cisco", save, false);
      ciscoDeviceName.Persist(bag, u"SIP_cisco_device_name", save, false);
      remoteCallsPickupMode.Persist(bag, u"SIP_remote_calls_pickup_mode", save, false);
      remoteCallsPickupDirectPrefix.Persist(bag, u"SIP_remote_calls_pickup_direct_prefix", save, false);
      useVideoFMTP.Persist(bag, u"enabled_video_fmtp", save, false);
      codecs.Persist(bag, u"codecs", save, false);
      optionsSTUN.Persist(bag, u"stun", save, false);
      optionsZRTP.Persist(bag, u"zrtp", save, false);
      return;
    case EACCOUNT_PROTOCOL_IAX:
      host.Persist(bag, u"IAX2_host", save, false);
      context.Persist(bag, u"IAX2_context", save, false);
      callerIDName.Persist(bag, u"IAX2_callerId", save, false);
      callerIDPhone.Persist(bag, u"IAX2_callerNumber", save, false);
      DTMFMode.Persist(bag, u"IAX2_dtmf_style", save, false);
      codecs.Persist(bag, u"codecs", save, false);
      return;
    case EACCOUNT_PROTOCOL_HTTP_PHONE_CONTROL:
      host.Persist(bag, u"HTTP_PHONE_CONTROL_host", save, false);
      context.Persist(bag, u"HTTP_PHONE_CONTROL_path", save, false);
      httpPhoneControlParamNumber.Persist(bag, u"HTTP_PHONE_CONTROL_number", save, false);
      httpPhoneControlParamOutgoingURI.Persist(bag, u"HTTP_PHONE_CONTROL_outgoing_uri", save, false);
      httpPhoneControlParamAnswer.Persist(bag, u"HTTP_PHONE_CONTROL_answer", save, false);
      httpPhoneControlParamHangup.Persist(bag, u"HTTP_PHONE_CONTROL_hangup", save, false);
      return;
    default:  // rtsp and unknown protocols store no block
      return;
  }
}

// Each assignment of a fresh property marks the option modified (and tells its listener
// once, when it was not marked yet), also when the value does not change.
void CAccount::Reset() {
  ident = CPropertyIdent(u"");
  ident.Generate();
  name = CPropertyString(u"");
  saveUser = CPropertyBoolean(true);
  username = CPropertyString(u"");
  savePassword = CPropertyBoolean(true);
  password = CPropertyPassword(u"");
  registerOnStartup = CPropertyBoolean(true);
  registrationWish = eWishRegister;
  doNotPlayRingbackTone = CPropertyBoolean(false);
  voicemailCheckExtension = CPropertyString(u"");
  voicemailTransferExtension = CPropertyString(u"");
  forceRFC3264 = CPropertyBoolean(false);
  useKPML = CPropertyBoolean(false);
  useOverlapDialing = CPropertyBoolean(false);
  useCustomRingTone = CPropertyBoolean(false);
  customRingToneFile.Reset();  // emptied in place: neither marked nor notified
  customCertificateUsage.SetValue(EACCOUNT_CERTIFICATE_MODE_NONE);
  customCertificateFile = CPropertyString(u"");
  customCertificate = CPropertyString(u"");
  MWISubscriptionMode.SetValue(EACCOUNT_MWI_SUBSCRIPTION_MODE_BOTH);
  useNumberRewriting = CPropertyBoolean(false);
  // The locale's region, the same source the phone takes its country code from.
  numberRewritingCountry = CPropertyString(GetCurrentCountryCode());
  numberRewritingPrefix = CPropertyString(u"");
  useStripDialChars = CPropertyBoolean(true);
  stripDialChars = CPropertyString(kStripDialChars);
  protocolType.Reset();  // sip: the SIP options follow, whatever the protocol was

  context = CPropertyString(u"");
  useOutboundProxy = CPropertyBoolean(false);
  host = CPropertyString(u"");
  transportType.Reset();
  useAuthenticationUsername = CPropertyBoolean(false);
  authenticationUsername = CPropertyString(u"");
  callerIDName = CPropertyString(u"");
  callerIDPhone = CPropertyString(u"");
  useRport = CPropertyBoolean(true);
  useRportMedia = CPropertyBoolean(false);
  srtpType.Reset();
  DTMFMode.Reset();
  useBLF = CPropertyBoolean(false);
  publishPresence = CPropertyBoolean(IsPhoneFeatureEnabled(GetPhone(), u"presence"));
  subscribePresence = CPropertyBoolean(publishPresence.GetValue());
  keepAliveMode.SetValue(EACCOUNT_KEEP_ALIVE_MODE_DEFAULT);
  keepAliveCustomInterval = CPropertyIntegerBase<int>(kKeepAliveSeconds);
  useCisco = CPropertyBoolean(false);
  ciscoDeviceName = CPropertyString(u"");
  useVideoFMTP = CPropertyBoolean(true);
  codecs.Reset();
  optionsSTUN.Reset();
  optionsZRTP.Reset();
  remoteCallsPickupMode.SetValue(EACCOUNT_REMOTE_CALLS_PICKUP_MODE_DIALOG_INFO);
  remoteCallsPickupDirectPrefix.Reset();  // emptied in place

  httpPhoneControlParamNumber = CPropertyString(u"number=");
  httpPhoneControlParamOutgoingURI = CPropertyString(u"outgoing_uri=");
  httpPhoneControlParamAnswer = CPropertyString(u"key=F4");
  httpPhoneControlParamHangup = CPropertyString(u"key=F4");
  registrationExpiryMode.SetValue(EEXPIRY_MODE_DEFAULT);
  registrationExpiryTime = CPropertyIntegerBase<int>(GetDefaultRegistrationExpiry());
  subscriptionExpiryMode.SetValue(EEXPIRY_MODE_DEFAULT);
  subscriptionExpiryTime = CPropertyIntegerBase<int>(GetDefaultSubscriptionExpiry());
  rtpProfileType.SetValue(ERTP_PROFILE_AVP);
  rtpCollisionResolution.SetValue(eRTPCollisionModerate);
  rejectCallOnTimeoutMode.SetValue(eRejectCallOnTimeoutDefault);
  rejectCallOnTimeoutSeconds = CPropertyIntegerBase<int>(kRejectCallOnTimeoutSeconds);
  KeepTakenFields(false);
}
