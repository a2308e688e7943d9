// Per-session hash chain and the retained secrets shared with one peer (one entry of the ZID
// cache). Plain values: callers that share a record lock the cache's mutex around it.
#pragma once

#include <boost/date_time/posix_time/posix_time_types.hpp>

#include <array>
#include <cstdint>
#include <cstddef>

#include "zrtp/zrtp.h"

namespace zrtp {

using ZID = std::array<uint8_t, 12>;

// H0 is random; H1..H3 follow by SHA-256. Always SHA-256: H3 goes out in the Hello, before any
// hash is negotiated.
class HashChain {
 public:
  HashChain();
  virtual ~HashChain() = default;

  uint8_t H0[32];
  uint8_t H1[32];
  uint8_t H2[32];
  uint8_t H3[32];
};

class ZIDRecord {
 public:
  // Fresh random secrets with -infinity expiries: not usable, and not written to the cache file.
  explicit ZIDRecord(const ZID& zid);
  ZIDRecord(const ZIDRecord&) = default;
  ZIDRecord& operator=(const ZIDRecord&) = default;
  virtual ~ZIDRecord() = default;

  // RS1 moves to RS2 and the new secret becomes RS1. interval is seconds from a Confirm:
  // 0 expires at once, 0xFFFFFFFF never, anything else its lower 31 bits from now (local time).
  // Throws std::runtime_error when the clock cannot be read as local time, after the swap.
  void setRS1(const Buffer64& secret, uint32_t interval);

  ZID zid{};
  Buffer64 rs1;
  Buffer64 rs2;
  boost::posix_time::ptime rs1Expiry;
  boost::posix_time::ptime rs2Expiry;
};

// The random source of the ZRTP library; throws zrtp::RuntimeError when it fails.
void RandomBytes(uint8_t* out, size_t length);
// SHA-256 of length bytes into out (32 bytes).
void Sha256(const uint8_t* data, size_t length, uint8_t* out);

}  // namespace zrtp
