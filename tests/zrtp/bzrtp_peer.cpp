// libbzrtp test peer (bzrtp_peer.h).
#include "bzrtp_peer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sqlite3.h>
#include <sys/socket.h>
#include <unistd.h>

#include <bzrtp/bzrtp.h>

#include <chrono>
#include <cstring>
#include <utility>

#include "zrtp/crypto.h"

namespace zrtp::test {
namespace {

struct Map {
  uint8_t bz;
  const char* code;
};
const Map kHashes[] = {{ZRTP_HASH_S256, "S256"}, {ZRTP_HASH_S384, "S384"}, {ZRTP_HASH_N256, "N256"},
                       {ZRTP_HASH_N384, "N384"}};
const Map kCiphers[] = {{ZRTP_CIPHER_AES1, "AES1"}, {ZRTP_CIPHER_AES2, "AES2"}, {ZRTP_CIPHER_AES3, "AES3"},
                        {ZRTP_CIPHER_2FS1, "2FS1"}, {ZRTP_CIPHER_2FS2, "2FS2"}, {ZRTP_CIPHER_2FS3, "2FS3"}};
const Map kAuths[] = {{ZRTP_AUTHTAG_HS32, "HS32"}, {ZRTP_AUTHTAG_HS80, "HS80"}, {ZRTP_AUTHTAG_SK32, "SK32"},
                      {ZRTP_AUTHTAG_SK64, "SK64"}};
const Map kKas[] = {{ZRTP_KEYAGREEMENT_DH2k, "DH2k"}, {ZRTP_KEYAGREEMENT_DH3k, "DH3k"},
                    {ZRTP_KEYAGREEMENT_EC25, "EC25"}, {ZRTP_KEYAGREEMENT_EC38, "EC38"},
                    {ZRTP_KEYAGREEMENT_EC52, "EC52"}, {ZRTP_KEYAGREEMENT_X255, "X255"},
                    {ZRTP_KEYAGREEMENT_X448, "X448"}, {ZRTP_KEYAGREEMENT_Mult, "Mult"}};
const Map kSases[] = {{ZRTP_SAS_B32, "B32 "}, {ZRTP_SAS_B256, "B256"}};

template <size_t N>
uint32_t ToCode(const Map (&table)[N], uint8_t bz) {
  for (const Map& m : table)
    if (m.bz == bz) return ReadU32(reinterpret_cast<const uint8_t*>(m.code));
  return 0;
}

template <size_t N>
uint8_t ToBz(const Map (&table)[N], uint32_t code) {
  for (const Map& m : table)
    if (ReadU32(reinterpret_cast<const uint8_t*>(m.code)) == code) return m.bz;
  return 0;
}

struct Socket {
  int fd = -1;
  uint16_t port = 0;
  Socket() {
    fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    port = ntohs(a.sin_port);
  }
  ~Socket() {
    if (fd >= 0) ::close(fd);
  }
  void SendTo(uint16_t to, const uint8_t* data, size_t length) const {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(to);
    ::sendto(fd, data, length, 0, reinterpret_cast<sockaddr*>(&a), sizeof a);
  }
};

struct PeerState {
  const Socket* socket = nullptr;
  uint16_t to = 0;
  BzrtpResult* result = nullptr;
};

int SendData(void* client, const uint8_t* packet, uint16_t length) {
  auto* s = static_cast<PeerState*>(client);
  s->socket->SendTo(s->to, packet, length);
  return 0;
}

int SecretsAvailable(void* client, const bzrtpSrtpSecrets_t* secrets, uint8_t part) {
  BzrtpResult* r = static_cast<PeerState*>(client)->result;
  if (part & ZRTP_SRTP_SECRETS_FOR_SENDER) {
    r->selfKey.assign(secrets->selfSrtpKey, secrets->selfSrtpKey + secrets->selfSrtpKeyLength);
    r->selfSalt.assign(secrets->selfSrtpSalt, secrets->selfSrtpSalt + secrets->selfSrtpSaltLength);
  }
  if (part & ZRTP_SRTP_SECRETS_FOR_RECEIVER) {
    r->peerKey.assign(secrets->peerSrtpKey, secrets->peerSrtpKey + secrets->peerSrtpKeyLength);
    r->peerSalt.assign(secrets->peerSrtpSalt, secrets->peerSrtpSalt + secrets->peerSrtpSaltLength);
  }
  return 0;
}

int StartSrtp(void* client, const bzrtpSrtpSecrets_t* secrets, int32_t verified) {
  BzrtpResult* r = static_cast<PeerState*>(client)->result;
  r->finished = true;
  r->verified = verified != 0;
  r->cacheMismatch = secrets->cacheMismatch != 0;
  r->sas = secrets->sas != nullptr ? secrets->sas : "";
  r->hash = ToCode(kHashes, secrets->hashAlgo);
  r->cipher = ToCode(kCiphers, secrets->cipherAlgo);
  r->authTag = ToCode(kAuths, secrets->authTagAlgo);
  r->keyAgreement = ToCode(kKas, secrets->keyAgreementAlgo);
  r->sasType = ToCode(kSases, secrets->sasAlgo);
  return 0;
}

uint64_t NowMs() {
  return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                   std::chrono::steady_clock::now().time_since_epoch())
                                   .count());
}

}  // namespace

BzrtpPeer::BzrtpPeer(const std::string& cacheFile) {
  if (!cacheFile.empty()) {
    sqlite3* db = nullptr;
    if (sqlite3_open(cacheFile.c_str(), &db) == SQLITE_OK) db_ = db;
  }
}

BzrtpPeer::~BzrtpPeer() {
  if (db_ != nullptr) sqlite3_close(static_cast<sqlite3*>(db_));
}

std::vector<uint32_t> BzrtpPeer::Offered(const std::string& kind) {
  bzrtpContext_t* ctx = bzrtp_createBzrtpContext();
  uint8_t types[7] = {};
  std::vector<uint32_t> out;
  auto collect = [&](uint8_t type, auto& table) {
    const uint8_t n = bzrtp_getSupportedCryptoTypes(ctx, type, types);
    for (uint8_t i = 0; i < n && i < 7; ++i)
      if (uint32_t c = ToCode(table, types[i])) out.push_back(c);
  };
  if (kind == "hash") collect(ZRTP_HASH_TYPE, kHashes);
  if (kind == "cipher") collect(ZRTP_CIPHERBLOCK_TYPE, kCiphers);
  if (kind == "auth") collect(ZRTP_AUTHTAG_TYPE, kAuths);
  if (kind == "ka") collect(ZRTP_KEYAGREEMENT_TYPE, kKas);
  if (kind == "sas") collect(ZRTP_SAS_TYPE, kSases);
  bzrtp_destroyBzrtpContext(ctx, 0);
  return out;
}

namespace {

constexpr uint64_t kCommitType = 0x436F6D6D69742020ull;   // "Commit  "

bool IsCommit(const uint8_t* p, size_t n) { return n >= 24 && ReadU64(p + 16) == kCommitType; }

// The hvi of a DH Commit, or the nonce of a multistream one: what decides the contention.
std::vector<uint8_t> Contender(const std::vector<uint8_t>& commit) {
  const size_t offset = 88, length = ReadU32(commit.data() + 80) == 0x4D756C74u ? 16 : 32;   // "Mult"
  if (commit.size() < offset + length) return {};
  return std::vector<uint8_t>(commit.begin() + offset, commit.begin() + offset + length);
}

// One channel of a libbzrtp context against one of our endpoints, each on its own socket.
class Channel {
 public:
  Channel(bzrtpContext_t* ctx, uint32_t ssrc, BzrtpResult* theirs, OurResult* us,
          BzrtpPeer::Contention* contention = nullptr)
      : ctx_(ctx),
        ssrc_(ssrc),
        state_{&peerSocket_, ourSocket_.port, theirs},
        theirs_(theirs),
        us_(us),
        contention_(contention) {
    *theirs = BzrtpResult();
    *us = OurResult();
    if (contention_ != nullptr) *contention_ = BzrtpPeer::Contention();
  }

  // Our endpoint from the configuration, with this channel's socket and callbacks.
  void CreateEndpoint(Config config, std::shared_ptr<ZIDCache> cache) {
    config.sendPacket = [this](const uint8_t* data, uint64_t length) {
      ourSocket_.SendTo(peerSocket_.port, data, static_cast<size_t>(length));
    };
    config.finished = [this] {
      us_->finished = true;
      endpoint_->getResult(&us_->result);
    };
    endpoint_ = std::make_unique<ZRTP>(config, std::move(cache));
  }

  void* clientData() { return &state_; }
  ZRTP& endpoint() { return *endpoint_; }

  // Starts both sides and relays until both finished; bounded.
  bool Run() {
    endpoint_->start();
    bzrtp_startChannelEngine(ctx_, ssrc_);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline && !(us_->finished && theirs_->finished)) {
      pollfd fds[2] = {{ourSocket_.fd, POLLIN, 0}, {peerSocket_.fd, POLLIN, 0}};
      ::poll(fds, 2, 10);
      Relay(fds);
      bzrtp_iterate(ctx_, ssrc_, NowMs());
      endpoint_->poll();
    }
    // Let the last packets (Conf2ACK) land before either side goes away.
    for (int i = 0; i < 20; ++i) {
      pollfd fds[2] = {{ourSocket_.fd, POLLIN, 0}, {peerSocket_.fd, POLLIN, 0}};
      if (::poll(fds, 2, 5) <= 0) break;
      Relay(fds);
    }
    us_->error = endpoint_->error();
    return us_->finished && theirs_->finished;
  }

 private:
  // Hands each datagram that arrived to its side.
  void Relay(const pollfd* fds) {
    if (fds[0].revents & POLLIN) {
      const ssize_t n = ::recv(ourSocket_.fd, buffer_, sizeof buffer_, 0);
      if (n > 0 && !Held(0, static_cast<size_t>(n))) endpoint_->process(buffer_, static_cast<uint64_t>(n));
    }
    if (fds[1].revents & POLLIN) {
      const ssize_t n = ::recv(peerSocket_.fd, buffer_, sizeof buffer_, 0);
      if (n > 0 && !Held(1, static_cast<size_t>(n))) bzrtp_processMessage(ctx_, ssrc_, buffer_, static_cast<uint16_t>(n));
    }
    ReleaseCommits();
  }

  // While commits are held: keeps the first Commit on its way to side `to` (0 us, 1 the peer)
  // and drops its repeats. True when the datagram is not to be delivered now.
  bool Held(int to, size_t n) {
    if (contention_ == nullptr || released_ || !IsCommit(buffer_, n)) return false;
    if (held_[to].empty()) held_[to].assign(buffer_, buffer_ + n);
    if (heldSince_ == std::chrono::steady_clock::time_point()) heldSince_ = std::chrono::steady_clock::now();
    return true;
  }

  // Both Commits are handed over together once both came; a side that never commits gets the
  // other's after a second, and the contention then counts as not met.
  void ReleaseCommits() {
    if (contention_ == nullptr || released_ || heldSince_ == std::chrono::steady_clock::time_point()) return;
    const bool both = !held_[0].empty() && !held_[1].empty();
    if (!both && std::chrono::steady_clock::now() - heldSince_ < std::chrono::seconds(1)) return;
    released_ = true;
    if (both) {
      contention_->met = true;
      contention_->oursGreater = Contender(held_[1]) > Contender(held_[0]);
    }
    // Which side takes the other's Commit first alternates from one exchange to the next.
    static bool oursFirst = false;
    oursFirst = !oursFirst;
    for (int side : {oursFirst ? 0 : 1, oursFirst ? 1 : 0}) {
      if (held_[side].empty()) continue;
      if (side == 0) {
        endpoint_->process(held_[0].data(), held_[0].size());
      } else {
        bzrtp_processMessage(ctx_, ssrc_, held_[1].data(), static_cast<uint16_t>(held_[1].size()));
      }
    }
  }

  Socket ourSocket_, peerSocket_;
  bzrtpContext_t* ctx_;
  uint32_t ssrc_;
  PeerState state_;
  BzrtpResult* theirs_;
  OurResult* us_;
  std::unique_ptr<ZRTP> endpoint_;
  uint8_t buffer_[2048];
  BzrtpPeer::Contention* contention_;   // null: commits are not held
  std::vector<uint8_t> held_[2];         // the Commit on its way to us, to the peer
  std::chrono::steady_clock::time_point heldSince_;
  bool released_ = false;
};

// A libbzrtp context offering one code of each kind (key agreements: the given list).
bzrtpContext_t* MakeContext(void* db, uint32_t hash, uint32_t cipher, uint32_t auth, std::vector<uint32_t> kas,
                            uint32_t sas, uint32_t ssrc) {
  bzrtpContext_t* ctx = bzrtp_createBzrtpContext();
  if (db != nullptr) bzrtp_setZIDCache_lock(ctx, db, "sip:peer@127.0.0.1", "sip:us@127.0.0.1", nullptr);
  auto restrict = [&](uint8_t type, std::vector<uint8_t> codes) {
    uint8_t list[7] = {};
    for (size_t i = 0; i < codes.size() && i < 7; ++i) list[i] = codes[i];
    bzrtp_setSupportedCryptoTypes(ctx, type, list, static_cast<uint8_t>(codes.size()));
  };
  restrict(ZRTP_HASH_TYPE, {ToBz(kHashes, hash)});
  restrict(ZRTP_CIPHERBLOCK_TYPE, {ToBz(kCiphers, cipher)});
  restrict(ZRTP_AUTHTAG_TYPE, {ToBz(kAuths, auth)});
  std::vector<uint8_t> bzKas;
  for (uint32_t k : kas) bzKas.push_back(ToBz(kKas, k));
  restrict(ZRTP_KEYAGREEMENT_TYPE, bzKas);
  restrict(ZRTP_SAS_TYPE, {ToBz(kSases, sas)});
  bzrtp_initBzrtpContext(ctx, ssrc);
  bzrtpCallbacks_t callbacks{};
  callbacks.bzrtp_sendData = SendData;
  callbacks.bzrtp_srtpSecretsAvailable = SecretsAvailable;
  callbacks.bzrtp_startSrtpSession = StartSrtp;
  bzrtp_setCallbacks(ctx, &callbacks);
  return ctx;
}

Config OneOfEach(const Config& base, uint32_t hash, uint32_t cipher, uint32_t auth, uint32_t ka, uint32_t sas) {
  Config config = base;
  auto only = [](AlgorithmList& l, uint32_t code) {
    l.Clear();
    l.Add(code);
  };
  only(config.hashAlgorithms, hash);
  only(config.cipherAlgorithms, cipher);
  only(config.authTags, auth);
  only(config.keyAgreements, ka);
  only(config.sasTypes, sas);
  config.ssrc = 0x5EED0001;
  return config;
}

}  // namespace

bool BzrtpPeer::Exchange(const Config& base, std::shared_ptr<ZIDCache> cache, uint32_t hash, uint32_t cipher,
                         uint32_t auth, uint32_t ka, uint32_t sas, BzrtpResult* theirs, OurResult* us,
                         bool confirm) {
  const uint32_t ssrc = 0x0BADCAFE;
  bzrtpContext_t* ctx = MakeContext(db_, hash, cipher, auth, {ka}, sas, ssrc);
  Channel channel(ctx, ssrc, theirs, us, holdCommits_ ? &contention_ : nullptr);
  bzrtp_setClientData(ctx, ssrc, channel.clientData());
  channel.CreateEndpoint(OneOfEach(base, hash, cipher, auth, ka, sas), std::move(cache));
  const bool done = channel.Run();
  if (confirm && done) {
    channel.endpoint().confirmSAS();
    bzrtp_SASVerified(ctx);
  }
  bzrtp_destroyBzrtpContext(ctx, ssrc);
  return done;
}

bool BzrtpPeer::ExchangeMultistream(uint32_t hash, uint32_t cipher, uint32_t auth, uint32_t sas, BzrtpResult* first,
                                    OurResult* usFirst, BzrtpResult* second, OurResult* usSecond) {
  const uint32_t ssrc1 = 0x0BADCAFE, ssrc2 = 0x0BADCAFF;
  bzrtpContext_t* ctx = MakeContext(db_, hash, cipher, auth, {FourCC("DH3k"), FourCC("Mult")}, sas, ssrc1);
  Channel main(ctx, ssrc1, first, usFirst);
  bzrtp_setClientData(ctx, ssrc1, main.clientData());
  main.CreateEndpoint(OneOfEach(Config(), hash, cipher, auth, FourCC("DH3k"), sas), nullptr);
  bool done = main.Run();
  if (done) {
    bzrtp_addChannel(ctx, ssrc2);
    Channel added(ctx, ssrc2, second, usSecond, holdCommits_ ? &contention_ : nullptr);
    bzrtp_setClientData(ctx, ssrc2, added.clientData());
    Config config = OneOfEach(Config(), hash, cipher, auth, FourCC("Mult"), sas);
    config.sessionKey = usFirst->result.sessionKey;
    added.CreateEndpoint(config, nullptr);
    done = added.Run();
    bzrtp_destroyBzrtpContext(ctx, ssrc2);
  }
  bzrtp_destroyBzrtpContext(ctx, ssrc1);
  return done;
}

}  // namespace zrtp::test
