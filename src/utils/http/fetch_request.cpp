// Host HTTP requests: query parameters, raw or multipart bodies (RFC 7578) and the
// translation of outcomes into FetchHandler calls; see fetch_request.h.
#include "utils/http/fetch_request.h"

#include <sys/stat.h>

#include <climits>
#include <cstdio>
#include <exception>
#include <memory>

#include "utils/base/file.h"
#include "utils/base/logger.h"
#include "utils/base/object_id_counter.h"
#include "utils/base/url_encoding.h"
#include "utils/http/curl_names.h"
#include "utils/http/fetch_manager.h"
#include "utils/http/http_text.h"

namespace qtx::utils {
namespace {

// Transport failures and truncated bodies are told apart from HTTP statuses by range.
constexpr int kTruncatedCode = CURLE_FILESIZE_EXCEEDED;

}  // namespace

// The handler may be null, and each outcome method checks for that. The base receives this object
// as its own handler before the members here are set, so nothing may call back during
// construction.
FetchRequest::FetchRequest(const std::string& url, FetchHandler* handler, uint64_t userData)
    : CurlHttpRequest(url, this, true), id_(GetObjectIdCounter().NextId()), fetchHandler_(handler),
      userData_(userData) {}

int FetchRequest::AddUrlParam(const std::string& name, const std::string& value) {
  std::string url = GetUrl();
  AppendUrlParam(url, name, value);
  SetUrl(url);
  return 0;
}

int FetchRequest::SetBody(const std::string& contentType, const std::string& body) {
  // Only form parts block a raw body. A second raw body is accepted and goes to the base like the
  // first.
  if (bodyKind_ == BodyMultipart) return -6;
  CurlHttpRequest::SetBody(contentType, body);
  bodyKind_ = BodyRaw;
  return 0;
}

// Turns a"b into a%22b. A percent sign passes unchanged, so text that already holds %22 looks the
// same as an encoded quote.
std::string FetchRequest::QuoteSafe(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '"': out += "%22"; break;
      case '\r': out += "%0D"; break;
      case '\n': out += "%0A"; break;
      default: out += c; break;
    }
  }
  return out;
}

// Sixteen random bytes become 32 hex digits and four hyphens. The empty string signals failure,
// which PrepareMultipart turns into -2.
std::string FetchRequest::MakeBoundary() {
  unsigned char bytes[16];
  if (GetObjectIdCounter().ReadRandom(bytes, sizeof bytes) != 0) return std::string();
  // The high half of byte 6 becomes the version digit, so 0xab turns into 0x4b. Byte 8 gets the
  // top bits 10, so 0xff turns into 0xbf.
  bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0f) | 0x40);
  bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3f) | 0x80);
  static const char kHex[] = "0123456789abcdef";
  std::string text;
  for (int i = 0; i < 16; ++i) {
    text += kHex[bytes[i] >> 4];
    text += kHex[bytes[i] & 0x0f];
    // Hyphens after bytes 3, 5, 7 and 9 give the 8-4-4-4-12 grouping.
    if (i == 3 || i == 5 || i == 7 || i == 9) text += '-';
  }
  return text;
}

// Runs before each part is added. The boundary is made once and kept, because every delimiter in
// the body must repeat the same text. The body kind stays as it was; AddPart changes it.
int FetchRequest::PrepareMultipart() {
  if (bodyKind_ == BodyRaw) return -6;
  if (boundary_.empty()) {
    boundary_ = MakeBoundary();
    if (boundary_.empty()) {
      QTX_UTILS_LOG(logger::kError, "PrepareMultipart: no random bytes for a boundary");
      return -2;
    }
  }
  if (GetContentType().empty()) SetContentType("multipart/form-data; boundary=" + boundary_);
  return 0;
}

// Expects PrepareMultipart to have succeeded, since it writes boundary_ unchecked. A null fileName
// leaves out the filename parameter, and an empty contentType leaves out that header line.
void FetchRequest::AddPart(const std::string& name, const std::string& content, const std::string* fileName,
                           const std::string& contentType) {
  std::string& body = MutableBody();
  if (formClosed_) {  // parts added after a start go before the closing delimiter
    // The closing delimiter is "--", the boundary and "--\r\n", so 6 characters besides the
    // boundary: 42 in all for a 36-character one. formClosed_ guarantees that the body ends with
    // exactly this text.
    body.resize(body.size() - (boundary_.size() + 6));
    formClosed_ = false;
  }
  // Names come from outside: a quote or line break would end the parameter or the header
  // line early and let the text forge headers or parts of its own.
  body += "--" + boundary_ + "\r\n";
  body += "Content-Disposition: form-data; name=\"" + QuoteSafe(name) + "\"";
  if (fileName != nullptr) body += "; filename=\"" + QuoteSafe(*fileName) + "\"";
  body += "\r\n";
  if (!contentType.empty()) body += "Content-Type: " + StripLineBreaks(contentType) + "\r\n";
  body += "\r\n";
  // Content goes in unescaped, so binary data keeps its bytes. The line break after it belongs to
  // the next delimiter, not to the content.
  body += content;
  body += "\r\n";
  bodyKind_ = BodyMultipart;
}

// Repeated calls are harmless: formClosed_ keeps a second start from writing a second closing
// delimiter.
int FetchRequest::CloseMultipart() {
  if (bodyKind_ == BodyRaw) return -6;
  if (MutableBody().empty()) return -2;
  if (!formClosed_) {
    MutableBody() += "--" + boundary_ + "--\r\n";
    formClosed_ = true;
  }
  return 0;
}

int FetchRequest::AddFormField(const std::string& name, const std::string& value, const std::string& contentType) {
  if (int result = PrepareMultipart(); result != 0) return result;
  AddPart(name, value, nullptr, contentType);
  return 0;
}

// Opens path, while fileName is only the name shown in the part and in the log. Everything that
// can fail comes before AddPart, so an error leaves the body untouched.
int FetchRequest::AddFormFile(const std::string& name, const std::string& fileName, const std::string& path) {
  if (int result = PrepareMultipart(); result != 0) return result;
  File file;  // closed when this returns, whatever the outcome
  if (!file.Open(path.c_str(), "rb")) {
    QTX_UTILS_LOG(logger::kDebug, "Failed to open file " << fileName);
    return -2;
  }
  // Only a regular file has a size to read: a directory opens too, and its end position
  // is a nonsense size that no buffer can hold.
  struct stat status {};
  int64_t size = -1;
  if (fstat(fileno(file.Handle()), &status) == 0 && S_ISREG(status.st_mode) && file.Seek(0, SEEK_END)) {
    size = file.Tell();
  }
  if (size < 0) {
    QTX_UTILS_LOG(logger::kDebug, "Failed to seek to end of " << fileName);
    return -2;
  }
  std::string content;
  try {
    // A size too large to allocate throws here. The handler empties content, and the size
    // comparison below then reports the failure.
    content.assign(static_cast<size_t>(size), '\0');
  } catch (const std::exception&) {
    content.clear();
  }
  // A file that shrank since it was measured gives a short read and is refused; one that grew is
  // added only up to the measured size.
  if (content.size() != static_cast<size_t>(size) || !file.Seek(0, SEEK_SET) ||
      file.Read(content.data(), content.size()) != content.size()) {
    QTX_UTILS_LOG(logger::kDebug, "Failed to read " << size << " bytes from file " << fileName);
    return -2;
  }
  AddPart(name, content, &fileName, std::string());
  return 0;
}

int FetchRequest::AddFormFileDirect(const std::string& name, const std::string& fileName, const std::string& data) {
  if (int result = PrepareMultipart(); result != 0) return result;
  // With an empty file name the part goes out as an ordinary field, whereas AddFormFile writes the
  // parameter even when the name is empty.
  AddPart(name, data, fileName.empty() ? nullptr : &fileName, std::string());
  return 0;
}

int FetchRequest::Start() {
  // The closing delimiter is written only now because parts may be added up to this point.
  if (bodyKind_ == BodyMultipart && CloseMultipart() != 0) return -2;
  return CurlHttpRequest::Start();
}

void FetchRequest::OnCurlFailure(int curlCode, const std::string& curlText) {
  QTX_UTILS_LOG(logger::kDebug, "OnCurlFailure: id= " << IdText(id_) << ", result= " << CurlCodeName(curlCode)
                                                      << ", reason= " << curlText);
  if (fetchHandler_ != nullptr) fetchHandler_->OnComplete(id_, userData_, -2, curlCode);
  // Must stay last: the manager lets the request go here, so no member may be used afterwards. The
  // other outcome methods end the same way.
  Finished();
}

void FetchRequest::OnHttpFailure(int statusCode, const std::string& reason, const std::string& body) {
  QTX_UTILS_LOG(logger::kDebug,
                "OnHttpFailure: id= " << IdText(id_) << ", httpCode= " << statusCode << ", reason= " << reason);
  // The handler gets the status but not the error body, and the reason text is only logged.
  if (fetchHandler_ != nullptr) fetchHandler_->OnComplete(id_, userData_, -2, statusCode);
  Finished();
}

void FetchRequest::OnSuccess(int statusCode, const std::string& reason, const std::string& body) {
  QTX_UTILS_LOG(logger::kDebug,
                "OnSuccess: id= " << IdText(id_) << ", httpCode= " << statusCode << ", reason= " << reason);
  if (IsBodyTruncated()) {
    // Part of the body was dropped at the size limit: handing the rest over as a success
    // would pass a cut-off document for a whole one.
    QTX_UTILS_LOG(logger::kError, "OnSuccess: id= " << IdText(id_) << "; body truncated at "
                                                    << CurlHttpRequest::kMaxBody << " bytes");
    // A truncated response with status 200 reports -2 and the curl code instead of 200, and its
    // headers are not delivered either.
    if (fetchHandler_ != nullptr) fetchHandler_->OnComplete(id_, userData_, -2, kTruncatedCode);
    Finished();
    return;
  }
  if (fetchHandler_ != nullptr) {
    const HeaderMap& headers = GetResponseHeaders();
    // The handler sees the headers first, then the body if there is one to deliver, and the
    // completion last.
    for (const auto& [name, value] : headers) fetchHandler_->OnHeader(id_, userData_, name, value);
    if (!body.empty()) {
      // A body is delivered only together with its Content-Type. Without that header the handler
      // still gets the completion with result 0.
      if (auto type = headers.find("Content-Type"); type != headers.end()) {
        fetchHandler_->OnBody(id_, userData_, type->second, body);
      }
    }
    fetchHandler_->OnComplete(id_, userData_, 0, statusCode);
  }
  Finished();
}

int FetchRequest::OnProgress(int64_t now, int64_t total) {
  if (fetchHandler_ == nullptr) return 0;
  int progress = -1;
  // Percentage from 0 to 100, or -1 while the total is unknown: 50 of 200 bytes gives 25.
  if (total > 0) progress = static_cast<int>(now <= 0 ? 0 : now >= total ? 100 : now * 100 / total);
  // The handler takes an int, so the byte count stops at INT_MAX for larger transfers while the
  // percentage still uses the 64-bit values.
  const int transferred = now > INT_MAX ? INT_MAX : static_cast<int>(now < 0 ? 0 : now);
  fetchHandler_->OnProgress(id_, userData_, progress, transferred);
  return 0;
}

void FetchRequest::Finished() { FetchManager::ReleaseFinished(id_); }

}  // namespace qtx::utils
