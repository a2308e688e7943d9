// Events of the LAN certificate exchange: the outcome of a discovery (slot 70), the
// server's answer to our request (slot 71) and a request that reached our server (slot 72).
// Posted on the exchange's own threads, delivered on the host's polling thread.
#pragma once

#include <cstdint>
#include <string>

#include "engine/core/event.h"

namespace qtx {

class CCertDiscoveryResult : public IEvent {
 public:
  explicit CCertDiscoveryResult(int32_t result) : result_(result) {}
  void Invoke(const qtx_slot* table) override;
  void Print(std::ostream& out) const override;

 private:
  int32_t result_;  // 0 a server answered, -2 none did
};

class CCertResponse : public IEvent {
 public:
  CCertResponse(int32_t result, std::string response)
      : result_(result), response_(std::move(response)) {}
  void Invoke(const qtx_slot* table) override;
  void Print(std::ostream& out) const override;

 private:
  int32_t result_;  // 0 answered, -2 failed (no answer, bad answer, connection lost)
  std::string response_;
};

class CCertRequest : public IEvent {
 public:
  CCertRequest(qtx_id client, std::string request, std::string peer)
      : client_(client), request_(std::move(request)), peer_(std::move(peer)) {}
  void Invoke(const qtx_slot* table) override;
  void Print(std::ostream& out) const override;

 private:
  qtx_id client_;        // what qtxSendCertResponse answers
  std::string request_;
  std::string peer_;     // the client's address and port, "a.b.c.d:port"
};

}  // namespace qtx
