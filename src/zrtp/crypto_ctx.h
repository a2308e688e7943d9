// Secrets of one ZRTP exchange (RFC 6189): the own DH or ECDH key pair, the checks on the
// peer's public value, the shared secret, s0 in DH and multistream mode, the session keys,
// the next retained secret, ZRTPSess and the SAS. Owned by one session and used under its
// endpoint's mutex; everything secret is wiped on destruction.
#pragma once

#include <cstddef>
#include <cstdint>

#include "sip/base/Data.h"
#include "zrtp/zrtp.h"

typedef struct evp_pkey_st EVP_PKEY;

namespace zrtp {

class CryptoCtx {
 public:
  explicit CryptoCtx(uint32_t keyAgreement);
  virtual ~CryptoCtx();
  CryptoCtx(const CryptoCtx&) = delete;
  CryptoCtx& operator=(const CryptoCtx&) = delete;

  void setKeyAgreement(uint32_t code);
  void setCipher(uint32_t code);
  void setHash(uint32_t code);
  void setSAS(uint32_t code) { sasType_ = code; }

  // The own public value (DH padded to the prime's width, EC x || y); returns its length.
  size_t getPublicKey(uint8_t* out, size_t capacity) const;
  // The peer's public value is acceptable for the current key agreement.
  bool checkPV(const uint8_t* value, size_t length) const;
  // The shared secret from the peer's value; false (and no secret) when it fails.
  bool dhAgree(const uint8_t* value, size_t length);
  size_t getDHResult(uint8_t* out, size_t capacity) const;
  void setZRTPSess(const sip::Data& zrtpSess);
  void setTotalHash(const sip::Data& messages);
  void setKDFContext(const uint8_t* zidi, const uint8_t* zidr);
  void calc_s0(const uint8_t* zidi, const uint8_t* zidr);
  void calc_s0_multistream();
  void calc_session_keys();
  void calc_zrtpsess_sas();
  sip::Data kdfFromS0(const sip::Data& label, unsigned bits) const;
  void releaseKey();

  static bool checkMac(const sip::Data& message, const uint8_t* key);
  static sip::Data KDF(const sip::Data& ki, const sip::Data& label, const sip::Data& context, uint32_t hashCode,
                       unsigned bits);
  // The group prime of "DH2k" or "DH3k", big-endian.
  static sip::Data prime(uint32_t keyAgreement);

  uint32_t keyAgreement() const { return keyAgreement_; }
  uint32_t hashCode() const { return hash_; }
  uint32_t cipher() const { return cipher_; }
  unsigned hashBits() const { return hashBits_; }
  unsigned cipherBits() const { return cipherBits_; }

  // Retained-secret identifiers; 0 means no such secret.
  uint64_t rs1ID = 0, rs2ID = 0, auxsecretID = 0, pbxsecretID = 0;
  uint64_t peerRs1ID = 0, peerRs2ID = 0;
  Buffer64 s0, s1, s2, s3;
  Buffer64 confirmMacKey;   // our own HMAC key, for the Confirm we send
  Buffer64 totalHash;

  sip::Data kdfContext;
  sip::Data srtpKeyI, srtpSaltI, srtpKeyR, srtpSaltR;
  sip::Data hmacKeyI, hmacKeyR;
  sip::Data zrtpKeyI, zrtpKeyR;
  sip::Data newRs1;
  sip::Data zrtpSess;
  sip::Data sasHash;
  sip::Data sas;

 private:
  static bool isDH(uint32_t code);
  static bool isEC(uint32_t code);
  // The peer's value as a key of our group, or null when it does not decode.
  EVP_PKEY* peerKey(const uint8_t* value, size_t length) const;

  uint32_t keyAgreement_ = 0;
  uint32_t hash_ = 0;
  uint32_t cipher_ = 0;
  uint32_t sasType_ = 0;
  unsigned hashBits_ = 0;
  unsigned cipherBits_ = 128;
  EVP_PKEY* key_ = nullptr;   // own key pair, owned
  sip::Data shared_;          // DH result, or the first stream's ZRTPSess in multistream mode
};

}  // namespace zrtp
