// The process-wide registry of host HTTP requests, keyed by fetch id, and the operations
// the host's fetch entries call by id. Any thread may call it: one lock serialises every
// operation (and with it the settings of the request it names). A request leaves the
// registry once its outcome has reached the handler.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>

#include "utils/http/fetch_handler.h"
#include "utils/http/fetch_request.h"

namespace qtx::utils {

class FetchManager {
 public:
  static FetchManager& GetInstance();

  // Text arguments: a length of 0 means up to the terminating zero byte, any other value
  // the exact byte count. Null texts and negative lengths give -1.
  int FetchCreate(int method, const char* url, bool skipVerification, FetchHandler* handler,
                  uint64_t userData, uint64_t* fetchId);
  std::shared_ptr<FetchRequest> GetFetchRequest(uint64_t fetchId);
  int AddUrlParam(uint64_t fetchId, const char* name, const char* value);
  int AddHeader(uint64_t fetchId, const char* name, const char* value);
  int FetchSetUserAgent(uint64_t fetchId, const char* userAgent);
  // bodyLength is exact; 0 is an empty body.
  int SetBody(uint64_t fetchId, const char* contentType, const char* body, int bodyLength);
  int FetchSetAuthentication(uint64_t fetchId, int flags, const char* userName, const char* password);
  int SetProxy(uint64_t fetchId, int flags, const char* proxyUrl, const char* userName, const char* password);
  int AddFormField(uint64_t fetchId, const char* name, int nameLength, const char* value, int valueLength,
                   const char* contentType);
  int AddFormFile(uint64_t fetchId, const char* name, int nameLength, const char* fileName,
                  int fileNameLength, const char* contentType, const char* path);
  int AddFormFileDirect(uint64_t fetchId, const char* name, int nameLength, const char* fileName,
                        int fileNameLength, const char* contentType, const void* data, int dataLength);
  int FetchStart(uint64_t fetchId);
  int FetchCancel(uint64_t fetchId);

  // Drops a request whose outcome has been delivered (unless it was started again
  // meanwhile), so that finished requests and their bodies do not pile up.
  void Release(uint64_t fetchId);
  // Release on the process's registry, when it still exists (not during exit).
  static void ReleaseFinished(uint64_t fetchId);
  size_t GetRequestCount();

  ~FetchManager();
  FetchManager(const FetchManager&) = delete;
  FetchManager& operator=(const FetchManager&) = delete;

 private:
  FetchManager();
  // The registered request or an empty pointer (logged); lock held.
  std::shared_ptr<FetchRequest> Find(uint64_t fetchId);

  std::mutex mutex_;  // guards requests_ and serialises the operations on a request
  std::map<uint64_t, std::shared_ptr<FetchRequest>> requests_;
};

}  // namespace qtx::utils
