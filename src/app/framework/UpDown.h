// CUpDown: the application layer's blocking HTTP client, one libcurl easy handle per
// object and one object per transfer, used on worker threads. CUpDownProgressHandler lets
// the owner watch progress and cancel from any thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <iosfwd>
#include <string>

class CXMLParser;
class CParser;

class CUpDownProgressHandler {
 public:
  virtual ~CUpDownProgressHandler() = default;
  // 0 lets the transfer go on; any other value aborts it.
  virtual int OnProgress(uint64_t now, uint64_t total) = 0;
  std::atomic<bool> cancelRequested{false};
  // Ends the transfer at libcurl's next progress call, also while no data flows (an owner
  // going away must not wait for a server that never answers).
  std::atomic<bool> abortRequested{false};
};

class CUpDown {
 public:
  explicit CUpDown(CUpDownProgressHandler* handler);
  ~CUpDown();
  CUpDown(const CUpDown&) = delete;
  CUpDown& operator=(const CUpDown&) = delete;

  void SetUserAgent(const std::u16string& agent);
  // The address the request line shows in place of the requested one, for callers whose
  // address carries secrets in its path (what UrlForLog cannot see); empty: the real one.
  void SetUrlForLog(const std::u16string& url) { urlForLog_ = url; }
  void AddHeader(const std::u16string& name, const std::u16string& value);
  // https only, redirects too: another scheme fails the transfer before anything is sent.
  void SetHttpsOnly() { httpsOnly_ = true; }
  // The limit of a whole transfer (600 s unless set).
  void SetTimeout(long seconds);

  // What a transfer answers when the reply's body passed its limit: the transfer stopped
  // there (at once when its Content-Length said so), and nothing of it is kept.
  static constexpr int64_t kBodyTooLarge = -3;
  // The most a reply's body may hold (none unless set; a document reply is held to what the
  // parser takes).
  void SetMaxBodyBytes(int64_t bytes) { maxBodyBytes_ = bytes; }

  // authMode: 1 none, 2 Basic only, anything else every method libcurl offers.
  // Result: 200 for any 2xx, another HTTP status as it is, 1..99 libcurl's error code,
  // -2 when the request body's size is not available, kBodyTooLarge.
  int64_t Get(const std::u16string& url, std::ostream* sink, const std::u16string& user, const std::u16string& password,
              int authMode);
  int64_t Get(const std::u16string& url, CXMLParser& reply, const std::u16string& user, const std::u16string& password,
              int authMode);
  int64_t Post(const std::u16string& url, std::ostream* sink, std::istream* body, const std::u16string& contentType,
               const std::u16string& user, const std::u16string& password, int authMode);
  int64_t Post(const std::u16string& url, CXMLParser& reply, std::istream* body, const std::u16string& contentType,
               const std::u16string& user, const std::u16string& password, int authMode);
  int64_t Post(const std::u16string& url, CXMLParser& reply, CParser& request, const std::u16string& contentType,
               const std::u16string& user, const std::u16string& password, int authMode);
  int64_t Put(const std::u16string& url, std::ostream* sink, std::istream* body, const std::u16string& contentType,
              const std::u16string& user, const std::u16string& password, int authMode);
  int64_t Put(const std::u16string& url, CXMLParser& reply, std::istream* body, const std::u16string& contentType,
              const std::u16string& user, const std::u16string& password, int authMode);
  int64_t Put(const std::u16string& url, CXMLParser& reply, CParser& request, const std::u16string& contentType,
              const std::u16string& user, const std::u16string& password, int authMode);
  int64_t Delete(const std::u16string& url, const std::u16string& user, const std::u16string& password, int authMode);

  size_t OnWrite(const char* data, size_t length);
  size_t OnRead(char* buffer, size_t length);
  int OnProgress(uint64_t now, uint64_t total);
  int OnSeek(int64_t offset, int origin);

  // Test and log helper: the URL without credentials and without its query part.
  static std::string UrlForLog(const std::string& url);
  // The protocols a redirect may lead to: with credentials on an https URL only https, so
  // that they are never sent in clear after a downgrade.
  static const char* RedirectProtocols(const std::string& url, bool credentials);

 private:
  enum class Method { kGet, kPost, kPut, kDelete };
  struct State;
  int64_t Transfer(Method method, const std::u16string& url, std::ostream* sink, std::istream* body,
                   const std::u16string& contentType, const std::u16string& user, const std::u16string& password,
                   int authMode);
  int64_t TransferToDocument(Method method, const std::u16string& url, CXMLParser& reply, std::istream* body,
                             const std::u16string& contentType, const std::u16string& user,
                             const std::u16string& password, int authMode);
  int64_t TransferRequestDocument(Method method, const std::u16string& url, CXMLParser& reply, CParser& request,
                                  const std::u16string& contentType, const std::u16string& user,
                                  const std::u16string& password, int authMode);
  bool CancelSeen();

  State* state_;
  CUpDownProgressHandler* handler_;  // not owned; forgotten after a cancellation
  std::u16string urlForLog_;
  CUpDownProgressHandler* abortHandler_;  // not owned; watched for abortRequested throughout
  bool httpsOnly_ = false;
  int64_t maxBodyBytes_ = 0;  // 0: none
};
