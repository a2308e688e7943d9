// SHA-1 over OpenSSL EVP.
#include "app/rpc/websocket/SHA1.h"

#include <openssl/evp.h>

SHA1::SHA1() : context_(EVP_MD_CTX_new()) { Restart(); }

SHA1::~SHA1() { EVP_MD_CTX_free(context_); }

void SHA1::Restart() {
  if (context_) EVP_DigestInit_ex(context_, EVP_sha1(), nullptr);
}

void SHA1::Update(const void* data, size_t length) {
  if (context_ && length) EVP_DigestUpdate(context_, data, length);
}

SHA1::Digest SHA1::Final() {
  Digest digest{};
  unsigned int length = 0;
  if (context_) EVP_DigestFinal_ex(context_, digest.data(), &length);
  Restart();
  return digest;
}

SHA1::Digest SHA1::Of(const std::string& text) {
  SHA1 sha;
  sha.Update(text);
  return sha.Final();
}
