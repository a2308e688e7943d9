// Hashes, HMACs, KDF, CRC-32C and AES-CFB of the ZRTP library (crypto.h), on OpenSSL 3's
// EVP digest, MAC and cipher interfaces. Every call makes its own context.
#include "zrtp/crypto.h"

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/params.h>
#include <openssl/rand.h>

#include <array>
#include <cstring>
#include <memory>

#include "zrtp/codes.h"

namespace zrtp {
namespace {

// The HMAC implementation, fetched once: a fetch per MAC would cost more than the MAC.
EVP_MAC* Hmac() {
  static EVP_MAC* mac = EVP_MAC_fetch(nullptr, "HMAC", nullptr);
  if (mac == nullptr) ZRTP_THROW(RuntimeError, "HMAC not available");
  return mac;
}

void RunHmac(const char* digest, size_t outLength, uint8_t* out, const uint8_t* data, size_t length,
             const uint8_t* key, size_t keyLength) {
  std::unique_ptr<EVP_MAC_CTX, decltype(&EVP_MAC_CTX_free)> ctx(EVP_MAC_CTX_new(Hmac()), EVP_MAC_CTX_free);
  OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, const_cast<char*>(digest), 0),
                         OSSL_PARAM_construct_end()};
  static const uint8_t kEmpty = 0;
  uint8_t buffer[EVP_MAX_MD_SIZE];
  size_t written = 0;
  if (!ctx || EVP_MAC_init(ctx.get(), keyLength != 0 ? key : &kEmpty, keyLength, params) != 1 ||
      EVP_MAC_update(ctx.get(), data, length) != 1 || EVP_MAC_final(ctx.get(), buffer, &written, sizeof buffer) != 1 ||
      written < outLength)
    ZRTP_THROW(RuntimeError, "HMAC failed");
  std::memcpy(out, buffer, outLength);
  Crypto::secureWipe(buffer, sizeof buffer);
}

void RunDigest(const EVP_MD* md, uint8_t* out, const uint8_t* data, size_t length) {
  unsigned int written = 0;
  if (EVP_Digest(data, length, out, &written, md, nullptr) != 1) ZRTP_THROW(RuntimeError, "digest failed");
}

[[noreturn]] void UnsupportedHash(uint32_t code) {
  ZRTP_ERROR("Unsupported hash algorithm: " << code);
  ZRTP_THROW(RuntimeError, "Unsupported hash algorithm");
}

// Returns the HMAC length for the code, or 0 when the code has none.
size_t Hmac(uint32_t code, uint8_t* out, const uint8_t* data, size_t length, const uint8_t* key, size_t keyLength) {
  if (code == FourCC("S256")) {
    Crypto::hmacSha256(out, data, length, key, keyLength);
    return 32;
  }
  if (code == FourCC("S384")) {
    Crypto::hmacSha384(out, data, length, key, keyLength);
    return 48;
  }
  return 0;
}

const EVP_CIPHER* CfbCipher(unsigned keyBits) {
  switch (keyBits) {
    case 128: return EVP_aes_128_cfb128();
    case 192: return EVP_aes_192_cfb128();
    case 256: return EVP_aes_256_cfb128();
    default: ZRTP_THROW(RuntimeError, "Unsupported cipher algorithm.");
  }
}

sip::Data Cfb(bool encrypt, unsigned keyBits, const sip::Data& key, const uint8_t* iv, const sip::Data& input) {
  const EVP_CIPHER* cipher = CfbCipher(keyBits);
  if (key.size() < keyBits / 8) ZRTP_THROW(RuntimeError, "AES key too short");
  sip::Data out(input);
  std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
  int written = 0;
  if (!ctx || EVP_CipherInit_ex(ctx.get(), cipher, nullptr, Bytes(key), iv, encrypt ? 1 : 0) != 1 ||
      EVP_CIPHER_CTX_set_padding(ctx.get(), 0) != 1)
    ZRTP_THROW(RuntimeError, "AES-CFB setup failed");
  if (!input.empty() &&
      EVP_CipherUpdate(ctx.get(), reinterpret_cast<unsigned char*>(&out[0]), &written, Bytes(input),
                       static_cast<int>(input.size())) != 1)
    ZRTP_THROW(RuntimeError, "AES-CFB failed");
  return out;
}

std::array<uint32_t, 256> MakeCrcTable() {
  std::array<uint32_t, 256> table{};
  for (uint32_t i = 0; i < 256; ++i) {
    uint32_t c = i;
    for (int k = 0; k < 8; ++k) c = (c & 1) ? (c >> 1) ^ 0x82F63B78u : c >> 1;
    table[i] = c;
  }
  return table;
}

}  // namespace

void Crypto::randomBytes(uint8_t* out, size_t length) {
  if (length == 0) return;
  if (RAND_bytes(out, static_cast<int>(length)) != 1) ZRTP_THROW(RuntimeError, "random source failed");
}

void Crypto::secureWipe(uint8_t* data, size_t length) {
  if (length == 0) return;
  if (RAND_bytes(data, static_cast<int>(length)) != 1) std::memset(data, 0x3C, length);
  volatile uint8_t* p = data;
  for (size_t i = 0; i < length; ++i) p[i] = 0xAA;
  for (size_t i = 0; i < length; ++i) p[i] = 0x55;
  for (size_t i = 0; i < length; ++i) p[i] = 0;
}

void Crypto::secureWipe(sip::Data& data) {
  if (!data.empty()) secureWipe(reinterpret_cast<uint8_t*>(&data[0]), data.size());
}

void Crypto::sha256(uint8_t* out, const uint8_t* data, size_t length) { RunDigest(EVP_sha256(), out, data, length); }
void Crypto::sha384(uint8_t* out, const uint8_t* data, size_t length) { RunDigest(EVP_sha384(), out, data, length); }

void Crypto::hmacSha256(uint8_t* out, const uint8_t* data, size_t length, const uint8_t* key, size_t keyLength) {
  RunHmac("SHA256", 32, out, data, length, key, keyLength);
}

void Crypto::hmacSha384(uint8_t* out, const uint8_t* data, size_t length, const uint8_t* key, size_t keyLength) {
  RunHmac("SHA384", 48, out, data, length, key, keyLength);
}

size_t Crypto::hash(uint8_t* out, const uint8_t* data, size_t length, uint32_t hashCode) {
  if (hashCode == FourCC("S256")) {
    sha256(out, data, length);
    return 32;
  }
  if (hashCode == FourCC("S384")) {
    sha384(out, data, length);
    return 48;
  }
  UnsupportedHash(hashCode);
}

size_t Crypto::hash(uint8_t* out, const sip::Data& data, uint32_t hashCode) {
  return hash(out, Bytes(data), data.size(), hashCode);
}

sip::Data Crypto::hash256(const sip::Data& data, uint32_t hashCode) {
  uint8_t out[48];
  hash(out, data, hashCode);
  return sip::Data(reinterpret_cast<const char*>(out), 32);
}

uint64_t Crypto::non_invertible_hash(uint32_t hashCode, const uint8_t* data, size_t length, const uint8_t* key,
                                     size_t keyLength) {
  uint8_t out[48];
  if (Hmac(hashCode, out, data, length, key, keyLength) == 0) UnsupportedHash(hashCode);
  return ReadU64(out);
}

uint64_t Crypto::randomId(uint32_t hashCode, const char* label) {
  uint8_t random[32];
  randomBytes(random, sizeof random);
  return non_invertible_hash(hashCode, random, sizeof random, reinterpret_cast<const uint8_t*>(label),
                             std::strlen(label));
}

uint32_t Crypto::crc32c(const uint8_t* data, size_t length) {
  static const std::array<uint32_t, 256> table = MakeCrcTable();
  uint32_t crc = 0xFFFFFFFFu;
  for (size_t i = 0; i < length; ++i) crc = table[(crc ^ data[i]) & 0xff] ^ (crc >> 8);
  return ~crc;
}

sip::Data Crypto::aesCfbEncrypt(unsigned keyBits, const sip::Data& key, const uint8_t* iv, const sip::Data& input) {
  return Cfb(true, keyBits, key, iv, input);
}

sip::Data Crypto::aesCfbDecrypt(unsigned keyBits, const sip::Data& key, const uint8_t* iv, const sip::Data& input) {
  return Cfb(false, keyBits, key, iv, input);
}

sip::Data Crypto::KDF(const sip::Data& ki, const sip::Data& label, const sip::Data& context, uint32_t hashCode,
                      unsigned bits) {
  sip::Data message;
  message.reserve(label.size() + context.size() + 9);
  AppendU32(message, 1);
  message += label;
  message += '\0';
  message += context;
  AppendU32(message, bits);
  uint8_t out[48];
  const size_t length = Hmac(hashCode, out, Bytes(message), message.size(), Bytes(ki), ki.size());
  if (length == 0) ZRTP_THROW(RuntimeError, "Unsupported hash algorithm.");
  if (bits / 8 > length) ZRTP_THROW(RuntimeError, "KDF length exceeds the hash");
  sip::Data result(reinterpret_cast<const char*>(out), bits / 8);
  secureWipe(out, sizeof out);
  return result;
}

void AppendU16(sip::Data& d, uint16_t v) {
  const char b[2] = {static_cast<char>(v >> 8), static_cast<char>(v)};
  d.append(b, 2);
}

void AppendU32(sip::Data& d, uint32_t v) {
  const char b[4] = {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
                     static_cast<char>(v)};
  d.append(b, 4);
}

void AppendU64(sip::Data& d, uint64_t v) {
  AppendU32(d, static_cast<uint32_t>(v >> 32));
  AppendU32(d, static_cast<uint32_t>(v));
}

void AppendBytes(sip::Data& d, const uint8_t* p, size_t n) { d.append(reinterpret_cast<const char*>(p), n); }

uint16_t ReadU16(const uint8_t* p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }
uint32_t ReadU32(const uint8_t* p) {
  return (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
         (static_cast<uint32_t>(p[2]) << 8) | p[3];
}
uint64_t ReadU64(const uint8_t* p) { return (static_cast<uint64_t>(ReadU32(p)) << 32) | ReadU32(p + 4); }

}  // namespace zrtp
