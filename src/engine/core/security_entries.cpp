// C entries of the crypto helpers, the UUID generator, the certificate trust check, the
// known-certificate store and the process-wide verification switch. The crypto and UUID
// entries need no engine state; the store and switch entries need the engine started.
// Called on the host's thread.
#include "engine/core/security_entries.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <exception>
#include <string>

#include "engine/core/entry_frame.h"
#include "engine/core/enum_clamps.h"
#include "utils/base/object_id_counter.h"
#include "utils/security/crypto.h"
#include "utils/security/security.h"

namespace {

namespace crypto = qtx::utils::crypto;

// Turns the host's char pointers and ints into the types the crypto, UUID and certificate helpers
// take, and their answers back into API result codes. The shorter AES and cipher entries fill in a
// null IV, and base64 as 1 where they have no such flag, then end in the four Iv entries, which
// call the helpers. Where a signed length is cast to an unsigned type, a negative one is turned
// away first. The two U casts change only the character type behind the pointer; const stays
// const.
const unsigned char* U(const char* p) { return reinterpret_cast<const unsigned char*>(p); }
unsigned char* U(char* p) { return reinterpret_cast<unsigned char*>(p); }

// The checks of the "checked" decryptions: base64 text from the host always ends in a line
// break, so a text without one was cut short.
qtx_result CheckedInput(const char* input, char* output, size_t length, const char* key,
                        int keyType) {
  // A keyType of 3 or more is refused here, while the unchecked entries pass it through
  // ClampAesKeyType. The zero test also protects the read below: length - 1 on a size_t of 0 wraps
  // to the largest value.
  if (keyType > 2 || input == nullptr || output == nullptr || key == nullptr || length == 0) {
    return qtx::kApiBadArgument;
  }
  // The length must count the line break. For "QUJD\n" with length 5 the byte read is input[4],
  // the line feed, and the text passes; with length 4 it is 'D' and the answer is kApiFailure.
  // Nothing before the last byte is looked at.
  const char last = input[length - 1];
  if (last != '\r' && last != '\n') return qtx::kApiFailure;
  return qtx::kApiSuccess;
}

}  // namespace

extern "C" {

// Makes no test of its own: capacity and keyLength reach the helper as the signed ints the host
// gave, and plainLength is handed on, not written here.
qtx_result qtxOpenEnvelope(const char* envelope, char* output, int capacity, const char* keyPem,
                           int keyLength, const char* passphrase, int* plainLength) {
  return QTX_ENTRY_RESULT(crypto::OpenEnvelope(envelope, U(output), capacity, keyPem, keyLength,
                                               passphrase, plainLength));
}

// The key buffer comes without a size, so the caller must have room for the key type that results
// from the clamp, not for the number it passed.
qtx_result qtxGenerateAesKey(char* key, int keyType) {
  return QTX_ENTRY_RESULT(crypto::GenerateAesKey(U(key), qtx::ClampAesKeyType(keyType)));
}

// Same as qtxAesEncryptEx with base64 set to 1.
qtx_result qtxAesEncrypt(const char* input, char* output, size_t length, const char* key,
                         int keyType) {
  return qtxAesEncryptIv(input, output, length, key, keyType, nullptr, 1);
}

qtx_result qtxAesDecrypt(const char* input, char* output, size_t length, const char* key,
                         int keyType) {
  return qtxAesDecryptIv(input, output, length, key, keyType, nullptr, 1);
}

// The check runs first, so a text that was cut short is answered before the decryption starts and
// output is left untouched. After it the path is that of qtxAesDecrypt.
qtx_result qtxAesDecryptChecked(const char* input, char* output, size_t length,
                                const char* key, int keyType) {
  const qtx_result check = CheckedInput(input, output, length, key, keyType);
  if (check != qtx::kApiSuccess) return check;
  return qtxAesDecryptIv(input, output, length, key, keyType, nullptr, 1);
}

qtx_result qtxDigestFile(const char* path, int digestType, char* output, int* outputLength) {
  // Has to come before the digest, because outputLength is written whether the digest succeeds or
  // not.
  QTX_ENTRY_REQUIRE_ARG(outputLength);
  unsigned int n = 0;
  // The digest's size arrives in n and reaches the host only when r is 0; after a failure the host
  // reads 0, not a stale length.
  const int r = crypto::DigestFile(path, qtx::ToDigestType(digestType), U(output), &n);
  *outputLength = r == 0 ? static_cast<int>(n) : 0;
  return QTX_ENTRY_RESULT(r);
}

qtx_result qtxDigestBuffer(const char* data, int length, int digestType, char* output,
                           int* outputLength) {
  QTX_ENTRY_REQUIRE_ARG(outputLength);
  // Cast to size_t, a length of -1 would become the largest value the type holds. The output
  // length is zeroed here as well, so a refused call and a failed digest leave the host with the
  // same 0.
  if (length < 0) {
    *outputLength = 0;
    return qtx::kApiBadArgument;
  }
  unsigned int n = 0;
  const int r = crypto::DigestBuffer(data, static_cast<size_t>(length),
                                     qtx::ToDigestType(digestType), U(output), &n);
  *outputLength = r == 0 ? static_cast<int>(n) : 0;
  return QTX_ENTRY_RESULT(r);
}

qtx_result qtxRsaPrivateEncrypt(const char* data, int length, const char* keyPem, int keyLength,
                                const char* passphrase, char* output, int* outputLength,
                                int base64) {
  QTX_ENTRY_REQUIRE_ARG(outputLength);
  // The host's *outputLength is input as well as output: it is the starting value of n, so it must
  // be set before the call.
  if (length < 0 || *outputLength < 0) return qtx::kApiBadArgument;
  size_t n = static_cast<size_t>(*outputLength);
  const int r = crypto::RsaPrivateEncrypt(U(data), static_cast<unsigned int>(length), keyPem,
                                          keyLength, passphrase, U(output), &n, base64 != 0);
  // On failure the host's value stays as it was, unlike in the digest entries, which zero it.
  if (r == 0) *outputLength = static_cast<int>(n);
  return QTX_ENTRY_RESULT(r);
}

qtx_result qtxDisableCertVerification(int disable) {
  QTX_ENTRY_REQUIRE_INIT("DisableCertVerification");
  if (disable != 0) {
    // Kept for hosts that need it, but every TLS peer is then accepted unchecked; say so
    // each time so the log shows when the process stopped verifying.
    QTX_API_LOG(qtx::utils::logger::kWarning,
                "DisableCertVerification: certificate verification is switched off for every "
                "TLS connection");
  }
  // Non-zero switches verification off and 0 switches it on again; only switching off writes the
  // warning.
  qtx::utils::security::SetVerificationDisabled(disable != 0);
  return qtx::kApiSuccess;
}

qtx_result qtxAddKnownCertificateDirect(const char* pem, int length) {
  QTX_ENTRY_REQUIRE_INIT("AddKnownCertificateDirect");
  QTX_ENTRY_REQUIRE_ARG(pem);
  return QTX_ENTRY_RESULT(qtx::utils::security::addKnownCertPEM(pem, length));
}

// A null hostName is refused; it does not fall back to the form without a host.
qtx_result qtxAddKnownCertificateForHost(const char* pem, int length, const char* hostName) {
  QTX_ENTRY_REQUIRE_INIT("AddKnownCertificateForHost");
  QTX_ENTRY_REQUIRE_ARG(pem);
  QTX_ENTRY_REQUIRE_ARG(hostName);
  return QTX_ENTRY_RESULT(qtx::utils::security::addKnownCertPEMForHost(pem, length, hostName));
}

qtx_result qtxVerifySignature(const char* data, int length, const char* signature,
                              int signatureLength, const char* keyPem, int keyLength) {
  // Both lengths are cast to size_t below, so a negative one has to stop here.
  if (length < 0 || signatureLength < 0) return qtx::kApiBadArgument;
  return QTX_ENTRY_RESULT(crypto::VerifySignature(U(data), static_cast<size_t>(length),
                                                  U(signature),
                                                  static_cast<size_t>(signatureLength), keyPem,
                                                  keyLength));
}

qtx_result qtxVerifyFileSignature(const char* dataPath, const char* signaturePath,
                                  const char* keyPem, int keyLength) {
  return QTX_ENTRY_RESULT(crypto::VerifyFileSignature(dataPath, signaturePath, keyPem, keyLength));
}

// The URN has 45 characters, 9 for "urn:uuid:" and 36 for the UUID, so a size of 46 holds it
// whole. A smaller buffer gets the beginning of it, terminated, and the call still answers
// kApiSuccess.
qtx_result qtxGenerateUuidUrn(int /*ignored*/, char* buffer, int size) {
  // With this test ahead of the pointer check, a size of 0 answers kApiFailure even when buffer is
  // null. It also keeps size - 1 below from wrapping.
  if (size <= 0) return qtx::kApiFailure;
  QTX_ENTRY_REQUIRE_ARG(buffer);
  unsigned char b[16];
  try {
    // b is uninitialised until this read succeeds, so a non-zero answer must end the call before
    // the bytes are formatted.
    if (qtx::utils::GetObjectIdCounter().ReadRandom(b, sizeof b) != 0) return qtx::kApiFailure;
  } catch (const std::exception&) {
    return qtx::kApiFailure;  // no random device: nothing may escape the C interface
  }
  // The masks keep the random low bits and force the fixed high ones: 0xab in byte 6 becomes 0x4b,
  // and 0xff in byte 8 becomes 0xbf. That leaves 122 of the 128 bits random.
  b[6] = static_cast<unsigned char>((b[6] & 0x0f) | 0x40);  // RFC 4122 version 4
  b[8] = static_cast<unsigned char>((b[8] & 0x3f) | 0x80);  // RFC 4122 variant
  char urn[64];
  std::snprintf(urn, sizeof urn,
                "urn:uuid:%02x%02x%02x%02x-%02x%02x-%02x%02x-%02x%02x-%02x%02x%02x%02x%02x%02x",
                b[0], b[1], b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12],
                b[13], b[14], b[15]);
  QTX_API_LOG(qtx::utils::logger::kDebug, "Generated URN: " << urn);
  // One byte is kept for the terminator: size 10 copies the 9 characters "urn:uuid:", and size 1
  // yields an empty string.
  const size_t n = std::min(std::strlen(urn), static_cast<size_t>(size) - 1);
  std::memcpy(buffer, urn, n);
  buffer[n] = '\0';
  return qtx::kApiSuccess;
}

qtx_result qtxAesEncryptEx(const char* input, char* output, size_t length, const char* key,
                           int keyType, int base64) {
  return qtxAesEncryptIv(input, output, length, key, keyType, nullptr, base64);
}

qtx_result qtxAesDecryptEx(const char* input, char* output, size_t length, const char* key,
                           int keyType, int base64) {
  return qtxAesDecryptIv(input, output, length, key, keyType, nullptr, base64);
}

// Raw ciphertext has no closing line break to look for, so without base64 CheckedInput is skipped
// and keyType is clamped, not refused.
qtx_result qtxAesDecryptCheckedEx(const char* input, char* output, size_t length,
                                  const char* key, int keyType, int base64) {
  if (base64 != 0) return qtxAesDecryptChecked(input, output, length, key, keyType);
  return qtxAesDecryptIv(input, output, length, key, keyType, nullptr, 0);
}

qtx_result qtxCipherEncrypt(const char* input, char* output, size_t length, const char* key,
                            int keyType, int base64, int* outputLength) {
  return qtxCipherEncryptIv(input, output, length, key, keyType, nullptr, base64, outputLength);
}

qtx_result qtxCipherDecrypt(const char* input, char* output, size_t length, const char* key,
                            int keyType, int base64, int* outputLength) {
  return qtxCipherDecryptIv(input, output, length, key, keyType, nullptr, base64, outputLength);
}

qtx_result qtxVerifyCertificate(const char* pem, const char* hostName, int* result) {
  QTX_ENTRY_REQUIRE_ARG(result);
  // Answers kApiFailure, not kApiBadArgument, and leaves *result as the host had it.
  if (pem == nullptr || hostName == nullptr) return qtx::kApiFailure;
  // Starting at 0 gives the clamp a defined value even if the helper returns without setting r.
  // *result is written whatever rc is, so the host has to look at the returned code first.
  int r = 0;
  const int rc = crypto::VerifyCertificate(pem, hostName, &r);
  *result = qtx::ClampCertCheckResult(r);
  return QTX_ENTRY_RESULT(rc);
}

// The AES encryption entries meet here. A null iv is what the forms without that parameter pass,
// and any non-zero base64 counts as true.
qtx_result qtxAesEncryptIv(const char* input, char* output, size_t length, const char* key,
                           int keyType, const unsigned char* iv, int base64) {
  return QTX_ENTRY_RESULT(crypto::AesEncrypt(U(input), U(output), length, U(key),
                                             qtx::ClampAesKeyType(keyType), iv, base64 != 0));
}

qtx_result qtxAesDecryptIv(const char* input, char* output, size_t length, const char* key,
                           int keyType, const unsigned char* iv, int base64) {
  return QTX_ENTRY_RESULT(crypto::AesDecrypt(U(input), U(output), length, U(key),
                                             qtx::ClampAesKeyType(keyType), iv, base64 != 0));
}

// Unlike the AES pair, the cipher pair takes outputLength, which goes to the helper without a null
// test here.
qtx_result qtxCipherEncryptIv(const char* input, char* output, size_t length, const char* key,
                              int keyType, const unsigned char* iv, int base64,
                              int* outputLength) {
  return QTX_ENTRY_RESULT(crypto::CipherEncrypt(U(input), U(output), length, U(key),
                                                qtx::ClampAesKeyType(keyType), iv, base64 != 0,
                                                outputLength));
}

qtx_result qtxCipherDecryptIv(const char* input, char* output, size_t length, const char* key,
                              int keyType, const unsigned char* iv, int base64,
                              int* outputLength) {
  return QTX_ENTRY_RESULT(crypto::CipherDecrypt(U(input), U(output), length, U(key),
                                                qtx::ClampAesKeyType(keyType), iv, base64 != 0,
                                                outputLength));
}

}  // extern "C"
