// The RPC connection's message channel.
#include "app/rpc/CommunicationChannelImplementation.h"

#include <charconv>
#include <cstdint>
#include <string>
#include <string_view>

#include "app/framework/AppLog.h"
#include "app/framework/PersistentParser.h"
#include "app/framework/PropertyBag.h"

namespace {
constexpr const char* kSource = "CommunicationChannelImplementation";

int HexUnit(std::string_view text, size_t at) {
  if (at + 4 > text.size()) return -1;
  int unit = 0;
  for (size_t i = at; i < at + 4; ++i) {
    const char c = text[i];
    const int digit = c >= '0' && c <= '9' ? c - '0'
                      : c >= 'a' && c <= 'f' ? c - 'a' + 10
                      : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                             : -1;
    if (digit < 0) return -1;
    unit = unit * 16 + digit;
  }
  return unit;
}

// Whether a JSON number's text is one no value can hold: an integer outside 64 bits (2^63 and
// more, below -2^63) or a real beyond a double's range (1e400), both of which the parser
// refuses, so that the whole text would read as no JSON. (A real too small for a double reads
// as one too, but a real is no value either way.)
bool NumberNoValueCanHold(std::string_view number) {
  const char* end = number.data() + number.size();
  if (number.find_first_of(".eE") == std::string_view::npos) {
    int64_t integer = 0;
    return std::from_chars(number.data(), end, integer).ec == std::errc::result_out_of_range;
  }
  double real = 0;
  return std::from_chars(number.data(), end, real).ec == std::errc::result_out_of_range;
}

// The text with what no value can take replaced: each "\u" escape of a string that no text
// can take (U+0000, a surrogate that is not one of a pair) written as U+FFFD, and each number
// no value can hold as null; false when it has none.
bool ReplaceUntakable(std::string_view text, std::string& out) {
  bool replaced = false;
  bool inString = false;
  out.clear();
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (!inString) {
      if (c == '"') inString = true;
      if (c != '-' && (c < '0' || c > '9')) {
        out += c;
        continue;
      }
      size_t end = i + 1;
      while (end < text.size() && std::string_view("0123456789.eE+-").find(text[end]) != std::string_view::npos) ++end;
      const std::string_view number = text.substr(i, end - i);
      if (NumberNoValueCanHold(number)) {
        out += "null";
        replaced = true;
      } else {
        out.append(number);
      }
      i = end - 1;
      continue;
    }
    if (c == '"') inString = false;
    if (c != '\\' || i + 1 >= text.size()) {
      out += c;
      continue;
    }
    if (text[i + 1] != 'u') {
      out.append(text, i, 2);
      ++i;
      continue;
    }
    const int unit = HexUnit(text, i + 2);
    const bool high = unit >= 0xD800 && unit <= 0xDBFF;
    const bool pairs = high && i + 7 < text.size() && text[i + 6] == '\\' && text[i + 7] == 'u';
    const int next = pairs ? HexUnit(text, i + 8) : -1;
    if (high && next >= 0xDC00 && next <= 0xDFFF) {
      out.append(text, i, 12);
      i += 11;
    } else if (unit == 0 || (unit >= 0xD800 && unit <= 0xDFFF)) {
      out += "\\uFFFD";
      replaced = true;
      i += 5;
    } else {
      out.append(text, i, 2);
      ++i;
    }
  }
  return replaced;
}
}  // namespace

void CCommunicationChannelImplementation::Log(int line, int level, const std::u16string& text) const {
  if (handler_ && !handler_->ChannelLinesLogged()) return;
  LogApp(kSource, line, level, text);
}

CCommunicationChannelImplementation::CCommunicationChannelImplementation(ICommunicationChannelMessageHandler* handler,
                                                                         CCommunicationMedia* medium,
                                                                         size_t sendCapacityBytes)
    : handler_(handler), sendQueue_(sendCapacityBytes), medium_(medium) {}

CCommunicationChannelImplementation::~CCommunicationChannelImplementation() {
  // A channel dropped while running: end the writer before the members go.
  if (sendThread_.valid()) {
    Stop();
    WaitForStop();
  }
}

int CCommunicationChannelImplementation::Start() {
  sendQueue_.Reopen();
  if (!medium_) {
    LogApp(kSource, __LINE__, eLogLevelError, u"No communication media");
    return -1;
  }
  if (!medium_->Initialize()) {
    LogApp(kSource, __LINE__, eLogLevelError, u"Communication channel failed to initialize");
    medium_->Close();
    return -1;
  }
  stopRequested_.store(false);
  return 0;
}

void CCommunicationChannelImplementation::StartSending() {
  sendThread_ = std::async(std::launch::async, [this] { RunSending(); });
}

void CCommunicationChannelImplementation::Dispatch(const std::string& text) {
  if (text.empty()) return;  // an empty message carries nothing to answer
  message_ = text;
  auto request = std::make_unique<CJSONRPCRequest>();
  // Most requests are plain JSON, read without a parsed tree; the rest go the full way.
  if (request->LoadUsualText(text)) {
    handler_->HandleRequest(std::move(request));
    return;
  }
  CJSONParser document;
  std::string replaced;
  bool parsed = document.LoadText(text);
  if (!parsed && ReplaceUntakable(text, replaced)) {
    // JSON all the same, with a text or a number no value can take: answered under its id.
    parsed = document.LoadText(replaced);
    if (parsed) request->MarkUntakableText();
  }
  if (!parsed) {
    // Only the length: the text may hold an access token.
    Log(__LINE__, eLogLevelError, Concat(u"RPC API Read Message - Failed to parse message - ", text.size(), u" bytes"));
    handler_->HandleRequest(std::make_unique<CJSONRPCRequest>());
    return;
  }
  if (request->LoadUsual(document.GetDocument())) {
    handler_->HandleRequest(std::move(request));
    return;
  }
  CPropertyBag root(document, false);
  if (IsJSONRPCResponse(root)) {
    auto response = std::make_unique<CJSONRPCResponseScalar>();
    response->Persist(root, false);
    handler_->HandleResponse(std::move(response));
    return;
  }
  request->Persist(root, false);
  handler_->HandleRequest(std::move(request));
}

std::unique_ptr<CJSONRPCRequest> CCommunicationChannelImplementation::ReadRequest(std::string_view text) {
  auto request = std::make_unique<CJSONRPCRequest>();
  if (request->LoadUsualText(text)) return request;
  CJSONParser document;
  if (!document.LoadText(text)) return request;  // not as it was read: empty, answered as invalid
  if (request->LoadUsual(document.GetDocument())) return request;
  CPropertyBag root(document, false);
  request->Persist(root, false);
  return request;
}

bool CCommunicationChannelImplementation::Receive(std::string& out) {
  std::shared_lock<std::shared_mutex> lock(mediumLock_);
  return medium_ && medium_->Receive(out);
}

void CCommunicationChannelImplementation::RunReceiving() {
  Log(__LINE__, eLogLevelDebug, u"External message receive thread started");
  // One room for every message, kept while it is small: an idle connection holds little.
  constexpr size_t kKeptMessageRoom = 16 * 1024;
  std::string message;
  while (!stopRequested_.load()) {
    if (Receive(message)) {
      // Handled before the next read: a client is held to the pace of its answers.
      if (!stopRequested_.load()) Dispatch(message);
      if (message.capacity() > kKeptMessageRoom) std::string().swap(message);
      continue;
    }
    if (!stopRequested_.load()) {
      Log(__LINE__, eLogLevelError, u"Stopping message channel due to protocol or transport error!");
      Stop();
    }
  }
  Log(__LINE__, eLogLevelInfo, u"External messaging thread has been closed.");
}

void CCommunicationChannelImplementation::RunSending() {
  Log(__LINE__, eLogLevelDebug, u"Internal message thread started");
  CCommunicationChannelSendQueue::Item item;
  while (sendQueue_.Pop(item)) {
    std::shared_lock<std::shared_mutex> lock(mediumLock_);
    if (!medium_) break;
    if (item.close) {
      medium_->CloseWithStatus(item.code, item.reason);
      lock.unlock();
      Stop();
      break;
    }
    // Bounded by the medium's send deadline: a peer that takes nothing in time is closed.
    if (!(item.rest ? medium_->FlushPending() : medium_->Send(item.text))) {
      lock.unlock();
      if (!stopRequested_.load())
        Log(__LINE__, eLogLevelError, u"Stopping message channel: the client does not take its messages");
      Stop();
      break;
    }
  }
  Log(__LINE__, eLogLevelInfo, u"Internal messaging thread has been closed.");
}

void CCommunicationChannelImplementation::Stop() {
  Log(__LINE__, eLogLevelDebug, u"Stopping communication channel");
  {
    std::lock_guard<std::mutex> lock(stopLock_);
    stopRequested_.store(true);
    sendQueue_.Close();
    // Without the medium lock, so that a Receive or Send blocked under it is ended by the close.
    if (medium_) medium_->Close();
  }
  stopSignal_.notify_all();
  if (handler_) handler_->OnChannelStopped();
}

void CCommunicationChannelImplementation::WaitForStop() {
  {
    std::unique_lock<std::mutex> lock(stopLock_);
    stopSignal_.wait(lock, [this] { return stopRequested_.load(); });
  }
  // get() leaves the future empty, so a later wait (the destructor's) finds nothing to join.
  if (sendThread_.valid()) sendThread_.get();
}

void CCommunicationChannelImplementation::Close() {
  std::unique_lock<std::shared_mutex> lock(mediumLock_);
  sendQueue_.Close();
  std::lock_guard<std::mutex> stopLock(stopLock_);  // a late Stop must not close a deleted medium
  if (medium_) {
    medium_->Close();
    medium_.reset();
  }
}

bool CCommunicationChannelImplementation::Send(const std::string& text) {
  CCommunicationChannelSendQueue::PushResult pushed = CCommunicationChannelSendQueue::PushResult::kClosed;
  {
    // Written here when the socket takes it: the writer is woken only for what waits. A
    // medium being removed is not waited for; the text is queued (and dropped by the close).
    std::shared_lock<std::shared_mutex> lock(mediumLock_, std::try_to_lock);
    CCommunicationMedia* medium = lock.owns_lock() ? medium_.get() : nullptr;
    pushed = sendQueue_.PushOrWrite(text, [&](const std::string& t) {
      return medium ? medium->TrySend(t) : CCommunicationMedia::SendAttempt::kNotNow;
    });
  }
  switch (pushed) {
    case CCommunicationChannelSendQueue::PushResult::kWritten:
    case CCommunicationChannelSendQueue::PushResult::kQueued: return true;
    case CCommunicationChannelSendQueue::PushResult::kFull:
      Log(__LINE__, eLogLevelError,
          u"Stopping message channel: the client does not read its answers (send queue full)");
      Stop();
      return false;
    case CCommunicationChannelSendQueue::PushResult::kClosed: break;
  }
  return false;
}

void CCommunicationChannelImplementation::CloseWithStatus(uint16_t code, const std::string& reason) {
  CCommunicationChannelSendQueue::Item item;
  item.close = true;
  item.code = code;
  item.reason = reason;
  // Refused only when the channel has stopped or a close is already on its way.
  sendQueue_.Push(std::move(item));
}

void CCommunicationChannelImplementation::SetDeadline(std::chrono::steady_clock::time_point when, uint16_t code,
                                                      const std::string& reason) {
  CCommunicationChannelSendQueue::Item item;
  item.close = true;
  item.code = code;
  item.reason = reason;
  sendQueue_.SetDeadline(when, std::move(item));
}
