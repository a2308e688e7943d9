// CPhone: the root object of the application layer, one per process that hosts the phone.
// It is the root API object, the engine's phone-wide handler and the owner of the options,
// the engine binding, the calls, the certificate errors and the other per-process members.
// The provider manager creates and deletes it; every operation runs on the application
// thread except OnEventsPending (engine threads).
#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "app/account/AccountCallPhone.h"
#include "app/account/AccountPhone.h"
#include "app/audio/AudioDevices.h"
#include "app/audio/AudioOptions.h"
#include "app/audio/AudioPlayer.h"
#include "app/base/CommandLine.h"
#include "app/base/CountryList.h"
#include "app/call/CallPhone.h"
#include "app/call/Calls.h"
#include "app/call/Conferences.h"
#include "app/certificates/CertExceptionStore.h"
#include "app/certificates/CertificateInterfaces.h"
#include "app/contacts/CallContacts.h"
#include "app/contacts/ContactEventHandler.h"
#include "app/contacts/ContactServiceNarvio.h"
#include "app/contacts/ContactServicesPhone.h"
#include "app/contacts/Contacts.h"
#include "app/contacts/ContactsPhone.h"
#include "app/features/FeaturePermissionsManager.h"
#include "app/features/PhoneServices.h"
#include "app/framework/APIProvider.h"
#include "app/framework/PhoneBase.h"
#include "app/framework/Variant.h"
#include "app/framework/XServiceContext.h"
#include "app/glue/HandlerInterfaces.h"
#include "app/glue/LibraryWrapper.h"
#include "app/glue/TLSErrors.h"
#include "app/history/HistoryService.h"
#include "app/history/objects/HistoryPhone.h"
#include "app/history/objects/HistoryServiceAPI.h"
#include "app/narvio/NarvioPhone.h"
#include "app/options/ForwardingAndAutoAnswerOptions.h"
#include "app/options/root/Options.h"
#include "app/phone/ApplicationPaths.h"
#include "app/phone/PhoneConstants.h"
#include "app/provision/Provision.h"
#include "app/provision/ProvisionPhone.h"
#include "app/update/Update.h"
#include "xservice/query/Database.h"

class CAccount;
class CDetailedErrorNoAPI;
class CSound;

class CPhone : public XWrapperImp::IPhoneHandler,
               public IPhoneBase,
               public ICertificateProcessor,
               public ICertificateExceptionPrompt,
               public IPhoneServices,
               public IAccountPhone,
               public IAccountCallPhone,
               public ICallPhone,
               public IProvisionPhone,
               public INarvioPhone,
               public IAudioPlayerPhone,
               public IContactsPhone,
               public IContactServicesPhone,
               public INarvioContactsPhone,
               public IContactEventHandler,
               public IHistoryPhone {
 public:
  // The product's texts the phone API's branding properties read.
  struct Branding {
    std::u16string phoneName;
    std::u16string companyName;
    std::u16string companyURL;
    std::u16string companyEmail;
    std::u16string companyCopyright;
    std::u16string companyCopyrightURL;
    std::u16string tutorial;
    std::u16string accountWizardMode;
  };

  // host: the shell channel; null in RPC-server mode, where shell messages answer false.
  explicit CPhone(IApplicationMessageSender* host = nullptr);
  ~CPhone() override;
  CPhone(const CPhone&) = delete;
  CPhone& operator=(const CPhone&) = delete;

  // Lifecycle.
  bool Initialize(IPhoneBaseEvents* events) override;
  void Shutdown() override;
  void ApplyOptions() override;
  // Loads (false) or saves (true) Config.xml and announces "options_load" / "options_save";
  // false when the file could not be read or written.
  bool PersistOptions(bool save) override;
  void SaveOptionsInBackground() override;
  void LoadProvisionFile();
  // Applies the options and runs the command line once per process; false on a second call.
  bool Start();

  // Shell messages.
  void OnApplicationMessage(const std::u16string& name, const std::vector<CVariant>& arguments) override;
  // To the shell through the host: its answer, or false without a host.
  bool SendMessageToApplication(const std::u16string& name, const std::vector<CVariant>& arguments) override;
  void ApplyCommandLineSettings();
  void RunCommandLineActions();
  // The user went idle (true) or came back: the profile goes away and back automatically.
  void SetAutoAway(bool idle);
  void OnPowerSuspend();
  void OnPowerResume();
  // The number of a "dial" command line without its scheme prefix, leading "//" and one
  // final "/" (after percent-decoding), and without the password of a SIP address.
  static std::u16string CleanDialNumber(const std::u16string& value);

  // Engine events (IPhoneHandler).
  void OnEventsPending(void* context) override;
  void OnAudioLevels(double input, double output) override;
  void OnIncomingCall(XWrapperImp::ICallControl* call, const char* remoteName, const char* remoteUser,
                      const char* remoteHost, const char* calledUser, int32_t answerAfter) override;
  void OnCertificateError(int32_t mask, const char* subject, const char* issuer, const char* notBefore,
                          const char* notAfter, const char* expectedName, const char* actualNames, const uint8_t* pem,
                          int32_t pemLength) override {
    OnSecureCertificateError(mask, subject, issuer, notBefore, notAfter, expectedName, actualNames, pem, pemLength);
  }
  void OnInputLevel(int32_t device, uint64_t percent) override;
  void OnOutputLevel(int32_t device, uint64_t percent) override;
  void OnAudioDeviceChange(const char* id, const char* name, int32_t state) override;
  void OnNetworkChange() override;
  // The body of the "Wrapper event" job: delivers every queued engine event.
  void PollEngineEvents();

  // Certificate errors.
  void OnSecureCertificateError(int32_t mask, const char* subject, const char* issuer, const char* notBefore,
                                const char* notAfter, const char* expectedName, const char* actualNames,
                                const uint8_t* pem, int32_t pemLength);
  int AddCertificateErrorHandler(ICertificateErrorHandler* handler) override;
  int RemoveCertificateErrorHandler(ICertificateErrorHandler* handler) override;
  bool AddKnownCertificate(const char* pem, int32_t length) override;
  bool AddAcceptedCertificate(const char* pem, int32_t length, int32_t errorMask, const char* host) override;
  void PromptCertificateException(const CSecureCertificateErrorData& error) override;
  // The accounts clear it when they start registering or probing, so that a repeated
  // failure is reported again.
  void ResetLastCertificateErrorMask() override {
    lastErrorMask_ = 0;
    lastErrorCertificate_.clear();
    lastErrorHost_.clear();
  }

  // Ring and ringback.
  void UpdateSound() override;
  // The 440 Hz tone, from its start, on the ringing device.
  void PlayAutoAnswerTone() override;
  TRefCountPtr<CSound> SelectRingSound(const CCalls& ringing);
  void SetCurrentSound(const TRefCountPtr<CSound>& sound, bool ringingDevice);
  static TRefCountPtr<CCall> FindOldestCall(const CCalls& calls);
  void PlayNewMessageSound();

  // Call creation and dialling (PhoneCreateCall.cpp). Every operation that makes a call
  // answers it with a reference; empty means that no call exists afterwards.
  // An outgoing call on account (none: direct SIP dialling when the features allow it).
  TRefCountPtr<CCall> CreateCall(CAccount* account, ICallContactObject* contact, const std::u16string& number,
                                 const CVariant& userData, bool video) override;
  // An outgoing call on the default account, with a temporary contact for number.
  TRefCountPtr<CCall> Dial(const std::u16string& number, const CVariant& userData, bool video);
  // The call object of a new engine call; the control passes to the call. answerAfter: the
  // server's auto-answer delay in seconds, -1 for none.
  TRefCountPtr<CCall> CreateIncomingCall(XWrapperImp::ICallControl* control, CAccount* account,
                                         const std::u16string& remoteName, const std::u16string& remoteUser,
                                         const std::u16string& remoteHost, const std::u16string& calledUser,
                                         int answerAfter);
  // The common step of every new call: listed, announced, and for an incoming call rejected
  // by presence, answered, forwarded or rung (at once or after a delay).
  void CallCreateAll(CCall* call, int32_t serverAutoAnswerDelay) override;
  // A call without account to "sip:user[:password]@host[:port][/number]" found in dial,
  // through a temporary account that never registers.
  TRefCountPtr<CCall> CreateDirectSipCall(const std::u16string& dial, ICallContactObject* contact);
  // The text to dial for a typed number, the white space around it and a SIP address's
  // password left out: a "sip:" address that parses, or any text holding a letter (a name,
  // an address), unchanged; without an account unchanged; else stripped of
  // the account's dial characters and rewritten to prefix + country code + national number
  // when it is a valid number of the account's rewriting country (defaultRegion when that
  // is empty).
  static std::u16string PrepareDialNumber(const std::u16string& number, const CAccount* account,
                                          IFeaturePermissionChecker& features, const std::u16string& defaultRegion);

  // Call lifecycle (PhoneCallLifecycle.cpp): what every step of a call's life does phone-wide.
  // The one way to fire a "call" event: [call, name, the call's error], after which the
  // error is cleared; without a call [null, name, null].
  void FireCallEvent(CCall* call, const std::u16string& name) override;
  // One usage report, "General" / subject / label with the value 0 (sent only while usage
  // analytics is enabled).
  void ReportUsage(const char16_t* subject, const char16_t* label) {
    options_.analytics.SendEvent(u"General", subject, label, 0);
  }
  // Holds the active call, resumes call when it is held, and makes it active.
  void SetActiveCall(CCall* call);
  // Only records the change and fires "active_call".
  void ChangeActiveCall(CCall* call);
  void OnOutgoingCallCreated(CCall* call) override;
  void OnIncomingCallCreated(CCall* call) override;
  void OnTransferCallCreated(CCall* call) override;
  void OnCallRinging(CCall* call) override;
  void OnCallEarlyMedia(CCall* call) override;
  void OnCallAccepted(CCall* call) override;
  void OnCallIgnored(CCall* call) override;
  void OnCallMuted(CCall* call) override;
  void OnCallHold(CCall* call) override;
  void OnCallUnhold(CCall* call) override;
  void OnCallHoldRefused(CCall* call) override;
  void OnCallRemoteHold(CCall* call) override;
  void OnCallRemoteUnhold(CCall* call) override;
  void OnCallAttendedTransferStarted(CCall* call, CCall* other) override;
  void OnCallBlindTransferStarted(CCall* call, const std::u16string& target) override;
  void OnCallTransferSucceeded(CCall* call) override;
  void OnCallTransferFailed(CCall* call) override;
  void OnCallRemoteTransferResult(CCall* call, bool accepted, CCall* newCall) override;
  void OnCallRemoteTransferSucceeded(CCall* newCall, CCall* transferredCall) override;
  void OnCallRemoteTransferFailed(CCall* transferredCall, CCall* failedCall) override;
  void OnCallReplaced(CCall* call) override;
  void OnCallContactReplaced(CCall* call) override;
  void OnCallContactChanged(CCall* call) override;
  void OnCallRecordingStarted(CCall* call) override;
  void OnCallRecordingStopped(CCall* call) override;
  void OnCallRecordingPaused(CCall* call) override;
  void OnCallRecordingUnpaused(CCall* call) override;
  void OnCallRecordingFailed(CCall* call, const CDetailedErrorNoAPI& reason) override;
  // The call has ended: "hangup", "removed", out of the list, presence back from PHONE.
  void OnCallTerminated(CCall* call) override;
  // The server refused the BYE of a call that ended here: the call's history row reads why.
  void OnEndedCallHangup(uint64_t call, int32_t code) override;
  void OnCallAddedToConference(CCall* call, CConference* conference) override;
  void OnCallJoinedConference(CCall* call, CConference* conference) override;
  void OnCallRemovedFromConference(CCall* call, CConference* conference) override;
  void OnConferenceHold(CConference* conference) override;
  void OnConferenceUnhold(CConference* conference) override;
  void OnConferenceMuted(CConference* conference) override;
  void OnConferenceUnmuted(CConference* conference) override;
  bool IsCallInConference(const CCall* call) const override { return conferences_.FindByCall(call) != nullptr; }
  // Remote calls (PhoneRemoteCall.cpp): the "remote-call" events and the pick-up.
  void OnRemoteCallCreated(const CVariant& contact, const CVariant& contactPhone, CRemoteCall* remoteCall) override;
  void OnRemoteCallStateChanged(const CVariant& contact, const CVariant& contactPhone,
                                CRemoteCall* remoteCall) override;
  void OnRemoteCallRemoved(const CVariant& contact, const CVariant& contactPhone, CRemoteCall* remoteCall) override;
  void OnRemoteCallContactReplaced(const CVariant& contact, const CVariant& contactPhone,
                                   CRemoteCall* remoteCall) override;
  // DIRECT: an ordinary call to the account's direct-pickup prefix and the watched address;
  // DIALOG_INFO: the pick-up call over the remote call's dialog; otherwise, or when the engine
  // makes no call, none.
  TRefCountPtr<CCall> TakeRemoteCall(CRemoteCall* remoteCall, const CVariant& userData) override;
  // The contact library installs its face for calls and remote calls (none: no lookups, no
  // contacts of their own).
  ICallContacts* GetCallContacts() override { return callContacts_; }
  void SetCallContacts(ICallContacts* contacts) { callContacts_ = contacts; }
  // The URL actions of trigger "call" for call, and of trigger "presence" with the active
  // call; both only while the feature "open_url_on_event" is enabled.
  void RunCallUrlActions(CCall* call) override;
  void RunPresenceUrlActions() override;

  // Contact events (PhoneContacts.cpp): the "contact" callback, the history refreshes that
  // follow saves, deletions and updates, and the contact objects the contact list asks for.
  TRefCountPtr<CContact> OnContactSaved(CContact* contact, bool notify) override;
  TRefCountPtr<CContact> OnContactSaveFailed(CContact* contact, bool notify) override;
  TRefCountPtr<CContact> OnContactRemoved(CContact* contact) override;
  TRefCountPtr<CContact> OnContactUpdated(CContact* contact) override;
  TRefCountPtr<CContact> OnContactNewCountUpdated(CContact* contact) override;
  TRefCountPtr<CContact> OnContactAddedToFilter(CContact* contact) override;
  TRefCountPtr<CContact> OnContactRemovedFromFilter(CContact* contact) override;
  TRefCountPtr<CContact> OnContactPresenceState(CContact* contact, CContactPhone* phone) override;
  TRefCountPtr<CContact> OnContactBriefPresenceState(CContact* contact) override;
  TRefCountPtr<CContact> OnContactBriefRemoteCallState(CContact* contact) override;
  TRefCountPtr<CContact> OnContactStartedTyping(CContact* contact, CContactPhone* phone) override;
  TRefCountPtr<CContact> OnContactStoppedTyping(CContact* contact, CContactPhone* phone) override;
  TRefCountPtr<CContact> OnIncomingMessage(CContact* contact, CContactPhone* phone, CTextMessage* message) override;
  TRefCountPtr<CContact> OnOutgoingMessage(CContact* contact, CContactPhone* phone, CTextMessage* message) override;
  TRefCountPtr<CContact> CreateContactObject(XContact::Contact* storeContact, CContactService* service,
                                             bool silent) override;
  // Draws the user's attention to a contact's chat message (PhoneContactSubscriptions.cpp).
  void OnContactMessageArrived() override;
  void KeepTextUntilAnswered(CTextMessage* message) override;
  void ReleaseAnsweredText(CTextMessage* message) override;
  CHistoryService* GetContactHistoryService() override { return &historyService_; }
  std::u16string GetContactRegion() override { return countryCode_; }
  TRefCountPtr<CAccount> FindContactAccount(const std::u16string& ident) override { return FindAccountByIdent(ident); }
  std::vector<TRefCountPtr<CAccount>> GetContactAccounts() override {
    return std::vector<TRefCountPtr<CAccount>>(options_.accounts.begin(), options_.accounts.end());
  }
  std::u16string GetDefaultAccountIdent() override { return options_.general.defaultAccount.GetValue(); }
  bool IsContactSafeMode() override { return safeMode_; }
  std::u16string GetContactDatabasePath() override { return paths_.ContactServicePath(); }
  CContactServices* GetContactServiceList() override { return &options_.contactServices; }
  CContacts& GetContacts() { return contacts_; }
  // A new silent contact of the phone for a call.
  CCallContactRef CreateContact() override;
  // A call's own contact (hidden, in no service) stored in the local store as itself
  // (PhoneContacts.cpp); kept as it was when there is no store to take it.
  CCallContactRef StoreContactCopy(ICallContactObject* contact) override;

  CFeaturePermissionsManager& GetPermissionsManager() override { return permissionsManager_; }
  CHistoryService* GetHistoryService() override { return &historyService_; }
  // IHistoryPhone (PhoneHistory.cpp).
  CHistoryDetail* NotifyHistoryUpdatedCommon(CHistoryDetail* detail) override;
  bool IsHistoryShuttingDown() override { return stopping_; }
  CHistoryServiceAPI& GetHistoryServiceAPI() { return historyServiceAPI_; }
  // INarvioPhone.
  bool IsFeatureEnabled(const std::u16string& feature) override {
    return permissionsManager_.IsFeatureEnabled(feature);
  }
  TRefCountPtr<CCall> FindCallByEngineId(uint64_t engineCallId) override {
    return calls_.FindByCallHandle(engineCallId);
  }
  void EnableNarvioContactService() override;
  void DisableNarvioContactService() override;
  // INarvioContactsPhone: the Narvio contact service's view of the Narvio service object.
  int32_t GetNarvioServiceState() override { return options_.narvio.GetState(); }
  XWrapperImp::INarvioServiceControl* GetNarvioServiceControl() override { return options_.narvio.GetEngineClient(); }
  // ICallPhone: the call's transcription-service steps, through the phone's service object.
  void SendCallContactToNarvio(CCall* call, const std::u16string& narvioCallId) override;
  void UploadRecordingToNarvio(CCall* call, const std::u16string& narvioFileId, const std::u16string& path) override;
  ApplicationPaths& GetApplicationPaths() { return paths_; }
  COptions& GetOptions() override { return options_; }
  CAudioOptions& GetAudioOptions() override { return options_.audio; }
  CAudioPlayers& GetAudioPlayers() { return audioPlayers_; }
  CProvision& GetProvision() { return provision_; }
  CCalls& GetCalls() override { return calls_; }
  CVariant GetCallValue(CCall* call) override { return call ? CVariant(call) : CVariant(); }
  ICallContactObject* FindCallContact(const CVariant& value) override;
  size_t GetConferenceMemberCount() const override { return conferences_.GetMemberCount(); }
  CConferences& GetConferences() { return conferences_; }
  CTLSErrors& GetTLSErrors() { return tlsErrors_; }
  CCertExceptionStore& GetCertExceptionStore() { return certExceptionStore_; }
  CUpdate& GetUpdate() { return update_; }
  const Branding& GetBranding() const { return branding_; }
  const CAudioLevel& GetInputLevel() const { return inputLevel_; }
  const CAudioLevel& GetOutputLevel() const { return outputLevel_; }
  const TRefCountPtr<CSound>& GetCurrentSound() const { return currentSound_; }
  const TRefCountPtr<CCall>& GetActiveCall() const { return activeCall_; }
  CForwardingAndAutoAnswerOptions& GetForwardingOptions() { return options_.forwarding; }
  bool HasActiveCall() const override { return static_cast<bool>(activeCall_); }
  bool HasActiveConference() const override { return conferences_.HasActiveMembers(); }
  bool GetAcceptServerAutoAnswer() override { return options_.forwarding.acceptServerSideAutoAnswer.GetValue(); }
  bool GetPlaySoundOnAutoAnswer() override { return options_.forwarding.autoAnswerPlaySound.GetValue(); }
  bool GetAutoAnswerWithVideo() override { return options_.forwarding.autoAnswerWithVideo.GetValue(); }

  // The account list. Adding an account the list holds, or removing one it does not hold,
  // changes nothing and fires nothing.
  TRefCountPtr<CAccount> AddAccount(CAccount* account) override;
  TRefCountPtr<CAccount> RemoveAccount(CAccount* account) override;
  // Ident regardless of letter case; the last account found is cached.
  TRefCountPtr<CAccount> FindAccountByIdent(const std::u16string& ident) override;
  // The first account that is the same account as account (IsSameAccount).
  TRefCountPtr<CAccount> FindAccount(const CAccount* account) const override;
  bool HasAccount(const CAccount* account) const override;
  // The account the general setting "account" names; empty when none.
  TRefCountPtr<CAccount> GetDefaultAccount() { return FindAccountByIdent(options_.general.defaultAccount.GetValue()); }
  CAccounts* GetAccounts() override { return &options_.accounts; }
  std::u16string GetZrtpCachePath() override { return paths_.ZrtpCachePath(); }
  CPropertyString& GetDefaultAccountSetting() override { return options_.general.defaultAccount; }

  // Account events (IAccountPhone).
  void OnAccountRegStateChanged(CAccount* account) override;
  void OnAccountRegistering(CAccount* account) override;
  void NotifyAccountRegistering(CAccount* account) override;
  void OnAccountRegistrationResult(CAccount* account) override;
  void OnAccountRegistered(CAccount* account, const std::function<void()>& followUp) override;
  void OnAccountRegistrationCanceled(CAccount* account) override;
  void OnAccountUnregistering(CAccount* account) override;
  void NotifyAccountUnregistering(CAccount* account) override;
  void OnAccountUnregistrationResult(CAccount* account) override;
  void OnAccountUnregistrationCanceled(CAccount* account) override;
  void OnAccountVoiceMessage(CAccount* account, bool changed) override;
  void OnAccountUpdated(CAccount* account) override;
  void OnAccountHTTPControlRequest(CAccount* account) override;
  void OnAccountIncomingCall(CAccount* account, XWrapperImp::ICallControl* call, const char* remoteName,
                             const char* remoteUser, const char* remoteHost, const char* calledUser,
                             int32_t answerAfter) override;
  bool AreDtmfSoundsDisabled() override { return options_.audio.disable_dtmf_sounds.GetValue(); }
  std::u16string GetUserDataFolder() override { return paths_.GetDataFolder(); }
  // What a call reads of the phone (ICallPhone).
  CGeneralOptions& GetGeneralOptions() override { return options_.general; }
  CCodecs& GetGlobalCodecs() override { return options_.codecs; }
  std::u16string PrepareCallNumber(const std::u16string& number, const CAccount* account) override {
    return PrepareDialNumber(number, account, permissionsManager_, countryCode_);
  }
  std::unique_ptr<IAccountContactSubscriptions> CreateContactSubscriptions(CAccount* account) override;
  CSTUNOptions& GetGlobalSTUNOptions() override { return options_.stun; }
  CVideoServer* GetVideoServer() override { return options_.video.GetVideoServer(); }
  const CVideoOptions* GetVideoOptions() override { return &options_.video; }
  ePresenceState_tag GetProfileState() override { return options_.profile.GetState(); }
  bool StartContactAssignedSearch(CAccount* account) override;
  int32_t GetPresenceState() override { return options_.profile.GetState(); }
  const std::u16string& GetCountryCode() const { return countryCode_; }
  bool IsStarted() const override { return !notStarted_; }
  bool IsTesting() const { return testing_; }
  bool IsSafeMode() const { return safeMode_; }
  bool IsStopping() const { return stopping_; }
  bool IsMinimized() const { return minimized_; }
  bool IsMaximized() const { return maximized_; }
  void SetFileDialogPending() { fileDialogPending_ = true; }
  CPhoneConstants& GetConstants() { return constants_; }
  CAPIActiveObjects& GetActiveObjects() { return activeObjects_; }
  CCountryList& GetCountryList() { return countryList_; }
  Branding& GetBrandingForWrite() { return branding_; }

  // The phone API's methods (PhoneAPI.cpp): each answers through context.result.
  void APICreateContactCSVImport(TAPIMethodContext& context);
  void APISetWindowSize(TAPIMethodContext& context);
  void APISetWindowMinSize(TAPIMethodContext& context);
  void APISetWindowMaxSize(TAPIMethodContext& context);
  void APISetWindowCaption(TAPIMethodContext& context);
  void APIRegisterCallback(TAPIMethodContext& context);
  void APIApplyOptions(TAPIMethodContext& context);
  void APIStart(TAPIMethodContext& context);
  // May end the phone's life inside the call: touches nothing of the phone afterwards.
  void APIShutdown(TAPIMethodContext& context);
  void APIMinimize(TAPIMethodContext& context);
  void APIMaximize(TAPIMethodContext& context);
  void APIRestore(TAPIMethodContext& context);
  void APIShow(TAPIMethodContext& context);
  void APIOpenExternalBrowser(TAPIMethodContext& context);
  void APISaveOptions(TAPIMethodContext& context);
  void APIShowFileDialog(TAPIMethodContext& context);
  void APIShowPopupNotification(TAPIMethodContext& context);
  void APIHidePopupNotification(TAPIMethodContext& context);
  void APIDoHTTPRequestAsync(TAPIMethodContext& context);
  void APIGetRemainingCharacterCountSMS(TAPIMethodContext& context);
  void APIGetFreeSpace(TAPIMethodContext& context);
  void APIAddMenuItem(TAPIMethodContext& context);
  void APIAddMenuSeparator(TAPIMethodContext& context);
  void APIRemoveMenuItem(TAPIMethodContext& context);
  void APIEnableMenuItem(TAPIMethodContext& context);
  void APICheckMenuItem(TAPIMethodContext& context);
  void APILoadMenuItemImage(TAPIMethodContext& context);
  void APIClearMenu(TAPIMethodContext& context);
  void APILoadTrayIcon(TAPIMethodContext& context);
  void APISetTrayTooltip(TAPIMethodContext& context);
  void APICreateCall(TAPIMethodContext& context);
  void APIRequestSummary(TAPIMethodContext& context);
  void APIGetTestObject(TAPIMethodContext& context);

 private:
  friend CAPIClass* GetPhoneClass(uint64_t typeKey);  // binds the boolean members

  // Sends name to the shell with the call's arguments after the check; LONG 0 or 1.
  void SendChecked(TAPIMethodContext& context, const char16_t* name, size_t count,
                   std::initializer_list<int32_t> types);
  // The callback of a method, on the calling consumer only.
  static void RunCallback(TAPIMethodContext& context, const CVariant& callback, const std::vector<CVariant>& arguments);

  // "reg_state" for account, then the profile follows the accounts.
  void FireRegStateAndFollow(CAccount* account);
  // The restart steps of ApplyOptions: the engine's call manager made again with the ports.
  void RestartEngine();
  void FireProtocolState(int protocol);
  void FirePhone(const std::vector<CVariant>& arguments);
  void FirePersistResult();
  void StopCurrentSound();
  void OnFileDialogResult(const std::vector<CVariant>& arguments);
  void OnShutdownMessage(const std::vector<CVariant>& arguments);
  void OnLogMessage(const std::vector<CVariant>& arguments);
  void DialFromCommandLine();
  // Calls (PhoneCreateCall.cpp, PhoneCallLifecycle.cpp).
  // The answer and forward dispatch of a new incoming call.
  void DispatchIncomingCall(CCall* call, int serverAutoAnswerDelay);
  // Runs action with name after seconds, in the call's timer group.
  void DelayCallAction(CCall* call, int seconds, const std::function<void(const std::u16string&)>& action,
                       const std::u16string& name);
  // A call that reached early media or was answered becomes active, or is held while
  // another call or a conference is active.
  void AdmitCall(CCall* call);
  // conference in talk made the active one: the active call is held for it, as a resumed
  // conference holds it.
  void TalkOnConference(CConference* conference);
  void EnterOnThePhoneState();
  // At the destruction: every call still up is hung up and its end recorded.
  void EndCallsAtStop();
  // At the destruction: every sent text still awaiting its answer is stored as not sent.
  void FailTextsAtStop();
  // With an error only for a failure (its reason).
  void FireRecordingEvent(CCall* call, const char16_t* name, CDetailedError* error = nullptr);
  // The history's entry of the call's current recording part opened or ended, once each.
  void ListRecordingPart(CCall* call, bool open);
  // One call event into the history (PhoneCallHistory.cpp); a call the phone rejected on
  // arrival leaves none.
  void AddCallHistory(CCall* call, uint32_t code, const CVariant& value, const CDetailedErrorNoAPI* error = nullptr,
                      bool markNew = false) override;
  void AddCreationHistory(CCall* call, bool incoming, int32_t progress);
  void DiscardCallHistory(CCall* call);
  // The transfer events of this side: who goes to whom, on each call given; and the end of
  // a transfer on the call and its partner, with the call's error.
  void AddTransferStartedHistory(CCall* call, CCall* other, const std::u16string& text);
  void AddTransferFinishedHistory(CCall* call);
  // The history row of an account's registration or unregistration attempt (PhoneAccount.cpp).
  void AddAccountHistory(CAccount* account, uint32_t code, const CVariant& value, bool withError, bool markNew);
  void OpenAccountHistory(CAccount* account, uint32_t code);
  void CloseAccountHistory(CAccount* account);
  void Hang();

  // First, so that it goes last: the stores' files, closed beside the engine's shutdown,
  // are closed when the phone is gone.
  XQuery::ClosingBeside storeCloses_;
  Branding branding_;
  ApplicationPaths paths_;
  CFeaturePermissionsManager permissionsManager_;
  CLibraryWrapper libraryWrapper_;
  IApplicationMessageSender* host_;  // not owned; null without a host
  CPhoneConstants constants_;
  COptions options_;
  CProvision provision_;
  TRefCountPtr<CSound> currentSound_;  // the ringback or ringtone playing; not stopped on destruction
  CAudioLevel inputLevel_;
  CAudioLevel outputLevel_;
  bool autoAway_ = false;
  bool commandLineStarted_ = false;
  CCommandLineParserMain commandLineParser_;
  std::vector<CVariant> commandLine_;  // the words of the last "oncommandline"
  CAudioPlayers audioPlayers_{this, this};  // after the options: a player's stop reaches them
  CUpdate update_;
  std::u16string countryCode_;
  bool testing_ = false;
  bool safeMode_ = false;
  CCountryList countryList_;
  CServiceContextImp storeContext_;
  // Set first in the destructor: a contact search that the services' release ends still
  // reports to the calls and saves its hidden contact, after the history service has gone.
  bool closing_ = false;
  CHistoryService historyService_{this};
  CHistoryServiceAPI historyServiceAPI_{this, &historyService_};  // "historyService"
  TRefCountPtr<CCall> activeCall_;
  CCalls calls_{this};  // the calls outside conferences; never counted
  CConferences conferences_{this};  // after the calls: a conference going hands its members back
  TRefCountPtr<CAccount> accountCache_;  // the account FindAccountByIdent found last
  CContacts contacts_;
  CCallContacts ownCallContacts_{this};              // the contact library's face for calls
  ICallContacts* callContacts_ = &ownCallContacts_;  // what GetCallContacts answers; not owned
  bool fileDialogPending_ = false;
  IPhoneBaseEvents* events_ = nullptr;  // not owned; set by Initialize
  bool notStarted_ = true;
  bool stopping_ = false;
  bool maximized_ = false;
  bool minimized_ = false;
  std::set<ICertificateErrorHandler*> certificateErrorHandlers_;  // not owned
  int32_t lastErrorMask_ = 0;
  std::u16string lastErrorCertificate_;  // PEM of the last report, compared with the mask
  std::u16string lastErrorHost_;         // the name the last report's connection expected
  CCertExceptionStore certExceptionStore_;  // registers itself in the set above
  CTLSErrors tlsErrors_;
  CAPIActiveObjects activeObjects_;
  // Sent texts whose subscription stopped before their answer (KeepTextUntilAnswered).
  std::vector<TRefCountPtr<CTextMessage>> textsAwaitingAnswers_;
  // The history end events of the last calls ended, by engine call id (one reference each):
  // the server's refusal of a call's BYE comes after the call has ended here.
  static constexpr size_t kEndedCallsKept = 32;
  std::vector<std::pair<uint64_t, XHistory::History*>> endedCalls_;
  // Writes the call's end into its history row, keeping the event in endedCalls_.
  void AddCallEndHistory(CCall* call, uint32_t code, const CVariant& value);
  // The duration events of the calls in talk (one reference each), rewritten with the length
  // so far every kTalkRecordSeconds and at the end: a start after a crash or a kill reads the
  // call ended with the length last recorded, where it read established and of length 0.
  static constexpr int kTalkRecordSeconds = 5;
  std::vector<std::pair<const CCall*, XHistory::History*>> talkRecords_;
  void StartTalkRecord(CCall* call);
  void RecordTalk(CCall* call);
  // The call's kept duration, written with the final length and let go; false when it kept none.
  bool EndTalkRecord(CCall* call, int64_t seconds);
};

// Installs the factory that makes a CPhone with the host's sender; hosts call it before
// CAPIProviderManager::Start.
void InstallPhoneFactory();
