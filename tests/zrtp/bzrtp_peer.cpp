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

bool BzrtpPeer::Exchange(const Config& base, std::shared_ptr<ZIDCache> cache, uint32_t hash, uint32_t cipher,
                         uint32_t auth, uint32_t ka, uint32_t sas, BzrtpResult* theirs, OurResult* us,
                         bool confirm) {
  Socket ourSocket, peerSocket;
  *theirs = BzrtpResult();
  *us = OurResult();
  PeerState state{&peerSocket, ourSocket.port, theirs};
  const uint32_t peerSsrc = 0x0BADCAFE;

  bzrtpContext_t* ctx = bzrtp_createBzrtpContext();
  if (db_ != nullptr) bzrtp_setZIDCache_lock(ctx, db_, "sip:peer@127.0.0.1", "sip:us@127.0.0.1", nullptr);
  auto restrict = [&](uint8_t type, uint8_t code) {
    uint8_t one[7] = {code};
    bzrtp_setSupportedCryptoTypes(ctx, type, one, 1);
  };
  restrict(ZRTP_HASH_TYPE, ToBz(kHashes, hash));
  restrict(ZRTP_CIPHERBLOCK_TYPE, ToBz(kCiphers, cipher));
  restrict(ZRTP_AUTHTAG_TYPE, ToBz(kAuths, auth));
  restrict(ZRTP_KEYAGREEMENT_TYPE, ToBz(kKas, ka));
  restrict(ZRTP_SAS_TYPE, ToBz(kSases, sas));
  bzrtp_initBzrtpContext(ctx, peerSsrc);
  bzrtpCallbacks_t callbacks{};
  callbacks.bzrtp_sendData = SendData;
  callbacks.bzrtp_srtpSecretsAvailable = SecretsAvailable;
  callbacks.bzrtp_startSrtpSession = StartSrtp;
  bzrtp_setCallbacks(ctx, &callbacks);
  bzrtp_setClientData(ctx, peerSsrc, &state);

  Config config = base;
  config.hashAlgorithms.Clear();
  config.hashAlgorithms.Add(hash);
  config.cipherAlgorithms.Clear();
  config.cipherAlgorithms.Add(cipher);
  config.authTags.Clear();
  config.authTags.Add(auth);
  config.keyAgreements.Clear();
  config.keyAgreements.Add(ka);
  config.sasTypes.Clear();
  config.sasTypes.Add(sas);
  config.ssrc = 0x5EED0001;
  std::unique_ptr<ZRTP> endpoint;
  config.sendPacket = [&](const uint8_t* data, uint64_t length) {
    ourSocket.SendTo(peerSocket.port, data, static_cast<size_t>(length));
  };
  config.finished = [&] {
    us->finished = true;
    endpoint->getResult(&us->result);
  };
  endpoint = std::make_unique<ZRTP>(config, cache);

  uint8_t buffer[2048];
  // Hands each datagram that arrived to its side.
  auto relay = [&](const pollfd* fds) {
    if (fds[0].revents & POLLIN) {
      const ssize_t n = ::recv(ourSocket.fd, buffer, sizeof buffer, 0);
      if (n > 0) endpoint->process(buffer, static_cast<uint64_t>(n));
    }
    if (fds[1].revents & POLLIN) {
      const ssize_t n = ::recv(peerSocket.fd, buffer, sizeof buffer, 0);
      if (n > 0) bzrtp_processMessage(ctx, peerSsrc, buffer, static_cast<uint16_t>(n));
    }
  };
  endpoint->start();
  bzrtp_startChannelEngine(ctx, peerSsrc);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (std::chrono::steady_clock::now() < deadline && !(us->finished && theirs->finished)) {
    pollfd fds[2] = {{ourSocket.fd, POLLIN, 0}, {peerSocket.fd, POLLIN, 0}};
    ::poll(fds, 2, 10);
    relay(fds);
    bzrtp_iterate(ctx, peerSsrc, NowMs());
    endpoint->poll();
  }
  // Let the last packets (Conf2ACK) land before either side goes away.
  for (int i = 0; i < 20; ++i) {
    pollfd fds[2] = {{ourSocket.fd, POLLIN, 0}, {peerSocket.fd, POLLIN, 0}};
    if (::poll(fds, 2, 5) <= 0) break;
    relay(fds);
  }
  us->error = endpoint->error();
  if (confirm && us->finished && theirs->finished) {
    endpoint->confirmSAS();
    bzrtp_SASVerified(ctx);
  }
  bzrtp_destroyBzrtpContext(ctx, peerSsrc);
  return us->finished && theirs->finished;
}

}  // namespace zrtp::test
