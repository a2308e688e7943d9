// Two ZRTP endpoints in one process joined through their sendPacket callbacks by a queue the
// test drives: it can drop, duplicate, hold back or alter any packet, and it paces both
// endpoints' retransmissions with one injected steady clock.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstring>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "zrtp/codes.h"
#include "zrtp/crypto.h"
#include "zrtp/message.h"
#include "zrtp/zid_cache.h"
#include "zrtp/zrtp.h"

namespace zrtp::test {

using Bytes = std::vector<uint8_t>;

// The 8-character type of a packet's message.
inline uint64_t PacketType(const Bytes& p) { return p.size() >= 24 ? ReadU64(p.data() + 16) : 0; }

// Rewrites the message's length field from its size and the packet CRC after an edit.
inline void Reseal(Bytes& p) {
  const size_t messageLength = p.size() - 16;
  p[14] = static_cast<uint8_t>((messageLength / 4) >> 8);
  p[15] = static_cast<uint8_t>(messageLength / 4);
  const uint32_t crc = Crypto::crc32c(p.data(), p.size() - 4);
  for (int i = 0; i < 4; ++i) p[p.size() - 4 + i] = static_cast<uint8_t>(crc >> (8 * i));
}

// A packet around a message body (header included), sealed.
inline Bytes MakePacket(const Bytes& message, uint16_t sequence = 1, uint32_t ssrc = 0x1234) {
  Bytes p = {0x10, 0x00, static_cast<uint8_t>(sequence >> 8), static_cast<uint8_t>(sequence), 'Z', 'R', 'T', 'P',
             static_cast<uint8_t>(ssrc >> 24), static_cast<uint8_t>(ssrc >> 16), static_cast<uint8_t>(ssrc >> 8),
             static_cast<uint8_t>(ssrc)};
  p.insert(p.end(), message.begin(), message.end());
  p.resize(p.size() + 4);
  Reseal(p);
  return p;
}

inline Bytes MessageHeader(const char (&type)[9], size_t length) {
  Bytes m = {0x50, 0x5A, static_cast<uint8_t>((length / 4) >> 8), static_cast<uint8_t>(length / 4)};
  m.insert(m.end(), type, type + 8);
  m.resize(length);
  return m;
}

inline Bytes ErrorPacket(error_code_t code) {
  Bytes m = MessageHeader("Error   ", 16);
  m[12] = static_cast<uint8_t>(code >> 24);
  m[13] = static_cast<uint8_t>(code >> 16);
  m[14] = static_cast<uint8_t>(code >> 8);
  m[15] = static_cast<uint8_t>(code);
  return MakePacket(m, 77);
}

struct Side {
  Config config;
  std::unique_ptr<ZRTP> endpoint;
  std::shared_ptr<ZIDCache> cache;
  int finished = 0;
  bool gotResult = false;
  ZRTPResult result;
  std::vector<error_code_t> localErrors, remoteErrors;
  std::vector<Bytes> sent;
  std::vector<std::chrono::steady_clock::time_point> sentAt;

  size_t SentOf(uint64_t type) const {
    size_t n = 0;
    for (const auto& p : sent) n += PacketType(p) == type;
    return n;
  }
};

struct InFlight {
  int from;
  Bytes bytes;
};

class Pair {
 public:
  using Clock = std::chrono::steady_clock;

  Pair() {
    for (Side& s : sides_) {
      s.config.cacheExpiry = 0xFFFFFFFFu;
      s.config.clock = [this] { return now_; };
    }
  }

  Side& a() { return sides_[0]; }
  Side& b() { return sides_[1]; }
  Side& side(int i) { return sides_[i]; }

  // Makes both endpoints from their configurations as they now stand.
  void Create() {
    for (int i = 0; i < 2; ++i) {
      Side& s = sides_[i];
      s.config.ssrc = 0x1000u + static_cast<uint32_t>(i);
      s.config.sendPacket = [this, i](const uint8_t* data, uint64_t length) {
        Side& me = sides_[i];
        me.sent.emplace_back(data, data + length);
        me.sentAt.push_back(now_);
        wire_.push_back({i, Bytes(data, data + length)});
      };
      s.config.finished = [this, i] {
        Side& me = sides_[i];
        ++me.finished;
        me.gotResult = me.endpoint->getResult(&me.result);
      };
      s.config.localError = [this, i](error_code_t c) { sides_[i].localErrors.push_back(c); };
      s.config.remoteError = [this, i](error_code_t c) { sides_[i].remoteErrors.push_back(c); };
      s.endpoint = std::make_unique<ZRTP>(s.config, s.cache);
    }
  }

  void StartBoth() {
    a().endpoint->start();
    b().endpoint->start();
  }

  // Called for every packet before delivery: return false to drop it; it may edit the bytes
  // (then Reseal them) or queue more.
  std::function<bool(InFlight&)> filter;

  // Delivers until the wire is empty; bounded.
  void Run(size_t maxPackets = 500) {
    for (size_t n = 0; n < maxPackets && !wire_.empty(); ++n) {
      InFlight p = std::move(wire_.front());
      wire_.pop_front();
      if (filter && !filter(p)) continue;
      Deliver(1 - p.from, p.bytes);
    }
  }

  // Runs with retransmissions: the clock advances in steps and both endpoints poll.
  void RunWithPolls(std::chrono::milliseconds total, std::chrono::milliseconds step = std::chrono::milliseconds(10)) {
    for (auto t = std::chrono::milliseconds(0); t < total; t += step) {
      Run();
      now_ += step;
      a().endpoint->poll();
      b().endpoint->poll();
    }
    Run();
  }

  void Deliver(int to, const Bytes& bytes) { sides_[to].endpoint->process(bytes.data(), bytes.size()); }
  std::deque<InFlight>& wire() { return wire_; }
  void Advance(std::chrono::milliseconds d) { now_ += d; }
  Clock::time_point now() const { return now_; }

  bool BothFinished() const { return sides_[0].finished == 1 && sides_[1].finished == 1; }

 private:
  Side sides_[2];
  std::deque<InFlight> wire_;
  Clock::time_point now_ = Clock::time_point() + std::chrono::hours(1);
};

inline AlgorithmList List(std::initializer_list<const char*> codes) {
  AlgorithmList l;
  for (const char* c : codes) l.Add(ReadU32(reinterpret_cast<const uint8_t*>(c)));
  return l;
}

inline uint32_t Code(const char* c) { return ReadU32(reinterpret_cast<const uint8_t*>(c)); }

}  // namespace zrtp::test
