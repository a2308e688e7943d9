// The account's engine side: its texts for log lines, its error record and events, and
// UpdateOptions, which creates the engine user and pushes the settings whose marks are set.
#include "app/account/Account.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <initializer_list>
#include <string>

#include "app/account/AccountPhone.h"
#include "app/account/User.h"
#include "app/features/PhoneServices.h"
#include "app/framework/APIProviderManager.h"
#include "app/framework/AppLog.h"
#include "app/framework/TextConvert.h"
#include "app/framework/Tools.h"
#include "app/glue/GlueFunctions.h"
#include "app/options/STUNOptions.h"

namespace {
constexpr int kCiscoDevicePort = 30016;
constexpr int kRTCPFeedbackAll = 65535;
constexpr int kDefaultRejectTimeoutSeconds = 120;

void Debug(int line, const std::u16string& text) { LogApp("Account", line, eLogLevelDebug, text); }

// Takes every mark (all of them, not stopping at the first set one); true when any was set.
// A braced list of settings takes the default.
template <typename Settings = std::initializer_list<IModifiable*>>
bool TakeMarks(const Settings& settings) {
  bool any = false;
  for (IModifiable* setting : settings) any = setting->ResetModified() || any;
  return any;
}

// Writes text to path readable by the user only: the file may hold a private key.
bool WritePrivateFile(const std::string& path, const std::string& text) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return false;
  // An existing file keeps its mode through O_CREAT: narrowed here.
  bool ok = ::fchmod(fd, 0600) == 0;
  size_t done = 0;
  while (ok && done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n <= 0) ok = false;
    else done += static_cast<size_t>(n);
  }
  return ::close(fd) == 0 && ok;
}

// The engine's TLS client mode for a certificate usage.
int TlsMode(int usage) {
  switch (usage) {
    case EACCOUNT_CERTIFICATE_MODE_COMMON: return 1;
    case EACCOUNT_CERTIFICATE_MODE_LOCATION: return 2;
    case EACCOUNT_CERTIFICATE_MODE_CONFIGURATION: return 2;
    case EACCOUNT_CERTIFICATE_MODE_SELF_SIGNED: return 3;
    default: return 0;
  }
}

// An outbound proxy field's host and port as the fields' reader takes them ("sip:proxy;lr" is
// "proxy"), compared whether or not the proxy is in use, as the field always was; the text as
// written when it cannot be read.
// The transport whose default port a domain of the account is read with: the one its fields
// name, else its setting's.
SipNamedTransport PortTransport(const SipAccountTarget& target, eUserTransport_tag setting) {
  if (target.named != SipNamedTransport::kNone) return target.named;
  return setting == ETRANSPORT_TYPE_TLS ? SipNamedTransport::kTls : SipNamedTransport::kUdp;
}

std::u16string ProxyAsRead(const std::u16string& text) {
  SipHostField field;
  std::u16string why;
  return ReadSipHostField(text, u"outbound proxy", field, why) ? field.hostPort : text;
}

bool CertificatePairValid(const std::u16string& path, const std::u16string& pass) {
  int result = -1;
  int detail = 0;
  return VerifyCertificateKeyPair(0, path, pass, &result, &detail) && result == 0;
}
}  // namespace

IAccountPhone* GetAccountPhone(CPhone* phone) { return dynamic_cast<IAccountPhone*>(GetPhoneServices(phone)); }

std::u16string CAccount::GetUserAtHost() const {
  std::u16string hostPart;
  switch (protocolType.GetValue()) {
    case EACCOUNT_PROTOCOL_SIP: {
      // As the engine names the user: "alice@sip:host" read as if "sip" were the host.
      SipAccountTarget target;
      std::u16string why;
      if (ReadSipAccount(SipTexts(), SipNamedTransport::kNone, target, why))
        return target.realm.empty() ? target.user : target.user + u"@" + target.realm;
      hostPart = context.GetValue();
      break;
    }
    case EACCOUNT_PROTOCOL_IAX:
    case EACCOUNT_PROTOCOL_HTTP_PHONE_CONTROL: hostPart = host.GetValue(); break;
    default: break;
  }
  return hostPart.empty() ? username.GetValue() : username.GetValue() + u"@" + hostPart;
}

void CAccount::ClearDetailedError() {
  previousError->Assign(*detailedError);
  detailedError->Clear();
}

bool CAccount::IsSameAccount(const CAccount& other) const {
  if (protocolType.GetValue() != other.protocolType.GetValue()) return false;
  if (protocolType.GetValue() == EACCOUNT_PROTOCOL_SIP) {
    // As the fields' reader takes them: compared as written, "sip:host", "host;transport=tcp"
    // and "host" were three accounts of one user at one domain. The transport is left aside,
    // as the transport setting always was: it names how the account reaches its domain, not
    // another account. Domains and proxies are compared as addresses (SipDomainKey): the
    // default port is no port, an IPv6 address is its value. Fields that cannot be read are
    // compared as written.
    SipAccountTarget mine;
    SipAccountTarget theirs;
    std::u16string why;
    if (ReadSipAccount(SipTexts(), SipNamedTransport::kNone, mine, why) &&
        ReadSipAccount(other.SipTexts(), SipNamedTransport::kNone, theirs, why))
    {
      const SipNamedTransport myPort = PortTransport(mine, transportType.GetValue());
      const SipNamedTransport theirPort = PortTransport(theirs, other.transportType.GetValue());
      return mine.user == theirs.user &&
             SipDomainKey(GetSipDomain(), myPort) == SipDomainKey(other.GetSipDomain(), theirPort) &&
             SipDomainKey(ProxyAsRead(host.GetValue()), myPort) ==
                 SipDomainKey(ProxyAsRead(other.host.GetValue()), theirPort);
    }
  }
  return U16ToLower(host.GetValue()) == U16ToLower(other.host.GetValue()) &&
         U16ToLower(context.GetValue()) == U16ToLower(other.context.GetValue()) &&
         username.GetValue() == other.username.GetValue();
}

int CAccount::GetRegistrationExpiry() const {
  if (registrationExpiryMode.GetValue() == EEXPIRY_MODE_CUSTOM && registrationExpiryTime.GetValue() > 0)
    return registrationExpiryTime.GetValue();
  return GetDefaultRegistrationExpiry();
}

int CAccount::GetSubscriptionExpiry() const {
  if (subscriptionExpiryMode.GetValue() == EEXPIRY_MODE_CUSTOM && subscriptionExpiryTime.GetValue() > 0)
    return subscriptionExpiryTime.GetValue();
  return GetDefaultSubscriptionExpiry();
}

void CAccount::SetState(eAccountState_tag value) { state = TPropertyAccountState(value); }

void CAccount::FireAccountEvent(const std::u16string& event) {
  CAPIProviderManager::GetInstance().FireCallback(
      eAPICallbackAccount, {CVariant(this), CVariant(event), CVariant(detailedError.Get())});
}

std::array<IModifiable*, 8> CAccount::IdentitySettings() {
  return {&username, &password, &host, &context, &callerIDName, &callerIDPhone, &transportType, &useOutboundProxy};
}

bool CAccount::IsIdentityUnapplied() {
  for (IModifiable* setting : IdentitySettings())
    if (setting->IsModified()) return true;
  return false;
}

bool CAccount::UpdateOptions(bool force, std::u16string* refused) {
  auto enabled = [this](const char16_t* feature) { return IsPhoneFeatureEnabled(GetPhone(), feature); };
  IAccountPhone* phone = GetAccountPhone(GetPhone());
  const bool sip = protocolType.GetValue() == EACCOUNT_PROTOCOL_SIP;

  // Read before anything changes: a field the engine could not take made an account that
  // sent nothing and told no reason, or a "sip:sip:" address.
  SipAccountTarget target;
  if (sip && (force || !userControl || IsIdentityUnapplied())) {
    std::u16string why;
    if (!ReadSipFields(target, why)) {
      Debug(__LINE__, Concat(u"Account (", name, u") not applied: ", why));
      if (refused) *refused = why;
      // What a client set is not kept either: "get" read, and a save wrote, a server the
      // account never took, and the next start no longer registered.
      PutBackTakenFields();
      // A running engine user keeps its former settings; an account without one tells why
      // it does not register.
      if (!userControl && XWrapperImp::IsEngineRunning()) {
        ClearDetailedError();
        detailedError->Set(127, why, EERROR_LAYER_APPLICATION, kSipFieldRefused, 0);
        SetState(EACCOUNT_STATE_NOT_REGISTERED);
        if (phone) phone->OnAccountRegStateChanged(this);
      }
      return false;
    }
  }
  // Taken: a later apply that refuses its fields puts these back.
  KeepTakenFields(false);
  if (!XWrapperImp::IsEngineRunning()) return true;

  const bool identityChanged = TakeMarks(IdentitySettings());
  bool recreated = false;
  if (!identityChanged && !force) {
    Debug(__LINE__, Concat(u"Updating account options. Account = ", name));
    if (!userControl) {
      Debug(__LINE__, Concat(u"Failed to update account. Account = ", name, u". No user control."));
      return true;
    }
  } else {
    Debug(__LINE__, Concat(u"Account (", name, userControl ? u") recreating account." : u") creating account."));
    // Their engine peers belong to the engine user that goes now.
    UnsubscribeContacts();
    userControl.reset();
    SetState(EACCOUNT_STATE_NOT_REGISTERED);
    if (phone) phone->OnAccountRegStateChanged(this);
    userHandler = std::make_unique<CUser>(GetPhone(), this);

    // A SIP account's as read above: its user part, its server's and proxy's host and port.
    const std::string user = U16ToUTF8(sip ? target.user : username.GetValue());
    const std::string pass = U16ToUTF8(password.GetValue());
    const std::string proxy = U16ToUTF8(sip ? target.proxy : host.GetValue());
    const std::string realm = U16ToUTF8(sip ? target.realm : context.GetValue());
    const std::string callerId = U16ToUTF8(callerIDName.GetValue());
    const std::string callerNumber = U16ToUTF8(callerIDPhone.GetValue());
    const bool tlsRefused = sip && transportType.GetValue() == ETRANSPORT_TYPE_TLS && !enabled(u"sip_tcp_tls");
    XWrapperImp::IUserControl* created = nullptr;
    if (tlsRefused) {
      // No silent downgrade: a TLS account the phone may not run over TLS gets no user that
      // would send its credentials over UDP.
      Debug(__LINE__, Concat(u"Failed to create account. Account = ", name, u". TLS transport is not enabled."));
      ClearDetailedError();
      detailedError->Set(127, u"TLS transport is not enabled", EERROR_LAYER_WRAPPER, 127, 0);
      if (phone) phone->OnAccountRegStateChanged(this);  // the user interface learns why
    } else if (sip) {
      if (enabled(u"sip")) {
        Debug(__LINE__, Concat(u"Creating SIP account. Account = ", name, u", ", username, u"@", context));
        const int64_t result =
            XWrapperImp::CreateSIPUser(user.c_str(), pass.c_str(), !proxy.empty() ? proxy.c_str() : nullptr,
                                       realm.c_str(), callerId.c_str(), callerNumber.c_str(), userHandler.get(), &created);
        Debug(__LINE__, Concat(u"Creating SIP account. Result: ", result));
        if (result == 0 && created) created->SetHeaderDump(true);
      }
    } else if (protocolType.GetValue() == EACCOUNT_PROTOCOL_IAX) {
      if (enabled(u"iax")) {
        Debug(__LINE__, Concat(u"Creating IAX account. Account = ", name, u", ", username, u"@", host));
        XWrapperImp::CreateIAXUser(user.c_str(), pass.c_str(), proxy.c_str(), realm.c_str(), callerId.c_str(),
                                   callerNumber.c_str(), userHandler.get(), &created);
      }
    } else {
      Debug(__LINE__, Concat(u"Failed to create account. Account = ", name, u". Unsupported protocol."));
    }
    userControl.reset(created);
    if (!userControl) {
      Debug(__LINE__, Concat(u"Failed to create account. Account = ", name, u". No user control."));
      if (protocolType.GetValue() == EACCOUNT_PROTOCOL_HTTP_PHONE_CONTROL) SetState(EACCOUNT_STATE_REGISTERED);
      return true;
    }
    userControl->SetShortCodecNegotiation(true);
    userControl->SetDtmfAutoplay(!(phone && phone->AreDtmfSoundsDisabled()));
    userControl->SetHeaderDump(true);
    const int transport = transportType.GetValue();
    userControl->SetTransport(transport);
    Debug(__LINE__, Concat(u"Account = ", name, u". Set TransportType: ", transport));
    recreated = true;
  }
  taken_.running = true;  // the engine user runs on the fields taken
  bool needRegister = recreated;
  XWrapperImp::IUserControl& control = *userControl;

  // Signalling and KPML.
  if (TakeMarks({&useKPML, &DTMFMode}) || recreated) {
    Debug(__LINE__, Concat(u"Account = ", name, u". Set signalling and KPML"));
    const bool kpml = enabled(u"kpml") && useKPML.GetValue();
    switch (DTMFMode.GetValue()) {
      case EACCOUNT_DTMF_MODE_MEDIA_OUTBAND: control.SetDtmf(1, kpml); break;
      case EACCOUNT_DTMF_MODE_SIGNALLING_OUTBAND: control.SetDtmf(2, kpml); break;
      case EACCOUNT_DTMF_MODE_MEDIA_INBAND:
        if (enabled(u"inband_dtmf")) control.SetDtmf(0, kpml);
        break;
      case EACCOUNT_DTMF_MODE_MEDIA_DISABLED: control.SetDtmf(0, kpml); break;
      default: break;
    }
  }

  // SRTP: only over TLS, where the SDES keys do not travel in clear.
  if ((srtpType.ResetModified() || recreated) && sip && transportType.GetValue() == ETRANSPORT_TYPE_TLS &&
      srtpType.GetValue() <= 254) {
    if (enabled(u"srtp")) {
      Debug(__LINE__, Concat(u"Account = ", name, u". Set SRTP type."));
      control.SetSrtp(srtpType.GetValue());
    } else {
      Debug(__LINE__, Concat(u"Account = ", name, u". Restricting SRTPType."));
      control.SetSrtp(ESRTP_NEGOTIATION_TYPE_NONE);
    }
  }

  if (TakeMarks({&authenticationUsername, &useAuthenticationUsername}) || recreated) {
    if (useAuthenticationUsername.GetValue()) {
      Debug(__LINE__, Concat(u"Account = ", name, u". Set authentication username."));
      control.SetAuthUsername(U16ToUTF8(authenticationUsername.GetValue()).c_str());
    } else {
      Debug(__LINE__, Concat(u"Account = ", name, u". Clearing authentication username."));
      control.SetAuthUsername("");
    }
    needRegister = true;
  }

  if (sip) {
    if (TakeMarks({&keepAliveMode, &keepAliveCustomInterval}) || recreated) {
      switch (keepAliveMode.GetValue()) {
        case EACCOUNT_KEEP_ALIVE_MODE_DEFAULT: control.SetKeepAliveTime(-1); break;
        case EACCOUNT_KEEP_ALIVE_MODE_CUSTOM: control.SetKeepAliveTime(keepAliveCustomInterval.GetValue()); break;
        default: control.SetKeepAliveTime(0); break;
      }
    }
    if (TakeMarks({&useRport, &useRportMedia}) || recreated) {
      Debug(__LINE__, Concat(u"Account = ", name, u". Set RPORT."));
      control.SetRport(useRport.GetValue(), useRportMedia.GetValue());
      needRegister = true;
    }
    if (enabled(u"force_rfc3264") && (forceRFC3264.ResetModified() || recreated)) {
      Debug(__LINE__, Concat(u"Account = ", name, u". Set force RFC3264."));
      control.SetForceRFC3264(forceRFC3264.GetValue());
    }
    if (MWISubscriptionMode.ResetModified() || recreated) {
      needRegister = true;
      const int mode = MWISubscriptionMode.GetValue();
      if ((mode == EACCOUNT_MWI_SUBSCRIPTION_MODE_BEFORE_REGISTRATION || mode == EACCOUNT_MWI_SUBSCRIPTION_MODE_BOTH) &&
          enabled(u"voice_mail_check")) {
        Debug(__LINE__, Concat(u"Account = ", name, u". Set message wait indication subscription."));
        control.RequestMessagesWaiting(GetSubscriptionExpiry());
      }
    }
    if (enabled(u"cisco") && (TakeMarks({&useCisco, &ciscoDeviceName}) || recreated) && useCisco.GetValue() &&
        !ciscoDeviceName.GetValue().empty()) {
      Debug(__LINE__, Concat(u"Account = ", name, u". Set cisco mode."));
      control.SetCiscoDevice(kCiscoDevicePort, U16ToUTF8(ciscoDeviceName.GetValue()).c_str());
      needRegister = true;
    }
    if (enabled(u"video_fmtp") && (useVideoFMTP.ResetModified() || recreated)) {
      Debug(__LINE__, Concat(u"Account = ", name, u". Set Video FMTP."));
      control.SetVideoFMTPEnabled(useVideoFMTP.GetValue());
    }
    // Peeked, not taken: once changed, the profile is pushed at every application.
    if (rtpProfileType.IsModified() || recreated) {
      control.SetRTPProfileType(rtpProfileType.GetValue());
      control.SetRTCPFBPermissions(kRTCPFeedbackAll);
    }
  }

  const bool expiryChanged =
      TakeMarks({&registrationExpiryMode, &registrationExpiryTime, &subscriptionExpiryMode, &subscriptionExpiryTime});
  if (expiryChanged) needRegister = true;
  bool subscriptionsChanged = TakeMarks({&publishPresence, &subscribePresence}) || recreated;
  if (enabled(u"blf")) subscriptionsChanged = useBLF.ResetModified() || subscriptionsChanged;

  codecs.Apply(&control);
  optionsZRTP.Apply(&control);

  if (enabled(u"user_certificate")) {
    if (customCertificateFile.IsModified()) customCertificatePass = CPropertyString(u"");
    needRegister = true;
    if (sip && transportType.GetValue() == ETRANSPORT_TYPE_TLS &&
        (TakeMarks({&customCertificateFile, &customCertificateUsage}) || recreated)) {
      const int usage = customCertificateUsage.GetValue();
      const int mode = TlsMode(usage);
      const std::u16string& pass = customCertificatePass.GetValue();
      int64_t result = -1;
      if (usage == EACCOUNT_CERTIFICATE_MODE_LOCATION && !customCertificateFile.GetValue().empty()) {
        if (CertificatePairValid(customCertificateFile.GetValue(), pass))
          result = control.SetTlsConfig(U16ToUTF8(customCertificateFile.GetValue()).c_str(), U16ToUTF8(pass).c_str(),
                                        mode);
      } else if (usage == EACCOUNT_CERTIFICATE_MODE_CONFIGURATION && !customCertificate.GetValue().empty()) {
        const std::u16string folder = phone ? phone->GetUserDataFolder() : std::u16string();
        const std::u16string path = folder + u"/custom_certificate.pem";
        if (!folder.empty() && WritePrivateFile(U16ToUTF8(path), U16ToUTF8(customCertificate.GetValue())) &&
            CertificatePairValid(path, pass))
          result = control.SetTlsConfig(U16ToUTF8(path).c_str(), U16ToUTF8(pass).c_str(), mode);
      } else {
        result = control.SetTlsConfig(nullptr, nullptr, mode);
      }
      Debug(__LINE__, result == 0 ? u"TLS client options applied" : u"Error initializing TLS client");
    }
  }

  if (enabled(u"account_ringtone") && (customRingToneFile.ResetModified() || force)) {
    ringtoneSound = {};
    if (useCustomRingTone.GetValue()) {
      int32_t error = 0;
      auto* sound = new CSound(GetPhone(), customRingToneFile.GetValue(), true, 5000, false, &error);
      sound->AddRef();
      ringtoneSound = TRefCountPtr<CSound>::Adopt(sound);
      customRingToneError->SetFromEngineError(static_cast<unsigned>(error));
    }
  }

  optionsSTUN.Apply(recreated);
  FireAccountEvent(u"updated");

  if (needRegister) {
    if (state.GetValue() != EACCOUNT_STATE_NOT_REGISTERED) {
      Debug(__LINE__, Concat(u"Account (", name, u") setting registered state to NOT_REGISTERED"));
      SetState(EACCOUNT_STATE_NOT_REGISTERED);
      if (phone) phone->OnAccountRegStateChanged(this);
    }
    Register(false);
  }
  // Without a new registration the contact subscriptions follow the presence switches here.
  if (subscriptionsChanged && !needRegister) SubscribeContacts();

  if (rtpCollisionResolution.ResetModified() || force) control.SetRtpCollisionState(rtpCollisionResolution.GetValue());
  if (TakeMarks({&rejectCallOnTimeoutMode, &rejectCallOnTimeoutSeconds}) || force) {
    switch (rejectCallOnTimeoutMode.GetValue()) {
      case eRejectCallOnTimeoutDefault: control.SetCallAutoRejectTimeout(kDefaultRejectTimeoutSeconds); break;
      case eRejectCallOnTimeoutCustom:
        control.SetCallAutoRejectTimeout(static_cast<uint32_t>(rejectCallOnTimeoutSeconds.GetValue()));
        break;
      default: control.SetCallAutoRejectTimeout(0); break;
    }
  }
  return true;
}
