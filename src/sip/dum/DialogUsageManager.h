// The dialog usage manager: the SIP stack's transaction user. Builds requests from
// profiles, creates and owns the usages (registrations, INVITE sessions, subscriptions,
// pager messages, out-of-dialog requests), routes every response and request to its usage
// or to a new one, runs the usages' timers, and executes posted commands. The owner
// drives it from the SIP thread: stack.process() then dum.process(). post() is safe from
// any thread.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <queue>
#include <unordered_map>
#include <vector>

#include "sip/dum/AppDialogSet.h"
#include "sip/dum/ClientAuthManager.h"
#include "sip/dum/DumContext.h"
#include "sip/dum/Handle.h"
#include "sip/dum/InviteSessionHandler.h"
#include "sip/dum/MasterProfile.h"
#include "sip/dum/MergedRequests.h"
#include "sip/dum/OtherHandlers.h"
#include "sip/dum/RegistrationHandler.h"
#include "sip/dum/SubscriptionHandler.h"
#include "sip/stack/Message.h"

namespace sip {

class SipStack;
class Transport;
class SdpContents;
class Contents;

// Work for the SIP thread, posted from any thread; holds handles, which it checks.
class DumCommand : public Message {
 public:
  virtual void executeCommand() = 0;
  Data brief() const override { return "DumCommand"; }
};

// A command on one usage: runs the function on the SIP thread when the handle still names
// a live usage, and does nothing for a stale one.
template <class T>
class UsageCommand : public DumCommand {
 public:
  UsageCommand(Handle<T> handle, std::function<void(T&)> work) : handle_(std::move(handle)), work_(std::move(work)) {}
  void executeCommand() override {
    if (handle_.isValid() && work_) work_(*handle_);
  }

 private:
  Handle<T> handle_;
  std::function<void(T&)> work_;
};

// Applies the profile's keep-alive times to the stack's transports.
class KeepAliveManager {
 public:
  virtual ~KeepAliveManager() = default;
  virtual void apply(SipStack& stack, const Profile& profile);
};

class DialogUsageManager : public Postable, private DumContext {
 public:
  // createDefaultFeatures is accepted for the callers' sake; this manager has none.
  explicit DialogUsageManager(SipStack& stack, bool createDefaultFeatures = false);
  ~DialogUsageManager() override;
  DialogUsageManager(const DialogUsageManager&) = delete;
  DialogUsageManager& operator=(const DialogUsageManager&) = delete;

  void setMasterProfile(std::shared_ptr<MasterProfile> profile);
  const std::shared_ptr<MasterProfile>& getMasterProfile() const { return master_; }
  void setAppDialogSetFactory(std::unique_ptr<AppDialogSetFactory> factory) { factory_ = std::move(factory); }
  void setClientAuthManager(std::unique_ptr<ClientAuthManager> auth) { auth_ = std::move(auth); }
  void setKeepAliveManager(std::unique_ptr<KeepAliveManager> keepAlive);

  void setClientRegistrationHandler(ClientRegistrationHandler* h) { registrationHandler_ = h; }
  void setInviteSessionHandler(InviteSessionHandler* h) { inviteHandler_ = h; }
  void addClientSubscriptionHandler(const Data& event, ClientSubscriptionHandler* h);
  void addServerSubscriptionHandler(const Data& event, ServerSubscriptionHandler* h);
  void addClientPublicationHandler(const Data& event, ClientPublicationHandler* h) { publicationHandlers_[event] = h; }
  void setClientPagerMessageHandler(ClientPagerMessageHandler* h) { clientPager_ = h; }
  void setServerPagerMessageHandler(ServerPagerMessageHandler* h) { serverPager_ = h; }
  void addOutOfDialogHandler(MethodTypes method, OutOfDialogHandler* h) { oodHandlers_[method] = h; }
  void setDialogSetHandler(DialogSetHandler* h) { dialogSetHandler_ = h; }
  void registerForConnectionTermination(Postable* listener);

  // Request builders. The request is changed by the caller as it likes, then send()
  // creates the usage and sends it. appDialogSet: the application's object for the
  // dialog set (owned by the manager from then on); null makes a plain one.
  std::unique_ptr<SipMessage> makeRegistration(const NameAddr& target, std::shared_ptr<UserProfile> profile,
                                               uint32_t expires, std::unique_ptr<AppDialogSet> appDialogSet = nullptr);
  std::unique_ptr<SipMessage> makeInviteSession(const NameAddr& target, std::shared_ptr<UserProfile> profile,
                                                const SdpContents* offer,
                                                std::unique_ptr<AppDialogSet> appDialogSet = nullptr);
  // The INVITE a REFER asks for (RFC 3515): to the Refer-To URI without its embedded
  // headers, with Referred-By (RFC 3892: the REFER's, else its sender) and the Replaces
  // header the Refer-To carries (RFC 3891). Throws DumException for a REFER without a
  // usable Refer-To.
  std::unique_ptr<SipMessage> makeInviteSessionFromRefer(const SipMessage& refer, std::shared_ptr<UserProfile> profile,
                                                         const SdpContents* offer,
                                                         std::unique_ptr<AppDialogSet> appDialogSet = nullptr);
  // The same, bound to the REFER's server subscription: the session reports the INVITE's
  // provisional and final answers to the referrer as sipfrag NOTIFYs (RFC 3515 §2.4.5).
  std::unique_ptr<SipMessage> makeInviteSessionFromRefer(const SipMessage& refer,
                                                         const ServerSubscriptionHandle& referSubscription,
                                                         std::shared_ptr<UserProfile> profile,
                                                         const SdpContents* offer,
                                                         std::unique_ptr<AppDialogSet> appDialogSet = nullptr);
  std::unique_ptr<SipMessage> makeSubscription(const NameAddr& target, std::shared_ptr<UserProfile> profile,
                                               const Data& event, uint32_t expires,
                                               std::unique_ptr<AppDialogSet> appDialogSet = nullptr);
  std::unique_ptr<SipMessage> makeOutOfDialogRequest(const NameAddr& target, std::shared_ptr<UserProfile> profile,
                                                     MethodTypes method,
                                                     std::unique_ptr<AppDialogSet> appDialogSet = nullptr);
  // Publishes body for the event (RFC 3903) at the target; the usage refreshes it.
  ClientPublicationHandle makePublication(const NameAddr& target, std::shared_ptr<UserProfile> profile,
                                          std::unique_ptr<Contents> body, const Data& event, uint32_t expires);
  // A pager usage for MESSAGEs to the target; page() on its handle sends them. sameRequestAs
  // (a request, or an answer to one): its first page goes as that request again, its Call-ID,
  // From tag and CSeq kept, on a new branch (RFC 3263 §4.3), so that the peer tells a copy.
  ClientPagerMessageHandle makePagerMessage(const NameAddr& target, std::shared_ptr<UserProfile> profile,
                                            std::unique_ptr<AppDialogSet> appDialogSet = nullptr,
                                            const SipMessage* sameRequestAs = nullptr);
  // Sends a request made above (creating its usage), or any other message as it is.
  void send(std::unique_ptr<SipMessage> msg);
  // Drops a request made above that will not be sent, with the dialog set made for it.
  void discard(const SipMessage& request);

  InviteSessionHandle findInviteSession(const DialogId& id) const;
  // The session a Replaces header names (RFC 3891), with the error code when there is
  // none (481) or it may not be replaced (486 for an early session we did not start
  // with early-only, 603 for a terminated one); code 0 when found.
  std::pair<InviteSessionHandle, int> findInviteSession(const CallId& replaces) const;
  AppDialogSetHandle findAppDialogSet(const DialogSetId& id) const;
  // Ends every INVITE session of the dialog set: CANCEL while the INVITE waits for its final
  // answer, BYE once it is answered. SIP thread (post a command from elsewhere).
  void endDialogSet(const DialogSetId& id);
  // The registration usage of a dialog set we started; invalid when there is none (yet or any
  // more), so an account can end a REGISTER still waiting for its first answer.
  ClientRegistrationHandle findClientRegistration(const DialogSetId& id) const;
  // The registry application dialog sets are made in: their handles stay valid while the
  // manager keeps them.
  const std::shared_ptr<HandleRegistry>& getHandleRegistry() const { return registry_; }

  // Runs queued messages, commands and due timers; true when more work is ready.
  bool process();
  // Milliseconds until the next timer (capped at the given maximum).
  unsigned getTimeTillNextProcessMS(unsigned maxMs = 1000) const;
  // Messages from the stack and commands; any thread.
  void post(std::unique_ptr<Message> message) override;

  // Ends every usage; the handler hears onDumCanBeDeleted once all are gone.
  void shutdown(DumShutdownHandler* handler);
  // Drops every usage without any message and tells the handler at once.
  void forceShutdown(DumShutdownHandler* handler);
  size_t usageCount() const { return usages_.size(); }

 private:
  enum class Kind { Registration, ClientInvite, ServerInvite, ClientSub, ServerSub, ClientOod, ServerOod, ClientPager, ServerPager, ClientPub };
  struct Usage {
    Kind kind;
    std::unique_ptr<Handled> object;
    Data callId;
    Data localTag;   // our tag in this dialog set
    Data remoteTag;  // for server sessions before our tag is known to the peer
    uint64_t flowKey = 0;  // stream connection the usage's messages last came over; 0 for none
  };
  struct PendingRequest {
    Kind kind;
    std::shared_ptr<UserProfile> profile;
    std::unique_ptr<AppDialogSet> appDialogSet;
    ServerSubscriptionHandle referSubscription;  // the REFER whose progress the INVITE reports
  };
  struct TimerEntry {
    uint64_t when;
    Handled::Id usage;
    int kind;
    uint64_t seq;
    bool operator>(const TimerEntry& o) const { return when > o.when; }
  };
  using Key = std::pair<Data, Data>;  // Call-ID, tag
  struct SetProfile {
    std::shared_ptr<UserProfile> profile;
    Data tlsDomain;  // the profile's TLS configuration when the dialog set began; kept for its life
  };

  DumContext& ctx() { return *this; }
  // DumContext
  void sendRequest(std::unique_ptr<SipMessage> request) override;
  void sendResponse(std::unique_ptr<SipMessage> response) override;
  void startTimer(Handled::Id usage, int timerKind, uint64_t seq, uint64_t delayMs) override;
  uint64_t nowMs() const override;
  const std::shared_ptr<HandleRegistry>& registry() const override { return registry_; }
  ClientAuthManager* authManager() override { return auth_.get(); }
  void usageEnded(Handled::Id usage) override;
  Data randomText() override;
  NameAddr currentContact(const UserProfile& profile, const NameAddr& contact, const Uri& firstHop) override;
  ClientSubscription* makeReferSubscription(std::shared_ptr<DialogState> dialog, const SipMessage& refer,
                                            std::shared_ptr<UserProfile> profile) override;
  ServerSubscription* makeReferServerSubscription(std::shared_ptr<DialogState> dialog, const SipMessage& refer,
                                                  std::shared_ptr<UserProfile> profile) override;

  std::unique_ptr<SipMessage> makeBase(MethodTypes method, const NameAddr& target, const UserProfile& profile);
  // type: the transport the phone is reached over in this exchange (the request's first hop,
  // or the one an incoming request came on); the Contact names it and the port of the
  // stack's transport of that type (TLS: the profile's TLS domain, else the default TLS
  // transport). toward: the peer the dialog's messages go to, when its address is known
  // (empty otherwise): a transport bound to every interface is named by the address that
  // leaves towards it.
  NameAddr localContact(const UserProfile& profile, const Data& user, TransportType type, const Tuple& toward) const;
  // contact with the address, port and transport parameter we are reached at over type.
  NameAddr reachedOver(const UserProfile& profile, const NameAddr& contact, TransportType type,
                       const Tuple& toward) const;
  const Transport* contactTransport(const UserProfile& profile, TransportType type) const;
  // The address a transport is named by in a Contact for a peer at toward (empty: unknown).
  Data sentByTowards(const Transport& t, const Tuple& toward) const;
  std::shared_ptr<UserProfile> profileOrMaster(std::shared_ptr<UserProfile> p) const;
  void addUsage(Kind kind, std::unique_ptr<Handled> object, const Data& callId, const Data& localTag,
                const Data& remoteTag = Data::Empty, std::shared_ptr<UserProfile> profile = nullptr);
  // Allow (when allow is set) and Supported from the master profile, where it advertises them.
  void advertiseCapabilities(SipMessage& msg, bool allow) const;
  // The profile's outbound decorator on a message about to leave.
  void decorate(SipMessage& msg, const Key& key);
  void onIncoming(const SipMessage& msg);
  void onResponse(const SipMessage& msg);
  void onRequest(const SipMessage& msg);
  void onNewRequest(const SipMessage& msg);
  // The message being processed, taken from its event when msg is that message (a new
  // session keeps it instead of a copy); a copy otherwise.
  std::shared_ptr<const SipMessage> adoptIncoming(const SipMessage& msg);
  bool dispatchTo(Usage& u, const SipMessage& msg);
  Usage* find(Handled::Id id);
  void onConnectionTerminated(const ConnectionTerminated& notice);
  void fireTimer(const TimerEntry& t);
  void reap();
  static void eraseIndex(std::multimap<Key, Handled::Id>& index, const Key& key, Handled::Id id);
  void checkShutdown();

  SipStack& stack_;
  std::shared_ptr<HandleRegistry> registry_ = std::make_shared<HandleRegistry>();
  std::shared_ptr<MasterProfile> master_;
  std::unique_ptr<AppDialogSetFactory> factory_;
  std::unique_ptr<ClientAuthManager> auth_;
  std::unique_ptr<KeepAliveManager> keepAlive_;
  ClientRegistrationHandler* registrationHandler_ = nullptr;  // handlers: not owned
  InviteSessionHandler* inviteHandler_ = nullptr;
  std::map<Data, ClientSubscriptionHandler*, DataLessNoCase> clientSubHandlers_;
  std::map<Data, ServerSubscriptionHandler*, DataLessNoCase> serverSubHandlers_;
  std::map<Data, ClientPublicationHandler*, DataLessNoCase> publicationHandlers_;
  ClientPagerMessageHandler* clientPager_ = nullptr;
  ServerPagerMessageHandler* serverPager_ = nullptr;
  std::map<MethodTypes, OutOfDialogHandler*> oodHandlers_;
  DialogSetHandler* dialogSetHandler_ = nullptr;
  std::vector<Postable*> connectionListeners_;

  std::unordered_map<Handled::Id, Usage> usages_;
  std::multimap<Key, Handled::Id> byLocalTag_;    // our tag: responses and in-dialog requests
  std::multimap<Key, Handled::Id> byRemoteTag_;   // their From tag: CANCEL of an INVITE we received
  std::map<Data, PendingRequest> pending_;        // by Call-ID: made, not yet sent
  std::map<Key, SetProfile> profiles_;            // profile of each dialog set: decorator, TLS identity
  std::map<DialogSetId, std::unique_ptr<AppDialogSet>> appDialogSets_;
  std::vector<Handled::Id> ended_;
  MergedRequests merged_;                // the requests outside a dialog taken lately, for §8.2.2.2
  SipMessageEvent* incoming_ = nullptr;  // the event process() is handing to onIncoming
  // Its message once adopted: alive until the event's pass ends, since the session that keeps
  // it may be reaped, or its making may throw, while the callers still read the message.
  std::shared_ptr<const SipMessage> adopted_;
  std::priority_queue<TimerEntry, std::vector<TimerEntry>, std::greater<TimerEntry>> timers_;

  std::mutex fifoMutex_;                          // guards fifo_
  std::deque<std::unique_ptr<Message>> fifo_;
  DumShutdownHandler* shutdownHandler_ = nullptr;
  bool shuttingDown_ = false;
  uint64_t randomCounter_ = 0;
};

}  // namespace sip
