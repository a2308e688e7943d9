// Boundary of the ZRTP library (RFC 6189): the configuration record, the result record and
// the endpoint of one media stream. The RTP session hands the endpoint received ZRTP
// datagrams and polls it; the SIP call reads the result once `finished` has run. Every
// operation but getResult runs under the endpoint's mutex, and the callbacks run with it
// held on the calling thread: from inside them only getResult and failure may be called back.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <set>
#include <string>

namespace zrtp {

using error_code_t = uint32_t;

class AlgorithmList {
 public:
  void Add(uint32_t code) {
    if (set_.count(code) != 0) order_.remove(code);
    set_.insert(code);
    order_.push_back(code);
  }
  void Clear() {
    set_.clear();
    order_.clear();
  }
  bool Contains(uint32_t code) const { return set_.count(code) != 0; }
  size_t Size() const { return order_.size(); }
  std::list<uint32_t>::const_iterator begin() const { return order_.begin(); }
  std::list<uint32_t>::const_iterator end() const { return order_.end(); }

 private:
  std::set<uint32_t> set_;
  std::list<uint32_t> order_;
};

struct Buffer64 {
  uint8_t data[64] = {};
  uint64_t length = 0;
};

struct Config {
  bool signatureCapable = false;
  bool mitm = false;
  bool passive = false;
  AlgorithmList hashAlgorithms;
  AlgorithmList cipherAlgorithms;
  AlgorithmList authTags;
  AlgorithmList keyAgreements;
  AlgorithmList sasTypes;
  std::function<void(const uint8_t*, uint64_t)> sendPacket;
  std::function<void()> finished;
  std::function<void(error_code_t)> localError;
  std::function<void(error_code_t)> remoteError;
  uint32_t ssrc = 0;
  uint32_t cacheExpiry = 0xFFFFFFFFu;
  Buffer64 sessionKey;
  // The steady clock that paces retransmissions; empty means std::chrono::steady_clock.
  std::function<std::chrono::steady_clock::time_point()> clock;
};

struct ZRTPResult {
  uint32_t cipherAlgorithm = 0;
  uint32_t hashAlgorithm = 0;
  uint32_t keyAgreement = 0;
  uint32_t authTag = 0;        // "HS32" or "HS80" as a four-character code
  Buffer64 localKey;           // SRTP master key for what this side sends
  Buffer64 localSalt;
  Buffer64 remoteKey;          // SRTP master key for what the peer sends
  Buffer64 remoteSalt;
  Buffer64 sessionKey;
  bool initiator = false;
  bool knownPeer = false;
  bool cacheMismatch = false;
  bool peerVerified = false;   // the peer's V flag: it has verified the SAS with us
  // This side's SAS-verified flag (RFC 6189 section 4.7.3): the user confirmed the SAS with
  // this peer, in this exchange or an earlier one whose retained secret matched now (the cache
  // keeps records only of peers whose SAS was confirmed). Cleared by a rejection.
  bool sasVerified = false;
  Buffer64 sasHash;
  uint32_t sasType = 0;
  std::string sas;
  uint8_t peerZid[12] = {};
};

constexpr uint32_t FourCC(const char (&c)[5]) {
  return (static_cast<uint32_t>(static_cast<uint8_t>(c[0])) << 24) |
         (static_cast<uint32_t>(static_cast<uint8_t>(c[1])) << 16) |
         (static_cast<uint32_t>(static_cast<uint8_t>(c[2])) << 8) | static_cast<uint8_t>(c[3]);
}

class ZIDCache;
class Session;

class ZRTP {
 public:
  ZRTP(const Config& config, std::shared_ptr<ZIDCache> cache);
  virtual ~ZRTP();
  ZRTP(const ZRTP&) = delete;
  ZRTP& operator=(const ZRTP&) = delete;

  void process(const uint8_t* data, uint64_t length);
  void start();
  void poll();
  // True while the exchange is neither established nor terminated.
  bool state();
  // False before completion. Takes no lock: meant for the `finished` callback.
  bool getResult(ZRTPResult* result);
  // What failed: the message or check and why, or the state in which the peer's Error came;
  // "" while nothing failed. Takes no lock of the endpoint: meant for the error callbacks.
  std::string failure() const;
  // The local error code, or the peer's when there is no local one.
  error_code_t error();
  // The user's SAS decision: keep the new retained secret, or forget the peer.
  void confirmSAS();
  void rejectSAS();

  // Datagrams handed to process (for the engine's statistics and tests).
  uint64_t ReceivedPackets() const { return received_.load(); }
  // The session behind the endpoint, for tests that look at its state.
  const Session& session() const { return *session_; }

 private:
  std::unique_ptr<Session> session_;
  std::unique_ptr<std::mutex> mutex_;   // non-recursive: a callback calling back deadlocks
  std::atomic<uint64_t> received_{0};   // counted on the RTP poll thread
};

}  // namespace zrtp
