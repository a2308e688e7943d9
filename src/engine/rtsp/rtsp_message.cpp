// RtspMessage (rtsp_message.h): libcurl's callbacks and the line parsers.
#include "engine/rtsp/rtsp_message.h"

#include <algorithm>

#include "sip/base/ParseBuffer.h"
#include "sip/base/ParseException.h"
#include "utils/base/logger.h"

namespace qtx {
namespace {

// Turns libcurl's header and body callbacks into one parsed RTSP reply. The constructor points the
// handle's callbacks at the message; ParseLine then takes the status line first, headers next, and
// the empty line as the end of the block, while OnBody collects as many bytes as Content-Length
// promised. Parse errors clear the valid flag instead of stopping the transfer. Copies hold the
// data but no handle, and a bound message detaches its callbacks when it is assigned to or
// destroyed.
#define RTSP_LOG(expr) QTX_LOG("WRAPPER", utils::logger::kDebug, expr)

size_t NoRead(char*, size_t, size_t, void*) { return 0; }
int NoSeek(void*, curl_off_t, int) { return CURL_SEEKFUNC_OK; }
// The full byte count has to be returned: libcurl takes a different number as a write error and
// aborts the transfer.
size_t Discard(char*, size_t size, size_t count, void*) { return size * count; }

bool IsLineEnd(char c) { return c == '\r' || c == '\n'; }

}  // namespace

// The handle stores this object's address, so the message must stay in place while the transfer
// runs.
RtspMessage::RtspMessage(CURL* handle) : handle_(handle) {
  rawHeaders_.reserve(256);
  body_.reserve(512);
  if (handle_ == nullptr) return;
  curl_easy_setopt(handle_, CURLOPT_READFUNCTION, &NoRead);
  curl_easy_setopt(handle_, CURLOPT_READDATA, this);
  curl_easy_setopt(handle_, CURLOPT_SEEKFUNCTION, &NoSeek);
  curl_easy_setopt(handle_, CURLOPT_SEEKDATA, this);
  curl_easy_setopt(handle_, CURLOPT_WRITEFUNCTION, &RtspMessage::OnBodyData);
  curl_easy_setopt(handle_, CURLOPT_WRITEDATA, this);
  curl_easy_setopt(handle_, CURLOPT_HEADERFUNCTION, &RtspMessage::OnHeaderData);
  curl_easy_setopt(handle_, CURLOPT_HEADERDATA, this);
  curl_easy_setopt(handle_, CURLOPT_HEADER, 0L);
  curl_easy_setopt(handle_, CURLOPT_NOPROGRESS, 1L);
  // Lets libcurl choose the authentication method from the server's challenge and repeat the
  // request, which is why one transfer can deliver several header blocks.
  curl_easy_setopt(handle_, CURLOPT_HTTPAUTH, static_cast<long>(CURLAUTH_ANY));
}

RtspMessage::RtspMessage(bool noResponse) : noResponse_(noResponse) {}

RtspMessage::RtspMessage(const RtspMessage& other) { CopyFrom(other); }

RtspMessage& RtspMessage::operator=(const RtspMessage& other) {
  if (this != &other) {
    // A bound message stays bound to its handle's callbacks only until it is overwritten.
    if (handle_ != nullptr) {
      // The read and seek callbacks can stay: NoRead and NoSeek ignore their data pointer.
      curl_easy_setopt(handle_, CURLOPT_WRITEDATA, nullptr);
      curl_easy_setopt(handle_, CURLOPT_HEADERDATA, nullptr);
      curl_easy_setopt(handle_, CURLOPT_WRITEFUNCTION, &Discard);
      curl_easy_setopt(handle_, CURLOPT_HEADERFUNCTION, &Discard);
      handle_ = nullptr;
    }
    CopyFrom(other);
  }
  return *this;
}

void RtspMessage::CopyFrom(const RtspMessage& other) {
  noResponse_ = other.noResponse_;
  handle_ = nullptr;
  lineCount_ = 0;
  headersEnded_ = other.headersEnded_;
  valid_ = other.valid_;
  statusCode_ = other.statusCode_;
  reason_ = other.reason_;
  rawHeaders_ = other.rawHeaders_;
  body_ = other.body_;
  remainingBody_ = other.remainingBody_;
  // The headers are owned by unique pointers, so filled slots are cloned and empty ones stay null.
  for (int i = 0; i < kRtspHeaderSlots; ++i) headers_[i] = other.headers_[i] ? other.headers_[i]->Clone() : nullptr;
}

RtspMessage::~RtspMessage() {
  if (handle_ == nullptr) return;
  // The handle outlives the message: libcurl must never call into it again.
  curl_easy_setopt(handle_, CURLOPT_READFUNCTION, &NoRead);
  curl_easy_setopt(handle_, CURLOPT_SEEKFUNCTION, &NoSeek);
  curl_easy_setopt(handle_, CURLOPT_WRITEFUNCTION, &Discard);
  curl_easy_setopt(handle_, CURLOPT_HEADERFUNCTION, &Discard);
  curl_easy_setopt(handle_, CURLOPT_READDATA, nullptr);
  curl_easy_setopt(handle_, CURLOPT_SEEKDATA, nullptr);
  curl_easy_setopt(handle_, CURLOPT_WRITEDATA, nullptr);
  curl_easy_setopt(handle_, CURLOPT_HEADERDATA, nullptr);
}

size_t RtspMessage::OnHeaderData(char* buffer, size_t size, size_t count, void* message) {
  const size_t n = size * count;
  // A line that fails to parse is recorded in the message, and the whole count is still reported
  // so that the transfer goes on.
  if (message != nullptr && buffer != nullptr) static_cast<RtspMessage*>(message)->ParseLine(buffer, n);
  return n;
}

size_t RtspMessage::OnBodyData(char* buffer, size_t size, size_t count, void* message) {
  const size_t n = size * count;
  if (message != nullptr && buffer != nullptr) static_cast<RtspMessage*>(message)->OnBody(buffer, n);
  return n;
}

// Example with Content-Length 10: a chunk of 6 leaves 4, and a chunk of 4 then matches the rest
// exactly, so the body is logged. A single chunk of 12 stores 10 bytes and leaves -2; nothing is
// logged and later chunks are dropped.
void RtspMessage::OnBody(const char* data, size_t n) {
  const int r = remainingBody_;
  if (r <= 0) return;  // without a Content-Length the body is not kept
  body_.append(data, std::min(static_cast<size_t>(r), n));
  // Computed in 64 bits with the chunk capped at INT32_MAX, so the result fits an int however
  // large the chunk is.
  remainingBody_ = static_cast<int>(static_cast<long long>(r) - static_cast<long long>(std::min<size_t>(n, INT32_MAX)));
  if (n != static_cast<size_t>(r) || body_.empty()) return;
  // Bytes of 0x80 and above count as non-printable, so a body with UTF-8 accents is kept but not
  // logged. A body with a zero byte fails too, which would otherwise cut the logged text short.
  const bool printable = std::all_of(body_.begin(), body_.end(), [](char c) {
    const auto u = static_cast<unsigned char>(c);
    return c == '\t' || c == '\n' || c == '\r' || (u >= 0x20 && u <= 0x7e);
  });
  if (printable) {
    RTSP_LOG("RTSP Response Body: " << body_.c_str());
  } else {
    RTSP_LOG("RTSP Response Body contains non-printable characters");
  }
}

void RtspMessage::ParseLine(const char* line, size_t length) {
  // A status line after a complete header block opens the next reply of the same transfer
  // (libcurl answers a 401 challenge itself and sends the request again): that reply is the
  // outcome, or the challenge's 401 would be read as the answer to the retried request.
  if (headersEnded_) StartOver();
  // Stored before parsing, so unknown and malformed lines are in the raw text as well.
  rawHeaders_.append(line, length);
  try {
    if (lineCount_ == 0) {
      ParseStatusLine(line, length);
    } else if (length == 0 || IsLineEnd(line[0])) {
      headersEnded_ = true;
    } else {
      ParseHeader(line, length);
    }
  } catch (const sip::ParseException& e) {
    RTSP_LOG("Failed to parse header line " << lineCount_);
    RTSP_LOG("ParseException: " << e);
    valid_ = false;
  } catch (const RtspUrl::ParseException& e) {
    RTSP_LOG("Failed to parse header line " << lineCount_);
    RTSP_LOG(e);
    valid_ = false;
  }
  // Counts failed lines too; otherwise the header after a bad status line would be parsed as a
  // status line.
  ++lineCount_;
}

// The handle binding and the no-response mark are left alone; the body of the earlier reply is
// thrown away with its headers.
void RtspMessage::StartOver() {
  headersEnded_ = false;
  lineCount_ = 0;
  valid_ = true;
  statusCode_ = 0;
  reason_.clear();
  rawHeaders_.clear();
  for (auto& header : headers_) header.reset();
  body_.clear();
  remainingBody_ = 0;
}

// Example: "RTSP/1.0 200 OK" gives protocol RTSP, major 1, minor 0, status 200 and reason OK. A
// missing slash or dot makes skipChar throw, and a line refused before the status field leaves the
// code at 0.
void RtspMessage::ParseStatusLine(const char* line, size_t length) {
  sip::ParseBuffer pb(line, length, "RtspMessage");
  const char* start = pb.position();
  pb.skipToChar('/');
  const sip::Data protocol = pb.data(start);
  pb.skipChar('/');
  if (protocol != "RTSP") {
    RTSP_LOG("Invalid protocol " << protocol.c_str());
    throw sip::ParseException("Invalid RTSP protocol", "RtspMessage", __FILE__, __LINE__);
  }
  start = pb.position();
  pb.skipToChar('.');
  const int major = RtspDecimal(pb.data(start).view());
  pb.skipChar('.');
  start = pb.position();
  pb.skipToOneOf(" \t\r\n");
  const int minor = RtspDecimal(pb.data(start).view());
  pb.skipWhitespace();
  if (major != 1 || minor != 0) {
    RTSP_LOG("Strict RTSP version failed");
    throw sip::ParseException("RTSP version mismatch", "RtspMessage", __FILE__, __LINE__);
  }
  start = pb.position();
  pb.skipToOneOf(" \t\r\n");
  statusCode_ = RtspDecimal(pb.data(start).view());
  pb.skipWhitespace();
  start = pb.position();
  pb.skipToOneOf("\r\n");
  reason_ = pb.data(start);
  RTSP_LOG("Status Line: code= " << statusCode_ << " text= " << reason_.c_str());
}

void RtspMessage::ParseHeader(const char* line, size_t length) {
  if (length == 0 || IsLineEnd(line[0])) return;  // the empty line ending the block
  sip::ParseBuffer pb(line, length, "RtspMessage");
  const char* start = pb.position();
  pb.skipToChar(':');
  const sip::Data name = pb.data(start);
  pb.skipChar(':');
  pb.skipWhitespace();
  start = pb.position();
  pb.skipToOneOf("\r\n");
  const sip::Data value = pb.data(start);
  const auto entry = RtspHeaderHash::hash(name.data(), name.size());
  if (!entry) return;  // kept only in the raw text
  std::unique_ptr<RtspHeader> header;
  switch (entry->value) {
    case kRtspPublic: header = std::make_unique<rtsp::PublicHeader>(value); break;
    case kRtspContentBase:
    case kRtspContentLocation: header = std::make_unique<rtsp::UrlHeader>(entry->value, name, value); break;
    case kRtspContentLength: header = std::make_unique<rtsp::IntegerHeader>(entry->value, name, value); break;
    case kRtspContentType: header = std::make_unique<rtsp::MimeHeader>(entry->value, name, value); break;
    case kRtspTransport: header = std::make_unique<rtsp::TransportHeader>(value); break;
    default: header = std::make_unique<rtsp::GenericHeader>(entry->value, name, value); break;
  }
  // The raw pointer is taken before the move empties the unique pointer. A repeated header
  // replaces the one in its slot.
  RtspHeader* stored = header.get();
  headers_[entry->value] = std::move(header);
  // A failing Parse leaves the header in its slot with what it filled.
  stored->Parse();
  // Skipped when Parse throws, so a malformed first Content-Length leaves the count at 0 and the
  // body is not kept.
  if (entry->value == kRtspContentLength) remainingBody_ = static_cast<rtsp::IntegerHeader*>(stored)->GetValue();
}

}  // namespace qtx
