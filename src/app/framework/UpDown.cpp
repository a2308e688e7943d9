// CUpDown over the libcurl easy interface; runs on the calling (worker) thread.
#include "app/framework/UpDown.h"

#include <curl/curl.h>
#include <unistd.h>

#include <cstdio>
#include <istream>
#include <mutex>
#include <ostream>
#include <sstream>
#include <string>

#include "app/framework/AppLog.h"
#include "app/framework/EngineServices.h"
#include "app/framework/PersistentParser.h"
#include "app/framework/Tools.h"
#include "platform/trust/root_certificates.h"

struct CUpDown::State {
  CURL* easy = nullptr;
  curl_slist* headers = nullptr;
  std::istream* source = nullptr;
  std::ostream* sink = nullptr;
  int64_t limit = 0;  // of the reply's body, 0: none
  int64_t received = 0;
  bool overLimit = false;
};

namespace {

const char kSource[] = "UpDown";

size_t WriteCallback(char* data, size_t size, size_t count, void* self) {
  return static_cast<CUpDown*>(self)->OnWrite(data, size * count);
}

size_t ReadCallback(char* buffer, size_t size, size_t count, void* self) {
  return static_cast<CUpDown*>(self)->OnRead(buffer, size * count);
}

int XferInfoCallback(void* self, curl_off_t dlTotal, curl_off_t dlNow, curl_off_t ulTotal, curl_off_t ulNow) {
  auto* up = static_cast<CUpDown*>(self);
  if (dlTotal != 0) return up->OnProgress(static_cast<uint64_t>(dlNow), static_cast<uint64_t>(dlTotal));
  return up->OnProgress(static_cast<uint64_t>(ulNow), static_cast<uint64_t>(ulTotal));
}

bool IsHttps(const std::string& url) {
  return url.size() >= 8 && (url.compare(0, 8, "https://") == 0 || url.compare(0, 8, "HTTPS://") == 0);
}

}  // namespace

// libcurl rewinds the body for a redirect or an authentication retry.
static int SeekCallback(void* self, curl_off_t offset, int origin) {
  return static_cast<CUpDown*>(self)->OnSeek(static_cast<int64_t>(offset), origin);
}

CUpDown::CUpDown(CUpDownProgressHandler* handler) : state_(new State), handler_(handler), abortHandler_(handler) {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  state_->easy = curl_easy_init();
  CURL* e = state_->easy;
  if (!e) return;
  curl_easy_setopt(e, CURLOPT_USERAGENT, "V 5.6.13");
  curl_easy_setopt(e, CURLOPT_SEEKDATA, this);
  curl_easy_setopt(e, CURLOPT_READDATA, this);
  curl_easy_setopt(e, CURLOPT_WRITEDATA, this);
  curl_easy_setopt(e, CURLOPT_XFERINFODATA, this);
  curl_easy_setopt(e, CURLOPT_SEEKFUNCTION, SeekCallback);
  curl_easy_setopt(e, CURLOPT_READFUNCTION, ReadCallback);
  curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, WriteCallback);
  curl_easy_setopt(e, CURLOPT_XFERINFOFUNCTION, XferInfoCallback);
  curl_easy_setopt(e, CURLOPT_TIMEOUT, 600L);
  curl_easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(e, CURLOPT_USE_SSL, static_cast<long>(CURLUSESSL_ALL));
  curl_easy_setopt(e, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(e, CURLOPT_MAXREDIRS, 5L);
  curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
}

void CUpDown::SetTimeout(long seconds) {
  if (state_->easy) curl_easy_setopt(state_->easy, CURLOPT_TIMEOUT, seconds);
}

CUpDown::~CUpDown() {
  curl_slist_free_all(state_->headers);
  if (state_->easy) curl_easy_cleanup(state_->easy);
  delete state_;
}

int CUpDown::OnSeek(int64_t offset, int origin) {
  if (origin != SEEK_SET) return CURL_SEEKFUNC_CANTSEEK;
  if (!state_->source) return CURL_SEEKFUNC_FAIL;
  state_->source->clear();
  state_->source->seekg(offset, std::ios::beg);
  return state_->source->fail() ? CURL_SEEKFUNC_FAIL : CURL_SEEKFUNC_OK;
}

void CUpDown::SetUserAgent(const std::u16string& agent) {
  if (state_->easy) curl_easy_setopt(state_->easy, CURLOPT_USERAGENT, U16ToUTF8(agent).c_str());
}

void CUpDown::AddHeader(const std::u16string& name, const std::u16string& value) {
  std::u16string line = !name.empty() && name.back() == u':' ? Concat(name, u" ", value) : Concat(name, u": ", value);
  curl_slist* grown = curl_slist_append(state_->headers, U16ToUTF8(line).c_str());
  if (grown) state_->headers = grown;
}

bool CUpDown::CancelSeen() {
  if (handler_ && handler_->cancelRequested.load()) {
    handler_ = nullptr;
    return true;
  }
  return false;
}

size_t CUpDown::OnWrite(const char* data, size_t length) {
  // Stopped before the block that would pass the limit is kept: a reply without a
  // Content-Length (or with a false one) never grows beyond it.
  state_->received += static_cast<int64_t>(length);
  if (state_->limit > 0 && state_->received > state_->limit) {
    state_->overLimit = true;
    return 0;
  }
  if (state_->sink) {
    state_->sink->write(data, static_cast<std::streamsize>(length));
    // A destination that takes nothing more (a full disk) ends the transfer as failed.
    if (!*state_->sink) return 0;
  }
  if (CancelSeen()) return 0;
  return length;
}

size_t CUpDown::OnRead(char* buffer, size_t length) {
  size_t got = 0;
  if (state_->source) {
    state_->source->read(buffer, static_cast<std::streamsize>(length));
    got = static_cast<size_t>(state_->source->gcount());
  }
  if (CancelSeen()) return 0;
  return got;
}

int CUpDown::OnProgress(uint64_t now, uint64_t total) {
  if (abortHandler_ && abortHandler_->abortRequested.load()) return 1;
  // Once a cancellation is asked for, the handler hears nothing more; the next block
  // written or read ends the transfer.
  if (!handler_ || handler_->cancelRequested.load()) return 0;
  return handler_->OnProgress(now, total);
}

const char* CUpDown::RedirectProtocols(const std::string& url, bool credentials) {
  return credentials && IsHttps(url) ? "https" : "http,https";
}

std::string CUpDown::UrlForLog(const std::string& url) {
  std::string out = url.substr(0, url.find('?'));
  // Credentials in the authority part (user:password@host) never reach the log.
  size_t scheme = out.find("://");
  size_t authorityStart = scheme == std::string::npos ? 0 : scheme + 3;
  size_t authorityEnd = out.find('/', authorityStart);
  size_t at = out.rfind('@', authorityEnd == std::string::npos ? std::string::npos : authorityEnd);
  if (at != std::string::npos && at >= authorityStart && (authorityEnd == std::string::npos || at < authorityEnd)) {
    out.erase(authorityStart, at + 1 - authorityStart);
  }
  return out;
}

int64_t CUpDown::Transfer(Method method, const std::u16string& url, std::ostream* sink, std::istream* body,
                          const std::u16string& contentType, const std::u16string& user, const std::u16string& password,
                          int authMode) {
  static const char16_t* kWords[] = {u"GET ", u"POST ", u"PUT ", u"DELETE "};
  std::string url8 = U16ToUTF8(url);
  LogMessage(kSource, __LINE__, eLogLevelDebug,
             Concat(kWords[static_cast<int>(method)], UrlForLog(urlForLog_.empty() ? url8 : U16ToUTF8(urlForLog_))),
             u"V:APP");
  CURL* e = state_->easy;
  if (!e) return CURLE_BAD_FUNCTION_ARGUMENT;

  const FrameworkEngineTable* engine = GetFrameworkEngine();
  char host[129] = {};
  int port = 0;
  if (!engine || !engine->proxyGetForUrl ||
      engine->proxyGetForUrl(url8.c_str(), host, static_cast<int>(sizeof host) - 1, &port) != 0) {
    LogMessage(kSource, __LINE__, eLogLevelError, u"Failed to get proxy configuration.", u"V:APP");
  } else {
    host[sizeof host - 1] = '\0';
    if (curl_easy_setopt(e, CURLOPT_PROXY, host) != CURLE_OK) {
      LogMessage(kSource, __LINE__, eLogLevelError, u"Failed to set proxy host.", u"V:APP");
    } else if (curl_easy_setopt(e, CURLOPT_PROXYPORT, static_cast<long>(port)) != CURLE_OK) {
      LogMessage(kSource, __LINE__, eLogLevelError, u"Failed to set proxy port.", u"V:APP");
    }
  }

  curl_easy_setopt(e, CURLOPT_URL, url8.c_str());
  switch (method) {
    case Method::kGet: curl_easy_setopt(e, CURLOPT_HTTPGET, 1L); break;
    case Method::kPost: curl_easy_setopt(e, CURLOPT_POST, 1L); break;
    case Method::kPut: curl_easy_setopt(e, CURLOPT_UPLOAD, 1L); break;
    case Method::kDelete: curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, "DELETE"); break;
  }
  if (body) {
    int64_t size = 0;
    try {
      size = GetRemainingSize(*body);
    } catch (const std::ios_base::failure& ex) {
      LogMessage(
          kSource, __LINE__, eLogLevelError,
          Concat(u"GetRemainingSize() has thrown an std::ios_base::failure exception. String: \"", ex.what(), u"\"."),
          u"V:APP");
      return -2;
    } catch (...) {
      LogMessage(kSource, __LINE__, eLogLevelError, u"GetRemainingSize() failed with unknown exception", u"V:APP");
      return -2;
    }
    curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(size));
    if (method == Method::kPut) curl_easy_setopt(e, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(size));
  } else if (method == Method::kPost) {
    curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(0));
  } else if (method == Method::kPut) {
    curl_easy_setopt(e, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(0));
  }
  if (!contentType.empty()) AddHeader(u"Content-Type:", contentType);
  bool credentials = !user.empty() || !password.empty();
  if (credentials) {
    long mask = authMode == 1   ? static_cast<long>(CURLAUTH_NONE)
                : authMode == 2 ? static_cast<long>(CURLAUTH_BASIC)
                                : static_cast<long>(CURLAUTH_ANY);
    curl_easy_setopt(e, CURLOPT_HTTPAUTH, mask);
    std::string userpwd = U16ToUTF8(user) + ":" + U16ToUTF8(password);
    curl_easy_setopt(e, CURLOPT_USERPWD, userpwd.c_str());
  }
  // A redirect must not carry credentials from https down to plain http.
  const char* redirect = httpsOnly_ ? "https" : RedirectProtocols(url8, credentials);
  if (httpsOnly_) curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "https");
  // The platform's roots (SSL_CERT_FILE when set), as every other HTTPS client of the program.
  const std::string bundle = qtx::platform::trust::SystemBundlePath();
  if (::access(bundle.c_str(), R_OK) == 0) curl_easy_setopt(e, CURLOPT_CAINFO, bundle.c_str());
#if LIBCURL_VERSION_NUM >= 0x075500
  curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, redirect);
#else
  curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS,
                   std::string(redirect) == "https" ? CURLPROTO_HTTPS : (CURLPROTO_HTTP | CURLPROTO_HTTPS));
#endif
  state_->source = body;
  state_->sink = sink;
  state_->limit = maxBodyBytes_;
  state_->received = 0;
  state_->overLimit = false;
  // A Content-Length above the limit ends the transfer before any of the body is read.
  curl_easy_setopt(e, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(maxBodyBytes_));
  curl_easy_setopt(e, CURLOPT_HTTPHEADER, state_->headers);
  CURLcode code = curl_easy_perform(e);
  int64_t result;
  if (state_->overLimit || code == CURLE_FILESIZE_EXCEEDED) {
    LogMessage(kSource, __LINE__, eLogLevelError,
               Concat(u"The reply is larger than ", maxBodyBytes_, u" bytes: transfer stopped."), u"V:APP");
    result = kBodyTooLarge;
  } else if (code != CURLE_OK) {
    result = code;
  } else {
    long status = 0;
    curl_easy_getinfo(e, CURLINFO_RESPONSE_CODE, &status);
    result = status;
  }
  if (result != 200 && result != kBodyTooLarge)
    LogMessage(kSource, __LINE__, eLogLevelDebug, Concat(u"HTTP error ", result), u"V:APP");
  if (result >= 200 && result <= 299) result = 200;
  state_->source = nullptr;
  state_->sink = nullptr;
  // The credentials are not kept on the handle beyond the transfer that needed them.
  if (credentials) curl_easy_setopt(e, CURLOPT_USERPWD, nullptr);
  return result;
}

int64_t CUpDown::TransferToDocument(Method method, const std::u16string& url, CXMLParser& reply, std::istream* body,
                                    const std::u16string& contentType, const std::u16string& user,
                                    const std::u16string& password, int authMode) {
  // Never more than the parser takes, and the text moved (not copied) into the parser's
  // stream: a reply costs at most its own bytes once.
  const int64_t ownLimit = maxBodyBytes_;
  if (maxBodyBytes_ == 0 || maxBodyBytes_ > kMaxDocumentBytes) maxBodyBytes_ = kMaxDocumentBytes;
  std::ostringstream received;
  const int64_t result = Transfer(method, url, &received, body, contentType, user, password, authMode);
  maxBodyBytes_ = ownLimit;
  std::string text = std::move(received).str();
  if (result == 200 && !text.empty()) {
    reply.SetRootElement(nullptr, false);
    std::istringstream in(std::move(text));
    reply.Load(in);
  }
  return result;
}

// A request document goes out as the text it saves to.
int64_t CUpDown::TransferRequestDocument(Method method, const std::u16string& url, CXMLParser& reply, CParser& request,
                                         const std::u16string& contentType, const std::u16string& user,
                                         const std::u16string& password, int authMode) {
  std::ostringstream text;
  request.Save(text);
  std::istringstream body(text.str());
  return TransferToDocument(method, url, reply, &body, contentType, user, password, authMode);
}

int64_t CUpDown::Get(const std::u16string& url, std::ostream* sink, const std::u16string& user,
                     const std::u16string& password, int authMode) {
  return Transfer(Method::kGet, url, sink, nullptr, u"", user, password, authMode);
}

int64_t CUpDown::Get(const std::u16string& url, CXMLParser& reply, const std::u16string& user,
                     const std::u16string& password, int authMode) {
  return TransferToDocument(Method::kGet, url, reply, nullptr, u"", user, password, authMode);
}

int64_t CUpDown::Post(const std::u16string& url, std::ostream* sink, std::istream* body,
                      const std::u16string& contentType, const std::u16string& user, const std::u16string& password,
                      int authMode) {
  return Transfer(Method::kPost, url, sink, body, contentType, user, password, authMode);
}

int64_t CUpDown::Post(const std::u16string& url, CXMLParser& reply, std::istream* body,
                      const std::u16string& contentType, const std::u16string& user, const std::u16string& password,
                      int authMode) {
  return TransferToDocument(Method::kPost, url, reply, body, contentType, user, password, authMode);
}

int64_t CUpDown::Post(const std::u16string& url, CXMLParser& reply, CParser& request, const std::u16string& contentType,
                      const std::u16string& user, const std::u16string& password, int authMode) {
  return TransferRequestDocument(Method::kPost, url, reply, request, contentType, user, password, authMode);
}

int64_t CUpDown::Put(const std::u16string& url, std::ostream* sink, std::istream* body,
                     const std::u16string& contentType, const std::u16string& user, const std::u16string& password,
                     int authMode) {
  return Transfer(Method::kPut, url, sink, body, contentType, user, password, authMode);
}

int64_t CUpDown::Put(const std::u16string& url, CXMLParser& reply, std::istream* body,
                     const std::u16string& contentType, const std::u16string& user, const std::u16string& password,
                     int authMode) {
  return TransferToDocument(Method::kPut, url, reply, body, contentType, user, password, authMode);
}

int64_t CUpDown::Put(const std::u16string& url, CXMLParser& reply, CParser& request, const std::u16string& contentType,
                     const std::u16string& user, const std::u16string& password, int authMode) {
  return TransferRequestDocument(Method::kPut, url, reply, request, contentType, user, password, authMode);
}

int64_t CUpDown::Delete(const std::u16string& url, const std::u16string& user, const std::u16string& password,
                        int authMode) {
  return Transfer(Method::kDelete, url, nullptr, nullptr, u"", user, password, authMode);
}
