// An independent ZRTP peer for interoperability tests: Debian's libbzrtp behind a UDP socket
// on 127.0.0.1, and a relay loop that runs it against one of our endpoints over loopback.
// Single-threaded: everything runs in Exchange().
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "zrtp/zid_cache.h"
#include "zrtp/zrtp.h"

namespace zrtp::test {

// What the libbzrtp side reported at the end of its exchange.
struct BzrtpResult {
  bool finished = false;
  bool verified = false;
  bool cacheMismatch = false;
  std::string sas;
  std::vector<uint8_t> selfKey, selfSalt, peerKey, peerSalt;
  uint32_t hash = 0, cipher = 0, authTag = 0, keyAgreement = 0, sasType = 0;
};

struct OurResult {
  bool finished = false;
  ZRTPResult result;
  error_code_t error = 0;
};

class BzrtpPeer {
 public:
  // cacheFile: the peer's SQLite cache, kept across exchanges; empty for none.
  explicit BzrtpPeer(const std::string& cacheFile);
  ~BzrtpPeer();
  BzrtpPeer(const BzrtpPeer&) = delete;
  BzrtpPeer& operator=(const BzrtpPeer&) = delete;

  // The four-character codes libbzrtp offers for a kind: "hash", "cipher", "auth", "ka", "sas".
  static std::vector<uint32_t> Offered(const std::string& kind);

  // One exchange between a fresh libbzrtp context restricted to one code of each kind and
  // one of our endpoints configured the same; bounded to a few seconds.
  bool Exchange(const Config& ours, std::shared_ptr<ZIDCache> cache, uint32_t hash, uint32_t cipher, uint32_t auth,
                uint32_t ka, uint32_t sas, BzrtpResult* theirs, OurResult* us, bool confirm);
  // A DH3k exchange on the context's main channel, then a multistream one on an added
  // channel against an endpoint keyed from our first result's session key.
  bool ExchangeMultistream(uint32_t hash, uint32_t cipher, uint32_t auth, uint32_t sas, BzrtpResult* first,
                           OurResult* usFirst, BzrtpResult* second, OurResult* usSecond);

  // From now on the relay holds each side's first Commit until the other side has sent one
  // too, then hands both over: both sides commit at once (RFC 6189 section 4.2).
  void HoldCommits() { holdCommits_ = true; }
  // After an exchange with commits held: both Commits met, and whether ours carried the
  // greater hvi (or nonce).
  struct Contention {
    bool met = false;
    bool oursGreater = false;
  };
  const Contention& contention() const { return contention_; }

 private:
  void* db_ = nullptr;   // sqlite3
  bool holdCommits_ = false;
  Contention contention_;
};

}  // namespace zrtp::test
