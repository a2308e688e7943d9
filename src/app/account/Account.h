// CAccount: one telephony account of the phone (SIP, IAX2, RTSP or HTTP phone control): its
// options as typed properties, persisted as one "account" element of the section "accounts"
// of Config.xml, and their defaults; its engine user, the application of its options, its
// registration and its registration handler; its dialling and its API class. The account
// list owns the accounts (counted references). Application thread only.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "app/account/AccountContactSubscriptions.h"
#include "app/account/AccountEnums.h"
#include "app/base/AccountInitParams.h"
#include "app/base/DetailedError.h"
#include "app/base/SipAccountFields.h"
#include "app/framework/APIObject.h"
#include "app/framework/Persistent.h"
#include "app/framework/Property.h"
#include "app/framework/RefCount.h"
#include "app/glue/ControlInterfaces.h"
#include "app/glue/HandlerInterfaces.h"
#include "app/history/HistoryNewCount.h"
#include "app/media/Sound.h"
#include "app/options/Codecs.h"
#include "app/options/STUNOptions.h"
#include "app/options/ZRTPOptions.h"

// Counted through its STUN side (CSTUNServerUser is a TRefCount).
class CCall;
class ICallContactObject;
class CAccountBalanceData;
class CAccountCallRateData;

namespace XHistory {
class Filter;
class History;
}

class CAccount : public CPersistent,
                 public CPhoneAwareClass,
                 public CAPIObject,
                 public CSTUNServerUser,
                 public IResettable,
                 public CHistoryNewCount {
 public:
  // What GetStunDiscoveryState answers.
  enum StunDiscoveryState : int32_t {
    eStunNotApplicable = 0,  // not SIP, or the default mode under a global mode the account does not follow
    eStunNoStun = 1,
    eStunWaiting = 2,
    eStunFinished = 3,
    eStunFailed = 4,
  };
  // Automatic-registration mark (registrationWish).
  enum eRegistrationWish_tag : int32_t {
    eWishRegister = 0,               // registers automatically
    eWishNeverRegister = 1,          // only when the user asks
    eWishUnregisteredByProfile = 2,  // again only when the profile registers all accounts
  };

  // Builds every option with a placeholder, then gives them their defaults (Reset).
  explicit CAccount(CPhone* phone);
  // An account filled from entered data: the name, the protocol, the user part and password
  // of settings, and the server fields of that protocol when its feature is enabled. The
  // expiry times are 0 in mode "default", so the expiry follows the transport.
  CAccount(CPhone* phone, const std::u16string& accountName, eAccountProtocol_tag protocol,
           const AccountInitParams& settings, eUserTransport_tag transport);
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

  // Hands stun (null: none) to the engine user; false without one or when the engine refused.
  bool AssignSTUNServer(XWrapperImp::ISTUNControl* stun) override;
  // An account in STUN mode "default" that has an engine user follows the global server.
  bool TakesDefaultSTUNServer() const override;

  // 600 s for tcp and tls, 60 s for udp: registrations over a connection live longer.
  int GetDefaultRegistrationExpiry() const;
  int GetDefaultSubscriptionExpiry() const { return GetDefaultRegistrationExpiry(); }
  // The expiry handed to the engine: the custom time when the mode is custom and the time
  // is above 0, else the transport's default.
  int GetRegistrationExpiry() const;
  int GetSubscriptionExpiry() const;

  // "SIP", "IAX", "HTTP Phone Control" or "N/A".
  std::u16string GetProtocolTypeName() const;
  // username@host part (for SIP the user and domain its fields' reader takes, GetSipDomain;
  // the host for IAX and HTTP phone control), or the user name alone when the host part is
  // empty.
  std::u16string GetUserAtHost() const;
  // The SIP domain the account's users are at: the host and port its server field names, as
  // the engine is handed them, else its address's (SipAccountFields.h), never the field's
  // text with a scheme or parameters. Empty for another protocol and for fields that cannot
  // be read. Every comparison of a peer with the account's own domain takes it from here.
  std::u16string GetSipDomain() const;
  // The current error moves to previousError; detailedError then holds no error.
  void ClearDetailedError();
  // The same protocol, and for SIP the same user, domain (GetSipDomain) and outbound proxy as
  // the fields' reader takes them, the domain and proxy compared as addresses (SipDomainKey):
  // "sip:host", "host;transport=tcp", "HOST:5060" and "host" are one domain, "host:5070"
  // another, "[0:0::1]" and "[::1]" one. Fields it cannot read,
  // and another protocol's, compare the user name as written and the host and context texts
  // in any letter case.
  bool IsSameAccount(const CAccount& other) const;
  bool IsRegistered() const { return state.GetValue() == EACCOUNT_STATE_REGISTERED; }
  bool IsRegistering() const {
    return state.GetValue() == EACCOUNT_STATE_REGISTERING ||
           state.GetValue() == EACCOUNT_STATE_WAIT_FOR_NETWORK_DISCOVERY;
  }
  // Sets the registration state (marking it modified when it changes).
  void SetState(eAccountState_tag value);
  // Fires the provider callback "account" with (this account, event, detailedError).
  void FireAccountEvent(const std::u16string& event);

  // Engine user and registration (AccountEngineUser.cpp, AccountRegistration.cpp).
  // Creates the engine user when missing or an identity setting changed (or with force) and
  // pushes the settings whose marks are set (all of them after a creation). A SIP account
  // whose server, outbound proxy or user name cannot be taken (SipAccountFields.h) changes
  // nothing: false, with why naming the field in refused when given; its protocol, server,
  // outbound proxy and its use, user name and transport go back to what it last took (loaded,
  // made, or read by an apply), which "get" then reads and a save writes; an account without
  // an engine user records why in its error record and tells it, as a refused registration.
  bool UpdateOptions(bool force, std::u16string* refused = nullptr);
  // True while a setting the engine user is made with changed since an apply last made it:
  // always for an account added and never applied, which has no engine user yet.
  bool IsIdentityUnapplied();
  // True when a request reached the engine (even when it refused it).
  bool Register(bool explicitRequest);
  bool Unregister();
  bool Cancel(bool explicitRequest);
  bool CancelRegistration(bool explicitRequest);
  bool CancelUnregistration(bool explicitRequest);
  StunDiscoveryState GetStunDiscoveryState() const;
  bool IsStunDiscoveryDone() const;

  // Dialling, presence and history (AccountDialing.cpp).
  // A call to number through the phone; none for an empty number or when the phone refused.
  TRefCountPtr<CCall> CreateCall(const std::u16string& number, const CVariant& userData, bool video);
  TRefCountPtr<CCall> CreateCallWithContact(ICallContactObject* contact, const std::u16string& number,
                                            const CVariant& userData, bool video);
  // Dials the voicemail check extension (the account's, else the server's).
  TRefCountPtr<CCall> CheckVoiceMail(const CVariant& userData);
  // Publishes the state while registered with presence publishing on.
  void PublishPresence(ePresenceState_tag presence);
  // Bit 0 subscribePresence, bit 1 useBLF (only while the feature "blf" is enabled).
  int32_t GetSubscriptionFlags() const;
  // True when the search for contacts mapped to this account started.
  bool IsContactAssigned();
  // The account's contact subscriptions, made by the phone on first use; null while the
  // phone has none to make.
  IAccountContactSubscriptions* GetContactSubscriptions();
  // Subscribes the account's contacts with the account's flags (once registered).
  bool SubscribeContacts();
  // Every contact phone leaves its subscription on this account.
  void UnsubscribeContacts();
  // The program stops: the texts its contacts' subscriptions still wait on are stored as not
  // sent (an account that is not registered keeps them there).
  void FailTextsAtStop();
  // True when the recount, deletion or status change of the account's history started.
  bool QueryHistoryNewCount();
  bool DeleteHistory();
  bool ChangeHistoryStatus(int32_t status);
  // The new-history count: each change is logged and fires "updated".
  void IncrementNewCount() override;
  void DecrementNewCount() override;
  // Type account, this account's ident, status NEW.
  XHistory::Filter* CreateNewCountFilter() override;
  bool SetNewCount(int32_t count) override;
  // The count's storage, for the API class's plain accessor "historyNewCount".
  static int32_t CHistoryNewCount::*HistoryNewCountMember() { return &CAccount::historyNewCount_; }

  // HTTP phone control and the provider requests (AccountHTTPControl.cpp,
  // AccountProviderRequests.cpp). Each request runs one HTTP GET on a worker thread of its own.
  // The base URL "http://[user:password@]host/context?", user name and password
  // percent-encoded; empty when the host text could move the request to another host or path
  // (it holds "/", "?", "#", "@", "\\", white space or another control character).
  std::u16string GetHTTPControlURL() const;
  // Dial, answer and hang-up requests of the device; the outcome arrives only with the
  // account event "http_control_request". A refused host sends nothing and sets the error.
  void HTTPControlDial(const std::u16string& number);
  void HTTPControlAnswer();
  void HTTPControlHangup();
  // Starts one GET of the finished url; its completion holds this account weakly.
  void HTTPControlSend(const std::u16string& url);
  // A finished request (result 200 for any 2xx): the error record, then the event.
  void OnHTTPControlResult(int64_t result, const std::u16string& url);
  // The provider requests with this account's user name and password. False, and nothing
  // started, for a template that is not an http or https URL or when no thread could start;
  // done runs on the application thread with the filled data object.
  bool StartBalanceRetrieval(const std::u16string& urlTemplate, const std::u16string& currency,
                             std::function<void(CAccountBalanceData&)> done);
  bool StartCallRateRetrieval(const std::u16string& urlTemplate, const std::u16string& destination,
                              const std::u16string& currency, std::function<void(CAccountCallRateData&)> done);
  // done (when given) runs on the application thread once the rating was sent or failed.
  bool SendCallQualityRating(const std::u16string& urlTemplate, const std::u16string& callIdentifier,
                             const std::u16string& rating, std::function<void()> done = nullptr);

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
  // The error of the last attempt to load the custom ring tone.
  TRefCountPtr<CDetailedError> customRingToneError;
  // The error of the current registration attempt, and the one it held before it was last
  // cleared.
  TRefCountPtr<CDetailedError> detailedError;
  TRefCountPtr<CDetailedError> previousError;
  // Counted; the history row of the current registration or unregistration attempt, open
  // while set.
  XHistory::History* historyRow = nullptr;

  struct ControlRelease {
    void operator()(XWrapperImp::IUserControl* control) const { control->Release(); }
  };
  // Declared before the control, so that the control (and with it the engine user that
  // reports to the handler) goes first.
  std::unique_ptr<XWrapperImp::IUserHandler> userHandler;
  std::unique_ptr<XWrapperImp::IUserControl, ControlRelease> userControl;
  // Declared after the control and destroyed before it (the destructor resets it first):
  // their engine peers are made on the control's user.
  std::unique_ptr<IAccountContactSubscriptions> contactSubscriptions;

 private:
  // The layer code (EAPI_ERROR_INVALID_PARAMS) of a refused HTTP phone control host.
  static constexpr int kHTTPControlInvalidHost = 3;
  // The same code for a SIP server, outbound proxy or user name that cannot be taken.
  static constexpr int kSipFieldRefused = 3;
  // The SIP fields as the engine takes them, the transport setting following what they name;
  // false with why when they cannot be taken.
  bool ReadSipFields(SipAccountTarget& target, std::u16string& why);
  // The fields ReadSipFields reads, with the words their errors name them by.
  SipAccountTexts SipTexts() const;
  // The fields a refused apply puts back, as the account last took them: those it reads and
  // the credentials and caller ID given with them.
  struct TakenFields {
    eAccountProtocol_tag protocol = EACCOUNT_PROTOCOL_SIP;
    std::u16string username, context, host;
    bool useOutboundProxy = false;
    eUserTransport_tag transport = ETRANSPORT_TYPE_UDP;
    std::u16string password, authenticationUsername, callerIDName, callerIDPhone;
    bool useAuthenticationUsername = false;
    bool running = false;  // the engine user was made with them
  };
  TakenFields taken_;
  // Keeps the fields as they are now as the ones the account took.
  void KeepTakenFields(bool running);
  // A refused apply: every field set since goes back to what was taken, each client told of
  // the change; one the running engine user was made with is no longer marked for an apply.
  void PutBackTakenFields();
  // Records why nothing was sent and tells the phone, as a finished request would.
  void RefuseHTTPControlHost();
  struct NoCreationLineTag {};
  static constexpr NoCreationLineTag kNoCreationLine{};
  // Every member built and given its default; nothing logged.
  CAccount(CPhone* phone, NoCreationLineTag);
  // The settings the engine user is made with: a change to one makes it anew at the next apply.
  std::array<IModifiable*, 8> IdentitySettings();
  // The request both cancel halves send when the state is expected; wish is written first.
  bool SendCancel(eAccountState_tag expected, int32_t wish, const char16_t* what);
  void PersistProtocolBlock(PropertyBag& bag, bool save);
};

// The accounts' API class descriptor, built on first use: the properties and the common
// methods; the engine side adds the account operations (CompleteAccountClass).
CAPIClass* GetAccountClass(uint64_t typeKey);
