// Easy-handle set-up and the libcurl callback trampolines; see curl_request.h.
#include "utils/http/curl_request.h"

#include <strings.h>

#include <cstring>
#include <string>

#include "utils/base/logger.h"

namespace qtx::utils {
namespace {

size_t HeaderTrampoline(char* data, size_t size, size_t count, void* user) {
  return static_cast<CurlRequest*>(user)->OnHeader(data, size * count);
}

size_t WriteTrampoline(char* data, size_t size, size_t count, void* user) {
  return static_cast<CurlRequest*>(user)->OnWrite(data, size * count);
}

size_t ReadTrampoline(char* buffer, size_t size, size_t count, void* user) {
  return static_cast<CurlRequest*>(user)->OnRead(buffer, size * count);
}

int SeekTrampoline(void* user, curl_off_t offset, int origin) {
  return static_cast<CurlRequest*>(user)->OnSeek(offset, origin);
}

int ProgressTrampoline(void* user, curl_off_t downloadTotal, curl_off_t downloadNow,
                       curl_off_t uploadTotal, curl_off_t uploadNow) {
  return static_cast<CurlRequest*>(user)->OnProgress(downloadTotal, downloadNow, uploadTotal,
                                                     uploadNow);
}

constexpr const char* kHiddenValue = "<hidden>";

}  // namespace

bool IsCredentialHeader(const std::string& name) {
  return strcasecmp(name.c_str(), "Authorization") == 0 ||
         strcasecmp(name.c_str(), "Proxy-Authorization") == 0;
}

namespace {

// Replaces "?..." in the token [begin, end) of text.
void HideQueryOfToken(std::string& text, size_t begin, size_t end, size_t& resumeAt) {
  const size_t query = text.find('?', begin);
  if (query == std::string::npos || query >= end || query + 1 == end) {
    resumeAt = end;
    return;
  }
  text.replace(query + 1, end - query - 1, kHiddenValue);
  resumeAt = query + 1 + std::strlen(kHiddenValue);
}

size_t TokenEnd(const std::string& text, size_t from) {
  const size_t end = text.find_first_of(" \t\r\n'\"<>", from);
  return end == std::string::npos ? text.size() : end;
}

}  // namespace

std::string HideUrlQueries(const std::string& text) {
  std::string out = text;
  size_t pos = 0;
  while ((pos = out.find("://", pos)) != std::string::npos) {
    size_t resume = pos + 3;
    HideQueryOfToken(out, pos + 3, TokenEnd(out, pos + 3), resume);
    pos = resume;
  }
  return out;
}

std::string RedactHeaderBlock(const char* data, size_t size) {
  std::string out;
  out.reserve(size);
  size_t pos = 0;
  bool requestLine = true;
  while (pos < size) {
    size_t end = pos;
    while (end < size && data[end] != '\n') ++end;
    if (end < size) ++end;  // keep the line feed
    std::string line(data + pos, end - pos);
    size_t colon = line.find(':');
    if (requestLine) {
      // "METHOD target HTTP/1.1": the target's query goes, whatever its form.
      requestLine = false;
      const size_t target = line.find(' ');
      if (target != std::string::npos) {
        size_t resume = 0;
        HideQueryOfToken(line, target + 1, TokenEnd(line, target + 1), resume);
      }
      out += line;
    } else if (colon != std::string::npos && IsCredentialHeader(line.substr(0, colon))) {
      size_t terminator = line.find_first_of("\r\n");
      out += line.substr(0, colon + 1) + " " + kHiddenValue +
             (terminator == std::string::npos ? std::string() : line.substr(terminator));
    } else {
      out += line;
    }
    pos = end;
  }
  return out;
}

CurlRequest::~CurlRequest() {
  QTX_UTILS_LOG(logger::kDebug, "~CurlRequest " << static_cast<const void*>(this));
  if (easy_ != nullptr) curl_easy_cleanup(easy_);
}

int CurlRequest::Init() {
  QTX_UTILS_LOG(logger::kDebug, "Init " << static_cast<const void*>(this));
  if (easy_ != nullptr) {
    curl_easy_cleanup(easy_);
    easy_ = nullptr;
  }
  easy_ = curl_easy_init();
  if (easy_ == nullptr) return 0;  // the manager refuses a request without a handle

  curl_easy_setopt(easy_, CURLOPT_DEBUGDATA, this);
  curl_easy_setopt(easy_, CURLOPT_READDATA, this);
  curl_easy_setopt(easy_, CURLOPT_SEEKDATA, this);
  curl_easy_setopt(easy_, CURLOPT_WRITEDATA, this);
  curl_easy_setopt(easy_, CURLOPT_HEADERDATA, this);
  curl_easy_setopt(easy_, CURLOPT_DEBUGFUNCTION, &CurlRequest::OnCurlDebug);
  curl_easy_setopt(easy_, CURLOPT_READFUNCTION, &ReadTrampoline);
  curl_easy_setopt(easy_, CURLOPT_SEEKFUNCTION, &SeekTrampoline);
  curl_easy_setopt(easy_, CURLOPT_WRITEFUNCTION, &WriteTrampoline);
  curl_easy_setopt(easy_, CURLOPT_HEADERFUNCTION, &HeaderTrampoline);
  curl_easy_setopt(easy_, CURLOPT_VERBOSE, 1L);
  curl_easy_setopt(easy_, CURLOPT_HEADER, 0L);
  curl_easy_setopt(easy_, CURLOPT_NOPROGRESS, 1L);
  curl_easy_setopt(easy_, CURLOPT_NOSIGNAL, 1L);
  if (WantsProgress()) {
    curl_easy_setopt(easy_, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(easy_, CURLOPT_XFERINFODATA, this);
    curl_easy_setopt(easy_, CURLOPT_XFERINFOFUNCTION, &ProgressTrampoline);
  }
  OnSetup(easy_);
  return 0;
}

int CurlRequest::OnCurlDebug(CURL* easy, curl_infotype type, char* data, size_t size, void* user) {
  if (type == CURLINFO_TEXT) {
    while (size > 0 && (data[size - 1] == '\r' || data[size - 1] == '\n')) --size;
    if (size > 0) QTX_UTILS_LOG(logger::kDebug, "cURL: " << HideUrlQueries(std::string(data, size)));
  } else if (type == CURLINFO_HEADER_OUT) {
    QTX_UTILS_LOG(logger::kDebug, "Request Header: \n\n" << RedactHeaderBlock(data, size));
  }
  return 0;
}

}  // namespace qtx::utils
