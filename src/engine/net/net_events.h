// Application events of the network services: a STUN server's network type, and the outcome
// of a host's DNS request. Posted from the timer-queue and SIP threads; invoked once on the
// host's polling thread.
#pragma once

#include <cstdint>
#include <string>

#include "engine/core/event.h"

namespace qtx {

class CStunNetworkDiscovered : public IEvent {
 public:
  CStunNetworkDiscovered(int stunId, int networkType, void* context = nullptr)
      : stunId_(stunId), networkType_(networkType), context_(context) {}
  void Invoke(const qtx_slot* table) override;
  void Print(std::ostream& out) const override;
  int StunId() const { return stunId_; }
  int NetworkType() const { return networkType_; }

 private:
  int stunId_;
  int networkType_;  // eNetworkTypeEnum_tag value, 255 unknown
  void* context_;    // the host's pointer handed back with the event
};

class CDnsResult : public IEvent {
 public:
  CDnsResult(uint64_t requestId, std::string query, std::string address)
      : requestId_(requestId), query_(std::move(query)), address_(std::move(address)) {}
  void Invoke(const qtx_slot* table) override;
  void Print(std::ostream& out) const override;

 private:
  uint64_t requestId_;
  std::string query_;
  std::string address_;
};

class CDnsFailed : public IEvent {
 public:
  CDnsFailed(uint64_t requestId, std::string query) : requestId_(requestId), query_(std::move(query)) {}
  void Invoke(const qtx_slot* table) override;
  void Print(std::ostream& out) const override;

 private:
  uint64_t requestId_;
  std::string query_;
};

}  // namespace qtx
