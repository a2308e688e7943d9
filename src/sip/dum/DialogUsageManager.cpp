// Dialog usage manager: request building, usage ownership, routing and timers.
// SIP thread, except post().
#include "sip/dum/DialogUsageManager.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/crypto.h>
#include <openssl/rand.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>

#include "sip/base/DnsUtil.h"
#include "sip/base/Log.h"
#include "sip/dum/ClientPublication.h"
#include "sip/dum/ClientRegistration.h"
#include "sip/dum/DialogState.h"
#include "sip/dum/DumException.h"
#include "sip/dum/InviteSession.h"
#include "sip/dum/NonDialogUsage.h"
#include "sip/dum/RequestHeaderCheck.h"
#include "sip/dum/Subscription.h"
#include "sip/message/SdpContents.h"
#include "sip/message/SipMessage.h"
#include "sip/message/Via.h"
#include "sip/stack/SipStack.h"
#include "sip/stack/Transport.h"

namespace sip {

// Reads both intervals from the profile at the moment of the call and hands them to the stack;
// nothing here watches the profile. A later change of the intervals reaches the stack when
// setMasterProfile or setKeepAliveManager runs this again.
void KeepAliveManager::apply(SipStack& stack, const Profile& profile) {
  stack.setKeepAliveIntervals(profile.getKeepAliveTimeForDatagram(), profile.getKeepAliveTimeForStream());
}

// The stack is held by reference and called again in the destructor, so it must outlive the
// manager. A default master profile and dialog-set factory are made here, so the request builders
// and onNewRequest can use both without a null check before the application sets its own.
DialogUsageManager::DialogUsageManager(SipStack& stack, bool)
    : stack_(stack), master_(std::make_shared<MasterProfile>()), factory_(std::make_unique<AppDialogSetFactory>()) {
  // From here the stack holds a bare pointer to this object; the destructor takes it back.
  stack_.setTransactionUser(this);
  // The usages hear of their closed connections through the manager's own queue.
  stack_.registerForConnectionTermination(this);
}

// Order matters. The stack is detached first, so that it holds no pointer to a manager that is
// being taken down. The usages go next, by hand, while the maps, queues and handlers they reach
// through the manager still exist; leaving them to member destruction would tie this to the order
// of the members in the class.
DialogUsageManager::~DialogUsageManager() {
  stack_.setTransactionUser(nullptr);
  stack_.unregisterForConnectionTermination(this);
  for (Postable* p : connectionListeners_) stack_.unregisterForConnectionTermination(p);
  usages_.clear();
  appDialogSets_.clear();
}

// Throws on null and leaves the old profile in place, which keeps master_ non-null for the code
// that dereferences it unchecked. The keep-alive intervals come from the master profile, so a
// manager set earlier is applied again; setKeepAliveManager does the same, and the two can be
// called in either order.
void DialogUsageManager::setMasterProfile(std::shared_ptr<MasterProfile> profile) {
  if (!profile) throw DumException("a master profile is required", __FILE__, __LINE__);
  master_ = std::move(profile);
  if (keepAlive_) keepAlive_->apply(stack_, *master_);
}

// The manager owns the object from here on. Passing null drops the old one but leaves the
// intervals last given to the stack as they are, since apply is then not called.
void DialogUsageManager::setKeepAliveManager(std::unique_ptr<KeepAliveManager> keepAlive) {
  keepAlive_ = std::move(keepAlive);
  if (keepAlive_) keepAlive_->apply(stack_, *master_);
}

// Keeps the bare pointer, not ownership: usages are built with a reference to the handler, so it
// has to live as long as they do. A second handler for the same event replaces the first for later
// usages; those already made keep the one they were given.
void DialogUsageManager::addClientSubscriptionHandler(const Data& event, ClientSubscriptionHandler* h) {
  clientSubHandlers_[event] = h;
}
void DialogUsageManager::addServerSubscriptionHandler(const Data& event, ServerSubscriptionHandler* h) {
  serverSubHandlers_[event] = h;
}
// The listener goes to the stack directly and is noted here so that the destructor can unregister
// it. It must therefore stay valid until the manager is gone.
void DialogUsageManager::registerForConnectionTermination(Postable* listener) {
  connectionListeners_.push_back(listener);
  stack_.registerForConnectionTermination(listener);
}

// --- DumContext ----------------------------------------------------------------------------

void DialogUsageManager::sendRequest(std::unique_ptr<SipMessage> request) {
  // Last step for our requests, whether a usage built them or the application passes one to
  // send(). The order is Via, User-Agent, rport, decorator: the decorator sees the headers this
  // method adds, and nothing here changes them after it.
  auto& vias = request->header(h_Vias);
  if (vias.empty() || vias.front().param(p_branch).empty()) {
    // Each new transaction gets its own branch; the INVITE session sets its own (CANCEL).
    request->remove(h_Vias);
    Via via;
    via.setParam(p_branch, "z9hG4bK" + randomText());
    request->header(h_Vias).push_back(via);
  }
  // ACK and CANCEL go out without a User-Agent added here; a value the application has already
  // written on another request is kept.
  if (request->method() != ACK && request->method() != CANCEL) {
    const UserProfile* p = master_.get();
    if (!request->exists(h_UserAgent) && p->hasUserAgent()) request->header(h_UserAgent).value() = p->getUserAgent();
  }
  // front() is valid here: either the request came with a Via that has a branch, or one was just
  // added. With rport the peer answers to the port it saw the request come from (RFC 3581), which
  // matters behind a NAT.
  if (master_->getRportEnabled()) request->header(h_Vias).front().setFlag(p_rport);
  // In our own requests the local tag is the one in From, so this is the key addUsage stored the
  // profile under. Responses carry our tag in To instead, and sendResponse builds its key from
  // there.
  const Key key(request->header(h_CallId).value(), request->header(h_From).param(p_tag));
  decorate(*request, key);
  SipStack::SendOptions options;
  // Every request of a dialog set (CANCEL, ACK and in-dialog ones too) keeps the identity
  // and with it the transport its Contact names.
  auto set = profiles_.find(key);
  // A request sent without a usage, or whose usages have been reaped, finds no entry and goes out
  // with default options. The register timeout is passed on only when it is above zero.
  if (set != profiles_.end()) {
    options.tlsDomain = set->second.tlsDomain;
    if (set->second.profile && set->second.profile->getRegisterTimeoutMs() > 0)
      options.registerTimeoutMs = set->second.profile->getRegisterTimeoutMs();
  }
  SIP_DEBUG_LOG(Subsystem::DUM, "send " << request->brief());
  stack_.send(std::move(request), options);
}

// The decorator belongs to the identity of the dialog set, found by Call-ID and our tag. A message
// with no profile stored under that key, such as a 481 for an unknown dialog, is left as it is.
void DialogUsageManager::decorate(SipMessage& msg, const Key& key) {
  auto it = profiles_.find(key);
  if (it == profiles_.end() || !it->second.profile) return;
  auto decorator = it->second.profile->getOutboundDecorator();
  if (!decorator) return;
  // A CANCEL carries what its INVITE carried only when the decorator asks for it.
  if (msg.isRequest() && msg.method() == CANCEL && !decorator->copyToStackCancels()) return;
  // The transport picks source and destination later; the decorator sees them unset.
  decorator->decorateMessage(msg, Tuple(), Tuple(), Data::Empty);
}

// Adds to what the message already holds and removes nothing. The flag is false for REGISTER,
// which then gets Supported but no Allow; each header also needs the master profile to list it as
// advertised.
void DialogUsageManager::advertiseCapabilities(SipMessage& msg, bool allow) const {
  // Tags already there (the session timer's "timer", say) are not written twice.
  auto addMissing = [](auto& list, const std::vector<Token>& tokens) {
    for (const Token& t : tokens) {
      bool present = false;
      // The well-formed test comes first, so an entry that cannot be read is not compared and does
      // not count as present. With "timer" in the header and "timer", "replaces" in the profile,
      // only "replaces" is appended.
      for (const Token& have : list) present = present || (have.isWellFormed() && have.isEqual(t));
      if (!present) list.push_back(t);
    }
  };
  if (allow && master_->isAdvertisedCapability(Headers::Allow)) addMissing(msg.header(h_Allows), master_->getAllowedMethods());
  if (master_->isAdvertisedCapability(Headers::Supported)) {
    addMissing(msg.header(h_Supporteds), master_->getSupportedOptionTags());
  }
}

// Counterpart of sendRequest for answers. The checks need the response, so it is moved into the
// stack last. A Server value already set is kept.
void DialogUsageManager::sendResponse(std::unique_ptr<SipMessage> response) {
  // RFC 3261 §13.3.1.4: a 2xx to an INVITE names what we allow and support, as our requests do.
  const int code = response->getResponseCode();
  if (code >= 200 && code < 300 && response->method() == INVITE) advertiseCapabilities(*response, true);
  if (!response->exists(h_Server) && master_->hasUserAgent()) response->header(h_Server).value() = master_->getUserAgent();
  // For a request the peer sent, our tag is the To tag. An answer that belongs to no usage has a
  // fresh or foreign tag here, finds no profile and is sent undecorated.
  decorate(*response, Key(response->header(h_CallId).value(), response->header(h_To).param(p_tag)));
  stack_.send(std::move(response));
}

// There is no cancel: an entry stays queued until it is due or its usage is gone. The kind and seq
// come back unchanged in the usage's onTimer, so a usage can tell which of its timers this was.
void DialogUsageManager::startTimer(Handled::Id usage, int timerKind, uint64_t seq, uint64_t delayMs) {
  timers_.push(TimerEntry{nowMs() + delayMs, usage, timerKind, seq});
  // Started from another thread, it may be due before the SIP thread's wait ends.
  stack_.interruptWait();
}

uint64_t DialogUsageManager::nowMs() const {
  using namespace std::chrono;
  // The steady clock does not jump when the wall clock is set, so a change of the phone's time
  // neither fires timers early nor holds them back. The values mean something only within this run
  // and must not be stored or sent.
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

// Only queues the id; the object is destroyed later in reap(). A usage can thus call this from
// inside its own methods and still return through them.
void DialogUsageManager::usageEnded(Handled::Id usage) { ended_.push_back(usage); }

namespace {
// Takes the server side of a REFER's subscription when the application registered no
// "refer" handler: the session's onRefer drives it.
class PlainReferHandler : public ServerSubscriptionHandler {
 public:
  void onNewSubscription(ServerSubscriptionHandle, const SipMessage&) override {}
  void onTerminated(ServerSubscriptionHandle) override {}
};
// Has static lifetime because subscriptions keep a reference to it. It holds no state, so they can
// share it.
PlainReferHandler plainReferHandler;
}  // namespace

// Adds a subscription to a dialog that already exists, sharing its DialogState so that both draw
// from one CSeq counter. Returns null without a "refer" handler or a dialog. The manager owns the
// object; the returned pointer is good until the usage is reaped.
ClientSubscription* DialogUsageManager::makeReferSubscription(std::shared_ptr<DialogState> dialog,
                                                              const SipMessage& refer,
                                                              std::shared_ptr<UserProfile> profile) {
  auto h = clientSubHandlers_.find("refer");
  if (h == clientSubHandlers_.end() || !h->second || !dialog) return nullptr;
  // Copied before the dialog pointer is moved into the subscription; the id is still needed for
  // the index below.
  const DialogId id = dialog->id();
  auto u = std::make_unique<ClientSubscription>(ctx(), *h->second, profile, refer, std::move(dialog));
  ClientSubscription* raw = u.get();
  // No profile is passed, so addUsage leaves the entry the dialog set already has in profiles_
  // untouched.
  addUsage(Kind::ClientSub, std::move(u), id.getCallId(), id.getLocalTag());
  return raw;
}

// Unlike the client side, a missing or null "refer" handler does not make this fail: the plain
// handler steps in, and null comes back only for a null dialog. Ownership and indexing are as in
// makeReferSubscription.
ServerSubscription* DialogUsageManager::makeReferServerSubscription(std::shared_ptr<DialogState> dialog,
                                                                    const SipMessage& refer,
                                                                    std::shared_ptr<UserProfile> profile) {
  if (!dialog) return nullptr;
  auto h = serverSubHandlers_.find("refer");
  ServerSubscriptionHandler& handler = h != serverSubHandlers_.end() && h->second ? *h->second : plainReferHandler;
  const DialogId id = dialog->id();
  auto u = std::make_unique<ServerSubscription>(ctx(), handler, profile, refer, std::move(dialog));
  ServerSubscription* raw = u.get();
  addUsage(Kind::ServerSub, std::move(u), id.getCallId(), id.getLocalTag());
  return raw;
}

Data DialogUsageManager::randomText() {
  // Bytes drawn ahead, per thread: the generator's set-up for each draw costs more than its
  // output, and every call takes several tags, branches and a Call-ID. Each is handed out once.
  struct Pool {
    unsigned char bytes[256];
    // Starting at the full size marks the pool as spent, so the first call on a thread fills it.
    size_t used = sizeof(bytes);
  };
  thread_local Pool pool;
  // 56 bits, well above the 32 of RFC 3261 §19.3, in 14 characters: a tag then fits in a
  // string's own room, and the copies the dialog tables keep of every tag need no heap.
  constexpr size_t kBytes = 7;
  unsigned char b[kBytes];
  // Worked through: 256 bytes give 36 draws of 7, which is 252. At the 37th, 252 + 7 = 259 is over
  // 256, so the pool is drawn anew and the last 4 bytes are dropped. When RAND_bytes fails, used
  // stays where it was, the next test fails too, and the call takes the other branch.
  if (pool.used + kBytes > sizeof(pool.bytes) && RAND_bytes(pool.bytes, sizeof(pool.bytes)) == 1) pool.used = 0;
  if (pool.used + kBytes <= sizeof(pool.bytes)) {
    std::memcpy(b, pool.bytes + pool.used, kBytes);
    // Wipes what was just handed out, so that tags and branches already in use do not linger in
    // the pool's memory.
    OPENSSL_cleanse(pool.bytes + pool.used, kBytes);
    pool.used += kBytes;
  } else {
    // Tags and Call-IDs must not repeat; a counter keeps them apart when the random source fails.
    for (size_t i = 0; i < kBytes; ++i) b[i] = static_cast<unsigned char>(++randomCounter_ >> (i % 8));
  }
  return Data(reinterpret_cast<const char*>(b), kBytes).hex();
}

// --- request building ----------------------------------------------------------------------

std::shared_ptr<UserProfile> DialogUsageManager::profileOrMaster(std::shared_ptr<UserProfile> p) const {
  // The result is non-null, since master_ is; callers dereference it at once. The cast shares
  // ownership, so a usage keeps the master profile it began with even after setMasterProfile puts
  // another in its place.
  return p ? p : std::static_pointer_cast<UserProfile>(master_);
}

namespace {
// The transport a hop is reached over: sips or ";transport=tls" is TLS, ";transport=tcp" TCP,
// anything else UDP (RFC 3263 §4.1: a sip URI naming none is tried over UDP).
TransportType hopTransport(const Uri& uri) {
  // The scheme is tested before the parameter: a sips URI with ";transport=tcp" still counts as
  // TLS.
  if (uri.scheme().isEqualNoCase("sips")) return TLS;
  if (!uri.exists(p_transport)) return UDP;
  const TransportType type = Tuple::toTransport(uri.param(p_transport));
  // A transport other than TCP or TLS is treated as UDP, so callers have three cases to deal with
  // and no more.
  return type == TCP || type == TLS ? type : UDP;
}
}  // namespace

// Null means that the stack has no transport at all. Otherwise, when none fits the wanted type,
// the first one is returned, so the caller must read the type from the result and not assume it
// got what it asked for; reachedOver does so.
const Transport* DialogUsageManager::contactTransport(const UserProfile& profile, TransportType type) const {
  const auto& transports = stack_.transports();
  if (transports.empty()) return nullptr;
  // The stack's own choice for the type (Contact hosts are worked out for IPv4).
  if (const Transport* t = stack_.findTransport(type, V4, type == TLS ? profile.getTlsConfig() : Data::Empty)) return t;
  return transports.front().get();
}

// Starts from a bare sip URI with just the user and lets reachedOver fill in host, port and
// transport. A first Contact and a refreshed one (currentContact) therefore follow the same rules.
NameAddr DialogUsageManager::localContact(const UserProfile& profile, const Data& user, TransportType type,
                                          const Tuple& toward) const {
  Uri u;
  u.scheme() = "sip";
  u.user() = user;
  return reachedOver(profile, NameAddr(u), type, toward);
}

// RFC 3261 §19.1.1: a Contact reached over TCP or TLS says so, or a proxy sends the dialog's
// requests (the ACK, the peer's BYE) to it over UDP, where nothing answers. Every Contact we
// send is made here, the profile's override address (a registrar's received address, a STUN
// mapping) as much as a transport's own.
NameAddr DialogUsageManager::reachedOver(const UserProfile& profile, const NameAddr& contact, TransportType type,
                                         const Tuple& toward) const {
  NameAddr now = contact;
  Uri& u = now.uri();
  // Three sources in order: the profile's override, the address of one of our transports, and
  // loopback when there is neither and the contact names no host. With an override the transport
  // type stays the one asked for, as the mapping says nothing about it.
  if (profile.hasOverrideHostAndPort()) {
    u.host() = profile.getOverrideHostAndPort().host();
    u.port() = profile.getOverrideHostAndPort().port();
  } else if (const Transport* t = contactTransport(profile, type)) {
    u.host() = sentByTowards(*t, toward);
    u.port() = t->port();
    // The transport found may be of another type than the one asked for. The parameter below must
    // name the one whose port was just written, or the Contact would point at a port that speaks
    // something else.
    type = t->type();
  } else if (u.host().empty()) {
    u.host() = "127.0.0.1";
  }
  // sips already implies TLS, so no transport parameter is added to it.
  if (u.scheme().isEqualNoCase("sips")) return now;
  // A contact over TCP ends in ";transport=tcp". When it is now reached over UDP but its copy
  // still says tcp or tls, the parameter is removed; "transport=udp" is correct as it stands and
  // is left.
  if (type == TCP || type == TLS) u.setParam(p_transport, Data(Tuple::toData(type)).lowercased());
  else if (hopTransport(u) != UDP) u.remove(p_transport);
  return now;
}

Data DialogUsageManager::sentByTowards(const Transport& t, const Tuple& toward) const {
  // Bound to every interface: the peer must reach us where our messages leave from towards
  // it (a loopback peer on loopback). An unknown peer (a first hop known only by name) gets
  // the address a route to the outside would leave from.
  static const Tuple outside("192.0.2.1", 9, V4, UDP);
  // An address of the other family is no use for choosing a source: an IPv4 transport asked about
  // an IPv6 hop falls back to the outside address, as it does for an empty hop.
  const bool sameFamily = !toward.empty() && toward.ipVersion() == t.ipVersion();
  return stack_.sentByAddress(t, sameFamily ? toward : outside);
}

namespace {
// The address of a hop written as an IP literal; empty for a name the resolver must look up.
Tuple literalHop(const Uri& hop) {
  // A URI writes an IPv6 host in brackets, which the address check and Tuple are not given: they
  // are cut off first.
  Data host = hop.host();
  if (host.size() > 2 && host.view().front() == '[' && host.view().back() == ']')
    host = Data(host.view().substr(1, host.size() - 2));
  if (!DnsUtil::isIpAddress(host)) return Tuple();
  // A URI without a port reports 0, and 5060 is SIP's default. The UDP here does not choose the
  // transport; sentByTowards looks at the address and its family to find our source address.
  return Tuple(host, hop.port() ? hop.port() : 5060, UDP);
}
}  // namespace

// The dialog's Contact keeps its user and parameters and the transport it names; its address
// and port are made as localContact makes them today: the profile's override, or the address
// that leaves now towards the dialog's next hop with the port of that transport.
NameAddr DialogUsageManager::currentContact(const UserProfile& profile, const NameAddr& contact, const Uri& firstHop) {
  // With neither a transport nor an override there is nothing to make a new address from, and the
  // Contact in use is returned as it is, not replaced.
  if (stack_.transports().empty() && !profile.hasOverrideHostAndPort()) return contact;
  // The type comes from the contact itself, while the first hop serves just to pick the source
  // address. A dialog set up over TLS thus keeps naming TLS even if the hop's URI names no
  // transport.
  return reachedOver(profile, contact, hopTransport(contact.uri()), literalHop(firstHop));
}

// Common start of the requests that open a dialog set, REGISTER from makeRegistration excepted. It
// fills in the headers but registers nothing; each caller then stores a pending entry under the
// new Call-ID or creates its usage straight away.
std::unique_ptr<SipMessage> DialogUsageManager::makeBase(MethodTypes method, const NameAddr& target,
                                                         const UserProfile& profile) {
  auto m = std::make_unique<SipMessage>();
  m->makeRequest(method, target.uri());
  // To is built from the URI and display name alone. Header parameters on the target, a tag left
  // from another dialog for one, are not carried over; a To tag would make the peer look for an
  // existing dialog.
  m->header(h_To) = NameAddr(target.uri());
  if (!target.displayName().empty()) m->header(h_To).displayName() = target.displayName();
  NameAddr from = profile.getDefaultFrom();
  // A profile without an identity sends as anonymous, since From is mandatory and needs a URI.
  if (from.uri().empty()) from = NameAddr(Uri("sip:anonymous@anonymous.invalid"));
  // Our tag for the whole dialog set. Together with the Call-ID it is the key under which
  // responses find their usage, so it is new for each request built here.
  from.setParam(p_tag, randomText());
  m->header(h_From) = from;
  m->header(h_CallId).value() = randomText() + randomText();
  m->header(h_CSeq).sequence() = 1;
  m->header(h_CSeq).method() = method;
  m->header(h_MaxForwards).value() = 70;
  if (method != REGISTER) {
    // The same preference as the Route headers below: outbound proxy, then the first service
    // route, then the target. The two must agree, because the Contact has to name the address and
    // transport that face the hop the request really goes to.
    const Uri& firstHop = profile.hasOutboundProxy()            ? profile.getOutboundProxy()
                          : !profile.getServiceRoute().empty() ? profile.getServiceRoute().front().uri()
                                                               : target.uri();
    m->header(h_Contacts).push_back(localContact(profile, from.uri().user(), hopTransport(firstHop), literalHop(firstHop)));
  }
  // An outbound proxy replaces the service route; the two are not combined. The lr flag marks the
  // proxy as a loose router, so the Request-URI stays the target's and the proxy is named in Route
  // alone (RFC 3261 §16.12).
  if (profile.hasOutboundProxy()) {
    NameAddr route(profile.getOutboundProxy());
    if (!route.uri().exists(p_lr)) route.uri().params().setFlag("lr");
    m->header(h_Routes).push_back(route);
  } else {
    for (const NameAddr& r : profile.getServiceRoute()) m->header(h_Routes).push_back(r);
  }
  advertiseCapabilities(*m, method != REGISTER);
  if (profile.hasUserAgent()) m->header(h_UserAgent).value() = profile.getUserAgent();
  return m;
}

// Builds the REGISTER by itself, not through makeBase: the service route is left out, and both the
// Request-URI and the Contact have their own form. Nothing is sent yet; send() turns the pending
// entry into a ClientRegistration.
std::unique_ptr<SipMessage> DialogUsageManager::makeRegistration(const NameAddr& target,
                                                                 std::shared_ptr<UserProfile> profile,
                                                                 uint32_t expires,
                                                                 std::unique_ptr<AppDialogSet> appDialogSet) {
  profile = profileOrMaster(profile);
  const Uri& firstHop = profile->hasOutboundProxy() ? profile->getOutboundProxy() : target.uri();
  const Uri contact = localContact(*profile, target.uri().user(), hopTransport(firstHop), literalHop(firstHop)).uri();
  // The Call-ID and tag are new for each registration. The last argument is random text when the
  // profile enables rinstance and empty otherwise.
  auto m = ClientRegistration::makeRegister(*profile, contact, expires, randomText() + randomText(), randomText(),
                                            profile->getRinstanceEnabled() ? randomText() : Data());
  m->header(h_RequestLine).uri() = target.uri();
  m->header(h_RequestLine).uri().user().clear();
  m->header(h_To) = NameAddr(target.uri());
  if (profile->hasOutboundProxy()) {
    NameAddr route(profile->getOutboundProxy());
    if (!route.uri().exists(p_lr)) route.uri().params().setFlag("lr");
    m->header(h_Routes).push_back(route);
  }
  // Keyed by Call-ID, which is how send() recognises the request when the application hands it
  // back. It must not be changed in between, or the request would go out as a bare message that no
  // usage follows. A request that is not sent after all should go to discard().
  pending_[m->header(h_CallId).value()] = PendingRequest{Kind::Registration, profile, std::move(appDialogSet), {}};
  return m;
}

// A null offer gives an INVITE without a body. The check for an INVITE handler comes in send(), so
// building succeeds without one.
std::unique_ptr<SipMessage> DialogUsageManager::makeInviteSession(const NameAddr& target,
                                                                  std::shared_ptr<UserProfile> profile,
                                                                  const SdpContents* offer,
                                                                  std::unique_ptr<AppDialogSet> appDialogSet) {
  profile = profileOrMaster(profile);
  auto m = makeBase(INVITE, target, *profile);
  if (offer) m->setContents(offer);
  // Require makes a peer that does not know reliable provisional responses refuse the call with
  // 420.
  if (master_->getUacReliableProvisionalMode() == MasterProfile::Required) {
    m->header(h_Requires).push_back(Token::make("100rel"));
  }
  pending_[m->header(h_CallId).value()] = PendingRequest{Kind::ClientInvite, profile, std::move(appDialogSet), {}};
  return m;
}

// Calls the target of a REFER. The result is an ordinary pending INVITE; Referred-By and a usable
// Replaces are the additions.
std::unique_ptr<SipMessage> DialogUsageManager::makeInviteSessionFromRefer(const SipMessage& refer,
                                                                          std::shared_ptr<UserProfile> profile,
                                                                          const SdpContents* offer,
                                                                          std::unique_ptr<AppDialogSet> appDialogSet) {
  if (!refer.isRequest() || refer.method() != REFER || !refer.exists(h_ReferTo) || !refer.header(h_ReferTo).isWellFormed())
    throw DumException("a REFER with a Refer-To is needed", __FILE__, __LINE__);
  NameAddr target = refer.header(h_ReferTo);
  // Read before it is cleared. Embedded headers and the method parameter are instructions for
  // building the request and have no place in its Request-URI, where they would otherwise end up.
  const Data embedded = target.uri().embedded();
  target.uri().setEmbedded(Data());
  target.uri().remove(p_method);
  auto m = makeInviteSession(NameAddr(target.uri()), profile, offer, std::move(appDialogSet));
  // Without a readable Referred-By, the sender of the REFER is named by the URI of its From,
  // without its tag and display name.
  if (refer.exists(h_ReferredBy) && refer.header(h_ReferredBy).isWellFormed()) {
    m->header(h_ReferredBy) = refer.header(h_ReferredBy);
  } else {
    m->header(h_ReferredBy) = NameAddr(refer.header(h_From).uri());
  }
  // Embedded headers are "name=value" pairs joined by '&', with %-escapes (RFC 3261 §19.1.1).
  size_t start = 0;
  // Example: for "A=1&Replaces=x" the first '&' is at 3, so the pair is "A=1" and start becomes 4.
  // No '&' follows, so the rest is the pair and start becomes 14, the size, which ends the loop. A
  // pair without '=' is skipped; start has already moved on, so the loop cannot hang on it.
  while (start < embedded.size()) {
    size_t amp = embedded.find('&', start);
    Data pair = embedded.substr(start, amp == Data::npos ? Data::npos : amp - start);
    start = amp == Data::npos ? embedded.size() : amp + 1;
    size_t eq = pair.find('=');
    if (eq == Data::npos) continue;
    // Decoding comes after the splitting: an escaped '&' or '=' inside a value would otherwise be
    // taken for a separator.
    const Data name = pair.substr(0, eq).charUnencoded();
    if (!name.isEqualNoCase("Replaces")) continue;  // only Replaces is taken over
    const Data value = pair.substr(eq + 1).charUnencoded();
    try {
      m->addHeader(Headers::Replaces, "Replaces", value);
      // Parsing is forced here, inside the try, so that a bad value throws now and not later while
      // the request is sent. The Require tag is added after this check, so a rejected Replaces
      // leaves no "replaces" requirement behind.
      m->header(h_Replaces).checkParsed();
      m->header(h_Requires).push_back(Token::make("replaces"));
    } catch (const BaseException& e) {
      // A malformed Replaces would make the target refuse the call; send the INVITE without it.
      SIP_INFO_LOG(Subsystem::DUM, "Refer-To with an unusable Replaces: " << e.getMessage());
      m->remove(h_Replaces);
    }
  }
  return m;
}

// As the overload above, and links the new call to the subscription the REFER created. The handle
// waits in the pending entry until send() passes it to the session, before start().
std::unique_ptr<SipMessage> DialogUsageManager::makeInviteSessionFromRefer(
    const SipMessage& refer, const ServerSubscriptionHandle& referSubscription, std::shared_ptr<UserProfile> profile,
    const SdpContents* offer, std::unique_ptr<AppDialogSet> appDialogSet) {
  auto m = makeInviteSessionFromRefer(refer, std::move(profile), offer, std::move(appDialogSet));
  auto it = pending_.find(m->header(h_CallId).value());
  if (it != pending_.end()) it->second.referSubscription = referSubscription;
  return m;
}

// The event's handler is not looked up here but in send(), which throws if none is registered.
std::unique_ptr<SipMessage> DialogUsageManager::makeSubscription(const NameAddr& target,
                                                                 std::shared_ptr<UserProfile> profile,
                                                                 const Data& event, uint32_t expires,
                                                                 std::unique_ptr<AppDialogSet> appDialogSet) {
  profile = profileOrMaster(profile);
  auto m = makeBase(SUBSCRIBE, target, *profile);
  m->header(h_Event).value() = event;
  m->header(h_Expires).value() = expires;
  pending_[m->header(h_CallId).value()] = PendingRequest{Kind::ClientSub, profile, std::move(appDialogSet), {}};
  return m;
}

// The handler is looked up by method in send(). The usage made there takes the responses of this
// one request; kindTakes lets it have a response of whatever method.
std::unique_ptr<SipMessage> DialogUsageManager::makeOutOfDialogRequest(const NameAddr& target,
                                                                       std::shared_ptr<UserProfile> profile,
                                                                       MethodTypes method,
                                                                       std::unique_ptr<AppDialogSet> appDialogSet) {
  profile = profileOrMaster(profile);
  auto m = makeBase(method, target, *profile);
  pending_[m->header(h_CallId).value()] = PendingRequest{Kind::ClientOod, profile, std::move(appDialogSet), {}};
  return m;
}

// Unlike the other builders this creates the usage at once, with the request inside, and returns
// its handle. There is no pending entry and send() is not involved.
ClientPagerMessageHandle DialogUsageManager::makePagerMessage(const NameAddr& target,
                                                              std::shared_ptr<UserProfile> profile,
                                                              std::unique_ptr<AppDialogSet> appDialogSet,
                                                              const SipMessage* sameRequestAs) {
  if (!clientPager_) throw DumException("no client pager message handler", __FILE__, __LINE__);
  profile = profileOrMaster(profile);
  auto m = makeBase(MESSAGE, target, *profile);
  // RFC 3428: a MESSAGE opens no dialog and must not carry a Contact.
  m->remove(h_Contacts);
  if (sameRequestAs != nullptr) {
    m->header(h_CallId).value() = sameRequestAs->header(h_CallId).value();
    m->header(h_From).setParam(p_tag, sameRequestAs->header(h_From).param(p_tag));
    m->header(h_CSeq).sequence() = sameRequestAs->header(h_CSeq).sequence();
  }
  // Read before the request is moved into the pager, and after the block above, so that the index
  // uses the values that are really sent.
  const Data callId = m->header(h_CallId).value();
  const Data tag = m->header(h_From).param(p_tag);
  auto pager = std::make_unique<ClientPagerMessage>(ctx(), *clientPager_, profile, std::move(m));
  auto handle = pager->getHandle();
  if (appDialogSet) appDialogSets_[DialogSetId(callId, tag)] = std::move(appDialogSet);
  addUsage(Kind::ClientPager, std::move(pager), callId, tag, Data::Empty, profile);
  return handle;
}

// Publishes at once: the usage is created, indexed and started here, and send() is not needed. The
// handler is checked first, so a missing one throws before anything is stored.
ClientPublicationHandle DialogUsageManager::makePublication(const NameAddr& target,
                                                            std::shared_ptr<UserProfile> profile,
                                                            std::unique_ptr<Contents> body, const Data& event,
                                                            uint32_t expires) {
  auto h = publicationHandlers_.find(event);
  if (h == publicationHandlers_.end() || !h->second)
    throw DumException("no client publication handler for " + event, __FILE__, __LINE__);
  profile = profileOrMaster(profile);
  auto m = makeBase(PUBLISH, target, *profile);
  m->remove(h_Contacts);
  m->header(h_Event).value() = event;
  m->header(h_Expires).value() = expires;
  const Data callId = m->header(h_CallId).value();
  const Data tag = m->header(h_From).param(p_tag);
  auto pub = std::make_unique<ClientPublication>(ctx(), *h->second, profile, std::move(m), std::move(body));
  ClientPublication* raw = pub.get();
  addUsage(Kind::ClientPub, std::move(pub), callId, tag, Data::Empty, profile);
  // start() follows addUsage because what it sends looks up its profile under the usage's key, and
  // the response is matched through the same index. The raw pointer is still good for the handle
  // below, as ended usages are destroyed in reap() and not here.
  raw->start();
  return raw->getHandle();
}

// The one place where a usage enters the tables. Several can share a Call-ID and local tag (a
// session and its subscriptions), hence multimaps. reap() removes entries by the same strings, so
// the Usage keeps its copies and they must not change afterwards.
void DialogUsageManager::addUsage(Kind kind, std::unique_ptr<Handled> object, const Data& callId, const Data& localTag,
                                  const Data& remoteTag, std::shared_ptr<UserProfile> profile) {
  // Taken before the object is moved into the table.
  const Handled::Id id = object->getId();
  if (profile) {
    // Read before profile is moved on the next line. A null profile leaves the entry of the dialog
    // set alone, which is what usages added to an existing dialog rely on.
    Data tlsDomain = profile->getTlsConfig();
    profiles_[Key(callId, localTag)] = SetProfile{std::move(profile), std::move(tlsDomain)};
  }
  byLocalTag_.emplace(Key(callId, localTag), id);
  // Needed for CANCEL, which carries no To tag of ours: onRequest finds the call by the caller's
  // tag. Usages we start have no remote tag yet and are not in this index.
  if (!remoteTag.empty()) byRemoteTag_.emplace(Key(callId, remoteTag), id);
  usages_[id] = Usage{kind, std::move(object), callId, localTag, remoteTag};
}

// Three ways out: a response goes straight to sendResponse, a request with no pending entry is
// sent as it is, and one made by a builder first gets its usage, which then sends it from start().
void DialogUsageManager::send(std::unique_ptr<SipMessage> msg) {
  if (!msg) return;
  if (msg->isResponse()) {
    sendResponse(std::move(msg));
    return;
  }
  auto it = pending_.find(msg->header(h_CallId).value());
  if (it == pending_.end()) {
    sendRequest(std::move(msg));
    return;
  }
  // The entry is taken out before the usage is made, so the same Call-ID sent later (an in-dialog
  // request, say) is no longer seen as a new start.
  PendingRequest p = std::move(it->second);
  pending_.erase(it);
  // Both are read now rather than when the request was built, and before msg is moved into the
  // usage. The application may have edited the From tag in between; the index then follows what is
  // sent.
  const Data callId = msg->header(h_CallId).value();
  const Data tag = msg->header(h_From).param(p_tag);
  // The application's object gets its id and profile before the usage starts, so a callback from
  // start() can already find it through findAppDialogSet.
  if (p.appDialogSet) {
    p.appDialogSet->setDialogSetId(DialogSetId(callId, tag));
    p.appDialogSet->setUserProfile(p.profile);
    appDialogSets_[DialogSetId(callId, tag)] = std::move(p.appDialogSet);
  }
  switch (p.kind) {
    case Kind::Registration: {
      if (!registrationHandler_) throw DumException("no client registration handler", __FILE__, __LINE__);
      auto u = std::make_unique<ClientRegistration>(ctx(), *registrationHandler_, p.profile, std::move(msg));
      ClientRegistration* raw = u.get();
      addUsage(Kind::Registration, std::move(u), callId, tag, Data::Empty, p.profile);
      raw->start();
      return;
    }
    case Kind::ClientInvite: {
      if (!inviteHandler_) throw DumException("no INVITE session handler", __FILE__, __LINE__);
      auto u = std::make_unique<ClientInviteSession>(ctx(), *inviteHandler_, p.profile, std::move(msg));
      // Has to come before start(): the session then knows the subscription it reports to from its
      // first event on.
      u->setReferSubscription(p.referSubscription);
      ClientInviteSession* raw = u.get();
      addUsage(Kind::ClientInvite, std::move(u), callId, tag, Data::Empty, p.profile);
      raw->start();
      return;
    }
    case Kind::ClientSub: {
      const Data event = msg->header(h_Event).value();
      auto h = clientSubHandlers_.find(event);
      if (h == clientSubHandlers_.end()) throw DumException("no client subscription handler for " + event, __FILE__, __LINE__);
      auto u = std::make_unique<ClientSubscription>(ctx(), *h->second, p.profile, std::move(msg));
      ClientSubscription* raw = u.get();
      addUsage(Kind::ClientSub, std::move(u), callId, tag, Data::Empty, p.profile);
      raw->start();
      return;
    }
    case Kind::ClientOod: {
      auto h = oodHandlers_.find(msg->method());
      if (h == oodHandlers_.end() || !h->second) {
        throw DumException("no out-of-dialog handler for " + msg->methodStr(), __FILE__, __LINE__);
      }
      auto u = std::make_unique<ClientOutOfDialogReq>(ctx(), *h->second, p.profile, std::move(msg));
      ClientOutOfDialogReq* raw = u.get();
      addUsage(Kind::ClientOod, std::move(u), callId, tag, Data::Empty, p.profile);
      raw->start();
      return;
    }
    default:
      sendRequest(std::move(msg));
  }
}

// Drops the pending entry of a request that was built but will not be sent, with the AppDialogSet
// it owns. Calling it twice, or for a request already sent, does nothing, as no entry is left.
void DialogUsageManager::discard(const SipMessage& request) {
  if (!request.isRequest() || !request.exists(h_CallId)) return;
  pending_.erase(request.header(h_CallId).value());
}

// --- lookups ---------------------------------------------------------------------------------

DialogUsageManager::Usage* DialogUsageManager::find(Handled::Id id) {
  // Null for an id whose usage has been reaped. Timers and collected id lists can name such
  // usages, so callers test the result.
  auto it = usages_.find(id);
  return it == usages_.end() ? nullptr : &it->second;
}

// An empty remote tag in the id matches the first session found under the Call-ID and local tag;
// otherwise the session's own remote tag must be equal. The result is an invalid handle when
// nothing fits.
InviteSessionHandle DialogUsageManager::findInviteSession(const DialogId& id) const {
  auto range = byLocalTag_.equal_range(Key(id.getCallId(), id.getLocalTag()));
  for (auto it = range.first; it != range.second; ++it) {
    auto u = usages_.find(it->second);
    if (u == usages_.end()) continue;
    if (u->second.kind != Kind::ClientInvite && u->second.kind != Kind::ServerInvite) continue;
    auto* s = static_cast<InviteSession*>(u->second.object.get());
    if (id.getRemoteTag().empty() || s->getDialogId().getRemoteTag() == id.getRemoteTag())
      return s->getSessionHandle();
  }
  return InviteSessionHandle();
}

// The number is the status to refuse the INVITE with, or 0 when the session may be replaced.
// Except for the unknown dialog, the handle is valid even with a refusal, so callers must look at
// the code and not at the handle.
std::pair<InviteSessionHandle, int> DialogUsageManager::findInviteSession(const CallId& replaces) const {
  // RFC 3891 §3: to-tag is the replaced dialog's tag at this side... seen from the sender
  // of the INVITE with Replaces: to-tag names our tag, from-tag theirs.
  const Data& callId = replaces.value();
  const Data& ours = replaces.param(p_to_tag);
  const Data& theirs = replaces.param(p_from_tag);
  InviteSessionHandle h = findInviteSession(DialogId(callId, ours, theirs));
  if (!h.isValid()) return {h, 481};
  InviteSession* s = h.get();
  // The order decides: an ended session gives 603, an answered one with early-only gives 486. An
  // early dialog can be replaced only where we placed the call (RFC 3891 §3), so a call still
  // ringing here gives 481.
  if (s->isTerminated()) return {h, 603};
  if (s->isConnected() && replaces.exists(p_early_only)) return {h, 486};
  if (!s->isConnected() && !s->isClient()) return {h, 481};
  return {h, 0};
}

AppDialogSetHandle DialogUsageManager::findAppDialogSet(const DialogSetId& id) const {
  auto it = appDialogSets_.find(id);
  return it == appDialogSets_.end() ? AppDialogSetHandle() : it->second->getHandle();
}

// Ends the sessions of the set; subscriptions and other usages are passed over. The usages stay in
// the tables until reap() runs, and a session that refuses to end is logged without keeping the
// others from ending.
void DialogUsageManager::endDialogSet(const DialogSetId& id) {
  // Collected first: ending a session may end its usage and change the index.
  std::vector<Handled::Id> ids;
  auto range = byLocalTag_.equal_range(Key(id.getCallId(), id.getLocalTag()));
  for (auto it = range.first; it != range.second; ++it) ids.push_back(it->second);
  for (Handled::Id usage : ids) {
    Usage* u = find(usage);
    if (u == nullptr || (u->kind != Kind::ClientInvite && u->kind != Kind::ServerInvite)) continue;
    auto* session = static_cast<InviteSession*>(u->object.get());
    if (session->isTerminated()) continue;
    try {
      session->end();
    } catch (const BaseException& e) {
      SIP_INFO_LOG(Subsystem::DUM, "endDialogSet: " << e.getMessage());
    }
  }
}

// Walks the usages by kind, Call-ID and local tag; both strings must match. An invalid handle
// means there is no such registration.
ClientRegistrationHandle DialogUsageManager::findClientRegistration(const DialogSetId& id) const {
  for (const auto& [usageId, u] : usages_) {
    if (u.kind != Kind::Registration || u.callId != id.getCallId() || u.localTag != id.getLocalTag()) continue;
    return static_cast<ClientRegistration*>(u.object.get())->getHandle();
  }
  return ClientRegistrationHandle();
}

// --- incoming ---------------------------------------------------------------------------------

void DialogUsageManager::post(std::unique_ptr<Message> message) {
  if (!message) return;
  {
    // Guards the queue alone and is released before the stack is woken, so the woken thread does
    // not run into a lock still held here.
    std::lock_guard<std::mutex> lock(fifoMutex_);
    fifo_.push_back(std::move(message));
  }
  // The owner's loop sleeps until its next timer: a post from another thread wakes it.
  stack_.interruptWait();
}

bool DialogUsageManager::process() {
  // A vector: the owner's loop calls this several times a pass, mostly with nothing queued,
  // and an empty deque would still allocate its blocks each time.
  std::vector<std::unique_ptr<Message>> batch;
  {
    // The queue is emptied under the lock and handled outside it. Handlers may then call post()
    // without a deadlock; what they post waits for the next call, and the return value reports it.
    std::lock_guard<std::mutex> lock(fifoMutex_);
    batch.reserve(fifo_.size());
    for (auto& m : fifo_) batch.push_back(std::move(m));
    fifo_.clear();
  }
  for (auto& m : batch) {
    try {
      if (auto* e = dynamic_cast<SipMessageEvent*>(m.get())) {
        incoming_ = e;
        // Clears incoming_ on every way out of this block, exceptions included. Otherwise
        // adoptIncoming could later compare a message against an event that no longer exists.
        const struct Handed {
          SipMessageEvent*& event;
          ~Handed() { event = nullptr; }
        } handed{incoming_};
        onIncoming(e->message());
      } else if (auto* c = dynamic_cast<DumCommand*>(m.get())) {
        c->executeCommand();
      } else if (auto* t = dynamic_cast<ConnectionTerminated*>(m.get())) {
        SIP_INFO_LOG(Subsystem::DUM, m->brief());
        onConnectionTerminated(*t);
      }
    } catch (const BaseException& e) {
      // A usage refusing an operation or a malformed message must not stop the loop.
      SIP_ERR_LOG(Subsystem::DUM, "while processing " << (adopted_ ? adopted_->brief() : m->brief()) << ": "
                                                      << e.name() << " " << e.getMessage());
    }
    // Runs between messages, when no usage's method is on the stack, so ended objects can be
    // destroyed. The next message then no longer finds them. The adopted message is let go after
    // that, since code run for this message may still have been reading it.
    reap();
    adopted_.reset();
  }
  // Read once for the whole loop, so a timer set meanwhile for a later millisecond waits for the
  // next pass. A handler that keeps setting timers cannot hold the loop for ever.
  const uint64_t now = nowMs();
  while (!timers_.empty() && timers_.top().when <= now) {
    // Copied and removed before it fires: the handler may start another timer, which changes the
    // queue and what is on top.
    TimerEntry t = timers_.top();
    timers_.pop();
    try {
      fireTimer(t);
    } catch (const BaseException& e) {
      SIP_ERR_LOG(Subsystem::DUM, "timer: " << e.name() << " " << e.getMessage());
    }
    reap();
  }
  // A timer of an ended usage would fire into nothing (fireTimer finds no usage, and ids are
  // never reused): dropped now, it wakes no later pass. Each call leaves several (its 2xx
  // retransmission and ACK timers), so an idle phone would otherwise wake once per call.
  while (!timers_.empty() && find(timers_.top().usage) == nullptr) timers_.pop();
  checkShutdown();
  std::lock_guard<std::mutex> lock(fifoMutex_);
  // True means there is more to do at once and the caller should run another pass before it
  // sleeps.
  return !fifo_.empty() || (!timers_.empty() && timers_.top().when <= nowMs());
}

// How long the owner's loop may sleep: 0 with a message queued or a timer due, never more than
// maxMs. With the next timer 250 ms off and maxMs 100 the answer is 100. The cap also makes the
// narrowing cast harmless.
unsigned DialogUsageManager::getTimeTillNextProcessMS(unsigned maxMs) const {
  {
    std::lock_guard<std::mutex> lock(const_cast<std::mutex&>(fifoMutex_));
    if (!fifo_.empty()) return 0;
  }
  if (timers_.empty()) return maxMs;
  const uint64_t now = nowMs();
  const uint64_t when = timers_.top().when;
  // Must precede the subtraction: the values are unsigned, and an overdue timer would turn into a
  // huge wait that the minimum then makes maxMs.
  if (when <= now) return 0;
  return static_cast<unsigned>(std::min<uint64_t>(when - now, maxMs));
}

// Kinds not listed get no timer calls; an entry for one of them is simply used up.
void DialogUsageManager::fireTimer(const TimerEntry& t) {
  Usage* u = find(t.usage);
  if (!u) return;
  switch (u->kind) {
    case Kind::Registration: static_cast<ClientRegistration*>(u->object.get())->onTimer(t.kind, t.seq); break;
    case Kind::ClientInvite:
    case Kind::ServerInvite: static_cast<InviteSession*>(u->object.get())->onTimer(t.kind, t.seq); break;
    case Kind::ClientSub: static_cast<ClientSubscription*>(u->object.get())->onTimer(t.kind, t.seq); break;
    case Kind::ServerSub: static_cast<ServerSubscription*>(u->object.get())->onTimer(t.kind, t.seq); break;
    case Kind::ClientPub: static_cast<ClientPublication*>(u->object.get())->onTimer(t.kind, t.seq); break;
    default: break;
  }
}

// Removes one usage's entries and leaves the others that share the key. erase returns the next
// position, so the iterator moves forward by hand only when nothing was removed.
void DialogUsageManager::eraseIndex(std::multimap<Key, Handled::Id>& index, const Key& key, Handled::Id id) {
  auto [m, end] = index.equal_range(key);
  while (m != end) {
    if (m->second == id)
      m = index.erase(m);
    else
      ++m;
  }
}

void DialogUsageManager::reap() {
  while (!ended_.empty()) {
    std::vector<Handled::Id> ids;
    // Swapped out because destroying a usage may end further ones, which land in the now empty
    // ended_ and are taken by the next round of the outer loop. An id queued twice is not found
    // the second time and is skipped.
    ids.swap(ended_);
    for (Handled::Id id : ids) {
      auto it = usages_.find(id);
      if (it == usages_.end()) continue;
      Usage& u = it->second;
      // A usage sits only under the keys it was added with: looking there keeps ending many
      // dialogs (a shutdown after an overload) from walking both maps once per dialog.
      eraseIndex(byLocalTag_, Key(u.callId, u.localTag), id);
      if (!u.remoteTag.empty()) eraseIndex(byRemoteTag_, Key(u.callId, u.remoteTag), id);
      const DialogSetId setId(u.callId, u.localTag);
      // Counted after this usage has left the index, so what remains are its siblings. The
      // profile, the application's dialog set and the credentials belong to the set and go with
      // its last usage: a call that ends while its subscription lives leaves them in place.
      bool others = byLocalTag_.count(Key(u.callId, u.localTag)) != 0;
      if (!others) {
        profiles_.erase(Key(u.callId, u.localTag));
        appDialogSets_.erase(setId);
        if (auth_) auth_->dialogSetDestroyed(setId);
      }
      // Last, because u refers into this entry and its strings are used up to here.
      usages_.erase(it);
    }
  }
}

void DialogUsageManager::onIncoming(const SipMessage& msg) {
  SIP_DEBUG_LOG(Subsystem::DUM, "received " << msg.brief());
  // Dropped without an answer: makeResponseTo copies these headers from the request, and without
  // them there is nothing to build an answer from.
  if (!msg.checkMandatoryHeaders().empty()) {
    SIP_INFO_LOG(Subsystem::DUM, "dropped: " << msg.checkMandatoryHeaders());
    return;
  }
  // Responses skip the checks below, as a response is not answered. If one cannot be read, the
  // exception ends in process(), which logs it and goes on.
  if (msg.isResponse()) {
    onResponse(msg);
    return;
  }
  // An ACK gets no response in SIP, so it must not reach the 400 answers below.
  if (msg.method() == ACK) {
    onRequest(msg);
    return;
  }
  // A request is answered even when a header it carries cannot be read: its transaction
  // then ends by its own timers instead of waiting for an answer that never comes.
  if (const Data bad = firstUnreadableHeader(msg); !bad.empty()) {
    SIP_INFO_LOG(Subsystem::DUM, "refusing " << msg.brief() << ": malformed " << bad);
    sendResponse(makeResponseTo(msg, 400, randomText(), Data("Malformed ") + bad + " header"));
    return;
  }
  // Catches a header that proves unreadable only when a usage or handler reads it. Other
  // exceptions pass on to process() and are logged there without an answer.
  try {
    onRequest(msg);
  } catch (const ParseException& e) {
    SIP_INFO_LOG(Subsystem::DUM, "refusing " << msg.brief() << ": " << e.getContext() << ": " << e.getMessage());
    sendResponse(makeResponseTo(msg, 400, randomText(), Data("Malformed ") + e.getContext()));
  }
}

void DialogUsageManager::onConnectionTerminated(const ConnectionTerminated& notice) {
  const uint64_t key = notice.getFlow().flowKey();
  // 0 stands for "no connection" in a usage's flowKey; without this test the notice would match
  // the usages that have none.
  if (key == 0) return;
  // Ids are gathered first because the callbacks below can add usages while the table is being
  // walked.
  std::vector<Handled::Id> ids;
  for (auto& [id, u] : usages_) {
    if (u.flowKey == key) ids.push_back(id);
  }
  for (Handled::Id id : ids) {
    // A handler may end other usages while it runs: look each one up again.
    Usage* u = find(id);
    if (!u || u->flowKey != key) continue;
    u->flowKey = 0;  // told once per connection
    switch (u->kind) {
      case Kind::Registration: static_cast<ClientRegistration*>(u->object.get())->flowTerminated(); break;
      case Kind::ClientInvite:
      case Kind::ServerInvite: {
        auto* s = static_cast<InviteSession*>(u->object.get());
        if (!s->isTerminated()) s->flowTerminated();
        break;
      }
      case Kind::ClientSub: static_cast<ClientSubscription*>(u->object.get())->flowTerminated(); break;
      default: break;
    }
  }
}

// Remembers the connection the message came over before the usage handles it;
// onConnectionTerminated compares against this. Key 0 does not overwrite a connection already
// noted. The reference stays good during the dispatch, since a usage that ends is only queued for
// reap().
bool DialogUsageManager::dispatchTo(Usage& u, const SipMessage& msg) {
  if (msg.getSource().flowKey() != 0) u.flowKey = msg.getSource().flowKey();
  switch (u.kind) {
    case Kind::Registration: static_cast<ClientRegistration*>(u.object.get())->dispatch(msg); return true;
    case Kind::ClientInvite:
    case Kind::ServerInvite: static_cast<InviteSession*>(u.object.get())->dispatch(msg); return true;
    case Kind::ClientSub: static_cast<ClientSubscription*>(u.object.get())->dispatch(msg); return true;
    case Kind::ServerSub: static_cast<ServerSubscription*>(u.object.get())->dispatch(msg); return true;
    case Kind::ClientOod: static_cast<ClientOutOfDialogReq*>(u.object.get())->dispatch(msg); return true;
    case Kind::ClientPager: static_cast<ClientPagerMessage*>(u.object.get())->dispatch(msg); return true;
    case Kind::ClientPub: static_cast<ClientPublication*>(u.object.get())->dispatch(msg); return true;
    default: return false;
  }
}

namespace {
// Tells whether a usage of this kind can have sent the request a response answers. The numbers
// mirror the Kind enum, so a change there must be repeated here.
bool kindTakes(int kind, MethodTypes m, bool request) {
  // 0 Registration, 1 ClientInvite, 2 ServerInvite, 3 ClientSub, 4 ServerSub, 5 ClientOod, 7 ClientPager,
  // 9 ClientPub (the values of Kind)
  switch (kind) {
    case 0: return m == REGISTER;
    case 1: case 2: return m != SUBSCRIBE && (request ? m != NOTIFY : true) && m != REGISTER;
    case 3: return m == SUBSCRIBE || m == NOTIFY || m == REFER;
    case 4: return m == SUBSCRIBE || m == NOTIFY;
    case 5: return !request;
    case 7: return m == MESSAGE;
    case 9: return m == PUBLISH;
    default: return false;
  }
}
}  // namespace

// Responses carry our tag in From, so Call-ID and From tag lead to the usages of the dialog set.
// One of them gets the response; if none takes its method, it is logged and dropped.
void DialogUsageManager::onResponse(const SipMessage& msg) {
  const Data callId = msg.header(h_CallId).value();
  const Data tag = msg.header(h_From).param(p_tag);
  const MethodTypes m = msg.method();
  // Codes 101 to 199 without a To tag create no dialog. The dialog-set handler hears of them here,
  // and the response still goes on to the session below.
  if (msg.getResponseCode() < 200 && msg.getResponseCode() > 100 && m == INVITE && !msg.header(h_To).exists(p_tag) &&
      dialogSetHandler_) {
    dialogSetHandler_->onNonDialogCreatingProvisional(findAppDialogSet(DialogSetId(callId, tag)), msg);
  }
  auto range = byLocalTag_.equal_range(Key(callId, tag));
  std::vector<Handled::Id> ids;
  for (auto it = range.first; it != range.second; ++it) ids.push_back(it->second);
  // The in-dialog NOTIFY usage first, the session last: a NOTIFY answer belongs to a
  // subscription. A REFER sent in a session is the session's own transaction.
  const bool sessionFirst = m == REFER;
  // Each pass admits one group. For a REFER, pass 0 gives true == true, so sessions come first and
  // the rest in pass 1. For other methods pass 0 gives false == true, so non-sessions come first
  // and sessions in pass 1.
  for (int pass = 0; pass < 2; ++pass) {
    for (Handled::Id id : ids) {
      Usage* u = find(id);
      if (!u || !kindTakes(static_cast<int>(u->kind), m, false)) continue;
      const bool isSession = u->kind == Kind::ClientInvite || u->kind == Kind::ServerInvite;
      if (isSession != (sessionFirst == (pass == 0))) continue;
      dispatchTo(*u, msg);
      return;
    }
  }
  SIP_DEBUG_LOG(Subsystem::DUM, "no usage for " << msg.brief());
}

// Sorts requests by To tag: one without our tag starts something new, one with it must belong to a
// dialog we know. CANCEL is handled ahead of that, because it repeats the To of an INVITE we had
// not yet given a tag.
void DialogUsageManager::onRequest(const SipMessage& msg) {
  const MethodTypes m = msg.method();
  const Data callId = msg.header(h_CallId).value();
  const Data toTag = msg.header(h_To).param(p_tag);
  if (m == CANCEL) {
    auto range = byRemoteTag_.equal_range(Key(callId, msg.header(h_From).param(p_tag)));
    for (auto it = range.first; it != range.second; ++it) {
      Usage* u = find(it->second);
      if (u && u->kind == Kind::ServerInvite) {
        dispatchTo(*u, msg);
        return;
      }
    }
    // Reached when the INVITE's session is already gone; there is nothing left to cancel.
    return;  // the transaction layer has answered it
  }
  if (toTag.empty()) {
    onNewRequest(msg);
    return;
  }
  auto range = byLocalTag_.equal_range(Key(callId, toTag));
  std::vector<Handled::Id> ids;
  for (auto it = range.first; it != range.second; ++it) ids.push_back(it->second);
  // The loop only notes the session, since a subscription later in the list may have the better
  // claim to a NOTIFY. SUBSCRIBE and a matching NOTIFY are delivered on the spot.
  Usage* session = nullptr;
  Usage* anySub = nullptr;
  bool dialogLives = false;
  for (Handled::Id id : ids) {
    Usage* u = find(id);
    if (!u) continue;
    dialogLives = true;
    if (u->kind == Kind::ClientInvite || u->kind == Kind::ServerInvite) session = u;
    if (m == NOTIFY && u->kind == Kind::ClientSub) {
      // The subscription of this event and id; several may share the dialog.
      if (static_cast<ClientSubscription*>(u->object.get())->matchesNotify(msg)) {
        dispatchTo(*u, msg);
        return;
      }
      if (!anySub) anySub = u;
    }
    if (m == SUBSCRIBE && u->kind == Kind::ServerSub) {
      dispatchTo(*u, msg);
      return;
    }
  }
  // A session takes the NOTIFYs no subscription claims (a first "refer" NOTIFY among them);
  // without one, the dialog's subscription answers it.
  if (!session && anySub) {
    dispatchTo(*anySub, msg);
    return;
  }
  if (session) {
    dispatchTo(*session, msg);
    return;
  }
  // An ACK for an unknown dialog is dropped here, ahead of the 406 and 481 answers, because an ACK
  // must not be answered.
  if (m == ACK) return;
  if (m == NOTIFY && dialogLives) {
    // A NOTIFY for no subscription and no session of a dialog that still has other usages:
    // not acceptable here.
    sendResponse(makeResponseTo(msg, 406));
    return;
  }
  // No dialog at all (a NOTIFY after its subscription and session ended among them): RFC 6665
  // section 4.1.3 and RFC 3261 section 12.2.2 call for 481.
  sendResponse(makeResponseTo(msg, 481));
}

// Avoids copying an incoming INVITE. Only the very message process() is working on can be taken
// over, hence the comparison of addresses; other messages are copied.
std::shared_ptr<const SipMessage> DialogUsageManager::adoptIncoming(const SipMessage& msg) {
  // msg is read after the session is made: the message moves, at the same address, into a
  // shared owner that the session and adopted_ keep.
  if (incoming_ != nullptr && &incoming_->message() == &msg) {
    // adopted_ keeps the message alive until process() has finished with it, even if the session
    // drops its share earlier. References to msg further up the call stack stay valid through
    // that.
    adopted_ = incoming_->release();
    incoming_ = nullptr;
    return adopted_;
  }
  return std::make_shared<SipMessage>(msg);
}

// The checks run from the general to the particular and each ends with its own answer, so the code
// below them sees only requests we could serve. The answers get a random To tag, as the request
// has none and no usage exists to supply one.
void DialogUsageManager::onNewRequest(const SipMessage& msg) {
  const MethodTypes m = msg.method();
  if (m == ACK) return;
  if (shuttingDown_) {
    sendResponse(makeResponseTo(msg, 480, randomText()));
    return;
  }
  if (!master_->isMethodSupported(m)) {
    auto r = makeResponseTo(msg, 405, randomText());
    // RFC 3261 §8.2.1: a 405 must list the methods we do allow.
    for (const Token& t : master_->getAllowedMethods()) r->header(h_Allows).push_back(t);
    sendResponse(std::move(r));
    return;
  }
  if (!master_->isSchemeSupported(msg.header(h_RequestLine).uri().scheme())) {
    sendResponse(makeResponseTo(msg, 416, randomText(), "Unsupported URI Scheme"));
    return;
  }
  // RFC 3261 §8.2.2.2: the same request by another path (a forking proxy's second branch)
  // is answered 482; taken, it would be a second text, call or subscription.
  if (merged_.merged(msg, nowMs())) {
    SIP_INFO_LOG(Subsystem::DUM, "merged request " << msg.brief() << ": 482");
    sendResponse(makeResponseTo(msg, 482, randomText()));
    return;
  }
  if (msg.exists(h_Requires)) {
    std::vector<Data> tags;
    for (const Token& t : msg.header(h_Requires)) tags.push_back(t.value());
    auto unsupported = master_->getUnsupportedOptionTags(tags);
    // The 420 names exactly the tags we lack, so the sender can try again without them.
    if (!unsupported.empty()) {
      auto r = makeResponseTo(msg, 420, randomText());
      for (const Data& t : unsupported) r->header(h_Unsupporteds).push_back(Token::make(t));
      sendResponse(std::move(r));
      return;
    }
  }
  if (master_->validateContentEnabled() && msg.hasBody() && msg.exists(h_ContentType) &&
      !master_->isMimeTypeSupported(m, msg.header(h_ContentType))) {
    auto r = makeResponseTo(msg, 415, randomText());
    for (const Mime& t : master_->getSupportedMimeTypes(m)) r->header(h_Accepts).push_back(t);
    sendResponse(std::move(r));
    return;
  }

  const Data callId = msg.header(h_CallId).value();
  const Data remoteTag = msg.header(h_From).param(p_tag);
  std::unique_ptr<AppDialogSet> ads = factory_->createAppDialogSet(registry_, msg);
  // The application can choose the identity that answers through its AppDialogSet; if it makes
  // none, or chooses none, the master profile answers.
  std::shared_ptr<UserProfile> profile = ads ? ads->selectUASUserProfile(msg) : nullptr;
  profile = profileOrMaster(profile);
  // Made for the transport and address the request came from, so that the peer's later requests
  // reach us the same way.
  const NameAddr contact =
      localContact(*profile, msg.header(h_RequestLine).uri().user(), msg.getSource().getType(), msg.getSource());

  switch (m) {
    case INVITE: {
      // Without a handler the INVITE leaves the switch, is offered to the out-of-dialog handlers
      // and ends in 405.
      if (!inviteHandler_) break;
      auto s = std::make_unique<ServerInviteSession>(ctx(), *inviteHandler_, profile, adoptIncoming(msg), contact);
      ServerInviteSession* raw = s.get();
      // A copy, taken from the session that generated the tag. It keys the application's dialog
      // set and the usage, and is what the peer will send back as To tag.
      const Data localTag = raw->getDialogId().getLocalTag();
      if (ads) {
        ads->setUserProfile(profile);
        ads->setDialogSetId(DialogSetId(callId, localTag));
        appDialogSets_[DialogSetId(callId, localTag)] = std::move(ads);
      }
      addUsage(Kind::ServerInvite, std::move(s), callId, localTag, remoteTag, profile);
      // The first request does not pass through dispatchTo, so its connection is noted by hand.
      // Without this, a connection lost before the next message would go unnoticed by the session.
      if (Usage* u = find(raw->getId())) u->flowKey = msg.getSource().flowKey();
      // After addUsage, because answers sent from start() look up the profile by this dialog's key
      // and timers started there find their usage by id.
      raw->start();
      return;
    }
    case SUBSCRIBE: {
      const Data event = msg.exists(h_Event) ? msg.header(h_Event).value() : Data();
      auto h = serverSubHandlers_.find(event);
      if (h == serverSubHandlers_.end() || !h->second) {
        auto r = makeResponseTo(msg, 489, randomText());
        // RFC 6665 has a 489 list the event packages that are supported.
        for (const Token& t : master_->getAllowedEvents()) r->header(h_AllowEvents).push_back(t);
        sendResponse(std::move(r));
        return;
      }
      auto s = std::make_unique<ServerSubscription>(ctx(), *h->second, profile, msg, contact);
      ServerSubscription* raw = s.get();
      // Our tag is the one the 2xx and NOTIFYs carry.
      const Data localTag = raw->getLocalTag();
      addUsage(Kind::ServerSub, std::move(s), callId, localTag, remoteTag, profile);
      raw->start();
      return;
    }
    case MESSAGE:
      if (serverPager_) {
        auto p = std::make_unique<ServerPagerMessage>(ctx(), msg);
        ServerPagerMessage* raw = p.get();
        // The random text only fills the key of the index; with no profile and no remote tag
        // given, nothing else is stored. The usage is in the table before the handler runs, so the
        // handler can answer through the handle at once.
        addUsage(Kind::ServerPager, std::move(p), callId, randomText());
        serverPager_->onMessageArrived(raw->getHandle(), msg);
        return;
      }
      break;
    default:
      break;
  }
  // Reached by the methods without a case above and by INVITE and MESSAGE when no handler is set
  // for them. An application handler for OPTIONS therefore comes before the built-in answer below.
  auto h = oodHandlers_.find(m);
  if (h != oodHandlers_.end() && h->second) {
    auto r = std::make_unique<ServerOutOfDialogReq>(ctx(), msg);
    ServerOutOfDialogReq* raw = r.get();
    addUsage(Kind::ServerOod, std::move(r), callId, randomText());
    h->second->onReceivedRequest(raw->getHandle(), msg);
    return;
  }
  if (m == OPTIONS) {
    sendResponse(ServerOutOfDialogReq::makeOptionsAnswer(msg, *master_, randomText()));
    return;
  }
  auto r = makeResponseTo(msg, 405, randomText());
  for (const Token& t : master_->getAllowedMethods()) r->header(h_Allows).push_back(t);
  sendResponse(std::move(r));
}

// --- shutdown --------------------------------------------------------------------------------

void DialogUsageManager::shutdown(DumShutdownHandler* handler) {
  shutdownHandler_ = handler;
  shuttingDown_ = true;
  std::vector<Handled::Id> ids;
  // Only ids are kept, since ending a usage runs code that may change the table; each is looked up
  // again before use.
  for (auto& [id, u] : usages_) ids.push_back(id);
  for (Handled::Id id : ids) {
    Usage* u = find(id);
    if (!u) continue;
    try {
      switch (u->kind) {
        case Kind::Registration: static_cast<ClientRegistration*>(u->object.get())->end(); break;
        case Kind::ClientInvite:
        case Kind::ServerInvite: static_cast<InviteSession*>(u->object.get())->end(); break;
        case Kind::ClientSub: static_cast<ClientSubscription*>(u->object.get())->end(); break;
        case Kind::ServerSub: static_cast<ServerSubscription*>(u->object.get())->end(SubscriptionEndReason::NoResource); break;
        case Kind::ClientPub: static_cast<ClientPublication*>(u->object.get())->end(); break;
        // Kinds without a closing exchange are finished at once, as are those whose end() throws.
        // Otherwise such a usage would keep the table from becoming empty and the handler would
        // wait for ever.
        default: usageEnded(id); break;
      }
    } catch (const BaseException& e) {
      SIP_INFO_LOG(Subsystem::DUM, "shutdown: " << e.getMessage());
      usageEnded(id);
    }
  }
  reap();
  // With nothing left to wait for, the handler is called before shutdown() returns.
  checkShutdown();
}

// Drops everything without ending the usages first: no end() is called on them, unlike in
// shutdown(). Ids still in ended_ do no harm, as reap() skips those it cannot find.
void DialogUsageManager::forceShutdown(DumShutdownHandler* handler) {
  shuttingDown_ = true;
  usages_.clear();
  byLocalTag_.clear();
  byRemoteTag_.clear();
  appDialogSets_.clear();
  profiles_.clear();
  pending_.clear();
  while (!timers_.empty()) timers_.pop();
  // A handler from an earlier shutdown() is forgotten, so checkShutdown does not report a second
  // time; only the one passed here is told, and null is accepted.
  shutdownHandler_ = nullptr;
  if (handler) handler->onDumCanBeDeleted();
}

// Tells the handler once, when the last usage is gone; the pointer is cleared before the call, so
// a nested call finds nothing to do. The callback may run inside process(), which goes on to read
// the queue and timers, so the manager has to outlive the callback.
void DialogUsageManager::checkShutdown() {
  if (!shuttingDown_ || !shutdownHandler_ || !usages_.empty()) return;
  DumShutdownHandler* h = shutdownHandler_;
  shutdownHandler_ = nullptr;
  h->onDumCanBeDeleted();
}

}  // namespace sip
