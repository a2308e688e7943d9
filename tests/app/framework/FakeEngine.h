// Test double of the engine entries the framework calls: OpenSSL digests and the AES-256-CBC
// scrambling with the engine's conventions (zero IV, zero padding, base64 with a line feed
// after every 64 characters and at the end, input refused without a final line break).
#pragma once

#include <openssl/evp.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "app/framework/EngineServices.h"

namespace fake_engine {

inline const EVP_MD* Md(int algorithm) {
  switch (algorithm) {
    case 0: return EVP_md5();
    case 1: return EVP_sha1();
    case 3: return EVP_sha256();
    default: return nullptr;
  }
}

inline int DigestBuffer(const unsigned char* bytes, int length, int algorithm, unsigned char* out, int* outLength) {
  const EVP_MD* md = Md(algorithm);
  if (!md) return -1;
  unsigned int n = 0;
  if (!EVP_Digest(bytes, static_cast<size_t>(length), out, &n, md, nullptr)) return -2;
  *outLength = static_cast<int>(n);
  return 0;
}

inline int AesEncrypt(const unsigned char* bytes, char* out, int length, const char* key, int keyType) {
  if (!bytes || !out || length <= 0 || !key || keyType != 2 || std::strlen(key) < 32) return -1;
  std::vector<unsigned char> padded(bytes, bytes + length);
  padded.resize((padded.size() + 15) / 16 * 16, 0);
  std::vector<unsigned char> cipher(padded.size() + 16);
  unsigned char iv[16] = {};
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  int n1 = 0, n2 = 0;
  EVP_EncryptInit_ex(ctx, EVP_aes_256_cbc(), nullptr, reinterpret_cast<const unsigned char*>(key), iv);
  EVP_CIPHER_CTX_set_padding(ctx, 0);
  EVP_EncryptUpdate(ctx, cipher.data(), &n1, padded.data(), static_cast<int>(padded.size()));
  EVP_EncryptFinal_ex(ctx, cipher.data() + n1, &n2);
  EVP_CIPHER_CTX_free(ctx);
  std::vector<unsigned char> b64(4 * ((n1 + n2 + 2) / 3) + 1);
  int b = EVP_EncodeBlock(b64.data(), cipher.data(), n1 + n2);
  std::string text;
  for (int i = 0; i < b; ++i) {
    text.push_back(static_cast<char>(b64[i]));
    if ((i + 1) % 64 == 0) text.push_back('\n');
  }
  if (text.empty() || text.back() != '\n') text.push_back('\n');
  std::memcpy(out, text.c_str(), text.size() + 1);
  return 0;
}

inline int AesDecryptChecked(const char* text, unsigned char* out, int length, const char* key, int keyType) {
  if (!text || !out || length <= 0 || !key || keyType > 2) return -1;
  if (text[length - 1] != '\n' && text[length - 1] != '\r') return -2;
  std::string b64;
  for (int i = 0; i < length; ++i)
    if (text[i] != '\n' && text[i] != '\r') b64.push_back(text[i]);
  std::vector<unsigned char> cipher(b64.size());
  int n = EVP_DecodeBlock(cipher.data(), reinterpret_cast<const unsigned char*>(b64.data()), static_cast<int>(b64.size()));
  if (n <= 0) return -2;
  n -= static_cast<int>(std::count(b64.end() - std::min<size_t>(2, b64.size()), b64.end(), '='));
  n = n / 16 * 16;
  if (n <= 0 || n > length) return -2;
  unsigned char iv[16] = {};
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  int n1 = 0, n2 = 0;
  EVP_DecryptInit_ex(ctx, EVP_aes_256_cbc(), nullptr, reinterpret_cast<const unsigned char*>(key), iv);
  EVP_CIPHER_CTX_set_padding(ctx, 0);
  EVP_DecryptUpdate(ctx, out, &n1, cipher.data(), n);
  EVP_DecryptFinal_ex(ctx, out + n1, &n2);
  EVP_CIPHER_CTX_free(ctx);
  return 0;
}

inline const FrameworkEngineTable& Table() {
  static FrameworkEngineTable table = [] {
    FrameworkEngineTable t;
    t.digestBuffer = DigestBuffer;
    t.aesEncrypt = AesEncrypt;
    t.aesDecryptChecked = AesDecryptChecked;
    return t;
  }();
  return table;
}

}  // namespace fake_engine
