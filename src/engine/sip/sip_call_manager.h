// The SIP protocol manager of the engine: owns the SIP stack with its UDP and TCP transports,
// the dialog usage manager and its master profile, and runs the SIP thread
// ("SipCallManager") that serves the stack, DUM and the STUN servers. Created by engine
// start-up (sip_call_manager_component.h), used by the C entries on the host's threads;
// every operation takes m_Mutex, which the SIP thread holds only outside its select wait.
//
// Its state lives in collaborators it owns, each guarded by m_Mutex: the account table
// (sip_account_table.h; the account operations and registration callbacks that use it are in
// sip_call_manager_users.cpp and sip_call_manager_registration.cpp), the STUN server table
// (stun_server_table.h), the SDP identity texts (sdp_identity.h) and the request router
// (sip_request_router.h: account matching, dialog-set creation). The public operations here
// are thin forwards to them. Components that run sessions over SIP (MSRP today) register
// their INVITE handler and their stack's pass with the manager (invite_handler_registry.h,
// sip_component_hooks.h) instead of being members of it.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "engine/call/call_manager.h"
#include "engine/codec/cif_resolution.h"
#include "engine/core/select_waker.h"
#include "engine/net/socket_address.h"
#include "engine/net/stun_server.h"
#include "engine/rtp/sdp_crypto_attr.h"
#include "engine/sip/invite_handler_registry.h"
#include "engine/sip/sdp_identity.h"
#include "engine/sip/security/security.h"
#include "engine/sip/sip_account_table.h"
#include "engine/sip/sip_client_sub_dum.h"
#include "engine/sip/sip_component_hooks.h"
#include "engine/sip/sip_contact_dum.h"
#include "engine/sip/sip_contact_handler.h"
#include "engine/sip/sip_dialog_handler.h"
#include "engine/sip/sip_feature_status_synchronization.h"
#include "engine/sip/sip_inversion_interfaces.h"
#include "engine/sip/sip_kpml_handler.h"
#include "engine/sip/sip_mwi_handler.h"
#include "engine/sip/sip_pager_handler.h"
#include "engine/sip/sip_presence_watcher.h"
#include "engine/sip/sip_publisher.h"
#include "engine/sip/sip_publisher_dum.h"
#include "engine/sip/sip_refer_handler.h"
#include "engine/sip/sip_reginfo_handler.h"
#include "engine/sip/sip_request_queue.h"
#include "engine/sip/sip_request_router.h"
#include "engine/sip/sip_subscriber.h"
#include "engine/sip/sms_manager.h"
#include "engine/sip/stun_server_table.h"
#include "engine/sip/uas_select_handler.h"
#include "engine/sip/zrtp_algorithm_table.h"
#include "sip/base/Data.h"
#include "sip/base/FdSet.h"
#include "sip/base/ThreadIf.h"
#include "sip/dum/DialogUsageManager.h"
#include "sip/dum/MasterProfile.h"
#include "sip/dum/OtherHandlers.h"
#include "sip/dum/RegistrationHandler.h"
#include "sip/message/NameAddr.h"
#include "sip/message/SdpContents.h"
#include "sip/stack/SipStack.h"

namespace sip {
class Transport;
class UdpTransport;
}

namespace zrtp {
class ZIDCache;
}

namespace qtx {

namespace audio {
class ConferenceManager;
}
class Call;
class CodecList;
class CodecProfile;
class SipCall;
class SipPushHandler;
class CallManager;
class SipUser;
struct UserDefault;
enum UserState_tag : int32_t;

// The seconds a refused registration waits before it is tried again: the account's back-off,
// or the response's Retry-After when that is longer (bounded).
int64_t RegistrationRetryDelay(int64_t backOff, const sip::SipMessage& response);
// A wait in milliseconds drawn at random within a step of the registration back-off: from its
// interval up to, not including, the next (twice it, at most the longest interval).
int64_t SpreadRetryMs(int64_t intervalSeconds);
// A wait in milliseconds drawn at random from [0, spanMs): accounts that act together spread
// over it.
int64_t SpreadWithinMs(int64_t spanMs);
// The wait in milliseconds before a refused registration is tried again: the back-off's step
// spread (SpreadRetryMs), or when the response's Retry-After is longer, a time drawn within a
// window past it as long as it (at most the longest interval), so that accounts a server sent
// away together do not come back together.
int64_t RegistrationRetryWaitMs(int64_t backOff, const sip::SipMessage& response);

class SipCallManager : private sip::ThreadIf,
                       public sip::ClientRegistrationHandler,
                       public sip::DumShutdownHandler,
                       public sip::Postable,
                       public StunServerOwner,
                       public SipNetworkOperations,
                       public SipInversionInterfaces,
                       public sip::InviteSessionHandler,
                       public UASSelectHandler,
                       public Security::CertErrorHandler,
                       public sip::OutOfDialogHandler,
                       public sip::DialogSetHandler {
 public:
  // Number of ports tried for each transport: the requested one and the 29 above it.
  static constexpr int kPortAttempts = 30;
  // The select wait of a pass with nothing due.
  static constexpr unsigned kIdlePollWaitMs = 3600 * 1000;
  // A pass whose work ends this much after it woke, or that wakes this late, is logged.
  static constexpr int64_t kLatePassMs = 500;
  // Shutdown waits this many times kShutdownStepMs for DUM, then forces it.
  static constexpr int kShutdownSteps = 40;
  static constexpr int kShutdownStepMs = 100;

  // udpPort < 0: no IPv4 UDP transport; tcpPort < 0: the UDP port in effect. tlsPort is kept
  // for TLS transports added later. startThread false leaves the SIP thread unstarted (the
  // owner then calls Poll itself).
  SipCallManager(CallManager* callManager, std::shared_ptr<UserDefault> userDefaults, int udpPort, int tcpPort,
                 int tlsPort, bool startThread);
  ~SipCallManager() override;
  SipCallManager(const SipCallManager&) = delete;
  SipCallManager& operator=(const SipCallManager&) = delete;

  bool IsInitialized() const { return m_Initialized.load() != 0; }
  bool IsRunning() const { return m_Running.load(); }

  // Ports actually bound (the requested ones before construction): UDP -1 when none.
  int GetUdpPort();
  int GetTcpPort();
  int GetTlsPort();
  bool HasUdpTransport();

  // One pass of the SIP thread: select over the stack's sockets, serve the stack and DUM,
  // then the STUN servers.
  void Poll();
  // After the last pass: the stack alone runs on, bounded by kFlushMs, until the requests
  // queued last (a shutdown's BYEs, which may still be locating their target) are sent.
  void FlushUnsentRequests();
  static constexpr int kFlushMs = 1000;
  // How long the next pass would wait in select, in ms: until the earliest due work of the
  // stack, DUM, the STUN servers, the KPML subscriptions' digit timers and the components
  // (kIdlePollWaitMs with none).
  unsigned PollWaitMs();
  // Passes of Poll so far (benchmarks: an idle thread sleeps, it does not poll).
  uint64_t PassCount() const { return m_Passes.load(); }
  // Live KPML subscriptions (tests and diagnostics).
  size_t KpmlSubscriptionCount() { return m_KpmlHandler.SubscriptionCount(); }
  // The pacing queue of the subscription handlers (m_Mutex held by callers that change it).
  SipRequestQueue& RequestQueue() { return m_RequestQueue; }
  // Wakes the SIP thread from any thread, also after the manager is gone (then it does
  // nothing that matters): for components whose work is queued outside the SIP thread.
  std::function<void()> ThreadWakeUp() const {
    return [waker = m_Waker] { waker->Wake(); };
  }

  // SDP identity texts of every offer (sdp_identity.h); null stores empty. 0, or -7 (logged)
  // when the manager is not initialised.
  int SdpSetMediaSessionName(const char* text);
  int SdpSetMediaOriginUsername(const char* text);
  int SdpSetMediaUrl(const char* text);
  int SdpSetMediaEmail(const char* text);
  sip::Data GetSdpSessionName();
  sip::Data GetSdpOriginUsername();
  sip::Data GetSdpUrl();
  sip::Data GetSdpEmail();

  // STUN servers by id (stun_server_table.h). Results: 0, -1 unknown id, -2 a running server
  // refuses the change, -7 not initialised; the queries answer their neutral values.
  int AddStunServer(int64_t& id);
  int RemoveStunServer(int64_t id);
  int SetDefaultStunServer(int64_t id);
  int SetStunServerAddress(int64_t id, const char* host);
  int SetStunServerPort(int64_t id, uint16_t port);
  int SetStunServerRefreshPeriod(int64_t id, int64_t periodMs);
  int StartStunServer(int64_t id);
  int StopStunServer(int64_t id);
  // A copy of the address, valid until this thread calls again; null for an unknown id.
  const char* GetStunServerAddress(int64_t id);
  int GetStunServerPort(int64_t id);
  int64_t GetStunResolvedAddress(int64_t id);
  int GetStunResolvedPort(int64_t id);
  int GetStunNetworkType(int64_t id);
  int IsStunEnabled(int64_t id);
  int IsStunResolved(int64_t id);
  std::shared_ptr<StunServer> GetDefaultStunServer();

  // Adds the IPv6 UDP and TCP transports at the manager's ports (30 ports each, like the
  // IPv4 ones); a transport that could not be bound is tried again by the next call. 0.
  int InitIPv6();
  // Hands the IPv6 UDP transport (maybe none) to every STUN server. 0; -7.
  int SetStunIPv6Transport();

  // ZRTP (sip_call_manager_zrtp.cpp). A non-empty path makes a cache loaded from that file
  // the one handed to new calls; null or empty drops it (calls holding it keep it). 0; -7.
  int SetGlobalZrtpCache(const char* path);
  // The cache handed to new calls; empty when there is none.
  std::shared_ptr<zrtp::ZIDCache> GetGlobalZrtpCache();
  // The account's ZRTP configuration, the engine-wide one for kNoId; null (logged) when not
  // initialised or for an unknown account. m_Mutex held by the caller.
  zrtp::Config* GetZrtpConfig(uint64_t userId);
  // Algorithm lists by the host's index (0 S256, 1 S384, ...). 0; -2 no configuration, an
  // index outside the list's table or an algorithm the ZRTP layer does not run.
  int AddUserZrtpAlgorithm(uint64_t userId, ZrtpList list, int32_t index);
  int ClearUserZrtpList(uint64_t userId, ZrtpList list);
  // 0; -2 no configuration.
  int SetUserZrtpCacheExpiry(uint64_t userId, int32_t expiry);
  // kNoId: the engine-wide flag. Works in any state. 0; -1 unknown account.
  int SetUserZrtpEnabled(uint64_t userId, bool enabled);
  // Starts ZRTP on the call with its account's configuration and the shared cache (flag
  // true), or answers whether it may stay off (flag false: -2 once it runs, since a running
  // exchange is not stopped). 0; -7; -1 unknown call; -4 the call has no SIP account; -2 the
  // account has ZRTP switched off.
  int CallEnableZrtp(uint64_t callId, bool enable);
  // The user's verdict on the call's SAS: confirmed (level 2) or rejected (level 0, the
  // cached secret erased). 0; -7; -1 unknown call; -2 no completed ZRTP exchange.
  int CallConfirmZrtpSas(uint64_t callId, bool confirm);

  // Engine-wide video defaults every new video stream of a SIP call takes
  // (sip_call_manager_video.cpp); stored under m_Mutex in any state. 0.
  int SetVideoCallback(qtx_slot callback);
  int SetVideoResolution(const CIFResolution& resolution);
  int SetVideoBitrate(int bitsPerSecond);
  qtx_slot GetVideoCallback();
  CIFResolution GetVideoResolution();
  int GetVideoBitrate();

  // ---- TLS (tls_transports.cpp), m_Mutex taken ----
  // Trusted roots from a PEM file, or from PEM text. 0; -1 no text; -2 file not readable; -7.
  int AddCertificates(const char* path);
  int AddCertificatesDirect(const char* pem, int length);
  // The default TLS transports (first free port from the TLS port, else TCP port + 1), the
  // cipher suite, and with a domain or a certificate file the domain transport presenting
  // that certificate (generated when no file is given). 0; -2 no port or transport; -7; or
  // the certificate's load result.
  int InitTls(bool strongCiphers, const char* domain, const char* certificateFile, const char* password);
  // srvConf 0 no server identity, 1 the InitTls domain's, 2 the certificate file's, 3 a
  // generated one; 2 and 3 get a transport pair keyed by the account name. 0; -1 unknown
  // account, bad srvConf or no file for 2; -2; -7; or the certificate's load result.
  int SetUserTlsConfig(uint64_t userId, uint32_t srvConf, const char* certificateFile, const char* password);
  // 0 usable; negative otherwise with *result the certificate result. -7 not initialised.
  int VerifyCertKeyPair(const char* certificateFile, const char* password, int* result, int* second);
  // Registers again every account whose registration a server's certificate stopped (it is
  // not retried on its own): called once the person accepted a certificate.
  void RegisterAfterCertificateConsent();
  // The stack's security object (owned by the stack); null when the manager has none.
  Security* GetSecurity() const { return m_Security; }
  const sip::Data& GetTlsDomain() const { return m_TlsDomain; }
  // Security::CertErrorHandler: posts the host's certificate event (any TLS thread).
  void onCertError(const char* subject, const char* issuer, const char* notBefore, const char* notAfter,
                   const char* expectedName, const char* actualNames, int errorFlags, const uint8_t* pem,
                   int pemLength) override;

  // ---- contacts (sip_call_manager_contacts.cpp), m_Mutex taken ----
  // A watched contact of the account at its address of record with `target` as the user part.
  // flags: 1 presence subscription. The expiry is raised to 20 s. 0 with the id; -1 unknown
  // account or a target that is no user part; -7.
  int AddContact(uint64_t userId, const char* target, uint64_t& contactId, int64_t expiry, uint32_t flags);
  // 0; -2 unknown contact (RefreshContact: also one being removed); -7.
  int RemoveContact(uint64_t contactId);
  // Whether the text's MESSAGE is on the wire (SipContactHandler::MessageOnTheWire).
  bool MessageOnTheWire(uint64_t messageId);
  int RefreshContact(uint64_t contactId);
  // The contact's account and address. 0; -1 unknown contact; -2 address unknown; -4
  // account gone.
  int ObtainContactInfo(int64_t contactId, std::shared_ptr<SipUser>& user, sip::NameAddr* address);
  SipContactHandler& ContactHandler() { return m_ContactHandler; }
  // The account's presence (status 1 open, else closed) published with the note; the expiry
  // is raised to 20 s. 0 (also when an existing publication took the change); -1 unknown
  // account; -2 refused (the server will not take it until the account registers again); -7.
  int PublishStatus(uint64_t userId, int status, const char* note, int64_t expiry);
  // Withdraws the account's publication. 0; -1 unknown account; -2 none; -7.
  int CancelPublication(uint64_t userId);
  SipPublisher& Publisher() { return m_Publisher; }
  // The account's message-summary subscription, started anew with its Contact rebuilt. 0;
  // -1 unknown account; -2 refused by the handler; -7.
  int RequestMessagesWaiting(uint64_t userId, int64_t expiry);
  // Ends it. 0; -2 none; -7.
  int CancelMessagesWaiting(uint64_t userId);
  SipMwiHandler& MwiHandler() { return m_MwiHandler; }
  SipPresenceWatcher& PresenceWatcher() { return m_PresenceWatcher; }
  // The account's feature-key synchronisation on or off. 0; -1 unknown account; -2 already
  // on, or off when it was not on; -7.
  int SetUserBroadSoftFeatureKeySynchronization(uint64_t userId, bool enable);
  // A feature key changed here, sent to the server. 0; -1 unknown account or a feature other
  // than 0 and 1; -4 synchronisation not on; -7.
  int SetUserBroadSoftFeatureKeyValue(uint64_t userId, const qtx_feature_key& key);
  // DUM, stack and profile, for the parts of the manager that send requests (m_Mutex held).
  sip::DialogUsageManager& Dum() { return m_Dum; }
  sip::SipStack& Stack() { return m_Stack; }
  const std::shared_ptr<sip::MasterProfile>& MasterProfile() const { return m_MasterProfile; }
  SipManagerMutex& Mutex() override { return m_Mutex; }
  // The components that take new INVITEs of their own, and what the manager tells the
  // components that run over it (both m_Mutex held).
  InviteHandlerRegistry& InviteHandlers() { return m_Router.InviteHandlers(); }
  SipComponentHooks& ComponentHooks() { return m_ComponentHooks; }

  // ---- SIP accounts (sip_call_manager_users.cpp) ----
  // The new account's id; -1 (logged) when not initialised, without name, realm or UDP
  // transport, or when realm or proxy is no SIP address.
  int64_t AddUser(const sip::Data& name, const sip::Data& password, const sip::Data& proxy, const sip::Data& realm,
                  const sip::Data& callerId, const sip::Data& callerNumber);
  int64_t CreateSipUser(const sip::Data& name, const sip::Data& password, const sip::Data& proxy,
                        const sip::Data& realm, const sip::Data& callerId, const sip::Data& callerNumber,
                        bool removalPending);
  // Registration asked for by the application (forced, not a retry). 0, -1, -7 or the
  // account's Register result.
  int RegisterUser(uint64_t id, int cause);
  // retry: only an account still waiting in USER_LOCALRETRY registers.
  int InternalRegisterUser(uint64_t id, int cause, bool force, bool retry);
  // 0 (also when the un-REGISTER completes later), -1, -2, -7.
  int UnregisterUser(uint64_t id, int cause);
  // 0 (also when postponed until the account's last call ends), -1, -7.
  int RemoveUser(uint64_t id);
  // The account's STUN server: stunId -1 detaches it. A change replaces the registration.
  // 0; -1 unknown account or server; -7.
  int AssignStunServer(int64_t stunId, uint64_t userId);
  // 0; -1 unknown account; -7.
  int SetUserStunFlags(uint64_t userId, int32_t flags);
  // Replaces the account's registration now or once the transaction in flight settles;
  // m_Mutex held by the caller. 0 or the account's Register result.
  int ReplaceUserRegistrationInLock(const std::shared_ptr<SipUser>& user, bool immediate);
  // The reg event package reported the account's own binding removed by the registrar
  // (sip_call_manager_reginfo.cpp): a registered account is told and registers afresh.
  // SIP thread, m_Mutex held.
  void OnRegInfoError(const std::shared_ptr<SipUser>& user);
  // ---- account operations by id (sip_call_manager_account_ops.cpp) ----
  // The SIP account as a protocol-independent one, or null (logged).
  std::shared_ptr<User> GetUser(uint64_t userId);
  // transport 0 UDP, 1 TCP, 2 TLS; a change rebuilds the Contact and resolves the server
  // again. 0; -1 unknown account or transport; -7.
  int SetUserTransport(uint64_t userId, uint32_t transport);
  // 0; -1; -2 switching on for an account without SDES-SRTP; -7.
  int SetUserForceMediasec(uint64_t userId, bool force);
  // "urn:..." is stored as "<urn:...>"; kNoId: every account now and later. Works in any
  // state. 0; -1 unknown account or a text with a control character or quote.
  int SetUserSipInstance(uint64_t userId, const sip::Data& text);
  // The account's binding replaced once its registration settles. 0; -1; -7.
  int ReplaceUserRegistration(uint64_t userId);
  // Closes the account's connection (TCP and TLS only). 0; -1 unknown account or UDP; -7.
  int TerminateUserConnection(uint64_t userId);
  // Parent of every account the manager creates; never in the account map.
  const std::shared_ptr<SipUser>& GetMasterUser() const { return m_MasterUser; }
  size_t UserCount();

  // SipInversionInterfaces (m_Mutex held by the caller)
  std::shared_ptr<SipUser> GetSipUser(uint64_t userId) override;
  int SetNAT64MappedForceTarget(sip::SipMessage& message) override;
  void NetworkChanged(bool force) override;
  bool HaveIPv6Interface() override;
  int TerminateUserConnection(const std::shared_ptr<User>& user) override;
  // Postable: the stack's notice that a TCP or TLS connection closed (SIP thread, m_Mutex
  // held). Accounts registered over it are re-registered or their loss reported.
  void post(std::unique_ptr<sip::Message> message) override;

  // ---- account probe (sip_call_manager_probe.cpp) ----
  // Creates and starts an account probe; its id in probeId. 0, -2 when it cannot start, -7.
  int ProbeSipTransport(const std::string& domain, const std::string& proxy, const std::string& user,
                        const std::string& authUser, const std::string& password, int64_t& probeId);

  // ---- registration callbacks (sip_call_manager_registration.cpp), SIP thread ----
  void onSuccess(sip::ClientRegistrationHandle h, const sip::SipMessage& response) override;
  void onRemoved(sip::ClientRegistrationHandle h, const sip::SipMessage& response) override;
  int onRequestRetry(sip::ClientRegistrationHandle h, int retrySeconds, const sip::SipMessage& response) override;
  void onFailure(sip::ClientRegistrationHandle h, const sip::SipMessage& response) override;
  void onRegistrationRefresh(sip::ClientRegistrationHandle h, bool userRefresh) override;
  void onRegistrationRetry(sip::ClientRegistrationHandle h, bool firstRegistration) override;

  // StunServerOwner
  bool IsIPv6Allowed() override;
  void OnStunNetworkChanged() override;

  // SipNetworkOperations: the call manager's network-change handling
  // (sip_call_manager_network.cpp), m_Mutex taken.
  bool HaveConnectivity() override;
  void ResolveDestinations(bool initial) override;
  void HandleNetworkChange() override;
  void HandleNetworkChangeFailure() override;

  // DumShutdownHandler: DUM has ended every usage; the SIP thread may stop.
  void onDumCanBeDeleted() override;

  // ---- incoming requests and INVITE sessions (sip_call_manager_invite.cpp), SIP thread ----
  // The account a request from outside is for (the first of five rules that fits); empty
  // when none fits.
  std::shared_ptr<SipUser> MatchSipUser(const sip::SipMessage& request);
  // UASSelectHandler: the matched account's profile, else the master profile.
  std::shared_ptr<sip::UserProfile> onSelectUASUserProfile(const sip::SipMessage& request) override;
  // UASSelectHandler: a dialog set handled by the registered component whose test takes the
  // request, else a plain one (the request router makes both; dum is this manager's).
  std::unique_ptr<sip::AppDialogSet> onCreateAppDialogSet(sip::DialogUsageManager& dum,
                                                          const sip::SipMessage& request) override;
  // The first contact of the account with the sender's address of record (user part byte
  // for byte, host without regard to case): 0, -2 none, -7.
  int GetUserContact(int64_t userId, const sip::Uri& sender, int64_t& contactId, sip::NameAddr& address);
  // The only INVITE-session handler the DUM knows: a dialog set that names its own handler
  // gets the callback passed on unchanged.
  void onNewSession(sip::ClientInviteSessionHandle h, OfferAnswerType oat, const sip::SipMessage& msg) override;
  void onNewSession(sip::ServerInviteSessionHandle h, OfferAnswerType oat, const sip::SipMessage& msg) override;
  void onFailure(sip::ClientInviteSessionHandle h, const sip::SipMessage& msg) override;
  void onEarlyMedia(sip::ClientInviteSessionHandle h, const sip::SipMessage& msg,
                    const sip::SdpContents& sdp) override;
  void onProvisional(sip::ClientInviteSessionHandle h, const sip::SipMessage& msg) override;
  void onConnected(sip::ClientInviteSessionHandle h, const sip::SipMessage& msg) override;
  void onConnected(sip::InviteSessionHandle h, const sip::SipMessage& msg) override;
  void onConnectedConfirmed(sip::InviteSessionHandle h, const sip::SipMessage& msg) override;
  void onStaleCallTimeout(sip::ClientInviteSessionHandle h) override;
  void onTerminated(sip::InviteSessionHandle h, TerminatedReason reason, const sip::SipMessage* related) override;
  void onRedirected(sip::ClientInviteSessionHandle h, const sip::SipMessage& msg) override;
  void onReadyToSend(sip::InviteSessionHandle h, sip::SipMessage& msg) override;
  void onAnswer(sip::InviteSessionHandle h, const sip::SipMessage& msg, const sip::SdpContents& sdp) override;
  void onOffer(sip::InviteSessionHandle h, const sip::SipMessage& msg, const sip::SdpContents& sdp) override;
  void onOfferRequired(sip::InviteSessionHandle h, const sip::SipMessage& msg) override;
  void onOfferRejected(sip::InviteSessionHandle h, const sip::SipMessage* msg) override;
  void onInfo(sip::InviteSessionHandle h, const sip::SipMessage& msg) override;
  void onInfoSuccess(sip::InviteSessionHandle h, const sip::SipMessage& msg) override;
  void onInfoFailure(sip::InviteSessionHandle h, const sip::SipMessage& msg) override;
  void onRefer(sip::InviteSessionHandle h, sip::ServerSubscriptionHandle sub, const sip::SipMessage& msg) override;
  void onReferAccepted(sip::InviteSessionHandle h, sip::ClientSubscriptionHandle sub,
                       const sip::SipMessage& msg) override;
  void onReferRejected(sip::InviteSessionHandle h, const sip::SipMessage& msg) override;
  void onSingleNotify(sip::InviteSessionHandle h, const sip::SipMessage& msg) override;
  void onAckReceived(sip::InviteSessionHandle h, const sip::SipMessage& msg) override;
  void onReinviteEnded(sip::InviteSessionHandle h) override;
  void onByeRefused(sip::InviteSessionHandle h, const sip::SipMessage& response) override;
  void onMessage(sip::InviteSessionHandle h, const sip::SipMessage& msg) override;
  void onMessageSuccess(sip::InviteSessionHandle h, const sip::SipMessage& msg) override;
  void onMessageFailure(sip::InviteSessionHandle h, const sip::SipMessage& msg) override;
  void onReferNoSub(sip::InviteSessionHandle h, const sip::SipMessage& msg) override;
  void onForkDestroyed(sip::ClientInviteSessionHandle h) override;
  void onFlowTerminated(sip::InviteSessionHandle h) override;
  // Registrations keep the base class handling of a lost flow.
  using sip::ClientRegistrationHandler::onFlowTerminated;

  // ---- calls (sip_call_manager_calls.cpp); m_Mutex held by the caller ----
  // Empty (logged) when unknown.
  std::shared_ptr<SipCall> GetSipCall(uint64_t callId);
  // The call of one of our call dialog sets; empty (logged) for a stale handle, a set of
  // another kind or a call already gone.
  std::shared_ptr<SipCall> GetSipCall(const sip::AppDialogSetHandle& h);
  // The account a dialog set of ours was made for; empty for a stale or foreign handle.
  std::shared_ptr<SipUser> GetSipUser(const sip::AppDialogSetHandle& h);
  // The SIP call as a protocol-independent one, without lock or log; empty when unknown.
  std::shared_ptr<Call> GetCall(uint64_t callId);
  // Drops the call; the last call of an account whose removal waited removes it too.
  // 0, or -2 when no call has that id.
  int DeleteCallById(uint64_t callId);
  // Keeps a new call under its id until DeleteCallById.
  void AddCall(const std::shared_ptr<SipCall>& call);
  // For timer-queue tasks of the manager's calls, which may outlive the manager: the token,
  // and a run of `work` with m_Mutex held, or none at all once the manager is being destroyed.
  std::weak_ptr<void> LivenessToken() const { return m_Liveness; }
  static void RunLocked(const std::weak_ptr<void>& token, const std::function<void()>& work);
  // The wait before a REFER refused with 491 goes again, in ms (RFC 3261 §14.1).
  static uint64_t ReferRetryWait(bool ownsCallId);
  size_t CallCount();
  // Calls for accounts the manager does not know get a temporary account (default true).
  void SetAcceptUnknownUserCalls(bool accept);
  // The engine's conference manager, told of every call the manager drops
  // (sip_call_manager_conference.cpp).
  void SetConferenceManager(std::weak_ptr<audio::ConferenceManager> conferenceManager);

  // ---- outgoing calls (sip_call_manager_create.cpp) ----
  // The dialled text as a SIP target: a name-address, a URI, else a user part on the
  // account's realm; tel URIs go to the realm as user=phone. Empty when nothing fits.
  sip::NameAddr DialledTarget(uint64_t userId, const char* callee);
  // 0 (the call id written, also for a call whose failure the events report), -1 null
  // callee, unknown user or empty target, -7.
  int CallCreate(uint64_t userId, const char* callee, uint64_t& callId, bool video);
  int CallCreate(uint64_t userId, const sip::NameAddr& target, uint64_t& callId, bool video,
                 std::shared_ptr<void> takeOverDialog);
  // Media, offer and INVITE of a prepared outgoing call; false when it cannot be set up.
  bool FinalizeCallCreate(const std::shared_ptr<SipCall>& call, const std::shared_ptr<SipUser>& user);
  std::unique_ptr<sip::SipMessage> CreateInviteRequest(const std::shared_ptr<SipCall>& call,
                                                       const std::shared_ptr<SipUser>& user);

  // ---- SDP negotiation (sip_call_manager_sdp.cpp) ----
  // 0 with the address of the first acceptable m-line of that kind (written only when one
  // parses), -2 when none; profileMask: bits of SipCall's RTP profile types.
  int GetRemoteMediaAddress(const sip::SdpContents& sdp, SocketAddress& address, const sip::Data& media,
                            uint32_t profileMask);
  // On an IPv6-only host behind NAT64 rewrites a peer's IPv4 media address into the detected
  // prefix (RFC 6052) and answers true; otherwise leaves it and answers false.
  static bool TranslateRemoteMedia(SocketAddress& address);
  // The negotiated profile (a reference for the caller; moved to the head of the list) or null.
  CodecProfile* MatchMediaCodec(CodecList* list, const sip::SdpContents* local, const sip::SdpContents& remote,
                                int32_t& payloadType, int32_t& telEventPayloadType,
                                sip::SdpContents::Session::Medium* localMedium,
                                sip::SdpContents::Session::Medium* remoteMedium, const sip::Data& media);
  static bool ParseSdesNegotiation(const sip::SdpContents::Session::Medium& local,
                                   const sip::SdpContents::Session::Medium& answer, SdpCryptoAttr& localAttr,
                                   SdpCryptoAttr& answerAttr);
  static bool MatchSdesOffer(const sip::SdpContents::Session::Medium& offer,
                             const sip::SdpContents::Session::Medium& local, SdpCryptoAttr& offerAttr,
                             SdpCryptoAttr& localAttr);
  // 0 with a new list (one reference for the caller); -2 without m-lines.
  static int BuildRemoteCodecList(const sip::SdpContents& sdp, CodecList** out);

  // ---- offers and answers (sip_call_manager_answer.cpp, sip_call_manager_offer.cpp) ----
  void HandleOffer(uint64_t callId, const sip::SipMessage& msg, const sip::SdpContents& sdp);
  // ---- video negotiation (sip_call_manager_video_sdp.cpp); m_Mutex held ----
  // The video of the peer's answer applied to the call; false (a call's video removed, the
  // failure posted) when it carries no usable video for the call.
  bool ApplyVideoAnswer(SipCall& call, const sip::SdpContents* local, const sip::SdpContents& sdp);
  // The video of the peer's offer: a call without video adds it; refused video keeps its
  // lines at port 0.
  struct OfferVideo {
    bool hadVideo = false;  // the call had video before this offer
    bool accepted = false;  // the offer's video is taken
    SocketAddress remote;   // the peer's video address
    SocketAddress source;   // our local address towards it
  };
  OfferVideo NegotiateOfferVideo(SipCall& call, const sip::SdpContents& offer, const SocketAddress& remoteAudio,
                                 const SocketAddress& audioSource);
  void PostVideoNegotiationFailure(SipCall& call, int error, const char* function);

  // ---- call operations (sip_call_manager_call_ops.cpp) ----
  int CallRinging(uint64_t callId);
  int CallAccept(uint64_t callId);
  int CallHold(uint64_t callId);
  int CallUnhold(uint64_t callId);
  // status -1: 486 for an unanswered incoming call.
  int CallHangup(uint64_t callId, int32_t status, bool releaseStunPorts);
  int AttendedCallTransfer(uint64_t callId, uint64_t targetCallId);
  int CallSendDtmf(uint64_t callId, int32_t key);
  // -4: the dialog event package knows no dialog of that id.
  int TakeCall(uint64_t userId, uint64_t dialogId, uint64_t& callId);
  // Shutdown: every call hung up, then every account unregistered (m_Mutex held).
  void EndCallsAndAccounts();

  // ---- out-of-dialog requests, push tokens, reg event (sip_call_manager_ood.cpp) ----
  // OutOfDialogHandler, SIP thread: answers to our requests go to their OodAppDialogSet.
  void onSuccess(sip::ClientOutOfDialogReqHandle h, const sip::SipMessage& response) override;
  void onFailure(sip::ClientOutOfDialogReqHandle h, const sip::SipMessage& response) override;
  void onReceivedRequest(sip::ServerOutOfDialogReqHandle h, const sip::SipMessage& request) override;
  // The push handler's results; -1 unknown account, -7 not initialised.
  int PublishPushId(uint64_t userId, const char* deviceId, int32_t format, const uint8_t* token, int32_t length,
                    int64_t expiry);
  // serviceUserId kNoId: the service account of PublishPushId.
  int RequestProviderToken(uint64_t serviceUserId, uint64_t providerUserId, const char* providerId,
                           const char* cachedToken, int64_t expiry);
  int RemoveProviderToken(uint64_t serviceUserId, uint64_t providerUserId, const char* providerId, const char* token);
  // -1 unknown account; else ApplyRegEventSubscription's result.
  int SetUserRegEvent(uint64_t userId, bool enable);
  // Stores the wish; enabled on a registered account the subscription is added (-6 while no
  // reg-info handler exists), otherwise postponed to the next registration success. 0.
  int ApplyRegEventSubscription(const std::shared_ptr<SipUser>& user, bool enable);
  SipPushHandler* GetPushHandler() { return m_PushHandler.get(); }

  // ---- transfer, presence subscriptions, MESSAGE, video and DTMF band (extensions) ----
  // Transferee side (sip_call_manager_transfer.cpp), m_Mutex taken. TransferAccept: the new
  // call's id in newCallId; 0 (also while it waits for STUN), -1 unknown call, no pending
  // REFER or stale account, -2 wrong state or no media port, -3, -7, or FinalizeCallTransfer's.
  int TransferAccept(uint64_t callId, uint64_t& newCallId);
  // The REFER refused with code when it is 400..699, else 488. 0; -1; -2 no pending REFER; -7.
  int TransferReject(uint64_t callId, unsigned code);
  // Accepts the REFER (202) and sends the INVITE it asks for. 0; -1 account or REFER gone,
  // -2 no media (the REFER refused and CCallFailure posted on both).
  int FinalizeCallTransfer(const std::shared_ptr<SipCall>& call);
  // One NOTIFY of our REFER's subscription: its sipfrag decides the transfer (SIP thread).
  void ProcessTransferNotify(sip::ClientSubscriptionHandle h, const sip::SipMessage& notify);
  // That subscription ended: a transfer it never decided fails and its call resumes.
  void TransferSubscriptionEnded(sip::ClientSubscriptionHandle h);
  // Incoming presence subscriptions (sip_subscriber.h), m_Mutex taken. status 1 open, 0
  // closed. 0; -2 unknown, ended or (Accept) another status.
  int SubscriptionAccept(int64_t subscriberId, int status, const char* note);
  int SubscriptionReject(int64_t subscriberId, int deactivate);
  const SipSubscriberTable& PresenceSubscribers() const { return m_PresenceSubscribers; }
  // Video of a running call by its state (sip_call_manager_video_ops.cpp). 0; -1; -2; -7.
  int CallEnableVideo(uint64_t callId);
  int CallDisableVideo(uint64_t callId);
  // A changed band re-offers every call of the account. 0; -1 unknown account.
  int SetUserDtmfBand(uint64_t userId, int32_t band);
  // DialogSetHandler (sip_call_manager_provisional.cpp), SIP thread.
  void onTrying(sip::AppDialogSetHandle h, const sip::SipMessage& msg) override;
  void onNonDialogCreatingProvisional(sip::AppDialogSetHandle h, const sip::SipMessage& msg) override;
  // Pager dispatch (sip_call_manager_message.cpp), SIP thread.
  void MessageArrived(sip::ServerPagerMessageHandle h, const sip::SipMessage& msg);
  void PagerResult(sip::ClientPagerMessageHandle h, const sip::SipMessage& status, bool success);
  // SMS over SIP (sip_call_manager_sms.cpp), m_Mutex taken: the text to the number (or the
  // account's SMS centre), its handler's id in messageId. 0; -1 unknown account; -2 refused
  // by the SMS handler (malformed UTF-8, too long for the flags).
  int SendSMS(uint64_t userId, const char* number, uint32_t reference, const char* text, int32_t flags,
              uint64_t& messageId);
  SmsManager& Sms() { return m_SmsManager; }

 private:
  void CallReferAccepted(sip::InviteSessionHandle h, sip::ClientSubscriptionHandle sub, const sip::SipMessage& msg);
  void CallReferRejected(sip::InviteSessionHandle h, const sip::SipMessage& msg);
  // The transfer's REFER was refused for good: the call resumes and reports why.
  void FailTransfer(const std::shared_ptr<SipCall>& call, const sip::SipMessage& msg);

  void CallSingleNotify(sip::InviteSessionHandle h, const sip::SipMessage& msg);
  void CallMessage(sip::InviteSessionHandle h, const sip::SipMessage& msg);
  void CallMessageResult(sip::InviteSessionHandle h, const sip::SipMessage& msg, bool success);
  void AddCallVideo(SipCall& call, bool offering);
  void DropCallVideo(SipCall& call);
  // The "refer", "presence" and pager handlers registered with the DUM.
  void ConfigureExtensionHandlers();
  // Declared before the DUM that calls them, so they outlive it.
  SipReferHandler m_ReferHandler;
  SipSubscriberTable m_PresenceSubscribers;
  SipPagerHandler m_PagerHandler{*this};
  SipContactHandler m_ContactHandler{this};
  std::unique_ptr<DumContactSubscriptions> m_ContactDum;  // the contact handler's view of m_Dum
  SipPublisher m_Publisher;
  std::unique_ptr<DumPublications> m_PublisherDum;  // the publisher's view of m_Dum
  SipMwiHandler m_MwiHandler{this};
  std::unique_ptr<DumClientSubscriptions> m_MwiDum;  // the message-summary handler's view of m_Dum
  SipRegInfoHandler m_RegInfoHandler{this};
  SipDialogHandler m_DialogHandler{this};
  std::unique_ptr<DumClientSubscriptions> m_DialogDum;   // the dialog handler's view of m_Dum
  std::unique_ptr<DumClientSubscriptions> m_RegInfoDum;  // the reg handler's view of m_Dum
  SipPresenceWatcher m_PresenceWatcher{this};
  std::unique_ptr<DumClientSubscriptions> m_WatcherDum;  // the watcher-info handler's view of m_Dum
  SipFeatureStatusSynchronization m_FeatureSync{this};
  std::unique_ptr<DumClientSubscriptions> m_FeatureSyncDum;  // the feature-key handler's view of m_Dum

 private:
  // The session callbacks for our own calls (no handler named by the dialog set).
  void NewServerSession(sip::ServerInviteSessionHandle h, const sip::SipMessage& msg);
  void NewClientSession(sip::ClientInviteSessionHandle h, const sip::SipMessage& msg);
  void CallFailure(sip::ClientInviteSessionHandle h, const sip::SipMessage& msg);
  void CallProvisional(sip::ClientInviteSessionHandle h, const sip::SipMessage& msg);
  void CallEarlyMedia(sip::ClientInviteSessionHandle h, const sip::SipMessage& msg, const sip::SdpContents& sdp);
  void CallConnectedUac(sip::ClientInviteSessionHandle h, const sip::SipMessage& msg);
  void CallConnected(sip::InviteSessionHandle h, bool confirmed);
  void CallAckReceived(sip::InviteSessionHandle h);
  // RFC 3261 §14.1: a second offer may not go while a re-INVITE is in flight. True when one
  // is: the request is kept on the call and runs once that re-INVITE ends.
  bool WaitsForReinvite(SipCall& call, const char* name, std::function<void()> request);
  void RunRequestsAfterReinvite(sip::InviteSessionHandle h);
  void CallStaleTimeout(sip::ClientInviteSessionHandle h);
  // The connection a call's dialog used closed: the peer is asked at once whether the dialog
  // still stands, so a peer that went away ends the call.
  void CallFlowTerminated(sip::InviteSessionHandle h);
  void CallTerminated(sip::InviteSessionHandle h, TerminatedReason reason, const sip::SipMessage* related);
  // The BYE of a call that has ended here refused by the server: its code goes to the host as
  // the ended call's hang-up again, told where the call's end is kept.
  void CallByeRefused(sip::InviteSessionHandle h, const sip::SipMessage& response);
  void CallRedirected(sip::ClientInviteSessionHandle h, const sip::SipMessage& msg);
  void CallReadyToSend(sip::InviteSessionHandle h, sip::SipMessage& msg);
  void CallAnswer(sip::InviteSessionHandle h, const sip::SipMessage& msg, const sip::SdpContents& sdp);
  void CallOffer(sip::InviteSessionHandle h, const sip::SipMessage& msg, const sip::SdpContents& sdp);
  void CallOfferRequired(sip::InviteSessionHandle h, const sip::SipMessage& msg);
  void CallOfferRejected(sip::InviteSessionHandle h, const sip::SipMessage* msg);
  void CallInfo(sip::InviteSessionHandle h, const sip::SipMessage& msg);
  // The answer to an INFO of ours: the result of the DTMF key it carried.
  void CallInfoResult(sip::InviteSessionHandle h, const sip::SipMessage& msg, int32_t result);
  void CallRefer(sip::InviteSessionHandle h, sip::ServerSubscriptionHandle sub, const sip::SipMessage& msg);
  // The call of a session's dialog set; empty when the set is not one of our calls.
  std::shared_ptr<SipCall> CallOfSession(const sip::InviteSession& session);
  // Posts CCallCreate and CCallFailure with local error `error` for a fresh id that no call holds.
  void ReportCreateFailure(uint64_t userId, const sip::NameAddr& target, uint64_t& callId, int error);
  // Posts CCallFailure with local error `error` and hangs the call up with `status`.
  void FailCall(const std::shared_ptr<SipCall>& call, int error, int32_t status, const char* function);
  // The rejection of a call still ringing in after the account's timeout (timer thread).
  void ScheduleAutoReject(uint64_t callId, int64_t delayMs);
  // The conference that held a dropped call forgets it (timer thread, no delay).
  void ScheduleCallRemovedNotice(uint64_t callId);
  class AutoReject;
  // KPML (sip_call_manager_kpml.cpp): a KPML call's dialog made known to the notifier (again
  // when it changes), its removal when the session ends, and the user's keys.
  void RegisterKpmlDialog(const SipCall& call, const sip::DialogId& dialog);
  void RegisterKpmlInvite(const SipCall& call, const sip::SipMessage& invite);
  void UnregisterKpml(const SipCall& call);
  int SendCallDtmf(SipCall& call, int32_t key);
  // Replaces (sip_call_manager_replace.cpp): the call an INVITE's Replaces names (null when
  // none of ours), the link of the new call to it, and the completion of the replacement
  // (CompleteOfferlessReplace fails the new call with local error 5 when the old one went).
  std::shared_ptr<SipCall> ReplacedCallOf(const sip::SipMessage& invite);
  void LinkReplacingCall(SipCall& call, const std::shared_ptr<SipCall>& replaced);
  void FinishReplace(const std::shared_ptr<SipCall>& replaced, const std::shared_ptr<SipCall>& call, int codecId);
  void CompleteOfferlessReplace(const std::shared_ptr<Call>& replaced, const std::shared_ptr<SipCall>& call,
                                int codecId);
  // Calls that waited for their ports' public addresses (sip_call_manager_stun_calls.cpp).
  void ResumeStunCall(StunServerTable::DuePort& port);
  void ResumeIncomingCall(const std::shared_ptr<SipCall>& call, StunServerTable::DuePort& port);
  // CCallCreate, CCallFailure with local error `error`, the call removed.
  void FailWaitingOutgoingCall(const std::shared_ptr<SipCall>& call, int error);

  void thread() override;
  void AddTransports();
  void ConfigureProfile();
  void ConfigureDum();
  // The deferred STUN work of a pass: every server advances its discovery and its port
  // entries (m_Mutex held, SIP thread).
  void ProcessStunList();
  void CreateMasterUser();
  // Up to `attempts` TLS transports from port upward (port 0 stays 0); null when none bound.
  sip::Transport* AddTlsTransport(int port, sip::IpVersion version, const sip::Data& domain,
                                  const sip::Data& passPhrase, int attempts);
  // The account a registration callback is about (the registration index, then the Call-ID of
  // its last REGISTER); empty when neither knows it.
  std::shared_ptr<SipUser> FindUserByRegistration(const sip::ClientRegistrationHandle& h);
  std::shared_ptr<SipUser> FindUserByCallId(const sip::SipMessage& response);
  // Records the registration of a success (or a retry) on the account and in the index.
  void RecordRegistration(SipUser& user, const sip::ClientRegistrationHandle& h);
  void ForgetRegistration(SipUser& user);
  // The rport check of a success; true when the account re-binds (the success goes no further).
  bool RebindAfterRport(SipUser& user, const sip::ClientRegistrationHandle& h, UserState_tag entryState,
                        const sip::SipMessage& response);
  // Schedules the timed retry of a failed registration.
  void ScheduleRegistrationRetry(uint64_t userId, int64_t ms);
  // The account's calls once a registration that moves them has ended: registered, each moves
  // to the account's address with a re-INVITE (SipCall::Refresh); a call waiting since its
  // connection closed asks its peer with a session refresh when no such offer went.
  void RefreshCallsAfterRegistration(const SipUser& user, bool registered);
  class RegistrationRetry;
  // An account's part of a network change (sip_call_manager_network.cpp): its connection
  // closed, which replaces its registration once reported, or its registration replaced now.
  void ReplaceAfterNetworkChange(const std::shared_ptr<SipUser>& user);
  class ReplacementAfterChange;
  // Out-of-dialog requests (sip_call_manager_ood.cpp).
  void ConfigureOutOfDialog();
  int OutOfDialogNotify(const sip::SipMessage& request);
  // busy: the calls a forced busy ends once the REFER is answered.
  int OutOfDialogRefer(const sip::SipMessage& request, std::vector<std::shared_ptr<SipCall>>& busy);
  // The request's account when it comes from that account's server; else null with the
  // status to answer (404 no account, 403 another sender).
  std::shared_ptr<SipUser> CheckedSender(const sip::SipMessage& request, const char* what, int& status);
  int CheckProviderUsers(const char* name, uint64_t serviceUserId, uint64_t providerUserId);
  // The handler of the dialog set of an INVITE session when that set names one; else null.
  template <class H>
  sip::InviteSessionHandler* HandlerOf(const H& handle);

  std::atomic<int64_t> m_Initialized{0};  // 1 once stack, profile and DUM are configured
  SipManagerMutex m_Mutex;                // serialises the operations with the SIP thread
  int m_UdpPort;
  int m_TcpPort;
  int m_TlsPort;
  SdpIdentity m_SdpIdentity;
  std::shared_ptr<sip::MasterProfile> m_MasterProfile;
  sip::UdpTransport* m_UdpTransport = nullptr;    // owned by the stack; null when none bound
  sip::UdpTransport* m_UdpV6Transport = nullptr;  // owned by the stack; set by InitIPv6
  // The "kpml" notifier; declared before the DUM that calls it, so it outlives the DUM.
  SipKpmlHandler m_KpmlHandler;
  // Paces the subscription handlers' SUBSCRIBEs: two in flight per account. Before the DUM,
  // whose queued commands may hold its requests.
  SipRequestQueue m_RequestQueue{2};
  sip::SipStack m_Stack;
  Security* m_Security = nullptr;  // the stack's, set at construction
  // TLS transports by the domain they present ("" the default pair): IPv4, IPv6 or null.
  // The stack owns the transports.
  std::map<sip::Data, std::pair<sip::Transport*, sip::Transport*>> m_TlsTransports;
  sip::Data m_TlsDomain;  // the domain of InitTls's domain transports
  sip::DialogUsageManager m_Dum;
  // Sent and received SMS; after the DUM, so its handlers go while the DUM still runs.
  SmsManager m_SmsManager;
  SipAccountTable m_Users;  // every SIP account by id, and the registration index
  SipRequestRouter m_Router{m_Mutex, m_Dum, m_Users, m_MasterProfile};
  SipComponentHooks m_ComponentHooks;
  std::atomic<bool> m_Running;  // the SIP thread loops while set
  std::atomic<uint64_t> m_Passes{0};
  // The SIP thread's descriptor set, rebuilt each pass: kept so that a pass over many
  // connections reuses its storage instead of allocating it again.
  sip::FdSet m_PollSet;
  // The stop waits here for DUM's end (set false under m_StopMutex by onDumCanBeDeleted)
  // instead of sleeping in steps; m_StopMutex is a leaf lock.
  std::mutex m_StopMutex;
  std::condition_variable m_StopCond;
  // Wakes the SIP thread's select, so a stop never waits its time-out and work queued from
  // other threads is served at once; shared with the STUN servers and components, whose
  // wake-ups may come after the manager is gone.
  std::shared_ptr<SelectWaker> m_Waker = std::make_shared<SelectWaker>();
  uint64_t m_TimerOwnerId;      // owner of every timed task of the manager
  StunServerTable m_StunServers;
  // Read by STUN servers under their own lock (no m_Mutex: that would invert the lock order).
  std::atomic<bool> m_IPv6Initialized{false};
  bool m_HaveUdpV6 = false;
  bool m_HaveTcpV6 = false;
  bool m_UseReliableProvisional;
  CallManager* m_CallManager;                  // not owned; may be null
  std::shared_ptr<UserDefault> m_UserDefaults;  // parent settings of the master account
  bool m_ThreadStarted = false;
  sip::Data m_SipInstanceUrn;  // "+sip.instance" every new account takes; empty: none
  // Parent account of every account the manager creates (accounts keep it alive too).
  std::shared_ptr<SipUser> m_MasterUser;
  // Lets a registration retry on the timer thread find out that the manager is gone, and
  // makes the destructor wait for one that is running (cancelling its owner does not).
  struct Liveness {
    std::mutex mutex;
    SipCallManager* manager;
  };
  std::shared_ptr<Liveness> m_Liveness;
  // Every SIP call by id; the calls are also held by whoever looked them up.
  std::unordered_map<uint64_t, std::shared_ptr<SipCall>> m_Calls;
  bool m_AcceptUnknownUserCalls = true;
  std::weak_ptr<audio::ConferenceManager> m_ConferenceManager;
  std::shared_ptr<zrtp::ZIDCache> m_ZrtpCache;  // shared with the calls that use it
  zrtp::Config m_ZrtpConfig;   // engine-wide (user id -1): the manager's own accounts copy it
  bool m_ZrtpEnabled = false;
  qtx_slot m_VideoCallback = nullptr;  // the host's frame callback, handed to video calls
  CIFResolution m_VideoResolution;      // "Unknown" until the host sets one
  int m_VideoBitrate = 256000;          // bit/s
  // Push and provider tokens; created with the DUM, stopped first at shutdown.
  std::unique_ptr<SipPushHandler> m_PushHandler;
};

}  // namespace qtx
