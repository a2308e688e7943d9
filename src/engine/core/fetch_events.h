// The four events of a host HTTP fetch (progress, one response header, the body, the
// outcome) and the handler that the fetch manager calls to post them. Progress is posted on
// the HTTP worker thread, the rest on the timer-queue thread; all are delivered on the
// host's polling thread through callback slots 137 to 140.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "engine/core/event.h"
#include "utils/http/fetch_handler.h"

namespace qtx {

class CFetchProgress : public IEvent {
 public:
  CFetchProgress(qtx_id fetch, uint64_t userData, int progress, int transferred)
      : fetch_(fetch), userData_(userData), progress_(progress), transferred_(transferred) {}
  void Invoke(const qtx_slot* table) override;

 private:
  qtx_id fetch_;
  uint64_t userData_;
  int32_t progress_;     // percentage, -1 while the total is unknown
  int32_t transferred_;  // bytes so far
};

class CFetchHeader : public IEvent {
 public:
  CFetchHeader(qtx_id fetch, uint64_t userData, std::string name, std::string value)
      : fetch_(fetch), userData_(userData), name_(std::move(name)), value_(std::move(value)) {}
  void Invoke(const qtx_slot* table) override;

 private:
  qtx_id fetch_;
  uint64_t userData_;
  std::string name_;
  std::string value_;
};

class CFetchBody : public IEvent {
 public:
  CFetchBody(std::string contentType, std::string body, qtx_id fetch, uint64_t userData)
      : contentType_(std::move(contentType)), body_(std::move(body)), fetch_(fetch),
        userData_(userData) {}
  void Invoke(const qtx_slot* table) override;

 private:
  std::string contentType_;
  std::string body_;  // any bytes
  qtx_id fetch_;
  uint64_t userData_;
};

class CFetchComplete : public IEvent {
 public:
  CFetchComplete(qtx_id fetch, uint64_t userData, int result, int code)
      : fetch_(fetch), userData_(userData), result_(result), code_(code) {}
  void Invoke(const qtx_slot* table) override;

 private:
  qtx_id fetch_;
  uint64_t userData_;
  int32_t result_;  // 0 success, -2 failure
  int32_t code_;    // HTTP status, or the transport error code
};

// Turns each outcome of a host fetch into one event on the application event queue.
// Stateless; one instance serves every fetch.
class FetchRequestHandler : public utils::FetchHandler {
 public:
  constexpr FetchRequestHandler() = default;
  int OnProgress(uint64_t fetchId, uint64_t userData, int progress, int transferred) override;
  void OnHeader(uint64_t fetchId, uint64_t userData, const std::string& name,
                const std::string& value) override;
  void OnBody(uint64_t fetchId, uint64_t userData, const std::string& contentType,
              const std::string& body) override;
  int OnComplete(uint64_t fetchId, uint64_t userData, int result, int code) override;
};

FetchRequestHandler& GetFetchRequestHandler();

}  // namespace qtx
