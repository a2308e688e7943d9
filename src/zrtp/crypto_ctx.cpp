// Key agreement and key derivation of one ZRTP exchange (crypto_ctx.h), on OpenSSL 3's
// EVP_PKEY interfaces for finite-field DH (RFC 3526 groups 14 and 15) and ECDH (P-256, P-384).
#include "zrtp/crypto_ctx.h"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/dh.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>

#include <cstring>
#include <memory>

#include "zrtp/codes.h"
#include "zrtp/crypto.h"

namespace zrtp {
namespace {

// RFC 3526 section 3 (2048-bit MODP group 14) and section 4 (3072-bit MODP group 15).
const char kPrime2048[] =
    "FFFFFFFFFFFFFFFFC90FDAA22168C234C4C6628B80DC1CD129024E088A67CC74020BBEA63B139B22514A08798E3404DD"
    "EF9519B3CD3A431B302B0A6DF25F14374FE1356D6D51C245E485B576625E7EC6F44C42E9A637ED6B0BFF5CB6F406B7ED"
    "EE386BFB5A899FA5AE9F24117C4B1FE649286651ECE45B3DC2007CB8A163BF0598DA48361C55D39A69163FA8FD24CF5F"
    "83655D23DCA3AD961C62F356208552BB9ED529077096966D670C354E4ABC9804F1746C08CA18217C32905E462E36CE3B"
    "E39E772C180E86039B2783A2EC07A28FB5C55DF06F4C52C9DE2BCBF6955817183995497CEA956AE515D2261898FA0510"
    "15728E5A8AACAA68FFFFFFFFFFFFFFFF";
const char kPrime3072[] =
    "FFFFFFFFFFFFFFFFC90FDAA22168C234C4C6628B80DC1CD129024E088A67CC74020BBEA63B139B22514A08798E3404DD"
    "EF9519B3CD3A431B302B0A6DF25F14374FE1356D6D51C245E485B576625E7EC6F44C42E9A637ED6B0BFF5CB6F406B7ED"
    "EE386BFB5A899FA5AE9F24117C4B1FE649286651ECE45B3DC2007CB8A163BF0598DA48361C55D39A69163FA8FD24CF5F"
    "83655D23DCA3AD961C62F356208552BB9ED529077096966D670C354E4ABC9804F1746C08CA18217C32905E462E36CE3B"
    "E39E772C180E86039B2783A2EC07A28FB5C55DF06F4C52C9DE2BCBF6955817183995497CEA956AE515D2261898FA0510"
    "15728E5A8AAAC42DAD33170D04507A33A85521ABDF1CBA64ECFB850458DBEF0A8AEA71575D060C7DB3970F85A6E1E4C7"
    "ABF5AE8CDB0933D71E8C94E04A25619DCEE3D2261AD2EE6BF12FFA06D98A0864D87602733EC86A64521F2B18177B200C"
    "BBE117577A615D6C770988C0BAD946E208E24FA074E5AB3143DB5BFCE0FD108E4B82D120A93AD2CAFFFFFFFFFFFFFFFF";

struct BnFree {
  void operator()(BIGNUM* b) const { BN_clear_free(b); }
};
using Bn = std::unique_ptr<BIGNUM, BnFree>;
using PkeyCtx = std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)>;
using Pkey = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;

Bn HexBn(const char* hex) {
  BIGNUM* b = nullptr;
  if (BN_hex2bn(&b, hex) == 0) ZRTP_THROW(RuntimeError, "prime not readable");
  return Bn(b);
}

size_t PrimeBytes(uint32_t code) { return code == FourCC("DH2k") ? 256 : 384; }
size_t EcBytes(uint32_t code) { return code == FourCC("EC25") ? 64 : 96; }

EVP_PKEY* GenerateDH(uint32_t code) {
  Bn p = HexBn(code == FourCC("DH2k") ? kPrime2048 : kPrime3072);
  Bn g(BN_new());
  if (!g || BN_set_word(g.get(), 2) != 1) ZRTP_THROW(RuntimeError, "DH setup failed");
  std::unique_ptr<OSSL_PARAM_BLD, decltype(&OSSL_PARAM_BLD_free)> bld(OSSL_PARAM_BLD_new(), OSSL_PARAM_BLD_free);
  if (!bld || OSSL_PARAM_BLD_push_BN(bld.get(), OSSL_PKEY_PARAM_FFC_P, p.get()) != 1 ||
      OSSL_PARAM_BLD_push_BN(bld.get(), OSSL_PKEY_PARAM_FFC_G, g.get()) != 1)
    ZRTP_THROW(RuntimeError, "DH setup failed");
  std::unique_ptr<OSSL_PARAM, decltype(&OSSL_PARAM_free)> params(OSSL_PARAM_BLD_to_param(bld.get()), OSSL_PARAM_free);
  PkeyCtx pctx(EVP_PKEY_CTX_new_from_name(nullptr, "DH", nullptr), EVP_PKEY_CTX_free);
  EVP_PKEY* domain = nullptr;
  if (!params || !pctx || EVP_PKEY_fromdata_init(pctx.get()) != 1 ||
      EVP_PKEY_fromdata(pctx.get(), &domain, EVP_PKEY_KEY_PARAMETERS, params.get()) != 1)
    ZRTP_THROW(RuntimeError, "DH setup failed");
  Pkey domainKey(domain, EVP_PKEY_free);
  PkeyCtx kctx(EVP_PKEY_CTX_new_from_pkey(nullptr, domain, nullptr), EVP_PKEY_CTX_free);
  EVP_PKEY* key = nullptr;
  if (!kctx || EVP_PKEY_keygen_init(kctx.get()) != 1 || EVP_PKEY_generate(kctx.get(), &key) != 1)
    ZRTP_THROW(RuntimeError, "DH key generation failed");
  return key;
}

EVP_PKEY* GenerateEC(uint32_t code) {
  EVP_PKEY* key = EVP_EC_gen(code == FourCC("EC25") ? "P-256" : "P-384");
  if (key == nullptr) ZRTP_THROW(RuntimeError, "EC key generation failed");
  return key;
}

void Store(Buffer64& slot, const uint8_t* data, size_t length) {
  Crypto::secureWipe(slot.data, sizeof slot.data);
  std::memcpy(slot.data, data, length);
  slot.length = length;
}

void Wipe(Buffer64& slot) {
  Crypto::secureWipe(slot.data, sizeof slot.data);
  slot.length = 0;
}

void WipeData(sip::Data& d) {
  Crypto::secureWipe(d);
  d.clear();
}

}  // namespace

CryptoCtx::CryptoCtx(uint32_t keyAgreement) {
  setKeyAgreement(keyAgreement);
  setCipher(FourCC("AES1"));
  sasType_ = FourCC("B32 ");
}

CryptoCtx::~CryptoCtx() {
  releaseKey();
  Wipe(s0);
  Wipe(s1);
  Wipe(s2);
  Wipe(s3);
  Wipe(confirmMacKey);
  Wipe(totalHash);
  for (sip::Data* d : {&kdfContext, &srtpKeyI, &srtpSaltI, &srtpKeyR, &srtpSaltR, &hmacKeyI, &hmacKeyR, &zrtpKeyI,
                       &zrtpKeyR, &newRs1, &zrtpSess, &sasHash, &sas})
    WipeData(*d);
}

bool CryptoCtx::isDH(uint32_t code) { return code == FourCC("DH2k") || code == FourCC("DH3k"); }
bool CryptoCtx::isEC(uint32_t code) { return code == FourCC("EC25") || code == FourCC("EC38"); }

void CryptoCtx::setKeyAgreement(uint32_t code) {
  EVP_PKEY* fresh = nullptr;
  if (isDH(code)) {
    fresh = GenerateDH(code);
  } else if (isEC(code)) {
    fresh = GenerateEC(code);
  } else if (code == FourCC("EC52")) {
    ZRTP_THROW(RuntimeError, "ECDH-521 SHOULD NOT be used.\n\t RFC6189:5.1.5");
  } else if (code != FourCC("Mult") && code != FourCC("Prsh") && code != FourCC("UNKN")) {
    ZRTP_THROW(RuntimeError, "Invalid key agreement type.");
  }
  releaseKey();
  key_ = fresh;
  keyAgreement_ = code;
}

void CryptoCtx::setCipher(uint32_t code) {
  if (code == FourCC("AES1") || code == FourCC("2FS1")) {
    cipherBits_ = 128;
  } else if (code == FourCC("AES2") || code == FourCC("2FS2")) {
    cipherBits_ = 192;
  } else if (code == FourCC("AES3") || code == FourCC("2FS3")) {
    cipherBits_ = 256;
  } else {
    ZRTP_THROW(RuntimeError, "Unrecognized cipher algorithm");
  }
  cipher_ = code;
}

void CryptoCtx::setHash(uint32_t code) {
  if (code == FourCC("S256") || code == FourCC("N256")) {
    hashBits_ = 256;
  } else if (code == FourCC("S384") || code == FourCC("N384")) {
    hashBits_ = 384;
  } else {
    ZRTP_THROW(RuntimeError, "Unrecognized hash algorithm");
  }
  hash_ = code;
}

sip::Data CryptoCtx::prime(uint32_t keyAgreement) {
  Bn p = HexBn(keyAgreement == FourCC("DH2k") ? kPrime2048 : kPrime3072);
  sip::Data out(std::string(PrimeBytes(keyAgreement), '\0'));
  BN_bn2binpad(p.get(), reinterpret_cast<unsigned char*>(&out[0]), static_cast<int>(out.size()));
  return out;
}

size_t CryptoCtx::getPublicKey(uint8_t* out, size_t capacity) const {
  if (isDH(keyAgreement_)) {
    if (key_ == nullptr) ZRTP_THROW(RuntimeError, "Not initialized");
    BIGNUM* pub = nullptr;
    if (EVP_PKEY_get_bn_param(key_, OSSL_PKEY_PARAM_PUB_KEY, &pub) != 1 || pub == nullptr)
      ZRTP_THROW(RuntimeError, "Public key not initialized");
    Bn owned(pub);
    const size_t length = PrimeBytes(keyAgreement_);
    if (capacity < length) ZRTP_THROW(RuntimeError, "Not enough buffer space");
    BN_bn2binpad(pub, out, static_cast<int>(length));
    return length;
  }
  if (isEC(keyAgreement_)) {
    if (key_ == nullptr) ZRTP_THROW(RuntimeError, "Not initialized");
    uint8_t point[256];
    size_t length = 0;
    if (EVP_PKEY_get_octet_string_param(key_, OSSL_PKEY_PARAM_ENCODED_PUBLIC_KEY, point, sizeof point, &length) != 1 ||
        length < 1 || length - 1 > capacity) {
      ZRTP_ERROR("point2oct: " << length << " len: " << capacity);
      ZRTP_THROW(RuntimeError, "Not enough buffer space");
    }
    std::memcpy(out, point + 1, length - 1);
    return length - 1;
  }
  ZRTP_THROW(RuntimeError, "Invalid key agreement type.");
}

EVP_PKEY* CryptoCtx::peerKey(const uint8_t* value, size_t length) const {
  Pkey peer(EVP_PKEY_new(), EVP_PKEY_free);
  if (!peer || EVP_PKEY_copy_parameters(peer.get(), key_) != 1) return nullptr;
  uint8_t encoded[1 + 384];
  size_t encodedLength = 0;
  if (isEC(keyAgreement_)) {
    encoded[0] = 0x04;   // uncompressed point: the wire carries x || y alone
    std::memcpy(encoded + 1, value, length);
    encodedLength = length + 1;
  } else {
    std::memcpy(encoded, value, length);
    encodedLength = length;
  }
  if (EVP_PKEY_set1_encoded_public_key(peer.get(), encoded, encodedLength) != 1) return nullptr;
  return peer.release();
}

bool CryptoCtx::checkPV(const uint8_t* value, size_t length) const {
  if (key_ == nullptr) ZRTP_THROW(RuntimeError, "Not initialized");
  if (isDH(keyAgreement_)) {
    // A value of another width than the prime is refused before any arithmetic on it.
    if (length != PrimeBytes(keyAgreement_)) {
      ZRTP_ERROR("Peer's pub key has the wrong length: " << length);
      return false;
    }
    Bn y(BN_bin2bn(value, static_cast<int>(length), nullptr));
    Bn p = HexBn(keyAgreement_ == FourCC("DH2k") ? kPrime2048 : kPrime3072);
    Bn pm1(BN_dup(p.get()));
    Bn half(BN_new());
    if (!y || !pm1 || !half || BN_sub_word(pm1.get(), 1) != 1 || BN_rshift1(half.get(), pm1.get()) != 1)
      ZRTP_THROW(RuntimeError, "DH check failed");
    if (BN_is_one(y.get())) {
      ZRTP_ERROR("Peer's pub key equals 1");
      return false;
    }
    if (BN_is_zero(y.get())) {
      ZRTP_ERROR("Peer's pub key equals 0");
      return false;
    }
    if (BN_cmp(y.get(), pm1.get()) == 0) {
      ZRTP_ERROR("Peer's pub key equals P-1");
      return false;
    }
    if (BN_cmp(y.get(), half.get()) == 0) {
      ZRTP_ERROR("Peer's pub key equals (P-1)/2");
      return false;
    }
    // RFC 6189 section 4.4.1.1: 1 < y < p - 1.
    if (BN_cmp(y.get(), pm1.get()) > 0) {
      ZRTP_ERROR("Peer's pub key out of range");
      return false;
    }
    return true;
  }
  if (isEC(keyAgreement_)) {
    if (length != EcBytes(keyAgreement_)) {
      ZRTP_ERROR("Peer's pub key does not pass ECDH checks");
      return false;
    }
    Pkey peer(peerKey(value, length), EVP_PKEY_free);
    bool good = false;
    if (peer) {
      PkeyCtx ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, peer.get(), nullptr), EVP_PKEY_CTX_free);
      good = ctx && EVP_PKEY_public_check(ctx.get()) == 1;
    }
    if (!good) ZRTP_ERROR("Peer's pub key does not pass ECDH checks");
    return good;
  }
  ZRTP_THROW(RuntimeError, "Invalid key agreement type.");
}

bool CryptoCtx::dhAgree(const uint8_t* value, size_t length) {
  if (key_ == nullptr) ZRTP_THROW(RuntimeError, "Not initialized");
  const bool dh = isDH(keyAgreement_);
  if (!dh && !isEC(keyAgreement_)) ZRTP_THROW(RuntimeError, "Invalid key agreement type.");
  const size_t expected = dh ? PrimeBytes(keyAgreement_) : EcBytes(keyAgreement_);
  Pkey peer(length == expected ? peerKey(value, length) : nullptr, EVP_PKEY_free);
  PkeyCtx ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, key_, nullptr), EVP_PKEY_CTX_free);
  uint8_t secret[384];
  size_t secretLength = sizeof secret;
  // RFC 6189 section 4.4.1.4: the DH result keeps its leading zeros, at the prime's width,
  // or s0 differs from the peer's whenever the shared number starts with a zero byte.
  const bool ok = peer && ctx && EVP_PKEY_derive_init(ctx.get()) == 1 &&
                  (!dh || EVP_PKEY_CTX_set_dh_pad(ctx.get(), 1) == 1) &&
                  EVP_PKEY_derive_set_peer_ex(ctx.get(), peer.get(), 0) == 1 &&
                  EVP_PKEY_derive(ctx.get(), secret, &secretLength) == 1;
  if (!ok) {
    ZRTP_ERROR((dh ? "DH computation failed" : "ECDH computation failed"));
    return false;
  }
  WipeData(shared_);
  shared_.assign(reinterpret_cast<const char*>(secret), secretLength);
  Crypto::secureWipe(secret, sizeof secret);
  return true;
}

size_t CryptoCtx::getDHResult(uint8_t* out, size_t capacity) const {
  if (shared_.empty()) ZRTP_THROW(RuntimeError, "Not initialized");
  if (capacity < shared_.size()) ZRTP_THROW(RuntimeError, "Not enough buffer space");
  std::memcpy(out, shared_.data(), shared_.size());
  return shared_.size();
}

void CryptoCtx::setZRTPSess(const sip::Data& session) {
  WipeData(shared_);
  shared_ = session;
}

void CryptoCtx::setTotalHash(const sip::Data& messages) {
  uint8_t out[48];
  const size_t length = Crypto::hash(out, messages, hash_);
  Store(totalHash, out, length);
}

void CryptoCtx::setKDFContext(const uint8_t* zidi, const uint8_t* zidr) {
  WipeData(kdfContext);
  AppendBytes(kdfContext, zidi, 12);
  AppendBytes(kdfContext, zidr, 12);
  AppendBytes(kdfContext, totalHash.data, totalHash.length);
}

void CryptoCtx::calc_s0(const uint8_t* zidi, const uint8_t* zidr) {
  if (shared_.empty()) ZRTP_THROW(RuntimeError, "Shared key not found");
  // RFC 6189 section 4.4.1.4.
  sip::Data message;
  AppendU32(message, 1);
  message += shared_;
  message += "ZRTP-HMAC-KDF";
  AppendBytes(message, zidi, 12);
  AppendBytes(message, zidr, 12);
  AppendBytes(message, totalHash.data, totalHash.length);
  for (const Buffer64* s : {&s1, &s2, &s3}) {
    AppendU32(message, static_cast<uint32_t>(s->length));
    AppendBytes(message, s->data, s->length);
  }
  uint8_t out[48];
  const size_t length = Crypto::hash(out, message, hash_);
  Store(s0, out, length);
  Crypto::secureWipe(out, sizeof out);
  WipeData(message);
  Wipe(s1);
  Wipe(s2);
  Wipe(s3);
  releaseKey();
}

void CryptoCtx::calc_s0_multistream() {
  if (shared_.empty()) ZRTP_THROW(RuntimeError, "ZRTP Session not found");
  sip::Data key = KDF(shared_, "ZRTP MSK", kdfContext, hash_, hashBits_);
  Store(s0, Bytes(key), key.size());
  WipeData(key);
}

sip::Data CryptoCtx::kdfFromS0(const sip::Data& label, unsigned bits) const {
  return KDF(sip::Data(reinterpret_cast<const char*>(s0.data), s0.length), label, kdfContext, hash_, bits);
}

void CryptoCtx::calc_session_keys() {
  srtpKeyI = kdfFromS0("Initiator SRTP master key", cipherBits_);
  srtpSaltI = kdfFromS0("Initiator SRTP master salt", 112);
  srtpKeyR = kdfFromS0("Responder SRTP master key", cipherBits_);
  srtpSaltR = kdfFromS0("Responder SRTP master salt", 112);
  hmacKeyI = kdfFromS0("Initiator HMAC key", hashBits_);
  hmacKeyR = kdfFromS0("Responder HMAC key", hashBits_);
  zrtpKeyI = kdfFromS0("Initiator ZRTP key", cipherBits_);
  zrtpKeyR = kdfFromS0("Responder ZRTP key", cipherBits_);
}

void CryptoCtx::calc_zrtpsess_sas() {
  newRs1 = kdfFromS0("retained secret", 256);
  zrtpSess = kdfFromS0("ZRTP Session Key", hashBits_);
  sasHash = kdfFromS0("SAS", 256);
  const sip::Data b32(Crypto::base32(sip::Data(sasHash.data(), 3)).data(), 4);
  const sip::Data b256 = Crypto::pgpWords(sip::Data(sasHash.data(), 4));
  ZRTP_DEBUG("SAS b32:  " << b32);
  ZRTP_DEBUG("SAS b256: " << b256);
  if (sasType_ == FourCC("B32 ")) {
    sas = b32;
  } else if (sasType_ == FourCC("B256")) {
    sas = b256;
  } else {
    ZRTP_THROW(RuntimeError, "Unsupported SAS type");
  }
}

void CryptoCtx::releaseKey() {
  if (key_ != nullptr) EVP_PKEY_free(key_);
  key_ = nullptr;
  WipeData(shared_);
}

bool CryptoCtx::checkMac(const sip::Data& message, const uint8_t* key) {
  if (message.size() < 8) return false;
  uint8_t mac[32];
  Crypto::hmacSha256(mac, Bytes(message), message.size() - 8, key, 32);
  return std::memcmp(mac, Bytes(message) + message.size() - 8, 8) == 0;
}

sip::Data CryptoCtx::KDF(const sip::Data& ki, const sip::Data& label, const sip::Data& context, uint32_t hashCode,
                         unsigned bits) {
  return Crypto::KDF(ki, label, context, hashCode, bits);
}

}  // namespace zrtp
