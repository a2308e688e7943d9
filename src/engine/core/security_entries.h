// Declarations of the crypto, UUID, certificate-check, known-certificate and verification-
// switch entries (definitions in security_entries.cpp), for the function table and tests.
#pragma once

#include <cstddef>
#include <cstdint>

#include "engine/core/api_types.h"

extern "C" {
// Lets a host encrypt, decrypt, digest, sign and verify through plain C types. The AES and cipher
// entries come in families that differ in what the caller may choose: the shortest AES forms fix
// both IV and base64, the Ex forms add the base64 flag, and the Iv forms take both. The returned
// code tells the outcome, while data and lengths come back through pointers to the caller's own
// memory. The certificate-store entries and the verification switch need a started engine.
qtx_result qtxOpenEnvelope(const char* envelope, char* output, int capacity, const char* keyPem,
                           int keyLength, const char* passphrase, int* plainLength);
qtx_result qtxGenerateAesKey(char* key, int keyType);
qtx_result qtxAesEncrypt(const char* input, char* output, size_t length, const char* key,
                         int keyType);
qtx_result qtxAesDecrypt(const char* input, char* output, size_t length, const char* key,
                         int keyType);
// The last byte that length counts must be a carriage return or line feed, and keyType may not
// exceed 2.
qtx_result qtxAesDecryptChecked(const char* input, char* output, size_t length,
                                const char* key, int keyType);
// *outputLength becomes 0 when the digest fails.
qtx_result qtxDigestFile(const char* path, int digestType, char* output, int* outputLength);
qtx_result qtxDigestBuffer(const char* data, int length, int digestType, char* output,
                           int* outputLength);
// Set *outputLength before the call, as it is read first; a failure leaves it unchanged.
qtx_result qtxRsaPrivateEncrypt(const char* data, int length, const char* keyPem, int keyLength,
                                const char* passphrase, char* output, int* outputLength,
                                int base64);
// Zero switches verification on again.
qtx_result qtxDisableCertVerification(int disable);
qtx_result qtxAddKnownCertificateDirect(const char* pem, int length);
// The certificate also stands for hostName (the expected name of its error) although it
// names another host.
qtx_result qtxAddKnownCertificateForHost(const char* pem, int length, const char* hostName);
qtx_result qtxVerifySignature(const char* data, int length, const char* signature,
                              int signatureLength, const char* keyPem, int keyLength);
qtx_result qtxVerifyFileSignature(const char* dataPath, const char* signaturePath,
                                  const char* keyPem, int keyLength);
// The size includes the terminator: 46 holds the whole URN, less cuts it short.
qtx_result qtxGenerateUuidUrn(int ignored, char* buffer, int size);
qtx_result qtxAesEncryptEx(const char* input, char* output, size_t length, const char* key,
                           int keyType, int base64);
qtx_result qtxAesDecryptEx(const char* input, char* output, size_t length, const char* key,
                           int keyType, int base64);
// The line-break check applies only with a non-zero base64.
qtx_result qtxAesDecryptCheckedEx(const char* input, char* output, size_t length,
                                  const char* key, int keyType, int base64);
qtx_result qtxCipherEncrypt(const char* input, char* output, size_t length, const char* key,
                            int keyType, int base64, int* outputLength);
qtx_result qtxCipherDecrypt(const char* input, char* output, size_t length, const char* key,
                            int keyType, int base64, int* outputLength);
// *result is also written when the check returns a failure code, but not when pem or hostName is
// null.
qtx_result qtxVerifyCertificate(const char* pem, const char* hostName, int* result);
// iv may be null, as the shorter forms pass it.
qtx_result qtxAesEncryptIv(const char* input, char* output, size_t length, const char* key,
                           int keyType, const unsigned char* iv, int base64);
qtx_result qtxAesDecryptIv(const char* input, char* output, size_t length, const char* key,
                           int keyType, const unsigned char* iv, int base64);
qtx_result qtxCipherEncryptIv(const char* input, char* output, size_t length, const char* key,
                              int keyType, const unsigned char* iv, int base64,
                              int* outputLength);
qtx_result qtxCipherDecryptIv(const char* input, char* output, size_t length, const char* key,
                              int keyType, const unsigned char* iv, int base64,
                              int* outputLength);
}
