// Byte-stream collector of one MSRP connection (RFC 4975 section 7): finds the start line,
// the header lines, the blank line and the end line as bytes arrive, and hands out message
// objects and body pieces. Runs on the thread that polls the stack's connections.
#include "msrp/msrp_collector.h"

#include <cstring>

#include "msrp/msrp_handlers.h"
#include "msrp/msrp_limits.h"
#include "msrp/msrp_log.h"
#include "msrp/msrp_message.h"

namespace msrp {

namespace {

// A start line, CRLF included, has at most this many bytes.
constexpr int kStartLineLimit = 257;
// "MSRP " + a transaction id of at least 4 characters + " " + a method or status.
constexpr int kShortestStartLine = 12;
constexpr int kTransactionIdStart = 5;
constexpr int kTransactionIdMin = 4;
constexpr int kTransactionIdMax = 32;
// Room beyond the chunk limit for the start line, headers and end line of a chunk.
constexpr int kHeadRoom = 64;

bool IsTransactionIdChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '%' ||
         c == '+' || c == '-' || c == '.' || c == '=';
}

bool IsContinuationFlag(char c) { return c == '#' || c == '$' || c == '+'; }

int FindLineFeed(const char* buffer, int from, int to) {
  if (from >= to) return -1;
  const void* at = std::memchr(buffer + from, '\n', static_cast<size_t>(to - from));
  return at ? static_cast<int>(static_cast<const char*>(at) - buffer) : -1;
}

}  // namespace

const char* CMsrpCollector::StateName(int state) {
  switch (state) {
    case Collect_Startline: return "Collect_Startline";
    case Process_Startline: return "Process_Startline";
    case Header: return "Header";
    case Body: return "Body";
    case Error: return "Error";
    default: return "Unknown";
  }
}

CMsrpCollector::CMsrpCollector(sip::Data* connectionKey, int* keyState)
    : capacity_(static_cast<int>(ReceiveLimit.load()) + kHeadRoom),
      connectionKey_(connectionKey),
      keyState_(keyState) {
  buffer_ = std::make_unique<char[]>(static_cast<size_t>(capacity_));
  MSRP_DEBUG_LOG("CMsrpCollector " << static_cast<const void*>(this));
}

CMsrpCollector::~CMsrpCollector() {
  current_.reset();
  MSRP_DEBUG_LOG("~CMsrpCollector " << static_cast<const void*>(this));
}

void CMsrpCollector::SetMessageQueue(MsrpMessageList* queue) { queue_ = queue; }

bool CMsrpCollector::GetBuffer(char*& start, int& length) {
  if (writePos_ >= capacity_) {
    Fail(": overflow");
    return false;
  }
  start = buffer_.get() + writePos_;
  length = capacity_ - writePos_;
  return true;
}

bool CMsrpCollector::Process(int count) {
  // A negative count would move the write position back over bytes already examined.
  if (count < 0 || count > capacity_ - writePos_) {
    MSRP_DEBUG_LOG(static_cast<const void*>(this) << ": overflow, write pos= " << writePos_
                                                  << " added= " << count);
    Transition(Error);
    return false;
  }
  writePos_ += count;
  while (scanPos_ < writePos_) {
    Step step = Step::Continue;
    switch (state_) {
      case Collect_Startline: step = CollectStartline(); break;
      case Process_Startline: step = ProcessStartline(); break;
      case Header: step = CollectHeader(); break;
      case Body: step = CollectBody(); break;
      case Error: return false;
      default:
        MSRP_DEBUG_LOG(static_cast<const void*>(this) << ": invalid state " << StateName(state_));
        Transition(Error);
        return false;
    }
    if (step == Step::Fail) return false;
    if (step == Step::Stop) break;
  }
  return state_ != Error;
}

void CMsrpCollector::Transition(State newState) {
  MSRP_STACK_LOG("Transition " << static_cast<const void*>(this) << " " << StateName(state_)
                               << " -> " << StateName(newState));
  state_ = newState;
}

void CMsrpCollector::Fail(const char* what) {
  MSRP_DEBUG_LOG(static_cast<const void*>(this) << what);
  Transition(Error);
}

CMsrpCollector::Step CMsrpCollector::CollectStartline() {
  const int limit = writePos_ < kStartLineLimit ? writePos_ : kStartLineLimit;
  const int lf = FindLineFeed(buffer_.get(), scanPos_, limit);
  if (lf < 0) {
    scanPos_ = limit;
    if (limit < kStartLineLimit) return Step::Continue;  // wait for more
    Fail(": start line limit overflow");
    return Step::Fail;
  }
  if (lf <= kShortestStartLine || buffer_[lf - 1] != '\r') {
    Fail(": invalid start line");
    return Step::Fail;
  }
  scanPos_ = lf + 1;
  Transition(Process_Startline);
  // The whole start line is there: judge it now rather than on the next read, so a bad one
  // fails with the read that brought it.
  return ProcessStartline();
}

CMsrpCollector::Step CMsrpCollector::ProcessStartline() {
  const int length = scanPos_;
  const char* line = buffer_.get();
  if (length <= kShortestStartLine) {
    MSRP_DEBUG_LOG(static_cast<const void*>(this) << ": start line too short: " << length);
    Transition(Error);
    return Step::Fail;
  }
  if (std::memcmp(line, "MSRP ", 5) != 0) {
    Fail(": expecting MSRP");
    return Step::Fail;
  }
  const int last = length < kTransactionIdStart + kTransactionIdMax
                       ? length
                       : kTransactionIdStart + kTransactionIdMax;
  int end = kTransactionIdStart;
  while (end < last && IsTransactionIdChar(line[end])) ++end;
  if (end >= length || end - kTransactionIdStart < kTransactionIdMin || line[end] != ' ') {
    MSRP_DEBUG_LOG(static_cast<const void*>(this)
                   << ": invalid start line: "
                   << sip::Data(line, static_cast<sip::Data::size_type>(length)));
    Transition(Error);
    return Step::Fail;
  }
  transactionId_ = sip::Data(line + kTransactionIdStart,
                             static_cast<sip::Data::size_type>(end - kTransactionIdStart));
  endMarker_ = sip::Data(EndLineMarker) + transactionId_;
  endLineLength_ = static_cast<int>(endMarker_.size()) + 3;
  lineStart_ = length;
  Transition(Header);
  return Step::Continue;
}

CMsrpCollector::Step CMsrpCollector::CollectHeader() {
  const char* buf = buffer_.get();
  const int lf = FindLineFeed(buf, scanPos_, writePos_);
  if (lf < 0) {
    scanPos_ = writePos_;
    return Step::Continue;  // wait for the rest of the line
  }
  scanPos_ = lf + 1;
  const int n = lf - lineStart_ + 1;
  if (n < 2 || buf[lf - 1] != '\r') {
    MSRP_DEBUG_LOG(static_cast<const void*>(this) << ": invalid header line at " << lineStart_
                                                  << ", size " << n);
    Transition(Error);
    return Step::Fail;
  }
  if (n == 2) {
    bodyStart_ = scanPos_;
    Transition(Body);
    return Step::Continue;
  }
  if (n == endLineLength_ && IsContinuationFlag(buf[lf - 2]) &&
      std::memcmp(buf + lineStart_, endMarker_.data(), endMarker_.size()) == 0) {
    // A message without body: the end line follows the last header line directly.
    current_ = std::make_shared<CMsrpMessage>(
        sip::Data(buf, static_cast<sip::Data::size_type>(lineStart_)), sip::Data(),
        sip::Data(buf + lineStart_, static_cast<sip::Data::size_type>(n)));
    Compact();
    lineStart_ = 0;
    Deliver();
    Transition(Collect_Startline);
    return Step::Continue;
  }
  lineStart_ = scanPos_;
  return Step::Continue;
}

CMsrpCollector::Step CMsrpCollector::CollectBody() {
  const char* buf = buffer_.get();
  const char* marker = endMarker_.data();
  const int markerLength = static_cast<int>(endMarker_.size());
  for (int lf = FindLineFeed(buf, scanPos_, writePos_); lf >= 0;
       lf = FindLineFeed(buf, lf + 1, writePos_)) {
    // The end line needs room for the CRLF that separates it from the body.
    if (lf - bodyStart_ > endLineLength_ && buf[lf - 1] == '\r' && IsContinuationFlag(buf[lf - 2]) &&
        std::memcmp(buf + lf - 2 - markerLength, marker, static_cast<size_t>(markerLength)) == 0) {
      scanPos_ = lf + 1;
      EmitPiece(true);
      return Step::Continue;
    }
  }
  // No end line yet: pass on all but the bytes that could begin the CRLF and end line.
  const int held = writePos_ - bodyStart_;
  const int keep = endLineLength_ + 1;
  const int passed = held > keep ? held - keep : 0;
  scanPos_ = bodyStart_ + passed;
  // The head goes out as soon as the body begins, so the session can take the rest as bytes.
  if (!current_ || passed != 0) EmitPiece(false);
  return Step::Stop;
}

void CMsrpCollector::EmitPiece(bool end) {
  const char* buf = buffer_.get();
  const int pieceEnd = end ? scanPos_ - endLineLength_ - 2 : scanPos_;
  const sip::Data piece(buf + bodyStart_, static_cast<sip::Data::size_type>(pieceEnd - bodyStart_));
  const sip::Data endLine = end ? sip::Data(buf + scanPos_ - endLineLength_,
                                            static_cast<sip::Data::size_type>(endLineLength_))
                                : sip::Data();

  if (current_ && current_->directChunkHandler()) {
    // The session takes this message's body as plain bytes; no further message objects.
    if (end && current_->endLine().IsEmpty()) current_->endLine().parse(endLine);
    const bool last = end && current_->endLine().flag() == '$';
    current_->directChunkHandler()->OnChunk(*current_, piece, last);
  } else {
    if (current_) {
      current_ = std::make_shared<CMsrpMessage>(*current_, piece, endLine);
    } else {
      current_ = std::make_shared<CMsrpMessage>(
          sip::Data(buf, static_cast<sip::Data::size_type>(bodyStart_)), piece, endLine);
    }
    if (!end) current_->state() = MessagePartial;
    Deliver();
  }

  if (end) {
    current_.reset();
    Transition(Collect_Startline);
  }
  Compact();
  bodyStart_ = 0;
}

void CMsrpCollector::Deliver() {
  if (keyState_ && *keyState_ == 1) {
    // An accepted connection learns its session from the first message's To-Path. Without
    // a To-Path URL there is nothing to learn yet; a later message may name it.
    const PathHeader* to = current_->Header(h_ToPath);
    if (to && connectionKey_) {
      *connectionKey_ = to->url().sessionId();
      *keyState_ = 2;
    }
  }
  if (queue_) queue_->push_back(current_);
  if (current_->state() != MessagePartial) current_.reset();
}

void CMsrpCollector::Compact() {
  const int left = writePos_ - scanPos_;
  if (left > 0 && scanPos_ > 0) {
    std::memmove(buffer_.get(), buffer_.get() + scanPos_, static_cast<size_t>(left));
  }
  writePos_ = left;
  scanPos_ = 0;
}

}  // namespace msrp
