// The OAuth loopback web server: ticks, requests, pages and notifications.
#include "app/oauth/OAuthWebServer.h"

#include <sys/random.h>

#include <cerrno>
#include <map>

#include "app/framework/APIProviderManager.h"
#include "app/framework/AppLog.h"
#include "app/framework/TextConvert.h"
#include "app/oauth/OAuthPages.h"

namespace {

constexpr char kSource[] = "OAuthWebServer";

// A header value without the line's CR LF and the blanks around it.
std::u16string Trimmed(std::u16string value) {
  while (!value.empty() && (value.back() == u'\n' || value.back() == u'\r' || value.back() == u' ')) value.pop_back();
  const size_t first = value.find_first_not_of(u' ');
  return first == std::u16string::npos ? std::u16string() : value.substr(first);
}

}  // namespace

// One request on one connection: its result and how many header lines it sent. While it
// lives it counts as a connection being served.
struct COAuthWebServer::Request {
  explicit Request(std::shared_ptr<size_t> counter) : serving(std::move(counter)) { ++*serving; }
  ~Request() { --*serving; }
  Request(const Request&) = delete;
  Request& operator=(const Request&) = delete;

  std::shared_ptr<size_t> serving;
  std::weak_ptr<CInterProcessConnection> connection;
  bool answered = false;
  bool redirect = true;  // false: not the redirect (the state was required and it lacks it)
  int state = kNoCode;
  std::u16string code;
  int headerLines = 0;
  std::map<std::u16string, std::u16string> headers;  // a name keeps its first value
};

COAuthWebServer::COAuthWebServer(IOAuthWebServerResultHandler* handler, CTimerScheduler* scheduler,
                                 CTimerScheduler::WallClock clock)
    : CInterProcess([this](CInterProcessConnection::Pointer c, int code, const std::u16string& text) {
        OnAccept(std::move(c), code, text);
      }),
      scheduler_(scheduler ? *scheduler : CAPIProviderManager::GetInstance().GetScheduler()),
      clock_(clock ? std::move(clock) : CTimerScheduler::WallClock(GetLocalTimeNow)), startTime_(clock_()),
      handler_(handler), timerGroup_(scheduler_.NewGroupKey()) {
  LogApp(kSource, __LINE__, eLogLevelDebug, u"OAuth Simple WebServer - Created.");
  OnTimer();
}

COAuthWebServer::~COAuthWebServer() {
  LogApp(kSource, __LINE__, eLogLevelDebug, u"OAuth Simple WebServer - Destroyed.");
  scheduler_.RemoveEventsByGroup(timerGroup_);
}

bool COAuthWebServer::Listen() {
  if (CInterProcess::Listen(0)) {
    startTime_ = clock_();
    return true;
  }
  // Nothing will ever arrive: no more ticks, so the owner hears of this failure alone and not
  // of a time-out 600 s later.
  scheduler_.RemoveEventsByGroup(timerGroup_);
  state_ = kListenFailed;
  result_.clear();
  ScheduleNotification(state_, result_);
  return false;
}

void COAuthWebServer::OnTimer() {
  const ptime now = clock_();
  if (startTime_ + boost::posix_time::seconds(kTimeoutSeconds) < now) {
    state_ = kTimedOut;
    result_.clear();
    ScheduleNotification(state_, result_);
    return;
  }
  Poll();
  scheduler_.AddEvent([this] { OnTimer(); }, now + boost::posix_time::seconds(1), timerGroup_, u"");
}

void COAuthWebServer::OnAccept(CInterProcessConnection::Pointer connection, int code, const std::u16string& text) {
  if (code != 0) {
    LogApp(kSource, __LINE__, eLogLevelError, u"OAuth Simple WebServer - failed on accept : ", text);
    return;
  }
  // Any local process can reach the port: at the bound the oldest unanswered connection makes
  // room, so that the browser's redirect is never the one left out.
  MakeRoom();
  auto request = std::make_shared<Request>(serving_);
  request->connection = connection;
  open_.push_back(request);
  // A connection that has not sent its request by then is closed (its pending read ends).
  std::weak_ptr<Request> weak = request;
  scheduler_.AddEvent(
      [weak] {
        const std::shared_ptr<Request> pending = weak.lock();
        if (!pending || pending->answered) return;
        if (const auto c = pending->connection.lock()) c->Close();
      },
      clock_() + boost::posix_time::seconds(kReadSeconds), timerGroup_, u"");
  ReadUntil(connection, "\r\n",
            [this, request](CInterProcessConnection::Pointer c, const std::u16string& line, int code,
                            const std::u16string& text) {
              if (code != 0) {
                LogApp(kSource, __LINE__, eLogLevelError, u"OAuth Simple WebServer - failed to receive request line : ",
                       text);
                return;
              }
              std::u16string state;
              if (!requiredState_.empty() && (!TakeParameter(line, u"state", state) || state != requiredState_)) {
                // Not the redirect of this sign-in: its code (if any) is not taken.
                request->redirect = false;
                request->state = kNoCode;
              } else {
                request->state = TakeCode(line, request->code) ? kCodeReceived : kNoCode;
              }
              // A request without a code never replaces a code already received.
              if (request->redirect && (request->state == kCodeReceived || state_ != kCodeReceived)) {
                state_ = request->state;
                result_ = request->code;
              }
              ReadUntil(c, "\r\n",
                        [this, request](CInterProcessConnection::Pointer c2, const std::u16string& l, int code2,
                                        const std::u16string& text2) { OnHeaderLine(request, c2, l, code2, text2); });
            });
}

void COAuthWebServer::OnHeaderLine(const std::shared_ptr<Request>& request, CInterProcessConnection::Pointer connection,
                                   const std::u16string& line, int code, const std::u16string& text) {
  if (code != 0) {
    LogApp(kSource, __LINE__, eLogLevelError, u"OAuth Simple WebServer - failed to receive header line : ", text);
    return;
  }
  if (line == u"\r\n" || line.empty()) {
    const auto length = request->headers.find(u"content-length");
    const int32_t bytes = length == request->headers.end() ? 0 : U16ToInt(Trimmed(length->second), 0);
    if (bytes > 0 && bytes <= kMaxBody) {
      Read(connection, static_cast<size_t>(bytes),
           [this, request](CInterProcessConnection::Pointer c, const std::u16string&, int code2,
                           const std::u16string& text2) {
             if (code2 != 0)
               LogApp(kSource, __LINE__, eLogLevelError, u"OAuth Simple WebServer - failed to receive body : ", text2);
             Answer(request, c);
           });
      return;
    }
    Answer(request, connection);
    return;
  }
  if (++request->headerLines > kMaxHeaderLines) return;  // dropped: no answer, no notification
  const size_t colon = line.find(u": ");
  if (colon != std::u16string::npos) request->headers.emplace(line.substr(0, colon), line.substr(colon + 2));
  ReadUntil(connection, "\r\n",
            [this, request](CInterProcessConnection::Pointer c, const std::u16string& l, int code2,
                            const std::u16string& text2) { OnHeaderLine(request, c, l, code2, text2); });
}

void COAuthWebServer::Answer(const std::shared_ptr<Request>& request, CInterProcessConnection::Pointer connection) {
  request->answered = true;
  Send(connection, BuildResponse(request->state),
       [this, request](CInterProcessConnection::Pointer, int code, const std::u16string& text) {
         if (code != 0)
           LogApp(kSource, __LINE__, eLogLevelError, u"OAuth Simple WebServer - failed to send response : ", text);
         // The request's own result: a later request (the browser's icon) must not turn a
         // received code into a failure before the owner hears of it. A request that is not
         // the redirect is not heard of at all.
         if (request->redirect) ScheduleNotification(request->state, request->code);
       });
}

void COAuthWebServer::MakeRoom() {
  while (!open_.empty()) {
    const std::shared_ptr<Request> oldest = open_.front().lock();
    if (oldest && !oldest->answered) break;
    open_.pop_front();
  }
  for (auto it = open_.begin(); it != open_.end();) {
    const std::shared_ptr<Request> r = it->lock();
    it = r && !r->answered ? it + 1 : open_.erase(it);
  }
  if (open_.size() < kMaxConnections) return;
  if (const std::shared_ptr<Request> oldest = open_.front().lock())
    if (const auto c = oldest->connection.lock()) c->Close();
  open_.pop_front();
}

std::u16string COAuthWebServer::RequireState() {
  uint8_t bytes[16];
  size_t have = 0;
  while (have < sizeof bytes) {
    const ssize_t n = ::getrandom(bytes + have, sizeof bytes - have, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return {};
    have += static_cast<size_t>(n);
  }
  static constexpr char16_t kHex[] = u"0123456789abcdef";
  requiredState_.clear();
  for (uint8_t b : bytes) {
    requiredState_ += kHex[b >> 4];
    requiredState_ += kHex[b & 0x0f];
  }
  return requiredState_;
}

void COAuthWebServer::ScheduleNotification(int state, const std::u16string& code) {
  scheduler_.AddEvent([this, state, code] { handler_->OnOAuthResult(state, code); }, clock_(), timerGroup_, u"");
}

std::string COAuthWebServer::BuildResponse(int state) const {
  const std::string& page = state == kCodeReceived ? OAuthSuccessPage() : OAuthFailurePage();
  return "HTTP/1.1 200 OK\r\ncontent-type: text/html\r\ncontent-length: " + std::to_string(page.size()) + "\r\n\r\n" +
         page;
}

bool COAuthWebServer::TakeCode(const std::u16string& requestLine, std::u16string& code) {
  return TakeParameter(requestLine, u"code", code);
}

bool COAuthWebServer::TakeParameter(const std::u16string& requestLine, const std::u16string& name,
                                    std::u16string& value) {
  // The name counts only as a parameter name of the request target's query: an error
  // redirect's "error_code=" must not read as a code. The target ends at the blank before the
  // version (or at the line's end), so the value never carries the line's CR LF.
  std::u16string line = requestLine;
  while (!line.empty() && (line.back() == u'\n' || line.back() == u'\r')) line.pop_back();
  const size_t start = line.find(u' ');
  if (start == std::u16string::npos) return false;
  const size_t end = line.find(u' ', start + 1);
  const std::u16string target = line.substr(start + 1, end == std::u16string::npos ? end : end - start - 1);
  const size_t query = target.find(u'?');
  if (query == std::u16string::npos) return false;
  const std::u16string prefix = name + u"=";
  size_t at = query + 1;
  while (at <= target.size()) {
    size_t next = target.find(u'&', at);
    if (next == std::u16string::npos) next = target.size();
    const std::u16string parameter = target.substr(at, next - at);
    if (parameter.rfind(prefix, 0) == 0) {
      value = parameter.substr(prefix.size());
      return true;
    }
    at = next + 1;
  }
  return false;
}
