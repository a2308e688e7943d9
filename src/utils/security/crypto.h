// Stateless crypto helpers over OpenSSL: digests, AES (CBC with zero padding, OFB), RSA
// envelopes and private-key operation, RSA-SHA-1 signature checks, the platform trust check
// of a server certificate, and the strict base64 decoder. Any thread; nothing here logs.
// Results: 0 success, -1 missing or out-of-range argument, -2 the operation failed.
#pragma once

#include <cstddef>

#include "utils/security/secure_cert_result.h"

namespace qtx::utils::crypto {

enum DigestType : int {
  DigestMD5 = 0,
  DigestSHA1 = 1,
  DigestRIPEMD160 = 2,
  DigestSHA256 = 3,
};

enum AesKeyType : int {
  Aes128 = 0,
  Aes192 = 1,
  Aes256 = 2,
};

// Digest length in bytes for the type; -1 for an unknown type.
int GetDigestSize(int digestType);

// Writes the digest into out (GetDigestSize bytes) and its length into outLen.
int DigestBuffer(const void* data, size_t dataLength, int digestType, unsigned char* out,
                 unsigned int* outLen);

// Digest of a whole file, read in 16384-byte blocks; -1 also when the file cannot be opened.
int DigestFile(const char* path, int digestType, unsigned char* out, unsigned int* outLen);

// Opens an envelope text (NUL-terminated: base64 RC4 data block, an empty line, base64
// RSA-encrypted RC4 key) with the RSA private key in keyPem. The plaintext must be shorter
// than outCapacity. -2 for every failure.
int OpenEnvelope(const char* envelope, unsigned char* out, int outCapacity, const char* keyPem,
                 int keyPemLength, const char* passphrase, int* plainLength);

// Decodes base64 (standard alphabet, "=" padding, line breaks between 4-character groups)
// into the start of the same buffer. Bytes decoded; 0 for length <= 0; -1 for malformed text.
int Base64DecodeInPlace(char* buffer, int length);

// Fills key with 16, 24 or 32 random bytes for key type 0, 1 or 2; other types write
// nothing and still return 0. -2 for a null buffer or a random-generator failure.
int GenerateAesKey(unsigned char* key, int keyType);

// AES-CBC with zero padding to whole blocks. IV null means sixteen zero bytes; the caller's
// IV is never changed. With base64 the output is the base64 text (64-character lines, each
// ended by a line feed) followed by a NUL. The caller sizes the output.
int AesEncrypt(const unsigned char* in, unsigned char* out, size_t inLength,
               const unsigned char* key, int keyType, const unsigned char* iv, bool base64Output);
// Decrypts whole blocks; the zero padding stays. -2 also for malformed or empty base64 and
// for cipher texts that are not a whole number of blocks.
int AesDecrypt(const unsigned char* in, unsigned char* out, size_t inLength,
               const unsigned char* key, int keyType, const unsigned char* iv, bool base64Input);

// AES-OFB stream cipher: outLen receives the cipher (or plain) byte count, which equals the
// input length; with base64 output the text replaces the cipher bytes (NUL-terminated) and
// outLen still holds the cipher byte count.
int CipherEncrypt(const unsigned char* in, unsigned char* out, size_t inLength,
                  const unsigned char* key, int keyType, const unsigned char* iv,
                  bool base64Output, int* outLen);
int CipherDecrypt(const unsigned char* in, unsigned char* out, size_t inLength,
                  const unsigned char* key, int keyType, const unsigned char* iv,
                  bool base64Input, int* outLen);

// RSA private-key operation with PKCS#1 v1.5 signature padding. outLen: in the capacity,
// out the bytes written (base64 text without NUL when base64Output).
int RsaPrivateEncrypt(const unsigned char* data, unsigned int dataLength, const char* keyPem,
                      int keyPemLength, const char* passphrase, unsigned char* out,
                      size_t* outLen, bool base64Output);

// RSASSA-PKCS1-v1_5 with SHA-1 against a PEM public key: 0 valid, -2 otherwise.
int VerifySignature(const unsigned char* data, size_t dataLength, const unsigned char* signature,
                    size_t signatureLength, const char* publicKeyPem, int publicKeyPemLength);
int VerifyFileSignature(const char* dataPath, const char* signaturePath, const char* publicKeyPem,
                        int publicKeyPemLength);

// Platform trust check of a PEM server certificate for a host name: 0 when the evaluation
// ran (result Ok or ResultConfirm); -2 for a null text (result untouched) or a certificate
// that cannot be read (result UnknownFormat).
int VerifyCertificate(const char* certificatePem, const char* hostName, int* result);
// The same evaluation without the null checks of the texts.
int EvaluateCertificateTrust(const char* certificatePem, const char* hostName, int* result);

}  // namespace qtx::utils::crypto
