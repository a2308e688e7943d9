// The value of one SDP "crypto" attribute of SDES-SRTP (RFC 4568): tag, suite and one inline
// master key with salt, optional lifetime and MKI. Built, parsed, printed and compared by the
// SIP calls; its key reaches the RTP session through the stream. Plain value; any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace qtx {

class SdpCryptoAttr {
 public:
  struct SuiteInfo {
    const char* name;
    int keyBytes;     // master key + 14 bytes of salt
    bool accepted;    // the parser takes a received attribute of it
    int tagBytes;     // SRTP authentication tag of the suite
  };
  static constexpr int kSuiteCount = 11;
  static const SuiteInfo& Suite(int index);

  SdpCryptoAttr() = default;
  SdpCryptoAttr(int tag, int suite, const uint8_t* key, size_t keyLength);
  explicit SdpCryptoAttr(const std::string& text);

  bool Parse(const std::string& text);
  std::string ToString() const;
  bool operator==(const SdpCryptoAttr& o) const;
  bool operator!=(const SdpCryptoAttr& o) const { return !(*this == o); }

  bool valid = false;
  int32_t tag = 0;
  int32_t suite = 6;
  std::vector<uint8_t> key;       // master key then master salt; empty when none
  size_t keyLength = 0;
  bool hasLifetime = false;
  bool lifetimeIsPowerOfTwo = false;
  int32_t lifetime = 0;
  int32_t hasMki = 0;
  int32_t mkiValue = 0;
  int32_t mkiLength = 0;
};

std::ostream& operator<<(std::ostream& os, const SdpCryptoAttr& a);

}  // namespace qtx
