// One MSRP chat session (RFC 4975) or one file transfer (RFC 5547) with one contact,
// negotiated over a SIP INVITE dialog and carried over a session of the MSRP stack, directly
// or through a relay (RFC 4976). Created only by MsrpManager::CreateCall and held by the
// manager's registries; the call ends its own life by posting its removal (NormalCleanup).
//
// The call has no lock of its own. It is entered under the MSRP manager's recursive mutex:
// application commands (with the SIP call manager's mutex taken first), the SIP thread's
// INVITE-session and MSRP stack callbacks, and the deferred steps the manager runs on the
// timer queue's worker on the call found by its id. The operations are spread over one file
// per concern: msrp_call.cpp (object, state machine, session start, clean-up),
// msrp_call_chat.cpp, msrp_call_failure.cpp, msrp_call_file.cpp, msrp_call_responses.cpp,
// msrp_call_session.cpp, msrp_call_media.cpp, msrp_call_invite.cpp, msrp_call_sdp.cpp and
// msrp_call_incoming.cpp. Results: 0 success, -2 refusal or failure, unless a member says
// otherwise.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <span>
#include <vector>

#include "engine/core/api_types.h"
#include "engine/msrp/file_transfer.h"
#include "engine/msrp/msrp_accept_type_config.h"
#include "engine/msrp/msrp_file_medium.h"
#include "engine/net/dns_handler.h"
#include "engine/net/socket_address.h"
#include "engine/sip/handled_dialog_set.h"
#include "msrp/msrp_handlers.h"
#include "msrp/msrp_url.h"
#include "sip/base/Data.h"
#include "sip/dum/Handle.h"
#include "sip/dum/InviteSessionHandler.h"
#include "sip/message/NameAddr.h"
#include "sip/message/SdpContents.h"

namespace sip {
class DialogUsageManager;
class SipMessage;
}  // namespace sip

namespace msrp {
class CMsrpMessage;
}

namespace qtx {

namespace dns {
class Result;
}

namespace msrpsdp {
struct LocalMedium;
}

class DigestThread;
class MsrpManager;
class MsrpPasta;
class SipUser;
class User;

// Bits of a chat session's flags (MsrpCall::m_Flags).
enum eChatSessionFlags_tag : int32_t {
  // Received messages and composing notices go out as the contact's, and the session's own
  // accepted / rejected / error / ended events are not posted.
  eChatSessionContactMessages = 1,
  // Set with bit 0 when an incoming chat is taken automatically in the legacy mode.
  eChatSessionAutoAccepted = 2,
  // Messages carry no From; every directly accepted type is also offered wrapped.
  eChatSessionAnonymous = 4,
};

class MsrpCall : public std::enable_shared_from_this<MsrpCall>,
                 private sip::InviteSessionHandler,
                 private dns::DnsHandler,
                 private msrp::CMsrpHandler,
                 private msrp::MsrpMessageHandler,
                 private msrp::MsrpDirectChunkHandler {
 public:
  enum State : int {
    idle = 0,
    outgoing_init = 1,
    outgoing_file_digest = 2,
    outgoing_session_create = 3,
    outgoing_file_session_create = 4,
    outgoing_invite = 5,
    outgoing_file_invite = 6,
    incoming_init = 7,
    incoming_chat_request = 8,
    incoming_session_create = 9,
    incoming_file_transfer = 10,
    incoming_file_session_create = 11,
    incoming_file_wait_connection = 12,
    established = 13,
    send_file = 14,
    receive_file = 15,
    send_report = 16,
    wait_report = 17,
    terminated = 18,
  };
  // The state's name for the log; "unknown" for any other value.
  static const char* StateName(int state);

  // What moves a call from one state to the next (msrp_call_states.cpp holds the table).
  enum Event : int {
    create_outgoing,
    relay_pending,
    session_ready,
    answer_received,
    file_offered,
    digest_started,
    digest_ready,
    answer_we_send,
    answer_we_receive,
    invite_received,
    chat_offer_to_ask,
    chat_offer_accepted,
    file_offer_received,
    host_accepted,
    answer_sent,
    peer_connected,
    file_sent,
    file_received,
    ended,
  };
  static const char* EventName(Event event);
  // A row of the transition table; kAnyState as from: every state.
  static constexpr int kAnyState = -1;
  struct TransitionRow {
    int from;
    Event event;
    int to;
  };
  // The one transition table of the call, chat and file transfer alike.
  static std::span<const TransitionRow> Transitions();
  // The row that leads from one state to another; null when the table has none.
  static const TransitionRow* FindTransition(int from, int to);

  // Progress of the MSRP session set-up (m_SessionState).
  enum SessionState : int {
    session_idle = 0,
    session_relay_resolve = 1,
    session_relay_create = 2,
    session_established = 3,
    session_terminated = 4,
  };
  // "idle", "relay_resolve", "relay_create", "established", "terminated", else "unknown".
  static const char* SessionStateName(int state);

  static constexpr int32_t kDefaultFlags = eChatSessionContactMessages | eChatSessionAutoAccepted;
  static constexpr int kDefaultRelayPort = 2855;
  // Bit 0 of the required features: the caller wants a chat conference.
  static constexpr int32_t kRequireConference = 1;

  // One outgoing MSRP message of the call (a chat text, a custom body or an is-composing
  // notice). Owned by the call's output queue until the stack takes it; from then on the
  // stack holds it and it deletes itself after its final response. Its outcome is posted
  // once, as the contact's or the chat session's event following its own flags.
  class MsrpMessageHandler : public msrp::MsrpMessageHandler {
   public:
    // from / to: copied in address-of-record form with their display names; null for none.
    MsrpMessageHandler(qtx_id chat, qtx_id user, qtx_id contact, const sip::NameAddr* from, const sip::NameAddr* to,
                       const char* contentType, const void* body, uint64_t size, uint32_t flags);
    // Fails a message that never got an outcome with local error 45 ("Message cancelled").
    ~MsrpMessageHandler() override;
    MsrpMessageHandler(const MsrpMessageHandler&) = delete;
    MsrpMessageHandler& operator=(const MsrpMessageHandler&) = delete;

    // Bytes first..last (1-based, inclusive) of the wire form (CPIM header, then the body);
    // any range outside it gives no bytes. 0; -1 (stop) once a chunked message has failed.
    int GetData(sip::Data& bytes, uint64_t first, uint64_t last) override;
    // The SEND's final response: 200 is sent, anything else failed; then deletes itself (a
    // queued handler is released from the queue first). The response to one chunk of a
    // message the stack cuts into chunks is no final answer: the stack keeps the handler
    // until the REPORT, so a failure is reported but the handler stays.
    void OnResponse(const msrp::CMsrpMessage& message, int statusCode, const sip::Data& statusText) override;
    // The stack has taken the message and holds the pointer from now on.
    void SetTransmitted();

    // Puts the body inside a message/CPIM envelope (the peer accepts the type only wrapped).
    void WrapCpim();
    // "message/CPIM" once wrapped, else the message's own type.
    sip::Data GetContentType() const;
    void OnLocalError(int localError);
    void OnSipError(const sip::SipMessage& response);

    uint64_t GetId() const { return m_MessageId; }
    uint64_t GetLength() const { return m_Length; }
    uint32_t GetFlags() const { return m_MessageFlags; }
    bool IsDone() const { return m_Done; }
    bool IsWrapped() const { return m_Wrapped; }

   private:
    void Sent();
    void Fail(int localError);
    void Fail(int msrpStatus, const sip::Data& comment);
    void Fail(const sip::SipMessage& response);
    void PostFailed(bool withId, int code);

    qtx_id m_Chat;                          // the sending call's id: the chat-session handle
    qtx_id m_Contact;
    uint64_t m_MessageId;                   // from the object id counter; the host's handle
    qtx_id m_User;                          // -1 when the account had gone
    std::unique_ptr<sip::NameAddr> m_From;  // CPIM From; null for none
    std::unique_ptr<sip::NameAddr> m_To;    // CPIM To; null for none
    sip::Data m_ContentType;                // the message's own type
    sip::Data m_CpimHeader;                 // empty until wrapped
    sip::Data m_Body;
    uint64_t m_Length;                      // bytes on the wire: header (once wrapped) + body
    bool m_Done = false;                    // the outcome has been posted
    bool m_Wrapped = false;
    uint32_t m_MessageFlags;                // bit 0: the outcome is the contact's
    bool m_Transmitted = false;             // the stack holds the pointer
    bool m_Chunked = false;                 // sent in chunks: the stack keeps it until the REPORT
  };

  // What the last "active" is-composing notice of a remote contact said.
  struct RemoteComposingState {
    bool active = false;
    sip::Data contentType;
  };

  // Takes the call id from the process-wide object id counter and the timer owner id from the
  // timer queue, keeps the account weakly and copies its MSRP-over-TLS setting. contactId -1:
  // no contact.
  MsrpCall(MsrpManager* manager, const std::shared_ptr<User>& user, int64_t contactId, const sip::NameAddr& target,
           sip::DialogUsageManager* dum);
  // Hangs up, then cancels every timer task still pending under the call's owner id.
  ~MsrpCall() override;
  MsrpCall(const MsrpCall&) = delete;
  MsrpCall& operator=(const MsrpCall&) = delete;

  // ---- identity and queries (msrp_call.cpp) ----
  uint64_t GetId() const { return m_Id; }
  // The account's id; -1 (logged) when the account no longer exists.
  int64_t GetUserId() const;
  // The account as a SIP account; null when it has gone (or is not a SIP account).
  std::shared_ptr<SipUser> GetSipUser() const;
  // The account's own address for the call's messages; none with flag bit 2 or a gone account.
  std::optional<sip::NameAddr> GetFrom() const;
  int64_t GetContactId() const { return m_ContactId; }
  uint64_t GetFileTransferId() const { return m_FileTransfer.GetId(); }
  MsrpManager* GetManager() const { return m_Manager; }
  int GetState() const { return m_State; }
  int GetSessionState() const { return m_SessionState; }
  int32_t GetFlags() const { return m_Flags; }
  int32_t GetRequiredFeatures() const { return m_RequiredFeatures; }
  bool IsTlsEnabled() const { return m_Tls; }
  const sip::NameAddr& GetTarget() const { return m_Target; }
  sip::DialogUsageManager* GetDum() const { return m_Dum; }
  const sip::Data& GetSessionId() const { return m_SessionId; }
  const msrp::MsrpUrl& GetRelayUrl() const { return m_RelayUrl; }
  const msrp::CSessionInfo& GetSessionInfo() const { return m_SessionInfo; }
  const MsrpAcceptTypeConfig& GetLocalAcceptTypes() const { return m_LocalAcceptTypes; }
  uint64_t GetTimerOwnerId() const { return m_TimerOwnerId; }

  void SetAcceptTypes(const MsrpAcceptTypeConfig& types);
  void SetFlags(int32_t flags);
  // Bit 0 also makes "message/CPIM" a directly accepted local type.
  void SetRequiredFeatures(int32_t features);

  // Chat states in which the call is a contact's current chat: outgoing_session_create,
  // outgoing_invite, incoming_chat_request, incoming_session_create, established.
  bool IsLiveChat() const;
  bool IsChat() const { return IsLiveChat(); }
  bool IsEstablished() const { return m_State == established; }
  // A chat state (outgoing_init .. established, incoming included) outside contact-message
  // mode: the call's chat-session events are posted (msrp_call_media.cpp).
  bool IsChatSession() const;

  // ---- starting, state machine and clean-up (msrp_call.cpp) ----
  int CreateOutgoing();
  int CreateIncoming(HandledDialogSet<sip::InviteSessionHandler>* dialogSet, sip::ServerInviteSessionHandle session);
  // Through the account's relay when it has one enabled, else directly.
  int CreateSession();
  // Sets the state, logging the change with the event the transition table names for it; a
  // change the table lacks is logged as an error (and taken all the same).
  void Transition(State state);
  // Logs and sets the session state; checks nothing.
  void SetSessionState(int state);
  // The SIP call manager's test for an incoming request: an INVITE with an SDP body whose
  // every medium is an MSRP "message" medium with format "*" and a path.
  static bool IsMsrpInvite(const sip::SipMessage& message);
  // Links the dialog set to the call (its handler becomes this call) / lets it go again,
  // clearing the handler when the DUM still has the dialog set.
  void AttachDialogSet(HandledDialogSet<sip::InviteSessionHandler>* dialogSet);
  void DetachDialogSet();
  // Ends the call in any state; always 0.
  int Hangup();
  // Tears down what the state has open and posts the stack session's deletion and the
  // call's removal from the manager; the call is then terminated.
  void NormalCleanup();

  // ---- chat operations and output queue (msrp_call_chat.cpp) ----
  int SendCustomMessage(const char* contentType, uint64_t size, const void* body, uint64_t* messageId,
                        uint32_t flags);
  // 0 when the stack took the message (it owns it then), else -2.
  int TransmitMessage(MsrpMessageHandler* handler);
  int SetLocalComposingState(bool active, uint32_t flags);
  int SendIsComposing(bool active, int refreshSeconds);
  void OnLocalComposingTimeout();
  int ChatSessionAccept(int32_t flags);
  int ChatSessionReject();
  // Fails the queued messages as cancelled; a chat reports its end, a transfer its failure.
  void CancelOutputQueue(const char* file, int line, const char* function);
  // Fails the queued messages and the session with a local error.
  void FailOutputQueue(int localError, const char* file, int line, const char* function);

  // ---- file-transfer operations (msrp_call_file.cpp) ----
  int FileTransferCreate(eFileTransferDirection_tag direction, const char* path, const char* name, uint64_t size,
                         const char* type, const char* creationDate, const char* modificationDate,
                         DigestTypeEnum_tag digestType, const char* hash, uint64_t rangeStart, uint64_t rangeEnd,
                         eFileTransferInterface_tag interfaceType, qtx_id userData);
  int FileTransferCreateFromFile(const char* path, const char* name, const char* type, DigestTypeEnum_tag digestType,
                                 qtx_id userData);
  int FileTransferAccept(eFileTransferInterface_tag interfaceType, const char* path, qtx_id userData);
  int FileTransferReject();
  int FileTransferCancel();
  // 1 when no data can be given yet.
  int FileTransferRead(uint64_t length, void* destination, uint64_t* count);
  int FileTransferWrite(int length, const void* data);
  // Advances a running file transfer (send_file and receive_file).
  void PollEvents();
  void FinishFileTransfer();
  // The file of a file call and the RFC 5547 attributes of its medium, read-only.
  const FileTransfer& GetFileTransfer() const { return m_FileTransfer; }
  const MsrpFileMedium& GetFileMedium() const { return m_FileMedium; }

  // ---- INVITE-session callbacks (msrp_call_invite.cpp); SIP thread ----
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
  void onForkDestroyed(sip::ClientInviteSessionHandle h) override;
  void onRedirected(sip::ClientInviteSessionHandle h, const sip::SipMessage& msg) override;
  void onAnswer(sip::InviteSessionHandle h, const sip::SipMessage& msg, const sip::SdpContents& sdp) override;
  void onOffer(sip::InviteSessionHandle h, const sip::SipMessage& msg, const sip::SdpContents& sdp) override;
  void onOfferRequired(sip::InviteSessionHandle h, const sip::SipMessage& msg) override;
  void onOfferRejected(sip::InviteSessionHandle h, const sip::SipMessage* msg) override;
  void onInfo(sip::InviteSessionHandle h, const sip::SipMessage& msg) override;
  void onInfoSuccess(sip::InviteSessionHandle h, const sip::SipMessage& msg) override;
  void onInfoFailure(sip::InviteSessionHandle h, const sip::SipMessage& msg) override;
  void onMessage(sip::InviteSessionHandle h, const sip::SipMessage& msg) override;
  void onMessageSuccess(sip::InviteSessionHandle h, const sip::SipMessage& msg) override;
  void onMessageFailure(sip::InviteSessionHandle h, const sip::SipMessage& msg) override;
  void onRefer(sip::InviteSessionHandle h, sip::ServerSubscriptionHandle sub, const sip::SipMessage& msg) override;
  void onReferNoSub(sip::InviteSessionHandle h, const sip::SipMessage& msg) override;
  void onReferRejected(sip::InviteSessionHandle h, const sip::SipMessage& msg) override;
  void onReferAccepted(sip::InviteSessionHandle h, sip::ClientSubscriptionHandle sub,
                       const sip::SipMessage& msg) override;
  void onSingleNotify(sip::InviteSessionHandle h, const sip::SipMessage& msg) override;
  void onAckReceived(sip::InviteSessionHandle h, const sip::SipMessage& msg) override;
  // The INVITE failed or was rejected: fails the queue with the response.
  void FailOutputQueue(const sip::SipMessage& response, const char* file, int line, const char* function);

  // ---- SDP offer and answer (msrp_call_sdp.cpp) ----
  int OutgoingProcessInitialAnswer(const sip::SipMessage& message, const sip::SdpContents& sdp);
  // Works on m_RemoteOffer.
  int IncomingProcessInitialOffer();
  // On success the answer has been sent.
  int ProcessReinvite(const sip::SdpContents& sdp);
  // The first Contact of the message carries "isfocus" (a chat conference focus); false for
  // none or one that does not parse.
  static bool HasFocusContact(const sip::SipMessage& message);

  // ---- session set-up, relays and transport (msrp_call_session.cpp) ----
  int PrepareTransport();
  int CreateDirectSession();
  void onDnsResult(dns::Result& result) override;
  void onDnsFailed(dns::Result& result) override;
  int CreateRelaySession();
  int SessionCreated();
  int OutgoingInvite();
  std::unique_ptr<sip::SdpContents> BuildOffer();
  int IncomingSessionCreated();
  // 0, or -2 (logged) when the medium has no a=path.
  int SetRemotePath(const sip::SdpContents::Session::Medium& medium);
  int UpdateToPath();
  // A call command: the peer's first request arrived in incoming_file_wait_connection.
  void ConnectionCompleted();
  // Fails the queued messages with the local error, graylists the contact and cleans up.
  void FailSessionSetUp(int localError, int line, const char* function);
  // Runs the step on the call from a timer task under the manager's lock, in a
  // session-creating state only, and releases the relay lookup (the DNS answers' way in).
  void PostRelayStep(const std::function<void(MsrpCall*)>& step);

  // ---- media selection and answer generation (msrp_call_media.cpp) ----
  int SelectChatMedium(const sip::SdpContents& offer, bool force, const sip::SdpContents::Session::Medium*& medium);
  int SelectFileMedium(const sip::SdpContents& offer, const sip::SdpContents::Session::Medium*& medium);
  // The caller owns the answer; null when none can be made.
  std::unique_ptr<sip::SdpContents> GenerateAnswer(const sip::SdpContents& offer);
  void NotifyChatSessionAccepted();
  // Returns the new m_RemoteComposingSupported.
  bool SetRemoteAcceptTypes(const sip::SdpContents::Session::Medium& medium);
  void WriteAcceptTypes(sip::SdpContents::Session::Medium& medium) const;
  // What the call's own medium is built from, for the offer and the answer.
  msrpsdp::LocalMedium LocalMediumOf(bool withFile, bool asOfferer) const;
  // The first medium of the offer that passes the chat (or file) tests becomes the selected one.
  int ChooseMedium(const sip::SdpContents& offer, bool file, const sip::SdpContents::Session::Medium*& medium);

  // ---- stack responses and file chunks (msrp_call_responses.cpp); SIP thread ----
  void OnResponse(const msrp::CMsrpMessage& message) override;
  void OnResponse(const msrp::CMsrpMessage& message, int statusCode, const sip::Data& comment) override;
  int GetData(sip::Data& bytes, uint64_t first, uint64_t last) override;
  void OnChunk(const msrp::CMsrpMessage& message, const sip::Data& bytes, bool last) override;
  // Fails the queued messages and the session with an MSRP status.
  void FailOutputQueue(const msrp::CMsrpMessage& message, int status, const sip::Data& comment, const char* file,
                       int line, const char* function);
  // Sends the queue once the chat is established; 0.
  int ProcessOutputQueueAndComposing();

  // ---- incoming messages and CPIM (msrp_call_incoming.cpp); SIP thread ----
  void OnMessage(const msrp::CMsrpMessage& message) override;
  int ProcessChatChunk(const msrp::CMsrpMessage& message);
  int ProcessRemoteComposing(const std::shared_ptr<MsrpPasta>& pasta, int64_t contactId, const sip::NameAddr& from);
  void OnRemoteComposingTimeout(int64_t contactId, sip::NameAddr from);
  // Messages a peer may have half sent at once; chunks of further new Message-IDs are dropped.
  static constexpr size_t kMaxUnfinishedMessages = 16;
  // Entries of m_IncomingMessages still being reassembled.
  size_t CountUnfinishedMessages() const;

  // ---- failures (msrp_call_failure.cpp) ----
  // A call command posted by the digest thread's completion.
  void OnDigestReady();

  // One line for the log.
  friend std::ostream& operator<<(std::ostream& os, const MsrpCall& call);
  // Defined only by tests: sets up the session fields a test needs without a SIP dialog.
  friend struct MsrpCallTestAccess;

 private:
  // msrp_call_file.cpp: outgoing_file_digest and the digest thread for the file at path.
  int StartDigest(const char* path, DigestTypeEnum_tag digestType);
  // msrp_call_responses.cpp: the three steps that end the call on a stack failure (fail the
  // queue, graylist the contact, clean up), and the dispatch of responses by state.
  void EndCall(int localError, const char* file, int line, const char* function);
  void EndCall(const msrp::CMsrpMessage& message, int status, const sip::Data& comment, const char* file, int line,
               const char* function);
  void OnSessionResponse(const msrp::CMsrpMessage& message);
  void OnSentFileResponse(const msrp::CMsrpMessage& message);

  MsrpManager* m_Manager;          // not owned; outlives every call it registers
  State m_State = idle;            // written only by Transition
  int64_t m_ContactId;             // -1: no contact
  sip::NameAddr m_Target;          // To of the outgoing INVITE, or From of the incoming one
  sip::DialogUsageManager* m_Dum;  // not owned; the SIP call manager's
  uint64_t m_Id;                   // call id from the object id counter: the chat-session handle
  int m_SessionState = session_idle;  // written only by SetSessionState
  int32_t m_SdpOriginVersion = 0;  // sess-version of the SDP origin line
  sip::Data m_SdpSessionName = "v";
  sip::Data m_SdpOriginUser = "v";
  bool m_Tls;                      // msrps / TCP/TLS/MSRP; copied from the account
  SocketAddress m_LocalAddress;    // the local MSRP transport address (IPv4 wildcard until chosen)
  sip::Data m_RelayPath;           // the path the relay granted in its AUTH 200
  sip::Data m_LocalPath;           // the a=path value published
  sip::Data m_ConnectionAddress;   // the host of the SDP origin and connection lines
  MsrpAcceptTypeConfig m_LocalAcceptTypes;
  MsrpAcceptTypeConfig m_RemoteAcceptTypes;  // read from the peer's medium
  int32_t m_MaxSize = 0;           // a=max-size, written only when positive
  msrp::CSessionInfo m_SessionInfo;  // what the stack session is created from
  sip::Data m_SessionId;           // the stack's session id; empty without a session
  std::shared_ptr<dns::Result> m_RelayDnsRequest;  // relay resolution in progress
  msrp::MsrpUrl m_RelayUrl;        // built from the account's relay URI
  SocketAddress m_RelayAddress;    // the relay's resolved address
  std::weak_ptr<User> m_User;      // the account may go before the call
  sip::Data m_RemotePath;          // the peer's a=path value
  std::map<sip::Data, std::shared_ptr<MsrpPasta>> m_IncomingMessages;  // by Message-ID; reset when complete
  bool m_ComposingEnabled = true;  // incoming is-composing bodies are read as notices
  bool m_RemoteComposingSupported = false;
  bool m_LocalComposing = false;   // the local user's state as last set
  std::map<int64_t, RemoteComposingState> m_RemoteComposing;  // by contact id
  std::vector<std::unique_ptr<MsrpMessageHandler>> m_OutputQueue;  // accepted before the session is up
  HandledDialogSet<sip::InviteSessionHandler>* m_DialogSet = nullptr;  // owned by the DUM; its handler is this call
  sip::AppDialogSetHandle m_DialogSetHandle;  // whether m_DialogSet is still alive
  sip::InviteSessionHandle m_InviteSession;
  sip::ServerInviteSessionHandle m_ServerInviteSession;
  sip::ClientInviteSessionHandle m_ClientInviteSession;
  std::unique_ptr<sip::SdpContents> m_RemoteOffer;  // the peer's offer until it is answered
  int32_t m_SelectedMedium = -1;   // index of the chosen medium in the peer's SDP
  std::unique_ptr<DigestThread> m_DigestThread;  // only in outgoing_file_digest
  FileTransfer m_FileTransfer;     // the file of a file call (every call has one)
  MsrpFileMedium m_FileMedium;     // RFC 5547 attributes of the file call's medium
  sip::Data m_LastLoggedTransaction;  // transaction id of the request last logged in full
  bool m_Conference = false;       // the peer is a chat conference focus
  int32_t m_RequiredFeatures = 0;  // bit 0: a conference is required
  int32_t m_Flags = kDefaultFlags; // eChatSessionFlags_tag bits
  uint64_t m_TimerOwnerId = 0;     // owner of every timer task the call posts
};

}  // namespace qtx
