// CAccount: one telephony account of the phone (SIP, IAX2, RTSP or HTTP phone control): its
// options as typed properties, persisted as one "account" element of the section "accounts"
// of Config.xml, and their defaults. The account list owns the accounts (counted
// references); the registration, the engine user and the API class come with the accounts
// issue. Application thread only.
#pragma once

#include <cstdint>
#include <string>

#include "app/accounts/AccountEnums.h"
#include "app/framework/Persistent.h"
#include "app/framework/Property.h"
#include "app/framework/RefCount.h"
#include "app/media/Sound.h"
#include "app/options/Codecs.h"
#include "app/options/STUNOptions.h"
#include "app/options/ZRTPOptions.h"

// Counted through its STUN side (CSTUNServerUser is a TRefCount).
class CAccount : public CPersistent, public CPhoneAwareClass, public CSTUNServerUser, public IResettable {
 public:
  // Automatic-registration mark (registrationWish).
  enum eRegistrationWish_tag : int32_t {
    eWishRegister = 0,               // registers automatically
    eWishNeverRegister = 1,          // only when the user asks
    eWishUnregisteredByProfile = 2,  // again only when the profile registers all accounts
  };

  // Builds every option with a placeholder, then gives them their defaults (Reset).
  explicit CAccount(CPhone* phone);
  ~CAccount() override;
  CAccount(const CAccount&) = delete;
  CAccount& operator=(const CAccount&) = delete;

  using CPersistent::Persist;
  // The account element: the common keys, the block of the current protocol, the common
  // tail. Missing or unreadable keys leave their options as they were.
  void Persist(PropertyBag& bag, bool save) override;
  // An account without a name is never written.
  bool IsSaveDisabled() const override;
  // Every option back to its default; the registration state, the message-waiting counts
  // and send_typing_notification are left as they are.
  void Reset() override;

  // The engine user comes with the account's registration; until then there is none to give
  // the server to, so this answers false.
  bool AssignSTUNServer(XWrapperImp::ISTUNControl* stun) override;
  // There is no engine user before the registration, so no account follows the global
  // STUN server yet.
  bool TakesDefaultSTUNServer() const override { return false; }

  // 600 s for tcp and tls, 60 s for udp: registrations over a connection live longer.
  int GetDefaultRegistrationExpiry() const;
  int GetDefaultSubscriptionExpiry() const { return GetDefaultRegistrationExpiry(); }

  // Members named after their API properties.
  CPropertyIdent ident;
  TPropertyAccountProtocol protocolType;
  TPropertyAccountState state;
  CPropertyString name;
  CPropertyString host;  // SIP_outbound_proxy, IAX2_host or HTTP_PHONE_CONTROL_host
  CPropertyBoolean useOutboundProxy;
  CPropertyString username;
  CPropertyBoolean useAuthenticationUsername;
  CPropertyString authenticationUsername;
  CPropertyPassword password;  // clear in memory, scrambled in the file
  CPropertyString context;     // SIP_domain, IAX2_context or HTTP_PHONE_CONTROL_path
  CPropertyString callerIDName;
  CPropertyString callerIDPhone;
  CPropertyBoolean registerOnStartup;
  CPropertyBoolean doNotPlayRingbackTone;
  TPropertyMode registrationExpiryMode;
  CPropertyIntegerBase<int> registrationExpiryTime;  // seconds
  TPropertyMode subscriptionExpiryMode;
  CPropertyIntegerBase<int> subscriptionExpiryTime;  // seconds
  CPropertyBoolean subscriptionSendTypingNotification;
  TPropertyDTMFMode DTMFMode;
  TPropertyMWISubscriptionMode MWISubscriptionMode;
  CPropertyBoolean useBLF;
  CPropertyBoolean useCisco;
  CPropertyString ciscoDeviceName;
  CPropertyString httpPhoneControlParamNumber;
  CPropertyString httpPhoneControlParamOutgoingURI;
  CPropertyString httpPhoneControlParamAnswer;
  CPropertyString httpPhoneControlParamHangup;
  CPropertyBoolean publishPresence;
  CPropertyBoolean subscribePresence;
  CPropertyString voicemailCheckExtension;
  CPropertyString voicemailCheckExtensionServer;  // from the server; not stored
  CPropertyBoolean hasMessages;                   // message-waiting state last reported; not stored
  CPropertyIntegerBase<int> newMessages;
  CPropertyIntegerBase<int> oldMessages;
  CPropertyIntegerBase<int> newUrgentMessages;
  CPropertyIntegerBase<int> oldUrgentMessages;
  CPropertyString voicemailTransferExtension;
  TPropertyTransportType transportType;
  TPropertySrtpType srtpType;
  CPropertyBoolean forceRFC3264;
  CPropertyBoolean useRport;
  CPropertyBoolean useRportMedia;
  CPropertyBoolean useKPML;
  CPropertyBoolean useOverlapDialing;
  CPropertyBoolean saveUser;  // key save_username
  CPropertyBoolean savePassword;
  TPropertyKeepAliveMode keepAliveMode;
  CPropertyIntegerBase<int> keepAliveCustomInterval;  // seconds
  TPropertyRejectCallOnTimeoutMode rejectCallOnTimeoutMode;
  CPropertyIntegerBase<int> rejectCallOnTimeoutSeconds;
  CPropertyBoolean useCustomRingTone;
  CPropertyString customRingToneFile;
  TPropertyUserCertMode customCertificateUsage;
  CPropertyString customCertificateFile;
  CPropertyString customCertificate;
  CPropertyString customCertificatePass;  // set through the API only; never stored or reset
  CPropertyBoolean useNumberRewriting;
  CPropertyString numberRewritingCountry;  // two letters; empty means the phone's country
  CPropertyString numberRewritingPrefix;
  CPropertyBoolean useStripDialChars;
  CPropertyString stripDialChars;
  CZRTPOptions optionsZRTP;
  CSTUNOptions optionsSTUN;
  CCodecs codecs;
  int32_t registrationWish = eWishRegister;  // eRegistrationWish_tag
  CPropertyBoolean useVideoFMTP;
  TPropertyRTPProfileType rtpProfileType;
  TPropertyRemoteCallsPickupMode remoteCallsPickupMode;
  CPropertyString remoteCallsPickupDirectPrefix;
  TPropertyRTPCollisionResolution rtpCollisionResolution;
  // The ringtone loaded from customRingToneFile for the ring control (null while none is).
  TRefCountPtr<CSound> ringtoneSound;

 private:
  void PersistProtocolBlock(PropertyBag& bag, bool save);
};
