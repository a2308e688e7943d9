// qtx::SipUser: one SIP account. Registers its address of record through the dialog usage
// manager, keeps the registration state machine, resolves its server by DNS and owns the user
// profile every request of the account is built from (profile and contact rules in
// sip_user_profile.cpp). Created and driven by the SIP call manager: everything runs on its
// SIP thread or in a C entry holding its recursive mutex, except the DNS answers (timer-queue
// thread, under m_Mutex) and the registration retry timer (timer thread, which takes the
// manager's mutex before it registers).
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <ostream>
#include <utility>

#include "engine/call/user.h"
#include "engine/net/dns_handler.h"
#include "engine/net/socket_address.h"
#include "engine/net/stun_server.h"
#include "engine/sip/mediasec_agreement.h"
#include "engine/sip/outbound_proxy_manager.h"
#include "engine/sip/sip_custom_headers.h"
#include "engine/sip/sip_inversion_interfaces.h"
#include "sip/base/Data.h"
#include "sip/base/Tuple.h"
#include "sip/dum/DialogUsageManager.h"
#include "sip/dum/Handle.h"
#include "sip/dum/MasterProfile.h"
#include "sip/dum/UserProfile.h"
#include "sip/message/NameAddr.h"
#include "sip/message/Uri.h"
#include "utils/base/timer_helper.h"
#include "zrtp/zrtp.h"

namespace sip {
class ClientRegistration;
class SipMessage;
}  // namespace sip

namespace qtx {

namespace dns {
class Result;
}

// Registration states of a SIP account; logged by name.
enum UserState_tag : int32_t {
  USER_UNREGISTERED = 0,
  USER_REGISTERING = 1,
  USER_REGISTERED = 2,
  USER_REREGISTERING = 3,
  USER_UNREGISTERING = 4,
  USER_REGCANCEL = 5,    // a REGISTER in flight was cancelled by the application
  USER_RPORTDEL = 6,     // removing bindings before re-binding to a new received address
  USER_RPORTREG = 7,     // registering again after that removal
  USER_REPLACEDEL = 8,   // removing bindings of a registration being replaced
  USER_REPLACEREG = 9,   // registering again after that removal
  USER_FAILURE = 10,
  USER_RESOLVING = 11,
  USER_LOCALRETRY = 12,  // waiting for the retry timer after a failure
};
// The state's name; empty text for a value outside 0..12.
const char* ToString(UserState_tag state);

class SipUser : public User, public dns::DnsHandler, public std::enable_shared_from_this<SipUser> {
 public:
  using OutboundProxyManager = ::qtx::OutboundProxyManager;

  // The stack's user profile of one account; carries the account id so the manager finds
  // the account from any profile the stack hands back.
  class Profile : public sip::UserProfile {
   public:
    Profile(std::shared_ptr<sip::Profile> base, uint64_t userId, const sip::Data& tlsConfig);
    ~Profile() override;

    uint64_t GetUserId() const { return m_UserId; }

   private:
    uint64_t m_UserId;
    sip::Data m_Reserved;  // kept empty
  };

  // One-shot retry of Register while a gate (STUN discovery, proxy selection) is not ready.
  // The run takes the manager's mutex; it never waits for it, since Unregister stops the
  // timer while holding that mutex and Stop waits for a running callback.
  class RegistrationTimer {
   public:
    static constexpr uint64_t kGateRetryMs = 100;
    static constexpr uint64_t kLockRetryMs = 5;

    explicit RegistrationTimer(SipUser* user);
    void Start(int32_t reason, uint64_t ms);
    void Stop();
    bool IsPending() const { return m_Timer.IsPending(); }
    int32_t GetReason() const { return m_Reason.load(); }

   private:
    void Fire();

    SipUser* m_User;                     // owner
    utils::TimerHelper m_Timer;
    std::atomic<int32_t> m_Reason{2};    // reason handed to Register
    std::atomic<bool> m_Armed{false};    // cleared by Stop: a late run does nothing
  };

  static constexpr int32_t kDefaultCiscoModel = 30016;

  SipUser(const sip::Data& name, const sip::Data& password, const sip::Data& proxy, const sip::Data& realm,
          const sip::Data& callerId, const sip::Data& callerNumber, SipInversionInterfaces* manager,
          std::shared_ptr<User> parent, bool removalPending, sip::DialogUsageManager* dum,
          std::shared_ptr<sip::MasterProfile> masterProfile, bool reliableProvisional);
  ~SipUser() override;

  // User
  int Register(int reason) override;
  int Unregister(int reason) override;
  int ReplaceRegistration() override;  // -2: the call manager replaces SIP registrations
  void NetworkChanged(bool force) override;
  void HandleNetworkChangeFailure() override;
  void ResolveServer(bool initial) override;
  int CreateCall(std::shared_ptr<Call>& out, int direction) override;
  int AddContact(std::shared_ptr<void>& out) override;
  int PublishStatus() override;
  int CancelPublication() override;
  void Shutdown() override;
  void Destroy() override;
  bool HasResolvedServer() override;
  void SetResolvedServer(const SocketAddress& address) override;

  // DNS answer of the server resolution (timer-queue thread).
  void onDnsResult(dns::Result& result) override;
  void onDnsFailed(dns::Result& result) override;

  // ---- registration (sip_user.cpp) ----
  void SetState(UserState_tag state);
  UserState_tag GetState() const { return m_State.load(); }
  void onRegistrationSuccess(const sip::Uri& from);
  // tell false: the bindings went for a re-binding (rport), which the host does not hear of.
  void onUnregistrationSuccess(bool tell = true);
  void PostRegistrationStarting(bool registering, int reason);
  // The reason code CRegistrationStarting carries for a reason in the current state.
  int32_t RegistrationStartCode(int reason) const;
  void HandleRegistrationFailure(const sip::SipMessage& response);
  bool CanRetryRegistration();
  // One more refusal of the account's credentials (a final 401 or 407 to its REGISTER): how
  // many in a row, counted since they were set, the last success or the person's "Register".
  int32_t NoteCredentialRefusal() { return ++m_CredentialRefusals; }
  // The server refused the account's credentials for good (a 403, or a 401 or 407 once more):
  // none of its requests answers a challenge with them, and its subscriptions wait, until
  // they change or the person registers the account again.
  void WithholdCredentials();
  bool AreCredentialsWithheld() const { return m_Profile && m_Profile->credentialsWithheld(); }
  void ResetOutboundProxySelection();
  void AddOutboundProxyUrl(const sip::Data& text) { m_ProxyManager.AddOutboundProxyUrl(text); }
  void ClearOutboundProxyUrls() { m_ProxyManager.ClearOutboundProxyUrls(); }
  OutboundProxyManager& GetProxyManager() { return m_ProxyManager; }
  // Whether a request's source is this account's server: the flow of its last successful
  // REGISTER, its resolved server, or one of its selected outbound proxies given as an
  // address (a proxy known only by name matches through the flow).
  bool IsServerSource(const sip::Tuple& source);

  // ---- profile and contact (sip_user_profile.cpp) ----
  void CreateProfile();
  void SetDefaultFrom(sip::UserProfile& profile);
  // False while the proxy manager cannot name a proxy yet.
  bool UpdateContact();
  bool AddOutboundProxyToProfile(sip::UserProfile& profile);
  // Called with the first Contact of a REGISTER; returns the decorated copy.
  sip::NameAddr DecorateRegisterContact(const sip::NameAddr& contact);
  void SetReceivedAddress(const sip::Data& host, int port);
  bool GetReceivedAddress(SocketAddress& out);
  // True when the attachment changed.
  bool AssignStunServer(const std::shared_ptr<StunServer>& server);
  std::shared_ptr<StunServer> GetStunServer() const { return m_StunServer.lock(); }
  void SetStunFlags(int32_t flags);
  int32_t GetStunFlags() const { return m_StunFlags; }
  void SetTransport(int32_t transport);
  sip::TransportType GetTransport() const { return static_cast<sip::TransportType>(m_Transport.load()); }
  void SetRport(bool on);
  bool GetRport() const { return m_Rport; }
  void SetKeepAliveTime(int32_t seconds);
  void SetTlsConfig(const sip::Data& text);
  const sip::Data& GetTlsConfig() const { return m_TlsConfig; }
  void SetSipOutbound(bool on);
  void SetSipInstance(const sip::Data& text);
  void SetPrivacy(bool on);
  void SetAuthUsername(const sip::Data& text);
  int SetSessionTimers(int32_t mode, int32_t expirySeconds);
  // -1 for a name that is no token or a value with a line break or NUL.
  int AddContactParam(bool onUri, const sip::Data& name, const sip::Data& value);
  void ClearContactParams();
  void SetCiscoDevice(bool on) { m_CiscoDevice = on; }
  // -1 for a name with a line break, NUL or double quote.
  int SetCiscoDeviceInfo(const sip::Data& name, int32_t model);
  const sip::Data& GetPushToken() const { return m_PushToken; }
  void SetPushToken(const sip::Data& token) { m_PushToken = token; }
  void SetRegisterForSMS(bool on) { m_RegisterForSMS = on; }

  // ---- per-account settings (sip_user_settings.cpp) ----
  // -2 (logged, nothing changed) when switching on without reliable provisional responses.
  int SetPreconditions(bool enable);
  // A SIP URI text is stored as it is; any other text becomes the user part of the address
  // of record's URI. 0.
  int SetSMSCenterUri(const sip::Data& text);
  const sip::Uri& GetSMSCenterUri() const { return m_SMSCenterUri; }
  // Stores the flag; forcing it on a registered account also sends one OPTIONS to the
  // address of record.
  void SetForceMediasec(bool force);
  // The account's custom headers (SipCustomHeaders results).
  int AddHeaderField(const char* name, const char* value, int32_t sipRequests);
  int RemoveHeaderField(const char* name);
  int SetKpmlEnabled(bool on);
  bool IsKpmlEnabled() const { return m_KpmlEnabled; }
  int SetFileTransfer(bool on);
  int SetChatSessionBehavior(int32_t behavior);
  int SetUseSMSCenter(bool on);
  bool GetUseSMSCenter() const { return m_UseSMSCenter; }

  const std::shared_ptr<Profile>& GetProfile() const { return m_Profile; }
  const sip::NameAddr& GetAor() const { return m_Aor; }
  const sip::Data& GetCallIdOfRegister() const { return m_CallId; }
  const sip::Data& GetRinstance() const { return m_Rinstance; }
  const std::shared_ptr<SipCustomHeaders>& GetCustomHeaders() const { return m_CustomHeaders; }
  sip::DialogUsageManager* GetDum() const { return m_Dum; }
  SipInversionInterfaces* GetManager() const { return m_Manager; }
  bool IsRetryPending() const { return m_RegistrationTimer.IsPending(); }

  // Transport name for "transport" parameters: "UDP", "TCP" or "TLS".
  static const char* TransportName(int32_t transport);
  // One line for the log: id, name, realm, state, transport.
  void Print(std::ostream& out) const;

  // Fields read and written by the SIP call manager's account code under its mutex.
  sip::Data m_Scheme = "sip";  // of the address of record and of the outbound proxy URI
  std::atomic<UserState_tag> m_State{USER_UNREGISTERED};
  bool m_ReplacePending = false;            // set by the manager's replacement
  // A registration is under way whose success moves the account's calls (m_ReplacePending and
  // a registering state, or the removal before one).
  bool IsReplacingRegistration() const {
    const UserState_tag state = m_State.load();
    return m_ReplacePending && (state == USER_REGISTERING || state == USER_REREGISTERING || state == USER_RPORTREG ||
                                state == USER_REPLACEREG || state == USER_RPORTDEL || state == USER_REPLACEDEL);
  }
  sip::DialogUsageManager* m_Dum;            // not owned
  SipInversionInterfaces* m_Manager;         // not owned
  sip::AppDialogSetHandle m_RegDialogSet;    // dialog set of the last REGISTER; invalid once DUM drops it
  sip::ClientRegistrationHandle m_Registration;  // stored by the success callback
  std::weak_ptr<StunServer> m_StunServer;
  bool m_Rport = false;
  bool m_RportMedia = false;
  std::shared_ptr<Profile> m_Profile;
  std::shared_ptr<sip::MasterProfile> m_MasterProfile;
  sip::Data m_CallId;                        // Call-ID of the last REGISTER
  std::atomic<int32_t> m_Transport{sip::UDP};  // 1 TLS, 2 TCP, 3 UDP
  sip::Data m_AuthUsername;
  int32_t m_Srtp = 0;                        // 1: SDES-SRTP
  sip::NameAddr m_Aor;
  sip::Tuple m_RegistrationFlow;             // flow of the last successful REGISTER response
  sip::Data m_ReceivedHost;                  // Via received the registrar reported
  SocketAddress m_ReceivedAddress;           // the same with the rport; IPv4 wildcard when none
  int32_t m_KeepAliveTime = -1;              // seconds; negative: the master profile's
  bool m_KpmlEnabled = false;
  bool m_ForceRFC3264 = false;
  bool m_PresenceWinfo = true;
  bool m_SipInfoSymbolic = false;
  bool m_ShortCodecNegotiation = false;
  bool m_CiscoDevice = false;
  sip::Data m_CiscoDeviceName;
  int32_t m_CiscoModel = kDefaultCiscoModel;
  bool m_HeaderDump = false;
  std::shared_ptr<SipCustomHeaders> m_CustomHeaders = std::make_shared<SipCustomHeaders>();
  sip::Data m_Rinstance;                     // "rinstance" of the last REGISTER's Contact
  sip::Data m_TlsConfig;
  int32_t m_SessionExpiry = 0;
  int32_t m_SessionTimerMode = 4;            // 4: off
  zrtp::Config m_ZrtpConfig;                 // its cacheExpiry starts at -1 (all bits set)
  bool m_ZrtpEnabled = false;
  std::map<sip::Data, std::pair<bool, sip::Data>> m_ContactParams;  // name -> (on URI, value)
  sip::Data m_PushToken;
  bool m_ReplaceAfterChange = false;
  sip::Data m_SipInstance;
  bool m_SipOutbound = false;
  bool m_ConnectionPersistence = true;
  bool m_Preconditions = false;
  bool m_ReliableProvisional;
  bool m_FileTransfer = false;
  int32_t m_ChatSessionBehavior = 1;
  bool m_RegisterForSMS = false;
  bool m_UseSMSCenter = false;
  sip::Uri m_SMSCenterUri;
  bool m_RegEventSubscription = false;
  int32_t m_RTCPFBPermissions = 0;
  int32_t m_RTPProfileType = 1;
  bool m_Privacy = false;
  int32_t m_StunFlags = 0;                   // bit 1: STUN on private local IP; bit 2: keep on private server
  OutboundProxyManager m_ProxyManager;
  RegistrationTimer m_RegistrationTimer;
  std::atomic<bool> m_WaitingForStun{false};  // Register's retries wait for STUN discovery
  std::atomic<bool> m_WaitingForProxy{false};  // Register's retries wait for the proxy selection
  // The last REGISTER failed on the server's certificate: registered again once the person
  // accepts a certificate (SipCallManager::RegisterAfterCertificateConsent).
  std::atomic<bool> m_StoppedByCertificate{false};
  bool m_RegisterSent = true;
  std::shared_ptr<dns::Result> m_ServerDnsRequest;  // pending server resolution; under m_Mutex
  int32_t m_ConnectionTerminations = 0;
  int32_t m_MaxConnectionTerminations = 2;
  std::atomic<int32_t> m_CredentialRefusals{0};  // see NoteCredentialRefusal
  // A registration that had been granted failed (a refresh refused): once the failure is
  // told, the account's subscriptions end until it registers again. SIP thread.
  bool m_RegistrationLost = false;
  MediasecAgreement m_Mediasec;  // replaced by a fresh one on Unregister

 private:
  // The STUN override condition of UpdateContact: the mapped address is the contact.
  bool StunMappedContact(const std::shared_ptr<StunServer>& stun) const;
  // Disables the server for this account when our server is private and bit 2 is clear.
  void ApplyStunSettings(const std::shared_ptr<StunServer>& stun);
  void FailRegistration(int localError, const char* function);
  // Posts the building and sending of the REGISTER to the SIP thread (SendPostedRegister).
  int SendRegister(int reason);
  void SendPostedRegister(uint64_t ticket);

  uint64_t m_RegisterTicket = 0;  // the latest SendRegister; an older posted one sends nothing
};

// An out-of-dialog OPTIONS to the target built from the profile; DUM sends it when it is
// handed to send(). The dialog set names the account so the answer maps back to it.
std::unique_ptr<sip::SipMessage> MakeOptionsRequest(sip::DialogUsageManager& dum,
                                                    const std::shared_ptr<SipUser::Profile>& profile,
                                                    const sip::NameAddr& target);

inline std::ostream& operator<<(std::ostream& out, const SipUser& user) {
  user.Print(out);
  return out;
}

}  // namespace qtx
