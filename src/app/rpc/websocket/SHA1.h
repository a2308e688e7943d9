// SHA1: the FIPS 180-1 digest the WebSocket opening handshake needs (RFC 6455 section
// 4.2.2). Computed here rather than by OpenSSL: the first upgrade would otherwise wait for
// OpenSSL to read its configuration and load its providers, which nothing else at the start
// needs. One object per digest, one thread at a time.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

class SHA1 {
 public:
  using Digest = std::array<uint8_t, 20>;

  SHA1() { Restart(); }

  void Update(const void* data, size_t length);
  void Update(const std::string& text) { Update(text.data(), text.size()); }
  // The digest of everything fed so far; the object starts over afterwards.
  Digest Final();

  static Digest Of(const std::string& text);

 private:
  void Restart();
  void Block(const uint8_t* block);

  std::array<uint32_t, 5> state_{};
  std::array<uint8_t, 64> buffer_{};
  size_t buffered_ = 0;
  uint64_t length_ = 0;  // bytes fed since the start
};
