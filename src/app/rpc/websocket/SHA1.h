// SHA1: the FIPS 180-1 digest the WebSocket opening handshake needs (RFC 6455 section
// 4.2.2), computed by OpenSSL's EVP interface. One object per digest, one thread at a time.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

struct evp_md_ctx_st;

class SHA1 {
 public:
  using Digest = std::array<uint8_t, 20>;

  SHA1();
  ~SHA1();
  SHA1(const SHA1&) = delete;
  SHA1& operator=(const SHA1&) = delete;

  void Update(const void* data, size_t length);
  void Update(const std::string& text) { Update(text.data(), text.size()); }
  // The digest of everything fed so far; the object starts over afterwards.
  Digest Final();

  static Digest Of(const std::string& text);

 private:
  void Restart();
  evp_md_ctx_st* context_;  // owned
};
