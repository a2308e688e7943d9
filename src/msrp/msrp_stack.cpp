// The MSRP stack: sessions by id, the connection manager and the inbound messages, all
// under one recursive mutex (see msrp_stack.h).
#include "msrp/msrp_stack.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <vector>

#include "msrp/msrp_connection_manager.h"
#include "msrp/msrp_limits.h"
#include "msrp/msrp_log.h"
#include "msrp/msrp_message.h"
#include "msrp/msrp_session.h"
#include "sip/base/Lock.h"

namespace msrp {

namespace {

std::uint64_t SteadyMs() {
  using namespace std::chrono;
  return static_cast<std::uint64_t>(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

// Numbers the outgoing messages of every session of the process.
std::atomic<std::uint32_t> messageNumber{0};

}  // namespace

CMsrpStack::CMsrpStack(CMsrpHandler* handler, CDnsResolverInterface* resolver, std::uint32_t receiveLimit,
                       std::uint32_t sendLimit)
    : handler_(handler),
      resolver_(resolver),
      connections_(std::make_unique<ConnectionManager>()),
      mutex_(std::make_shared<sip::RecursiveMutex>()) {
  ReceiveLimit = receiveLimit;
  SendLimit = sendLimit;
  connections_->SetMessageQueue(&inbound_);
  // Called from Process, under the mutex.
  connections_->SetSessionCheck([this](const sip::Data& key) { return sessions_.count(key) > 0; });
}

CMsrpStack::~CMsrpStack() {
  // Under the mutex: a resolver answer on another thread checks, under it, whether its
  // session still exists.
  sip::Lock lock(*mutex_);
  connections_.reset();
  inbound_.clear();
  sessions_.clear();
}

std::shared_ptr<CMsrpSession> CMsrpStack::FindSession(const sip::Data& sessionId) const {
  const auto found = sessions_.find(sessionId);
  return found == sessions_.end() ? nullptr : found->second;
}

// Runs f on the session with the id under the mutex, with the session held by copy (f may
// reach a handler that deletes it): 0, or -1 when there is no such session.
template <class F>
int CMsrpStack::WithSession(const sip::Data& sessionId, F&& f) {
  sip::Lock lock(*mutex_);
  const auto session = FindSession(sessionId);
  if (!session) return -1;
  f(*session);
  return 0;
}

std::shared_ptr<CMsrpSession> CMsrpStack::SessionOf(const CMsrpMessage& message) const {
  const PathHeader* to = message.Header(h_ToPath);
  if (!to) {
    MSRP_DEBUG_LOG("Message without To-Path: " << message.transactionId());
    return nullptr;
  }
  return FindSession(to->url().sessionId());
}

sip::Data CMsrpStack::AddSession(const sip::Data& toPath, const CSessionInfo& info, bool active) {
  const sip::Data id = CMsrpSession::NewId(info.host);
  // An IPv6 address must be bracketed, or the URL's own parser reads its colons as the port.
  const bool v6 = info.host.find(':') != sip::Data::npos && !info.host.prefix("[");
  const sip::Data host = v6 ? "[" + info.host + "]" : info.host;
  const sip::Data localUrl = info.scheme + "://" + host + ":" + info.port + "/" + id + ";" + info.transportParameter;
  auto session = std::make_shared<CMsrpSession>(localUrl, toPath, info, connections_.get(), resolver_, active, mutex_);
  session->SetWakeUp(wakeUp_);
  sessions_[id] = session;
  if (active) session->SendEmptyMessage();
  Wake();
  return id;
}

sip::Data CMsrpStack::CreateSession(const CSessionInfo& info) {
  sip::Lock lock(*mutex_);
  return AddSession(sip::Data(), info, false);
}

sip::Data CMsrpStack::CreateActiveSession(const sip::Data& toPath, const CSessionInfo& info) {
  sip::Lock lock(*mutex_);
  return AddSession(toPath, info, true);
}

int CMsrpStack::SendMessage(const sip::Data& sessionId, const sip::Data& contentType, std::uint64_t totalSize,
                            std::uint64_t firstByte, std::uint64_t lastByte, MsrpMessageHandler* handler) {
  return WithSession(sessionId, [&](CMsrpSession& s) {
    Wake();
    if (totalSize == 0) {
      s.SendEmptyMessage();
    } else {
      s.QueueMessage(contentType, messageNumber.fetch_add(1), totalSize, firstByte, lastByte, handler);
    }
  });
}

int CMsrpStack::SendReportFor(const CMsrpMessage& message, int status, bool partial) {
  sip::Lock lock(*mutex_);
  auto session = SessionOf(message);
  const MessageIdHeader* messageId = message.Header(h_MessageId);
  if (!session || !messageId) return -1;
  // Without Byte-Range the message is one chunk holding the whole body (RFC 4975 section 7.1.1).
  const ByteRangeHeader* range = message.Header(h_ByteRange);
  const std::uint64_t total = range ? range->total() : message.body().size();
  if (partial && range) {
    session->SendReport(messageId->value(), status, range->start(), range->end(), total);
  } else {
    session->SendReport(messageId->value(), status, 1, total, total);
  }
  Wake();
  return 0;
}

int CMsrpStack::SendReport(const sip::Data& sessionId, const sip::Data& messageId, int status, std::uint64_t first,
                           std::uint64_t last, std::uint64_t total) {
  return WithSession(sessionId, [&](CMsrpSession& s) {
    s.SendReport(messageId, status, first, last, total);
    Wake();
  });
}

int CMsrpStack::SendResponse(const CMsrpMessage& message, int status) {
  sip::Lock lock(*mutex_);
  auto session = SessionOf(message);
  if (!session) return -1;
  session->SendResponse(message.transactionId(), status);
  Wake();
  return 0;
}

int CMsrpStack::SetSessionHandler(const sip::Data& sessionId, CMsrpHandler* handler) {
  return WithSession(sessionId, [&](CMsrpSession& s) { s.SetHandler(handler); });
}

int CMsrpStack::SendNickname(const sip::Data& sessionId, const sip::Data& nickname) {
  return WithSession(sessionId, [&](CMsrpSession& s) {
    s.SendNickname(nickname);
    Wake();
  });
}

int CMsrpStack::UpdateToPath(const sip::Data& sessionId, const sip::Data& toPath) {
  return WithSession(sessionId, [&](CMsrpSession& s) {
    s.SetToPath(toPath, true);
    Wake();
  });
}

int CMsrpStack::DeleteSession(const sip::Data& sessionId) {
  sip::Lock lock(*mutex_);
  MSRP_DEBUG_LOG("DeleteSession " << sessionId);
  const auto found = sessions_.find(sessionId);
  if (found == sessions_.end()) return -1;
  // Moved out first: the session's destructor must not run while it is still in the map.
  const auto session = std::move(found->second);
  sessions_.erase(found);
  connections_->Remove(sessionId);
  return 0;
}

void CMsrpStack::AddTransport(const std::shared_ptr<CTcpTransport>& transport) {
  sip::Lock lock(*mutex_);
  connections_->AddTransport(transport);
  Wake();  // its listener joins the select set
}

void CMsrpStack::SetDnsResolver(CDnsResolverInterface* resolver) {
  sip::Lock lock(*mutex_);
  resolver_ = resolver;
  for (auto& [id, session] : sessions_) session->SetResolver(resolver);
}

void CMsrpStack::SetHandler(CMsrpHandler* handler) {
  sip::Lock lock(*mutex_);
  handler_ = handler;
}

void CMsrpStack::BuildFdSet(sip::FdSet& fdset) {
  sip::Lock lock(*mutex_);
  connections_->BuildFdSet(fdset);
}

bool CMsrpStack::HasSessions() const {
  sip::Lock lock(*mutex_);
  return !sessions_.empty();
}

void CMsrpStack::SetWakeUp(std::function<void()> wakeUp) {
  sip::Lock lock(*mutex_);
  wakeUp_ = std::move(wakeUp);
  for (auto& [id, session] : sessions_) session->SetWakeUp(wakeUp_);
}

std::uint64_t CMsrpStack::NextDueMs() const {
  sip::Lock lock(*mutex_);
  if (!inbound_.empty()) return 0;
  const std::uint64_t now = SteadyMs();
  const std::uint64_t at = connections_->NextDueMs(now);
  std::uint64_t due = at == UINT64_MAX ? kNothingDue : at - now;
  for (const auto& [id, session] : sessions_) {
    const int work = session->PendingWork();
    if (work == CMsrpSession::kWorkNow) return 0;
    if (work == CMsrpSession::kWorkRetry) due = std::min(due, kRetryMs);
  }
  return due;
}

void CMsrpStack::Process(sip::FdSet& fdset) {
  sip::Lock lock(*mutex_);
  // Sessions are held by copy across their calls: a handler may delete its session (or
  // any other) from inside the call.
  for (const sip::Data& key : connections_->Process(fdset)) {
    if (auto session = FindSession(key)) session->ReportError(MessageConnectionLost);
  }
  while (!inbound_.empty()) {
    const std::shared_ptr<CMsrpMessage> message = inbound_.front();
    inbound_.pop_front();
    HandleInbound(message);
  }
  std::vector<std::shared_ptr<CMsrpSession>> sessions;
  sessions.reserve(sessions_.size());
  for (const auto& [id, session] : sessions_) sessions.push_back(session);
  for (const auto& session : sessions) {
    if (sessions_.count(session->SessionId())) session->Process();
  }
}

void CMsrpStack::HandleInbound(const std::shared_ptr<CMsrpMessage>& message) {
  const PathHeader* to = message->Header(h_ToPath);
  if (!to) {
    if (handler_) handler_->OnResponse(*message);
    return;
  }
  auto session = FindSession(to->url().sessionId());
  if (session && to->url() == session->LocalUrl()) {
    session->ReceiveMessage(message);
    return;
  }
  // RFC 4975 section 7.1.2: responses and REPORTs are never answered; a 481 to them would
  // also be answered by a peer doing the same, for ever.
  const bool answerable = message->request() && message->methodType() != REPORT;
  const PathHeader* from = message->Header(h_FromPath);
  if (answerable && from) {
    auto connection = connections_->Find(from->url().host() + ":" + sip::Data(from->url().port()));
    // The connection the message came on is filed under the session id its first message
    // named, which is where an accepted connection of an unknown session ends up.
    if (!connection && !session) connection = connections_->Find(to->url().sessionId());
    if (connection) {
      auto response = std::make_shared<CMsrpMessage>(to->url().ToData(), PathText(*from), message->transactionId(),
                                                     '$', RESPONSE);
      response->statusCode() = 481;
      response->comment() = StatusCodeText(481);
      connection->Send(response);
    }
  }
  if (handler_) handler_->OnResponse(*message);
}

}  // namespace msrp
