// One MSRP session: chunking of outgoing messages, responses and REPORTs, relay AUTH.
// Runs under the stack's recursive mutex (see msrp_session.h).
#include "msrp/msrp_session.h"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <algorithm>
#include <atomic>
#include <random>
#include <vector>

#include "msrp/msrp_connection_manager.h"
#include "msrp/msrp_limits.h"
#include "msrp/msrp_log.h"
#include "msrp/msrp_message.h"
#include "sip/base/Lock.h"

namespace msrp {

namespace {

// Feeds NewId; process-wide so that two sessions never draw the same input.
std::atomic<std::uint32_t> idCounter{0};

constexpr std::size_t kMaxEncodedChunk = 2048;  // larger chunks are written with end "*"

sip::Data Md5(const sip::Data& input) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_Digest(input.data(), input.size(), digest, &length, EVP_md5(), nullptr) != 1) {
    return sip::Data();
  }
  return sip::Data(reinterpret_cast<const char*>(digest), length);
}

sip::Data Md5Hex(const sip::Data& input) { return Md5(input).hex(); }

sip::Data RangeNumber(std::uint64_t value) {
  return value == CMsrpSession::kUnknown ? sip::Data("*") : sip::Data(static_cast<unsigned long long>(value));
}

sip::Data ByteRangeText(std::uint64_t first, std::uint64_t last, std::uint64_t total) {
  return sip::Data(static_cast<unsigned long long>(first)) + "-" + RangeNumber(last) + "/" + RangeNumber(total);
}

// RFC 4976 section 5: the digest of an AUTH, with a2 "AUTH:" + URL for the request and
// ":" + URL for the relay's proof in Authentication-Info.
sip::Data AuthDigest(const sip::Data& user, const sip::Data& realm, const sip::Data& password, const sip::Data& a2,
                     const sip::Data& nonce, const sip::Data& nc, const sip::Data& cnonce, const sip::Data& qop) {
  const sip::Data ha1 = Md5Hex(user + ":" + realm + ":" + password);
  return Md5Hex(ha1 + ":" + nonce + ":" + nc + ":" + cnonce + ":" + qop + ":" + Md5Hex(a2));
}

bool IsResponse(const CMsrpMessage& message) { return message.methodType() == RESPONSE; }

}  // namespace

sip::Data PathText(const PathHeader& path) {
  sip::Data text = path.url().ToData();
  if (!path.rest().empty()) {
    text += " ";
    text += path.rest();
  }
  return text;
}

// The session a resolver answer is for, cleared by the session's destructor (under the stack
// mutex), and the number of the latest lookup so that a superseded answer is dropped.
struct CMsrpSession::Liveness {
  CMsrpSession* session = nullptr;
  std::uint32_t lookup = 0;
};

// What the resolver is handed instead of the session itself: a lookup may outlive the
// session (DeleteSession while it runs) and its answer may arrive on the resolver's thread,
// so the relay takes the stack mutex and calls the session only while it still exists.
// It deletes itself after the one answer.
class CMsrpSession::ResolveRelay : public CDnsResolverCallback {
 public:
  ResolveRelay(std::shared_ptr<Liveness> liveness, std::shared_ptr<sip::RecursiveMutex> mutex)
      : liveness_(std::move(liveness)), mutex_(std::move(mutex)), lookup_(liveness_->lookup) {}

  void OnResolved(const sip::Data& address) override {
    std::unique_ptr<ResolveRelay> self(this);
    Deliver([&](CMsrpSession& session) { session.OnResolved(address); });
  }
  void OnResolveFailed() override {
    std::unique_ptr<ResolveRelay> self(this);
    Deliver([](CMsrpSession& session) { session.OnResolveFailed(); });
  }

 private:
  template <class F>
  void Deliver(F&& f) {
    std::unique_ptr<sip::Lock> lock;
    if (mutex_) lock = std::make_unique<sip::Lock>(*mutex_);
    if (!liveness_->session) {
      MSRP_DEBUG_LOG("Dropping DNS answer for a deleted session");
      return;
    }
    if (liveness_->lookup != lookup_) {
      MSRP_DEBUG_LOG("Dropping DNS answer of a superseded lookup");
      return;
    }
    f(*liveness_->session);
  }

  std::shared_ptr<Liveness> liveness_;
  std::shared_ptr<sip::RecursiveMutex> mutex_;
  std::uint32_t lookup_;
};

CMsrpSession::CMsrpSession(const sip::Data& localUrlText, const sip::Data& toPathText, const CSessionInfo& info,
                           ConnectionManager* connectionManager, CDnsResolverInterface* resolver, bool active,
                           std::shared_ptr<sip::RecursiveMutex> stackMutex)
    : localUrlText_(localUrlText),
      localUrl_(localUrlText),
      info_(info),
      connectionManager_(connectionManager),
      resolver_(resolver),
      stackMutex_(std::move(stackMutex)),
      liveness_(std::make_shared<Liveness>()) {
  liveness_->session = this;
  MSRP_STACK_LOG("CMsrpSession " << static_cast<const void*>(this));
  if (active) {
    SetToPath(toPathText, true);
  } else if (!info_.relayUrl.ToData().empty()) {
    SetToPath(info_.relayUrl.ToData(), false);
    QueueAuth(nullptr);
  }
}

CMsrpSession::~CMsrpSession() {
  MSRP_STACK_LOG("~CMsrpSession " << static_cast<const void*>(this));
  liveness_->session = nullptr;
}

const sip::Data& CMsrpSession::SessionId() const { return localUrl_.sessionId(); }

sip::Data CMsrpSession::NewId(const sip::Data& host, std::size_t length) {
  sip::Data input(static_cast<unsigned int>(idCounter.fetch_add(1)));
  input += host;
  unsigned char random[32];
  if (RAND_bytes(random, sizeof random) != 1) {
    // Only the uniqueness of ids hangs on this, not a secret: fall back rather than fail.
    std::random_device device;
    for (auto& byte : random) byte = static_cast<unsigned char>(device());
  }
  input.append(reinterpret_cast<const char*>(random), sizeof random);
  sip::Data id = Md5(input).base64encode(true);
  id.truncate(length);
  for (std::size_t i = 0; i < id.size(); ++i) {
    if (id[i] == '_') id[i] = 'k';
    else if (id[i] == '-') id[i] = 'y';
    else if (id[i] == '=' || id[i] == '.') id[i] = 'p';
  }
  return id;
}

std::shared_ptr<CMsrpMessage> CMsrpSession::NewRequest(const sip::Data& transactionId, int method) const {
  return std::make_shared<CMsrpMessage>(localUrlText_, toPathText_, transactionId, '$', method);
}

void CMsrpSession::SetToPath(const sip::Data& pathText, bool pathReady) {
  const MsrpUrl next(pathText);
  const bool changed = toPathText_.empty() || !next.host().isEqualNoCase(MsrpUrl(toPathText_).host());
  pathReady_ = pathReady;
  toPathText_ = pathText;
  if (!changed) return;
  peer_.clear();
  MSRP_DEBUG_LOG("Resolving " << next.host());
  Resolve(next.host());
}

void CMsrpSession::Resolve(const sip::Data& host) {
  ++liveness_->lookup;
  if (!resolver_) {
    MSRP_DEBUG_LOG("No resolver for " << host);
    OnResolveFailed();
    return;
  }
  resolver_->Resolve(host, info_.scheme, info_.transportParameter, new ResolveRelay(liveness_, stackMutex_));
}

void CMsrpSession::OnResolved(const sip::Data& address) {
  peer_ = address;
  const MsrpUrl next(toPathText_);
  std::shared_ptr<CTcpConnection> connection;
  if (connectionManager_) {
    connection = connectionManager_->CreateOutgoingConnection(next.host(), address, next.port(), info_.transportName,
                                                              SessionId());
  }
  if (!connection) ReportError(MessageConnectFailed);
  if (wakeUp_) wakeUp_();
}

void CMsrpSession::OnResolveFailed() {
  ReportError(MessageResolveFailed);
  if (wakeUp_) wakeUp_();
}

void CMsrpSession::ReportError(int state) {
  if (state == MessageConnectionLost) {
    // Without a connection the peer cannot be reached: queued messages wait instead of
    // having chunks built into nowhere and this report repeated on every pass.
    peer_.clear();
  }
  CMsrpMessage report(toPathText_, localUrlText_, NewId(), '$', RESPONSE);
  report.state() = state;
  ToHandlerResponse(report);
}

void CMsrpSession::ToHandlerResponse(const CMsrpMessage& message) const {
  if (info_.handler) info_.handler->OnResponse(message);
}

void CMsrpSession::SendEmptyMessage() {
  const sip::Data tid = NewId();
  auto message = NewRequest(tid, SEND);
  message->AddHeader(HT_MessageId, HeaderName(HT_MessageId), NewId());
  message->AddHeader(HT_ByteRange, HeaderName(HT_ByteRange), "1-0/0");
  message->AddHeader(HT_FailureReport, HeaderName(HT_FailureReport), "yes");
  pending_[tid] = message;
}

void CMsrpSession::QueueMessage(const sip::Data& contentType, std::uint32_t number, std::uint64_t totalSize,
                                std::uint64_t firstByte, std::uint64_t lastByte, MsrpMessageHandler* handler) {
  OutgoingRecord record;
  record.number = number;
  record.contentType = contentType;
  record.nextByte = firstByte;
  record.lastByte = lastByte;
  record.totalSize = totalSize;
  record.handler = handler;
  auto& records = totalSize <= SendLimit.load() ? shortMessages_ : longMessages_;
  records[number] = record;
  sourceStalled_ = false;
}

void CMsrpSession::SendReport(const sip::Data& messageId, int status, std::uint64_t first, std::uint64_t last,
                              std::uint64_t total) {
  const sip::Data tid = NewId();
  auto report = NewRequest(tid, REPORT);
  report->AddHeader(HT_MessageId, HeaderName(HT_MessageId), messageId);
  report->AddHeader(HT_ByteRange, HeaderName(HT_ByteRange), ByteRangeText(first, last, total));
  report->AddHeader(HT_Status, HeaderName(HT_Status), sip::Data("000 ") + sip::Data(status) + " " + StatusCodeText(status));
  pending_[tid] = report;
}

void CMsrpSession::SendResponse(const sip::Data& transactionId, int status) {
  auto response = std::make_shared<CMsrpMessage>(localUrlText_, toPathText_, transactionId, '$', RESPONSE);
  response->statusCode() = status;
  response->comment() = StatusCodeText(status);
  pending_[transactionId] = response;
}

void CMsrpSession::SendNickname(const sip::Data& nickname) {
  const sip::Data tid = NewId();
  auto request = NewRequest(tid, NICKNAME);
  request->AddHeader(HT_UseNickname, HeaderName(HT_UseNickname), nickname);
  pending_[tid] = request;
}

bool CMsrpSession::SendOnConnection(const std::shared_ptr<CMsrpMessage>& message) {
  if (peer_.empty()) return false;
  auto connection = connectionManager_ ? connectionManager_->Find(SessionId()) : nullptr;
  if (!connection) {
    ReportError(MessageConnectionLost);
    return false;
  }
  message->state() = MessageSending;
  connection->Send(message);
  return true;
}

void CMsrpSession::Process() {
  // A copy, since a handler called from here may queue more (it is served next pass).
  const std::vector<std::pair<sip::Data, std::shared_ptr<CMsrpMessage>>> pending(pending_.begin(), pending_.end());
  for (const auto& [tid, message] : pending) {
    const bool considered = (message->request() && message->methodType() == AUTH) || pathReady_;
    if (considered && message->state() == MessageWaiting) SendOnConnection(message);
    const bool answer = IsResponse(*message) || message->methodType() == REPORT;
    if (answer && message->state() == MessageSent) pending_.erase(tid);
  }
  if (!pathReady_) return;
  bool found = false;
  SendNextChunk(shortMessages_, found);
  if (!found) SendNextChunk(longMessages_, found);
}

int CMsrpSession::PendingWork() const {
  for (const auto& [tid, message] : pending_) {
    const bool considered = (message->request() && message->methodType() == AUTH) || pathReady_;
    if (considered && message->state() == MessageWaiting && !peer_.empty()) return kWorkNow;
    const bool answer = IsResponse(*message) || message->methodType() == REPORT;
    if (answer && message->state() == MessageSent) return kWorkNow;
  }
  if (!pathReady_ || peer_.empty()) return kNoWork;
  for (const auto* records : {&shortMessages_, &longMessages_}) {
    for (const auto& [number, record] : *records) {
      if (record.state != kMoreToSend) continue;
      const auto connection = connectionManager_ ? connectionManager_->Find(SessionId()) : nullptr;
      // A connection still writing wakes the loop when it can take more: a chunk is built
      // for it then, so a long message is not cut into memory faster than it is sent.
      if (connection && connection->HasPendingWrite()) return kNoWork;
      if (connection && sourceStalled_) return kWorkRetry;
      return kWorkNow;
    }
  }
  return kNoWork;
}

bool CMsrpSession::SendNextChunk(std::map<std::uint32_t, OutgoingRecord>& records, bool& found) {
  for (auto& [number, record] : records) {
    if (record.state != kMoreToSend) continue;
    found = true;
    if (peer_.empty()) return false;
    // Asked before the chunk is built: a chunk built for a missing connection would take
    // its bytes from the handler and lose them.
    if (!connectionManager_ || !connectionManager_->Find(SessionId())) {
      ReportError(MessageConnectionLost);
      return false;
    }
    BuildChunk(record);
    return true;
  }
  return false;
}

void CMsrpSession::BuildChunk(OutgoingRecord& record) {
  if (record.messageId.empty()) {
    record.messageId = NewId();
    numberByMessageId_[record.messageId] = record.number;
  }
  if (record.nextByte == 0 || record.nextByte == kUnknown) {
    record.nextByte = 1;
    record.lastByte = record.totalSize;
  } else if (record.lastByte == kUnknown) {
    record.lastByte = record.totalSize;
  }
  // A last byte before the next one (a range given backwards) counts as empty rather than
  // as a remainder of nearly 2^64 bytes.
  if (record.lastByte < record.nextByte || !record.handler) {
    record.state = kAllSent;
    return;
  }
  const std::uint64_t remaining = record.lastByte - record.nextByte + 1;
  const std::uint64_t threshold = SendLimit.load();
  const std::uint64_t length = threshold == 0 ? remaining : std::min(remaining, threshold);

  sip::Data bytes;
  const int result = record.handler->GetData(bytes, record.nextByte, record.nextByte + length - 1);
  sourceStalled_ = bytes.empty() && (result == MsrpMessageHandler::kMoreData || result == MsrpMessageHandler::kLastData);
  if (bytes.empty()) {
    if (result != MsrpMessageHandler::kMoreData && result != MsrpMessageHandler::kLastData) {
      // An abort with nothing to send: asking again every pass would never end.
      record.state = kAllSent;
    }
    return;
  }
  // A handler that gives more than it was asked for must not push the range past its end.
  bytes.truncate(static_cast<std::size_t>(length));

  const std::uint64_t end = record.nextByte - 1 + bytes.size();
  char flag = '+';
  if (result == MsrpMessageHandler::kLastData) {
    flag = '$';
    record.state = kAllSent;
  } else if (result != MsrpMessageHandler::kMoreData) {
    flag = '#';
    record.state = kAllSent;
  } else if (end >= record.totalSize) {
    flag = '$';
    record.state = kAllSent;
  }

  const sip::Data tid = NewId();
  auto chunk = std::make_shared<CMsrpMessage>(localUrlText_, toPathText_, tid, flag, SEND);
  chunk->AddHeader(HT_MessageId, HeaderName(HT_MessageId), record.messageId);
  chunk->AddHeader(HT_ByteRange, HeaderName(HT_ByteRange),
                   ByteRangeText(record.nextByte, length > kMaxEncodedChunk ? kUnknown : end, record.totalSize));
  chunk->AddHeader(HT_FailureReport, HeaderName(HT_FailureReport), "yes");
  chunk->AddHeader(HT_SuccessReport, HeaderName(HT_SuccessReport), "yes");
  chunk->AddHeader(HT_ContentType, HeaderName(HT_ContentType), record.contentType);
  chunk->body() = bytes;
  record.nextByte += bytes.size();
  numberByTransaction_[tid] = record.number;
  SendOnConnection(chunk);
}

void CMsrpSession::ReceiveMessage(const std::shared_ptr<CMsrpMessage>& message) {
  switch (message->methodType()) {
    case RESPONSE:
      ReceiveResponse(*message);
      break;
    case REPORT:
      ReceiveReport(*message);
      break;
    case SEND:
      ReceiveSend(message);
      break;
    default:
      ToHandlerResponse(*message);
      SendResponse(message->transactionId(), 501);
      break;
  }
}

void CMsrpSession::ReceiveSend(const std::shared_ptr<CMsrpMessage>& message) {
  const PathHeader* from = message->Header(h_FromPath);
  if (from && !pathReady_) {
    peer_ = from->url().host() + ":" + sip::Data(from->url().port());
    toPathText_ = PathText(*from);
    for (auto& [tid, pending] : pending_) {
      if (pending->methodType() != SEND) continue;
      pending->AddHeader(HT_ToPath, HeaderName(HT_ToPath), toPathText_);
    }
    pathReady_ = true;
  }
  // A chunk that arrived over several reads is complete once its last piece (the one with
  // the end line) is here; it is owed its 200 as much as one that came in a single read.
  const bool complete = message->state() == MessageReceived ||
                        (message->state() == MessagePartial && !message->endLine().IsEmpty());
  const ReportHeader* failureReport = message->Header(h_FailureReport);
  if (complete && (!failureReport || failureReport->value() == "yes")) {
    SendResponse(message->transactionId(), 200);
  }
  if (info_.handler) info_.handler->OnMessage(*message);
}

void CMsrpSession::ReceiveReport(const CMsrpMessage& report) {
  const MessageIdHeader* messageId = report.Header(h_MessageId);
  const auto number = messageId ? numberByMessageId_.find(messageId->value()) : numberByMessageId_.end();
  if (number == numberByMessageId_.end()) {
    ToHandlerResponse(report);
    return;
  }
  const StatusHeader* status = report.Header(h_Status);
  const int code = status ? status->statusCode() : 0;
  auto* records = &longMessages_;
  auto record = longMessages_.find(number->second);
  if (record == longMessages_.end()) {
    records = &shortMessages_;
    record = shortMessages_.find(number->second);
  }
  if (record == records->end()) {
    ToHandlerResponse(report);
    numberByMessageId_.erase(number);
    return;
  }
  // RFC 4975 section 7.1.2: a receiver may report each chunk as it arrives. A success for
  // part of a message is no outcome yet; taking it for one would drop the record, stop the
  // rest of the message and report it delivered.
  const ByteRangeHeader* range = report.Header(h_ByteRange);
  const std::uint64_t total = record->second.totalSize;
  if (code == 200 && total != kUnknown && range && range->endKnown() && range->end() < total) {
    MSRP_STACK_LOG("Partial success report for " << record->second.messageId << " up to " << range->end());
    return;
  }
  MsrpMessageHandler* handler = record->second.handler;
  const sip::Data comment = status ? status->comment() : sip::Data();
  records->erase(record);
  numberByMessageId_.erase(number);
  if (handler) handler->OnResponse(report, code, comment);
}

void CMsrpSession::ReceiveResponse(const CMsrpMessage& response) {
  const sip::Data tid = response.transactionId();
  if (!pathReady_) {
    ReceiveRelayResponse(response);
  } else {
    const auto number = numberByTransaction_.find(tid);
    auto longRecord = number == numberByTransaction_.end() ? longMessages_.end() : longMessages_.find(number->second);
    auto shortRecord =
        number == numberByTransaction_.end() ? shortMessages_.end() : shortMessages_.find(number->second);
    if (longRecord != longMessages_.end()) {
      const OutgoingRecord& record = longRecord->second;
      MSRP_STACK_LOG("Response for " << record.messageId << " with status " << record.state << " ("
                                     << MessageStateText(record.state) << ")");
      MSRP_STACK_LOG("Response message status " << response.statusCode() << " (" << response.comment() << ")");
      if (record.handler) record.handler->OnResponse(response, response.statusCode(), response.comment());
    } else if (shortRecord != shortMessages_.end()) {
      MsrpMessageHandler* handler = shortRecord->second.handler;
      numberByMessageId_.erase(shortRecord->second.messageId);
      shortMessages_.erase(shortRecord);
      if (handler) handler->OnResponse(response, response.statusCode(), response.comment());
    } else {
      ToHandlerResponse(response);
    }
  }
  numberByTransaction_.erase(tid);
  pending_.erase(tid);
}

void CMsrpSession::ReceiveRelayResponse(const CMsrpMessage& response) {
  switch (response.statusCode()) {
    case 401: {
      const auto sent = pending_.find(response.transactionId());
      // RFC 4976 section 5.1: a challenge to credentials already given means they were
      // refused; answering it again would go round for ever.
      if (sent != pending_.end() && !sent->second->Exists(h_Authorization) && response.Exists(h_WWWAuthenticate)) {
        QueueAuth(&response);
      } else {
        MSRP_DEBUG_LOG("Relay refused the AUTH of " << SessionId());
      }
      ToHandlerResponse(response);
      break;
    }
    case 200:
      if (CheckAuthenticationInfo(response)) {
        ToHandlerResponse(response);
      } else {
        MSRP_DEBUG_LOG("Relay failed to prove itself for " << SessionId());
        CMsrpMessage failed(toPathText_, localUrlText_, NewId(), '$', RESPONSE);
        failed.statusCode() = 481;
        failed.comment() = StatusCodeText(481);
        ToHandlerResponse(failed);
      }
      break;
    default:
      ToHandlerResponse(response);
      break;
  }
}

void CMsrpSession::QueueAuth(const CMsrpMessage* challenge) {
  const sip::Data tid = NewId();
  const sip::Data relay = info_.relayUrl.ToData();
  auto auth = std::make_shared<CMsrpMessage>(localUrlText_, relay, tid, '$', AUTH);
  const WWWAuthenticateHeader* www = challenge ? challenge->Header(h_WWWAuthenticate) : nullptr;
  if (www) {
    if (!auth->Exists(h_Authorization)) auth->AddHeader(HT_Authorization, HeaderName(HT_Authorization), "");
    AuthorizationHeader* authorization = auth->Header(h_Authorization);
    authorization->username() = info_.userName;
    authorization->realm() = www->realm();
    authorization->nonce() = www->nonce();
    authorization->opaque() = www->opaque();
    authorization->qop() = www->qop();
    authorization->algorithm() = www->algorithm();
    authorization->cnonce() = NewId();
    authorization->nc() = "00000001";
    authorization->response() =
        AuthDigest(info_.userName, www->realm(), info_.password, "AUTH:" + relay, www->nonce(), authorization->nc(),
                   authorization->cnonce(), www->qop());
  }
  pending_[tid] = auth;
}

bool CMsrpSession::CheckAuthenticationInfo(const CMsrpMessage& ok) const {
  const auto sent = pending_.find(ok.transactionId());
  if (sent == pending_.end()) return false;
  const AuthorizationHeader* authorization = sent->second->Header(h_Authorization);
  if (!authorization) return false;
  const AuthenticationInfoHeader* info = ok.Header(h_AuthenticationInfo);
  if (!info) return true;
  if (info->cnonce() != authorization->cnonce() || info->nc() != authorization->nc() ||
      info->qop() != authorization->qop()) {
    return false;
  }
  const sip::Data expected =
      AuthDigest(info_.userName, authorization->realm(), info_.password, ":" + info_.relayUrl.ToData(),
                 authorization->nonce(), authorization->nc(), authorization->cnonce(), authorization->qop());
  return info->rspauth() == expected;
}

}  // namespace msrp
