// The in-test MSRP party: our dialog usage manager and our MSRP stack on 127.0.0.1, served by
// one thread. The SDP it writes and reads is the RFC 4975 "message" medium (a=path,
// a=accept-types) with the RFC 5547 file attributes for file offers.
#include "engine/msrp/peer/msrp_peer.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <algorithm>
#include <chrono>
#include <sstream>

#include "msrp/msrp_handlers.h"
#include "msrp/msrp_security_handler.h"
#include "msrp/msrp_message.h"
#include "msrp/msrp_stack.h"
#include "msrp/msrp_transport.h"
#include "sip/base/DnsUtil.h"
#include "sip/base/FdSet.h"
#include "sip/dum/ClientAuthManager.h"
#include "sip/dum/DialogUsageManager.h"
#include "sip/dum/InviteSession.h"
#include "sip/dum/QuietInviteHandler.h"
#include "sip/message/NameAddr.h"
#include "sip/message/SdpContents.h"
#include "sip/message/SipMessage.h"
#include "sip/message/Uri.h"
#include "sip/stack/Security.h"
#include "sip/stack/SipStack.h"
#include "sip/stack/Transport.h"
#include "sip/stack/test_certs.h"

namespace msrptest {

// Matches the whole entry, so "rejected" does not find "rejected 488". The peer's thread appends
// to the events, so call this under the peer's mutex, for example from a condition given to
// WaitFor.
bool PeerState::Saw(const std::string& event) const {
  return std::find(events.begin(), events.end(), event) != events.end();
}

namespace {

// Part of the default accept-types; messages of this type are recorded but not echoed.
constexpr const char* kComposingType = "application/im-iscomposing+xml";

// A missing attribute becomes an empty string, which ReadMedium takes as "not there".
std::string First(const std::list<sip::Data>& values) { return values.empty() ? std::string() : values.front().str(); }

// The value of key:value in an a=file-selector text (the name may be quoted).
std::string SelectorField(const std::string& selector, const std::string& key) {
  // The key counts only at the start or after a space, so a longer name that ends in the key is
  // passed over. In name:"a b.txt" type:text/plain size:12 the key "size" gives "12" and "name"
  // gives "a b.txt".
  const std::string prefix = key + ":";
  size_t at = 0;
  while ((at = selector.find(prefix, at)) != std::string::npos) {
    if (at == 0 || selector[at - 1] == ' ') break;
    at += prefix.size();
  }
  if (at == std::string::npos) return std::string();
  at += prefix.size();
  // A quoted value keeps its spaces and runs to the closing quote, or to the end of the text if
  // there is none.
  if (at < selector.size() && selector[at] == '"') {
    const size_t end = selector.find('"', at + 1);
    return selector.substr(at + 1, end == std::string::npos ? std::string::npos : end - at - 1);
  }
  // For the last field find() returns npos; the count is then larger than what is left, and substr
  // stops at the end.
  return selector.substr(at, selector.find(' ', at) - at);
}

// The TLS peer's side of MSRP over TLS: serves its own certificate (naming an address in an
// iPAddress entry, a host in a DNS one) and accepts whoever it meets (the engine's checks are
// under test, not the peer's); it records the names of the certificate the other side's
// listener showed when the peer connected.
class PeerSecurity : public msrp::MsrpSecurityHandler {
 public:
  PeerSecurity(const std::string& name, PeerState& state)
      : ca_(sip::test::makeCert("MSRP peer CA", nullptr, nullptr, -60, sip::test::kDay, true)),
        leaf_(sip::test::makeCert(name.c_str(),
                                  ((sip::DnsUtil::isIpAddress(name.c_str()) ? "IP:" : "DNS:") + name).c_str(),
                                  ca_.get(), -60, sip::test::kDay)),
        ctx_(SSL_CTX_new(TLS_method())), state_(state) {
    SSL_CTX_use_certificate(ctx_, leaf_->cert);
    SSL_CTX_use_PrivateKey(ctx_, leaf_->key);
    SSL_CTX_set_verify(ctx_, SSL_VERIFY_NONE, nullptr);
    // The stack asks for verification on every client connection: any chain passes here.
    SSL_CTX_set_cert_verify_callback(ctx_, [](X509_STORE_CTX*, void*) { return 1; }, nullptr);
  }
  ~PeerSecurity() override { SSL_CTX_free(ctx_); }
  SSL_CTX* GetSslContext() override { return ctx_; }
  void PrepareSsl(SSL*, const sip::Data&, bool) override {}
  bool ReportCertificateFailure(SSL*, const sip::Data&, bool) override { return false; }
  // Runs on the peer's thread under its mutex, as every stack callback does.
  bool ConfirmPeerCert(SSL* ssl, const sip::Data&, bool server) override {
    // Calls with server set return before they touch the state, so listenerCertNames grows only
    // through connections the peer opened itself.
    if (server) return true;
    X509* cert = SSL_get1_peer_certificate(ssl);
    // A connection without a certificate still adds an entry, so a test can tell it from no
    // connection at all. Several names are joined with commas into one entry.
    std::string names = cert ? "" : "(no certificate)";
    for (const auto& n : sip::BaseSecurity::getCertNames(cert)) names += (names.empty() ? "" : ",") + n.value.str();
    // SSL_get1_peer_certificate hands over a reference of its own, which has to be released here;
    // X509_free accepts null.
    X509_free(cert);
    state_.listenerCertNames.push_back(names);
    return true;
  }
  // The PEM text of the CA that signed the leaf, for the side that has to verify this peer.
  std::string CaPem() const { return ca_->pem(); }

 private:
  std::unique_ptr<sip::test::KeyCert> ca_;
  std::unique_ptr<sip::test::KeyCert> leaf_;
  SSL_CTX* ctx_;
  PeerState& state_;
};

}  // namespace

// Joins the SIP side and the MSRP side of one call. It takes no lock itself: MsrpPeer calls its
// commands with the mutex held, and the stack callbacks run inside Pass, which holds the same
// mutex except while it waits.
class MsrpPeer::Impl : public sip::test::QuietInviteHandler,
                       public msrp::CMsrpHandler,
                       public msrp::CDnsResolverInterface {
 public:
  // One message the peer sends; kept until the peer is destroyed because the stack holds it.
  class Outgoing : public msrp::MsrpMessageHandler {
   public:
    // The record is found by its index and not by a pointer, so it stays reachable when the list
    // of sent messages grows.
    Outgoing(PeerState& state, size_t index, std::string bytes) : state_(state), index_(index), bytes_(std::move(bytes)) {}
    // Positions count from 1 and include both ends. With 5 bytes, a request for 1 to 3 gives three
    // bytes and kMoreData; a request for 4 to 8 is cut to 4 to 5 and gives kLastData. A start of 0
    // or past the end leaves the output untouched and reports the end.
    int GetData(sip::Data& bytes, std::uint64_t first, std::uint64_t last) override {
      if (first == 0 || first > bytes_.size()) return kLastData;
      const std::uint64_t end = std::min<std::uint64_t>(last, bytes_.size());
      bytes = sip::Data(bytes_.data() + (first - 1), static_cast<size_t>(end - first + 1));
      return end >= bytes_.size() ? kLastData : kMoreData;
    }
    // A later call overwrites an earlier one, so a REPORT that follows the plain response replaces
    // its status; byReport tells which of them set it. An outcome of 0 means that nothing has come
    // back yet.
    void OnResponse(const msrp::CMsrpMessage& message, int statusCode, const sip::Data&) override {
      SentMessage& sent = state_.sent[index_];
      sent.outcome = statusCode;
      sent.byReport = message.methodType() == msrp::REPORT;
    }

   private:
    PeerState& state_;
    size_t index_;
    std::string bytes_;
  };

  // An empty TLS name selects plain TCP, and security_ then stays null; the other places that
  // choose between msrp and msrps test that pointer.
  Impl(const std::string& user, PeerState& state, const std::string& tlsName)
      : state_(state),
        dum_(stack_),
        security_(tlsName.empty() ? nullptr : std::make_unique<PeerSecurity>(tlsName, state)),
        msrp_(this, this, 1 << 20, 2048) {
    // Port 0 lets the system pick a free port, so peers can run side by side. The From address
    // below needs the real port and can be built only after this.
    sipTransport_ = stack_.addTransport(sip::UDP, 0, sip::V4, sip::StunDisabled, "127.0.0.1");
    profile_ = std::make_shared<sip::UserProfile>(dum_.getMasterProfile());
    profile_->setDefaultFrom(
        sip::NameAddr(sip::Uri("sip:" + user + "@127.0.0.1:" + std::to_string(sipTransport_->port()))));
    dum_.getMasterProfile()->setUserAgent("VorlanMsrpPeer");
    dum_.setInviteSessionHandler(this);
    dum_.setClientAuthManager(std::make_unique<sip::ClientAuthManager>());

    msrpTransport_ = security_ ? std::make_shared<msrp::CTlsTransport>(security_.get(), msrp::CTcpTransport::TlsName)
                               : std::make_shared<msrp::CTcpTransport>(msrp::CTcpTransport::TcpName);
    // The port stays 0 here as well, and MsrpPort() reads back the one that Bind obtained. That
    // number goes into the session and the SDP.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (msrpTransport_->Bind(reinterpret_cast<const sockaddr&>(address)) == 0) msrpTransport_->Listen();
    msrp_.AddTransport(msrpTransport_);
  }

  int SipPort() const { return sipTransport_->port(); }
  std::string CaPem() const { return security_ ? security_->CaPem() : std::string(); }
  int MsrpPort() const { return msrpTransport_->GetBoundPort(); }
  std::string Aor() const { return profile_->getDefaultFrom().uri().toString().str(); }

  // One pass: both stacks' descriptors in one select, released from the caller's lock meanwhile.
  template <class Unlocked>
  void Pass(Unlocked&& unlocked) {
    // The set is local to this pass and built under the lock, so the wait below can use it while
    // other threads change the peer.
    sip::FdSet fdset;
    stack_.buildFdSet(fdset);
    msrp_.BuildFdSet(fdset);
    // The wait is at most 5 ms, so a command given by a test thread, or a request to stop, is
    // picked up soon even when no traffic arrives.
    const unsigned wait = std::min({stack_.getTimeTillNextProcessMS(), dum_.getTimeTillNextProcessMS(5), 5u});
    unlocked([&] { fdset.selectMilliSeconds(wait); });
    stack_.process(fdset);
    // Runs until the dialog usage manager has nothing left to do, so that one pass handles
    // everything the SIP stack has just delivered.
    while (dum_.process()) {
    }
    msrp_.Process(fdset);
  }

  void InviteChat(const std::string& target) { Invite(target, nullptr, std::string()); }
  void InviteFile(const std::string& target, const FileOffer& offer, const std::string& bytes) {
    Invite(target, &offer, bytes);
  }

  // Needs a session, which exists once the peer has invited or answered; before that nothing is
  // recorded. The record is added first because Outgoing takes its index, and it stays in the list
  // even if the stack refuses the message. The vector holds pointers, so an Outgoing keeps its
  // address when the vector grows.
  bool Send(const std::string& contentType, const std::string& body) {
    if (sessionId_.empty()) return false;
    state_.sent.push_back(SentMessage{contentType, body, 0, false});
    outgoing_.push_back(std::make_unique<Outgoing>(state_, state_.sent.size() - 1, body));
    return msrp_.SendMessage(sessionId_, contentType, body.size(), 1, body.size(), outgoing_.back().get()) == 0;
  }

  void HangUp() {
    // The connected session is tried first because the client or server handle may still be valid
    // once the call is up. An established call gets a BYE, an unanswered call of ours a CANCEL, an
    // unanswered call to us a 480; with no call nothing happens.
    if (connected_.isValid()) {
      connected_->end(sip::InviteSessionHandler::LocalBye);
    } else if (client_.isValid()) {
      client_->end(sip::InviteSessionHandler::LocalCancel);
    } else if (server_.isValid()) {
      server_->reject(480);
    }
  }

  // These settings are read when they are needed: the answer status when an offer arrives, the
  // accept-types when an SDP is built, the echo and report status when a message is complete. A
  // change does not reach back to earlier ones.
  int answerStatus_ = 200;
  int reportStatus_ = 200;
  bool echo_ = false;
  std::string acceptTypes_ = std::string("text/plain ") + kComposingType;

  // CDnsResolverInterface: the tests use numeric loopback hosts only.
  void Resolve(const sip::Data& host, const sip::Data&, const sip::Data&, msrp::CDnsResolverCallback* callback) override {
    // The host is already an address and is handed back as the result; the callback runs before
    // Resolve returns.
    callback->OnResolved(host);
  }

  // CMsrpHandler
  void OnMessage(const msrp::CMsrpMessage& message) override {
    if (message.methodType() == msrp::REPORT) {
      const msrp::StatusHeader* status = message.Header(msrp::h_Status);
      // A REPORT without a Status header is recorded as 0, so that it still counts.
      state_.reportsReceived.push_back(status ? status->statusCode() : 0);
      return;
    }
    if (message.methodType() != msrp::SEND) return;
    Receive(message);
  }
  void OnResponse(const msrp::CMsrpMessage& message) override {
    if (message.methodType() == msrp::REPORT) {
      const msrp::StatusHeader* status = message.Header(msrp::h_Status);
      state_.reportsReceived.push_back(status ? status->statusCode() : 0);
    } else if (message.state() >= msrp::MessageAcceptFailed) {
      state_.events.push_back("msrp error " + std::to_string(message.state()));
    }
  }

  // InviteSessionHandler
  void onNewSession(sip::ClientInviteSessionHandle h, sip::InviteSessionHandler::OfferAnswerType,
                    const sip::SipMessage&) override {
    client_ = h;
  }
  void onNewSession(sip::ServerInviteSessionHandle h, sip::InviteSessionHandler::OfferAnswerType,
                    const sip::SipMessage&) override {
    // Kept so that HangUp can reject the call while it is unanswered. The "invite" event comes
    // from the new session, the "offer" event from its SDP.
    server_ = h;
    state_.events.push_back("invite");
  }
  void onFailure(sip::ClientInviteSessionHandle, const sip::SipMessage& m) override {
    state_.finalStatus = m.getResponseCode();
    state_.events.push_back("failure " + std::to_string(m.getResponseCode()));
  }
  void onConnected(sip::ClientInviteSessionHandle h, const sip::SipMessage& m) override {
    // finalStatus is set only for calls the peer placed, here on success and in onFailure
    // otherwise.
    state_.finalStatus = m.getResponseCode();
    connected_ = h->getSessionHandle();
    Connected();
  }
  void onConnected(sip::InviteSessionHandle h, const sip::SipMessage&) override {
    connected_ = h;
    Connected();
  }
  void onTerminated(sip::InviteSessionHandle, sip::InviteSessionHandler::TerminatedReason, const sip::SipMessage*) override {
    state_.terminated = true;
    state_.events.push_back("terminated");
  }
  void onAnswer(sip::InviteSessionHandle, const sip::SipMessage&, const sip::SdpContents& sdp) override {
    // Without a usable path there is nothing to connect to, so the call goes on but no MSRP
    // request is sent.
    if (!ReadMedium(sdp)) {
      state_.events.push_back("answer without MSRP medium");
      return;
    }
    state_.events.push_back("answer");
    // The offerer connects, with an empty SEND as its first request.
    msrp_.UpdateToPath(sessionId_, state_.remotePath);
    // The order matters: the session needs the path from the answer before it can send, and the
    // empty SEND must go ahead of the file. fileBytes_ is filled only when the peer offered to
    // send a file, so chats stop after the empty SEND.
    msrp_.SendMessage(sessionId_, sip::Data(), 0, 0, 0, nullptr);
    if (!fileBytes_.empty()) Send(offeredFile_.type, fileBytes_);
  }
  void onEarlyMedia(sip::ClientInviteSessionHandle h, const sip::SipMessage& m, const sip::SdpContents& sdp) override {
    // An SDP in a provisional response is handled just like an answer.
    onAnswer(h->getSessionHandle(), m, sdp);
  }
  void onOffer(sip::InviteSessionHandle h, const sip::SipMessage&, const sip::SdpContents& sdp) override {
    const bool medium = ReadMedium(sdp);
    state_.events.push_back(medium ? "offer" : "offer without MSRP medium");
    auto* server = dynamic_cast<sip::ServerInviteSession*>(h.get());
    // An offer in a call the peer placed, or in one already up. No new session is created, so the
    // answer repeats the path in use.
    if (!server || h->isConnected()) {
      // A re-INVITE: the same medium again.
      if (medium) h->provideAnswer(BuildSdp(answerFile_.get(), false));
      else h->reject(488);
      return;
    }
    if (!medium || answerStatus_ != 200) {
      // A missing medium takes precedence over the configured status: with answerStatus_ at 603
      // such an offer still gets 488.
      const int status = medium ? answerStatus_ : 488;
      server->reject(status);
      state_.events.push_back("rejected " + std::to_string(status));
      return;
    }
    // RFC 4975 section 5.4: the offerer opens the connection; the answerer waits for it and
    // learns the To-Path from the first SEND.
    sessionId_ = msrp_.CreateSession(Info());
    if (state_.remoteFile) {
      // The offer's file as the offerer described it; BuildSdp mirrors its direction.
      answerFile_ = std::make_unique<FileOffer>(state_.remoteFileOffer);
    }
    server->provisional(180);
    // The answer is provided before accept(), so that the 200 can carry it.
    server->provideAnswer(BuildSdp(answerFile_.get(), false));
    server->accept();
    state_.events.push_back("answered 200");
  }

 private:
  // Scheme, port and transport must agree with the path that BuildSdp writes, since the other side
  // connects by that path.
  msrp::CSessionInfo Info() {
    msrp::CSessionInfo info;
    info.host = "127.0.0.1";
    info.port = sip::Data(MsrpPort());
    info.transportParameter = "tcp";
    info.scheme = security_ ? "msrps" : "msrp";
    info.handler = this;
    info.transportName = security_ ? msrp::CTcpTransport::TlsName : msrp::CTcpTransport::TcpName;
    return info;
  }

  void Invite(const std::string& target, const FileOffer* file, const std::string& bytes) {
    sessionId_ = msrp_.CreateSession(Info());
    if (file) {
      offeredFile_ = *file;
      // The bytes are kept only when the peer is the sender; if it asks for a file they are
      // dropped, and onAnswer sends nothing after the empty SEND.
      if (offeredFile_.offererSends) fileBytes_ = bytes;
    }
    const sip::SdpContents offer = BuildSdp(file ? &offeredFile_ : nullptr, true);
    dum_.send(dum_.makeInviteSession(sip::NameAddr(sip::Uri(target)), profile_, &offer));
    state_.events.push_back("invited");
  }

  void Connected() {
    state_.connected = true;
    state_.events.push_back("connected");
  }

  // The peer's MSRP medium; a file offer or answer when file is given.
  sip::SdpContents BuildSdp(const FileOffer* file, bool offer) const {
    sip::SdpContents sdp;
    auto& session = sdp.session();
    session.version() = 0;
    session.origin() = sip::SdpContents::Session::Origin("peer", 1, 1, sip::SdpContents::IP4, "127.0.0.1");
    session.name() = "-";
    session.connection() = sip::SdpContents::Session::Connection(sip::SdpContents::IP4, "127.0.0.1");
    session.addTime(sip::SdpContents::Session::Time(0, 0));
    sip::SdpContents::Session::Medium medium("message", static_cast<unsigned long>(MsrpPort()), 0,
                                             security_ ? "TCP/TLS/MSRP" : "TCP/MSRP");
    medium.addFormat("*");
    medium.addAttribute("path", sip::Data(security_ ? "msrps" : "msrp") + "://127.0.0.1:" + sip::Data(MsrpPort()) + "/" +
                                    sessionId_ + ";tcp");
    medium.addAttribute("accept-types", sip::Data(acceptTypes_));
    if (file) {
      std::ostringstream selector;
      // The same form that SelectorField reads, for example name:"a.txt" type:text/plain size:5.
      selector << "name:\"" << file->name << "\" type:" << file->type << " size:" << file->size;
      medium.addAttribute("file-selector", sip::Data(selector.str()));
      medium.addAttribute("file-transfer-id", sip::Data(file->transferId));
      // The offerer's direction in an offer, the mirror of the offer's in an answer.
      const bool weSend = offer ? file->offererSends : !file->offererSends;
      medium.addAttribute(weSend ? "sendonly" : "recvonly");
    }
    session.addMedium(medium);
    return sdp;
  }

  // Takes the first "message" medium of the other side's SDP into the state.
  bool ReadMedium(const sip::SdpContents& sdp) {
    for (const auto& medium : sdp.session().media()) {
      // Only the first "message" medium counts: the function returns after it, even if a later one
      // has a path and this one has none.
      if (medium.name() != "message") continue;
      state_.remotePath = First(medium.getValues("path"));
      state_.remoteAcceptTypes = First(medium.getValues("accept-types"));
      state_.remoteAcceptWrappedTypes = First(medium.getValues("accept-wrapped-types"));
      state_.remoteProtocol = medium.protocol().str();
      const std::string selector = First(medium.getValues("file-selector"));
      // A file offer is recognised by its selector alone. Without one, remoteFileOffer is left as
      // it was, so check remoteFile before reading it.
      state_.remoteFile = !selector.empty();
      if (state_.remoteFile) {
        FileOffer& file = state_.remoteFileOffer;
        file.name = SelectorField(selector, "name");
        file.type = SelectorField(selector, "type");
        const std::string size = SelectorField(selector, "size");
        file.size = size.empty() ? 0 : std::stoull(size);
        file.transferId = First(medium.getValues("file-transfer-id"));
        // sendonly means that the side which wrote this SDP sends the file; any other direction,
        // or none, counts as receiving.
        file.offererSends = medium.exists("sendonly");
      }
      return !state_.remotePath.empty();
    }
    return false;
  }

  // Puts a SEND's bytes at their place in the message of its Message-ID; a chunk may come in
  // several deliveries, each with the next bytes of the chunk.
  void Receive(const msrp::CMsrpMessage& message) {
    const msrp::MessageIdHeader* id = message.Header(msrp::h_MessageId);
    const msrp::ByteRangeHeader* range = message.Header(msrp::h_ByteRange);
    // A delivery may hold only part of a chunk; the chunk is over once its state says so or its
    // end line has been read.
    const bool chunkEnds = message.state() == msrp::MessageReceived || !message.endLine().IsEmpty();
    // An empty SEND with a total of 0 only opens the connection. It is counted apart, once it has
    // ended, and never becomes a received message.
    if (range && range->totalKnown() && range->total() == 0 && message.body().empty()) {
      if (chunkEnds) ++state_.emptySends;
      return;
    }
    const std::string messageId = id ? id->value().str() : std::string();
    const std::string tid = message.transactionId().str();
    Assembly& assembly = assembling_[messageId];
    if (const msrp::ContentTypeHeader* type = message.Header(msrp::h_ContentType)) {
      assembly.contentType = type->value().str();
    }
    // Turns the 1-based start into an offset; a missing range or a start of 0 means the first
    // byte. A chunk "6-10/10" delivered as "wo" and "rld" writes at offset 5 and then, with 2
    // bytes counted for its transaction, at offset 7.
    const std::uint64_t start = range && range->start() > 0 ? range->start() - 1 : 0;
    const std::uint64_t at = start + assembly.chunkBytes[tid];
    const size_t n = message.body().size();
    // The body only grows here, so a chunk that comes out of order keeps its place; the gap before
    // it holds zero bytes until it is filled.
    if (assembly.body.size() < at + n) assembly.body.resize(at + n);
    std::copy(message.body().data(), message.body().data() + n, assembly.body.begin() + static_cast<std::ptrdiff_t>(at));
    assembly.chunkBytes[tid] += n;
    if (!chunkEnds) return;
    // The count belongs to this chunk alone, so it goes when the chunk ends, whatever its flag.
    assembly.chunkBytes.erase(tid);
    // Only '$' hands the message on; after '+' the assembly waits for the next chunk of the same
    // Message-ID.
    if (message.endLine().flag() != '$') return;

    // Copied out first, because assembly refers into the map and is gone after the erase.
    ReceivedMessage done{messageId, assembly.contentType, assembly.body};
    assembling_.erase(messageId);
    const msrp::ReportHeader* success = message.Header(msrp::h_SuccessReport);
    // A REPORT goes out only if the sender asked for one, and it covers the whole message, from
    // byte 1 to its size.
    if (success && success->value() == "yes") {
      msrp_.SendReport(sessionId_, sip::Data(messageId), reportStatus_, 1, done.body.size(), done.body.size());
    }
    state_.received.push_back(done);
    // Composing notices are not returned, nor is anything in a call whose SDP described a file.
    // The message is recorded before its echo is sent.
    if (echo_ && done.contentType != kComposingType && !state_.remoteFile) Send(done.contentType, done.body);
  }

  // A message while its chunks come in. Bytes are counted per transaction because each chunk has
  // its own position.
  struct Assembly {
    std::string contentType;
    std::string body;
    std::map<std::string, std::uint64_t> chunkBytes;  // bytes of each chunk so far, by transaction
  };

  // Belongs to the MsrpPeer that owns this object and is guarded by its mutex.
  PeerState& state_;
  // Declared before the MSRP stack so that they outlive it: its records point at them.
  std::vector<std::unique_ptr<Outgoing>> outgoing_;
  // Declared before dum_, which is built on it and must be destroyed before it.
  sip::SipStack stack_;
  sip::Transport* sipTransport_ = nullptr;
  sip::DialogUsageManager dum_;
  std::shared_ptr<sip::UserProfile> profile_;
  std::unique_ptr<PeerSecurity> security_;  // TLS only; outlives the MSRP stack's transports
  msrp::CMsrpStack msrp_;
  std::shared_ptr<msrp::CTcpTransport> msrpTransport_;
  sip::Data sessionId_;
  FileOffer offeredFile_;
  std::string fileBytes_;                   // the file the peer sends after the answer
  std::unique_ptr<FileOffer> answerFile_;   // the file medium of the peer's answer
  std::map<std::string, Assembly> assembling_;
  sip::ClientInviteSessionHandle client_;
  sip::ServerInviteSessionHandle server_;
  sip::InviteSessionHandle connected_;
};

MsrpPeer::MsrpPeer(const std::string& user, const std::string& tlsName)
    : impl_(std::make_unique<Impl>(user, state_, tlsName)) {
  // The ports are copied before the thread starts and do not change afterwards. The thread comes
  // last because it uses impl_ from its first pass.
  sipPort_ = impl_->SipPort();
  msrpPort_ = impl_->MsrpPort();
  thread_ = std::thread([this] { Run(); });
}

// Takes no lock: the certificate is made in the constructor and stays the same.
std::string MsrpPeer::CaPem() const { return impl_->CaPem(); }

MsrpPeer::~MsrpPeer() {
  {
    // The lock is released before join(), because Run needs the mutex to finish its pass and see
    // the flag; joining while holding it would hang.
    std::lock_guard<std::mutex> lock(mutex_);
    stop_ = true;
  }
  thread_.join();
}

void MsrpPeer::Run() {
  // The lock is held for the whole loop except during the wait, so stack callbacks may change the
  // state freely, and other threads get their turn only while the peer waits.
  std::unique_lock<std::mutex> lock(mutex_);
  while (!stop_) {
    impl_->Pass([&](auto&& wait) {
      lock.unlock();
      wait();
      lock.lock();
    });
  }
}

std::string MsrpPeer::Aor() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return impl_->Aor();
}

void MsrpPeer::SetAnswerStatus(int status) {
  std::lock_guard<std::mutex> lock(mutex_);
  impl_->answerStatus_ = status;
}

void MsrpPeer::SetAcceptTypes(const std::string& types) {
  std::lock_guard<std::mutex> lock(mutex_);
  impl_->acceptTypes_ = types;
}

void MsrpPeer::SetEcho(bool on) {
  std::lock_guard<std::mutex> lock(mutex_);
  impl_->echo_ = on;
}

void MsrpPeer::SetReportStatus(int status) {
  std::lock_guard<std::mutex> lock(mutex_);
  impl_->reportStatus_ = status;
}

// Returns once the INVITE is handed over; how the call went shows up later in the state, so follow
// with WaitFor.
void MsrpPeer::InviteChat(const std::string& target) {
  std::lock_guard<std::mutex> lock(mutex_);
  impl_->InviteChat(target);
}

void MsrpPeer::InviteFile(const std::string& target, const FileOffer& offer, const std::string& fileBytes) {
  std::lock_guard<std::mutex> lock(mutex_);
  impl_->InviteFile(target, offer, fileBytes);
}

// True means only that the stack took the message. Its delivery shows in the outcome of the
// matching sent record.
bool MsrpPeer::Send(const std::string& contentType, const std::string& body) {
  std::lock_guard<std::mutex> lock(mutex_);
  return impl_->Send(contentType, body);
}

void MsrpPeer::HangUp() {
  std::lock_guard<std::mutex> lock(mutex_);
  impl_->HangUp();
}

// The condition runs with the mutex held, so it must not call the peer's other locking methods,
// which would lock the same mutex again. It is tested before the deadline, so it runs at least
// once even with 0 seconds.
bool MsrpPeer::WaitFor(const std::function<bool(const PeerState&)>& done, int seconds) const {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (true) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (done(state_)) return true;
    }
    if (std::chrono::steady_clock::now() > end) return false;
    // Sleeps without the lock, so that the peer's thread can move on between two checks.
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

}  // namespace msrptest
