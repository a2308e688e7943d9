// The key-exchange steps of the ZRTP session (session.h) from Commit to Conf2ACK, the
// retained-secret identifiers and the key computation (RFC 6189 sections 4.3 to 4.6).
#include <boost/date_time/posix_time/posix_time.hpp>

#include <cstring>

#include "sip/base/Lock.h"
#include "zrtp/codes.h"
#include "zrtp/crypto.h"
#include "zrtp/session.h"
#include "zrtp/zid_cache.h"

namespace zrtp {
namespace {

// A secret whose finite expiry has passed counts as absent (RFC 6189 section 4.9: the cache
// expiration interval); the infinities are the cache file's own marks and do not expire here.
bool Usable(const boost::posix_time::ptime& expiry) {
  return expiry.is_special() || expiry > boost::posix_time::microsec_clock::local_time();
}

uint64_t Id(uint32_t hash, const Buffer64& secret, const char* label) {
  return Crypto::non_invertible_hash(hash, reinterpret_cast<const uint8_t*>(label), std::strlen(label), secret.data,
                                     static_cast<size_t>(secret.length));
}

struct CommitChoice {
  uint32_t code;
  const AlgorithmList& offered;
  const char* refused;
  error_code_t error;
  const char* taken;
  const char* what;   // the kind, for the failure's text
};

}  // namespace

void Session::computeIds(bool initiator) {
  CryptoCtx& c = crypto_;
  c.rs1ID = c.rs2ID = c.peerRs1ID = c.peerRs2ID = 0;
  peerRecord_.reset();
  auto* hello = peer<MessageHello>(kHello);
  if (!cache_ || hello == nullptr) return;
  sip::Lock lock(cache_->mutex());
  ZID zid;
  std::memcpy(zid.data(), hello->zid(), 12);
  peerRecord_ = cache_->find(zid);
  const auto& record = peerRecord_;
  if (!record) return;
  ZRTP_DEBUG("Cached ZID: " << HexDump(zid.data(), zid.size()));
  const char* own = initiator ? "Initiator" : "Responder";
  const char* theirs = initiator ? "Responder" : "Initiator";
  if (Usable(record->rs1Expiry)) {
    c.rs1ID = Id(hash_, record->rs1, own);
    c.peerRs1ID = Id(hash_, record->rs1, theirs);
  }
  if (Usable(record->rs2Expiry)) {
    c.rs2ID = Id(hash_, record->rs2, own);
    c.peerRs2ID = Id(hash_, record->rs2, theirs);
  }
}

sip::Data Session::calc_hvi(const sip::Data& dhPart, const sip::Data& hello) const {
  sip::Data joined(dhPart);
  joined += hello;
  return Crypto::hash256(joined, hash_);
}

bool Session::checkPeerPublicValue(const MessageDHBase& dh) {
  if (!crypto_.checkPV(dh.Pv(), static_cast<size_t>(dh.PvLength()))) {
    fail(kBadPublicValue, dh.type() == kDHPart1 ? "DHPart1: bad public value" : "DHPart2: bad public value");
    return false;
  }
  crypto_.dhAgree(dh.Pv(), static_cast<size_t>(dh.PvLength()));
  return true;
}

void Session::getPublicValue(uint8_t* buffer, uint64_t& length) const {
  length = crypto_.getPublicKey(buffer, kMaxPublicValue);
}

void Session::SendCommit() {
  try {
    auto* hello = peer<MessageHello>(kHello);
    if (hello == nullptr) ZRTP_THROW(RuntimeError, "Peer hello not found!");
    auto commit = std::make_unique<MessageCommit>(*this);
    if (keyAgreement_ == FourCC("Mult")) {
      uint8_t nonce[16];
      Crypto::randomBytes(nonce, sizeof nonce);
      commit->setNonce(nonce);
    } else if (keyAgreement_ == FourCC("Prsh")) {
      ZRTP_THROW(RuntimeError, "Unsupported key agreement mode");
    } else {
      computeIds(true);
      // The DHPart2 is built now, since the hvi commits to it, and goes out only once the
      // DHPart1 arrives; it takes its sequence number then, after the Commit's.
      auto dh2 = std::make_unique<Packet>(0, config_.ssrc, std::make_unique<MessageDHPart2>(*this));
      const sip::Data hvi = calc_hvi(dh2->message().data(), hello->data());
      sent_.emplace(kDHPart2, std::move(dh2));
      commit->setHVI(Bytes(hvi));
    }
    Send(std::move(commit));
  } catch (const sip::BaseException& e) {
    failStep("SendCommit", e);
  }
}

// The responder keys with the algorithms the Commit chose, each of which our Hello offered.
bool Session::takeCommitChoices(const MessageCommit& commit, const MessageHello& ours) {
  const CommitChoice choices[5] = {
      {commit.hash(), ours.hashes(), "Peer Commit selected unsupported hash algorithm: ", kUnsupportedHash,
       "Negotiated hash algorithm (Commit): ", "hash"},
      {commit.cipher(), ours.ciphers(), "Peer Commit selected unsupported cipher algorithm: ", kUnsupportedCipher,
       "Negotiated cipher algorithm (Commit): ", "cipher"},
      {commit.authTag(), ours.authTags(), "Peer Commit selected unsupported auth tag: ", kUnsupportedAuthTag,
       "Negotiated auth tag (Commit): ", "auth tag"},
      {commit.keyAgreement(), ours.keyAgreements(), "Peer Commit selected unsupported key agreement: ",
       kUnsupportedKeyAgreement, "Negotiated key agreement (Commit): ", "key agreement"},
      {commit.sasType(), ours.sasTypes(), "Peer Commit selected unsupported SAS: ", kUnsupportedSas,
       "Negotiated SAS scheme (Commit): ", "SAS type"}};
  for (const CommitChoice& c : choices) {
    if (!c.offered.Contains(c.code)) {
      ZRTP_DEBUG(c.refused << CodeText(c.code));
      fail(c.error, std::string("Commit: ") + c.what + " " + CodeText(c.code) + " was not offered");
      return false;
    }
  }
  hash_ = commit.hash();
  crypto_.setHash(hash_);
  ZRTP_DEBUG(choices[0].taken << CodeText(hash_));
  cipher_ = commit.cipher();
  crypto_.setCipher(cipher_);
  ZRTP_DEBUG(choices[1].taken << CodeText(cipher_));
  authTag_ = commit.authTag();
  ZRTP_DEBUG(choices[2].taken << CodeText(authTag_));
  keyAgreement_ = commit.keyAgreement();
  // A fresh key pair only when the Commit chose another group than our negotiation did.
  if (crypto_.keyAgreement() != keyAgreement_) crypto_.setKeyAgreement(keyAgreement_);
  ZRTP_DEBUG(choices[3].taken << CodeText(keyAgreement_));
  sasType_ = commit.sasType();
  crypto_.setSAS(sasType_);
  ZRTP_DEBUG(choices[4].taken << CodeText(sasType_));
  return true;
}

void Session::SendDHPart1() {
  try {
    auto* commit = peer<MessageCommit>(kCommit);
    auto* hello = peer<MessageHello>(kHello);
    auto* ours = local<MessageHello>(kHello);
    if (commit == nullptr) ZRTP_THROW(RuntimeError, "Peer commit not found!");
    if (hello == nullptr) ZRTP_THROW(RuntimeError, "Peer hello not found!");
    if (ours == nullptr) ZRTP_THROW(RuntimeError, "Local hello not found!");
    if (!CryptoCtx::checkMac(hello->data(), commit->H2())) {
      ZRTP_DEBUG("Peer HMAC check failed");
      return fail(kCriticalError, "Commit: the peer Hello's MAC does not match");
    }
    if (!takeCommitChoices(*commit, *ours)) return;
    computeIds(false);
    Send(std::make_unique<MessageDHPart1>(*this));
  } catch (const sip::BaseException& e) {
    failStep("SendDHPart1", e);
  }
}

void Session::SendDHPart2() {
  try {
    auto* dh1 = peer<MessageDHBase>(kDHPart1);
    auto* hello = peer<MessageHello>(kHello);
    if (dh1 == nullptr) ZRTP_THROW(RuntimeError, "DHPart1 not found");
    if (hello == nullptr) ZRTP_THROW(RuntimeError, "Peer hello not found!");
    uint8_t h2[32];
    Crypto::sha256(h2, dh1->H1(), 32);
    if (!CryptoCtx::checkMac(hello->data(), h2)) {
      ZRTP_DEBUG("Peer HMAC check failed");
      return fail(kCriticalError, "DHPart1: the peer Hello's MAC does not match");
    }
    if (!checkPeerPublicValue(*dh1)) return;
    auto it = sent_.find(kDHPart2);
    if (it == sent_.end()) ZRTP_THROW(RuntimeError, "Local DHPart2 not found");
    if (it->second->sendCount() == 0) it->second->setSequence(sequence_++);
    Send(*it->second);
    calc_keys();
  } catch (const sip::BaseException& e) {
    failStep("SendDHPart2", e);
  }
}

void Session::SendConfirm1() {
  try {
    auto* commit = peer<MessageCommit>(kCommit);
    if (commit == nullptr) ZRTP_THROW(RuntimeError, "Commit not found");
    if (multistream()) {
      auto* ours = local<MessageHello>(kHello);
      if (ours == nullptr) ZRTP_THROW(RuntimeError, "Local hello not found!");
      // Both sides negotiate in their own order: the initiator's Commit settles it here too.
      if (!takeCommitChoices(*commit, *ours)) return;
      calc_keys();
    } else if (keyAgreement_ == FourCC("Prsh")) {
      ZRTP_THROW(RuntimeError, "Unsupported key agreement method");
    } else {
      auto* dh2 = peer<MessageDHBase>(kDHPart2);
      auto* ours = local<MessageHello>(kHello);
      if (dh2 == nullptr) ZRTP_THROW(RuntimeError, "DHPart2 not found");
      if (ours == nullptr) ZRTP_THROW(RuntimeError, "Local hello not found!");
      if (!CryptoCtx::checkMac(commit->data(), dh2->H1())) {
        ZRTP_DEBUG("Peer HMAC check failed");
        return fail(kCriticalError, "DHPart2: the peer Commit's MAC does not match");
      }
      const sip::Data hvi = calc_hvi(dh2->data(), ours->data());
      if (std::memcmp(hvi.data(), commit->hvi(), 32) != 0)
        return fail(kBadHvi, "DHPart2: the Commit's hvi does not match");
      if (!checkPeerPublicValue(*dh2)) return;
      calc_keys();
    }
    auto confirm = std::make_unique<MessageConfirm1>(*this);
    confirm->setExpiry(config_.cacheExpiry);
    confirm->setV(knownPeer_ && !cacheMismatch_);
    Send(std::move(confirm));
  } catch (const sip::BaseException& e) {
    failStep("SendConfirm1", e);
  }
}

void Session::SendConfirm2() {
  try {
    auto* confirm1 = peer<MessageConfirmBase>(kConfirm1);
    if (confirm1 == nullptr) ZRTP_THROW(RuntimeError, "Peer Confirm1 not found");
    if (multistream()) {
      calc_keys();
      // Parsed before these keys existed: its H0, flags and expiry come from its real
      // plaintext only now.
      confirm1->decrypt();
    } else if (keyAgreement_ == FourCC("Prsh")) {
      ZRTP_THROW(RuntimeError, "Preshared key agreement not supported");
    } else {
      auto* dh1 = peer<MessageDHBase>(kDHPart1);
      if (dh1 == nullptr) ZRTP_THROW(RuntimeError, "Peer DHPart1 not found");
      if (!CryptoCtx::checkMac(dh1->data(), confirm1->H0())) {
        ZRTP_ERROR("HMAC failed for peer's DHPart1");
        return fail(kCriticalError, "Confirm1: the peer DHPart1's MAC does not match");
      }
    }
    Buffer64 key;
    key.length = std::min<size_t>(crypto_.hmacKeyR.size(), sizeof key.data);
    std::memcpy(key.data, crypto_.hmacKeyR.data(), key.length);
    if (calc_confirm_mac(confirm1->getEncryptedPart(), key) != confirm1->getConfirmMac())
      return fail(kBadConfirmMac, "Confirm1: confirm_mac does not match");
    auto confirm2 = std::make_unique<MessageConfirm2>(*this);
    confirm2->setExpiry(config_.cacheExpiry);
    confirm2->setV(knownPeer_ && !cacheMismatch_);
    peerVerified_ = confirm1->getV();
    if (!peerVerified_) {
      ZRTP_DEBUG("Raising the Cache Mismatch flag because our peer has not verified us");
      cacheMismatch_ = true;
    }
    Send(std::move(confirm2));
  } catch (const sip::BaseException& e) {
    failStep("SendConfirm2", e);
  }
}

bool Session::SendConf2ACK() {
  try {
    auto* confirm2 = peer<MessageConfirmBase>(kConfirm2);
    if (confirm2 == nullptr) ZRTP_THROW(RuntimeError, "Peer Confirm2 not found");
    if (!multistream()) {
      if (keyAgreement_ == FourCC("Prsh")) ZRTP_THROW(RuntimeError, "Preshared key agreement not supported");
      auto* dh2 = peer<MessageDHBase>(kDHPart2);
      if (dh2 == nullptr) ZRTP_THROW(RuntimeError, "Peer DHPart2 not found");
      if (!CryptoCtx::checkMac(dh2->data(), confirm2->H0())) {
        fail(kCriticalError, "Confirm2: the peer DHPart2's MAC does not match");
        return false;
      }
    }
    Buffer64 key;
    key.length = std::min<size_t>(crypto_.hmacKeyI.size(), sizeof key.data);
    std::memcpy(key.data, crypto_.hmacKeyI.data(), key.length);
    if (calc_confirm_mac(confirm2->getEncryptedPart(), key) != confirm2->getConfirmMac()) {
      fail(kBadConfirmMac, "Confirm2: confirm_mac does not match");
      return false;
    }
    auto ack = MessageFactory::instance().create(*this, kConf2ACK);
    peerVerified_ = confirm2->getV();
    if (!peerVerified_) {
      ZRTP_DEBUG("Raising the Cache Mismatch flag because our peer has not verified us");
      cacheMismatch_ = true;
    }
    Send(std::move(ack));
    return true;
  } catch (const sip::BaseException& e) {
    failStep("SendConf2ACK", e);
    return false;
  }
}

void Session::calc_keys() {
  auto* hello = peer<MessageHello>(kHello);
  if (hello == nullptr) ZRTP_THROW(RuntimeError, "Peer Hello message not found - can't compute s0");
  if (keyAgreement_ == FourCC("Prsh")) ZRTP_THROW(RuntimeError, "Key agreement type not supported");
  if (!multistream()) {
    if (!cache_) {
      ZRTP_DEBUG("No cache; peer is unknown");
      knownPeer_ = false;
      cacheMismatch_ = true;
    } else {
      ZID zid;
      std::memcpy(zid.data(), hello->zid(), 12);
      const auto& record = peerRecord_;
      if (!record) {
        ZRTP_DEBUG("Peer was not found in our cache");
        knownPeer_ = false;
        cacheMismatch_ = true;
      } else {
        ZRTP_DEBUG("Found cached record for peer ZID " << HexDump(zid.data(), zid.size()));
        knownPeer_ = true;
        cacheMismatch_ = false;
        const bool responder = isResponder();
        auto* theirs = responder ? peer<MessageDHBase>(kDHPart2) : peer<MessageDHBase>(kDHPart1);
        auto* ours = responder ? local<MessageDHBase>(kDHPart1) : local<MessageDHBase>(kDHPart2);
        if (theirs == nullptr || ours == nullptr) ZRTP_THROW(RuntimeError, "DHPart not found - can't compute s0");
        const CryptoCtx& c = crypto_;
        ZRTP_DEBUG("Peer RS1 hash:  " << HexId(theirs->Rs1ID()));
        ZRTP_DEBUG("Peer RS2 hash:  " << HexId(theirs->Rs2ID()));
        ZRTP_DEBUG("Check RS1 hash: " << HexId(c.peerRs1ID));
        ZRTP_DEBUG("Check RS2 hash: " << HexId(c.peerRs2ID));
        // An identifier of 0 is a secret we do not have (or that expired): it matches nothing.
        const Buffer64* s1 = nullptr;
        if (c.peerRs1ID != 0 && c.peerRs1ID == theirs->Rs1ID()) {
          ZRTP_DEBUG("Locally calculated peer RS1 matches actual peer RS1");
          s1 = &record->rs1;
        } else if (c.peerRs1ID != 0 && c.peerRs1ID == theirs->Rs2ID()) {
          ZRTP_DEBUG("Locally calculated peer RS1 matches actual peer RS2");
          s1 = &record->rs1;
        } else if (c.peerRs2ID != 0 && c.peerRs2ID == theirs->Rs1ID()) {
          ZRTP_DEBUG("Locally calculated peer RS2 matches actual peer RS1");
          s1 = &record->rs2;
        } else if (c.peerRs2ID != 0 && c.peerRs2ID == theirs->Rs2ID()) {
          ZRTP_DEBUG("Locally calculated peer RS2 matches actual peer RS2");
          s1 = &record->rs2;
        }
        if (s1 != nullptr) {
          crypto_.s1 = *s1;
          sasVerified_ = true;  // a record exists only once the SAS was confirmed
        } else {
          ZRTP_ERROR("Cache mismatch for a known peer!");
          cacheMismatch_ = true;
        }
      }
    }
  }
  calc_total_hash();
  const bool initiator = isInitiator();
  const uint8_t* zidi = initiator ? zid_.data() : hello->zid();
  const uint8_t* zidr = initiator ? hello->zid() : zid_.data();
  crypto_.setKDFContext(zidi, zidr);
  if (multistream()) {
    if (config_.sessionKey.length == 0)
      ZRTP_THROW(RuntimeError, "ZRTP Session Key not configured - can't compute s0");
    crypto_.setZRTPSess(sip::Data(reinterpret_cast<const char*>(config_.sessionKey.data),
                                  static_cast<size_t>(std::min<uint64_t>(config_.sessionKey.length, 64))));
    crypto_.calc_s0_multistream();
  } else {
    crypto_.calc_s0(zidi, zidr);
  }
  crypto_.calc_session_keys();
  if (!multistream()) crypto_.calc_zrtpsess_sas();
  const sip::Data& own = initiator ? crypto_.hmacKeyI : crypto_.hmacKeyR;
  crypto_.confirmMacKey.length = std::min<size_t>(own.size(), sizeof crypto_.confirmMacKey.data);
  std::memcpy(crypto_.confirmMacKey.data, own.data(), crypto_.confirmMacKey.length);
}

void Session::calc_total_hash() {
  const bool responder = isResponder();
  Message* parts[4] = {
      responder ? getLocalMessage(kHello) : getPeerMessage(kHello),
      responder ? getPeerMessage(kCommit) : getLocalMessage(kCommit),
      responder ? getLocalMessage(kDHPart1) : getPeerMessage(kDHPart1),
      responder ? getPeerMessage(kDHPart2) : getLocalMessage(kDHPart2),
  };
  const int count = multistream() ? 2 : 4;
  sip::Data joined;
  for (int i = 0; i < count; ++i) {
    if (parts[i] == nullptr) ZRTP_THROW(RuntimeError, "A message not found - can't compute total hash");
    joined += parts[i]->data();
  }
  crypto_.setTotalHash(joined);
}

uint64_t Session::calc_confirm_mac(const sip::Data& data, const Buffer64& key) const {
  uint8_t mac[48];
  if (hash_ == FourCC("S384")) {
    Crypto::hmacSha384(mac, Bytes(data), data.size(), key.data, static_cast<size_t>(key.length));
  } else if (hash_ == FourCC("S256")) {
    Crypto::hmacSha256(mac, Bytes(data), data.size(), key.data, static_cast<size_t>(key.length));
  } else {
    ZRTP_THROW(RuntimeError, "Unsupported hash algorithm");
  }
  return ReadU64(mac);
}

sip::Data Session::encrypt_confirm(const sip::Data& data, const uint8_t* iv) const {
  if (!isValidCipher(cipher_)) ZRTP_THROW(RuntimeError, "Unsupported cipher algorithm.");
  const sip::Data& key = isInitiator() ? crypto_.zrtpKeyI : crypto_.zrtpKeyR;
  return Crypto::aesCfbEncrypt(crypto_.cipherBits(), key, iv, data);
}

sip::Data Session::decrypt_confirm(const sip::Data& data, const uint8_t* iv) const {
  if (!isValidCipher(cipher_)) ZRTP_THROW(RuntimeError, "Unsupported cipher algorithm.");
  const sip::Data& key = isInitiator() ? crypto_.zrtpKeyR : crypto_.zrtpKeyI;
  // A multistream initiator parses the Confirm1 before its keys exist; it decrypts it
  // again once they do (SendConfirm2).
  if (key.empty()) return sip::Data(std::string(data.size(), '\0'));
  return Crypto::aesCfbDecrypt(crypto_.cipherBits(), key, iv, data);
}

}  // namespace zrtp
