// What the host-side owner of fetch requests implements: progress (transfer thread),
// headers, body and completion (timer-queue thread), each with the fetch id and the
// caller's opaque user data.
#pragma once

#include <cstdint>
#include <string>

namespace qtx::utils {

class FetchHandler {
 public:
  virtual ~FetchHandler() = default;
  // progress is -1 while the total is unknown, else the percentage done.
  virtual int OnProgress(uint64_t fetchId, uint64_t userData, int progress, int transferred) = 0;
  virtual void OnHeader(uint64_t fetchId, uint64_t userData, const std::string& name,
                        const std::string& value) = 0;
  virtual void OnBody(uint64_t fetchId, uint64_t userData, const std::string& contentType,
                      const std::string& body) = 0;
  // result 0 success (code = HTTP status), -2 failure (code = CURLcode 1..99 for a transport
  // failure, else the HTTP status or -1 without a status line).
  virtual int OnComplete(uint64_t fetchId, uint64_t userData, int result, int code) = 0;
};

}  // namespace qtx::utils
