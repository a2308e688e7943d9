// A source's queue of received packets, first in first out: a ring over a vector that grows by
// doubling when full and never shrinks, so a steady stream of packets through it allocates
// nothing (a deque allocates and frees a block every few dozen packets). Used under the
// session's source lock.
#pragma once

#include <cstddef>
#include <memory>
#include <utility>
#include <vector>

#include "rtp/rtp_packet.h"

namespace rtp {

class PacketQueue {
 public:
  bool empty() const { return size_ == 0; }
  size_t size() const { return size_; }
  std::unique_ptr<RtpPacket>& front() { return slots_[head_]; }

  void push_back(std::unique_ptr<RtpPacket> packet) {
    if (size_ == slots_.size()) Grow();
    slots_[(head_ + size_) % slots_.size()] = std::move(packet);
    ++size_;
  }
  void pop_front() {
    slots_[head_].reset();
    head_ = (head_ + 1) % slots_.size();
    --size_;
  }
  void clear() {
    while (!empty()) pop_front();
  }

 private:
  void Grow() {
    std::vector<std::unique_ptr<RtpPacket>> bigger(slots_.empty() ? 16 : 2 * slots_.size());
    for (size_t i = 0; i < size_; ++i) bigger[i] = std::move(slots_[(head_ + i) % slots_.size()]);
    slots_ = std::move(bigger);
    head_ = 0;
  }

  std::vector<std::unique_ptr<RtpPacket>> slots_;
  size_t head_ = 0;  // slot of the oldest packet
  size_t size_ = 0;
};

}  // namespace rtp
