// Cryptographic building blocks of the ZRTP library (RFC 6189): random bytes and wiping,
// SHA-256/384 and their HMACs by hash code, the 64-bit identifiers, the KDF, the packet
// CRC-32C, AES-CFB for the Confirm messages and the SAS renderings. All static and
// stateless on OpenSSL 3's EVP interfaces; any thread. The library's exceptions live here.
#pragma once

#include <cstddef>
#include <cstdint>

#include "sip/base/BaseException.h"
#include "sip/base/Data.h"

namespace zrtp {

class RuntimeError : public sip::BaseException {
 public:
  RuntimeError(const sip::Data& text, const sip::Data& file, int line) : sip::BaseException(text, file, line) {}
  const char* name() const noexcept override { return "RuntimeError"; }
};

// Thrown only by the message parse.
class ParseError : public sip::BaseException {
 public:
  ParseError(const sip::Data& text, const sip::Data& file, int line) : sip::BaseException(text, file, line) {}
  const char* name() const noexcept override { return "ParseError"; }
};

#define ZRTP_THROW(type, text) throw ::zrtp::type((text), __FILE__, __LINE__)

class Crypto {
 public:
  virtual ~Crypto() = default;

  static void randomBytes(uint8_t* out, size_t length);
  // Random bytes, then 0xAA, 0x55 and zero over every byte; the length stays.
  static void secureWipe(uint8_t* data, size_t length);
  static void secureWipe(sip::Data& data);

  static void sha256(uint8_t* out, const uint8_t* data, size_t length);
  static void sha384(uint8_t* out, const uint8_t* data, size_t length);
  static void hmacSha256(uint8_t* out, const uint8_t* data, size_t length, const uint8_t* key, size_t keyLength);
  static void hmacSha384(uint8_t* out, const uint8_t* data, size_t length, const uint8_t* key, size_t keyLength);
  // The digest of "S256" or "S384" into out; returns its length (32 or 48).
  static size_t hash(uint8_t* out, const uint8_t* data, size_t length, uint32_t hashCode);
  static size_t hash(uint8_t* out, const sip::Data& data, uint32_t hashCode);
  // The first 32 bytes of hash().
  static sip::Data hash256(const sip::Data& data, uint32_t hashCode);
  // First 8 bytes, big-endian, of the HMAC chosen by the hash code.
  static uint64_t non_invertible_hash(uint32_t hashCode, const uint8_t* data, size_t length, const uint8_t* key,
                                      size_t keyLength);
  // Stands in for a retained-secret identifier when there is no secret.
  static uint64_t randomId(uint32_t hashCode, const char* label);
  // CRC-32C (Castagnoli, RFC 3309).
  static uint32_t crc32c(const uint8_t* data, size_t length);
  // AES-CFB128 with a 128-, 192- or 256-bit key; the output is as long as the input.
  static sip::Data aesCfbEncrypt(unsigned keyBits, const sip::Data& key, const uint8_t* iv, const sip::Data& input);
  static sip::Data aesCfbDecrypt(unsigned keyBits, const sip::Data& key, const uint8_t* iv, const sip::Data& input);
  // RFC 6189 section 4.5.1: HMAC(KI, 1 || label || 0x00 || context || L), first L / 8 bytes.
  static sip::Data KDF(const sip::Data& ki, const sip::Data& label, const sip::Data& context, uint32_t hashCode,
                       unsigned bits);

  // SAS renderings (RFC 6189 section 5.1.6).
  static sip::Data base32(const sip::Data& input);
  static sip::Data pgpWords(const sip::Data& input);
};

// Big-endian helpers of the wire layer and the derivations.
void AppendU16(sip::Data& d, uint16_t v);
void AppendU32(sip::Data& d, uint32_t v);
void AppendU64(sip::Data& d, uint64_t v);
void AppendBytes(sip::Data& d, const uint8_t* p, size_t n);
uint16_t ReadU16(const uint8_t* p);
uint32_t ReadU32(const uint8_t* p);
uint64_t ReadU64(const uint8_t* p);
inline const uint8_t* Bytes(const sip::Data& d) { return reinterpret_cast<const uint8_t*>(d.data()); }

}  // namespace zrtp
