// The index tables of zrtp_algorithm_table.h.
#include "engine/sip/zrtp_algorithm_table.h"

#include <array>
#include <cstddef>
#include <span>

#include "zrtp/codes.h"

namespace qtx {
namespace {

constexpr uint32_t Code(const char (&c)[5]) {
  return (static_cast<uint32_t>(static_cast<uint8_t>(c[0])) << 24) |
         (static_cast<uint32_t>(static_cast<uint8_t>(c[1])) << 16) |
         (static_cast<uint32_t>(static_cast<uint8_t>(c[2])) << 8) | static_cast<uint8_t>(c[3]);
}

constexpr std::array kHashes{Code("S256"), Code("S384"), Code("N256"), Code("N384")};
constexpr std::array kCiphers{Code("AES1"), Code("AES2"), Code("AES3"), Code("2FS1"), Code("2FS2"), Code("2FS3")};
constexpr std::array kAuthTags{Code("HS32"), Code("HS80"), Code("SK32"), Code("SK64")};
constexpr std::array kKeyAgreements{Code("DH3k"), Code("DH2k"), Code("EC25"), Code("EC38"), Code("Prsh")};
constexpr std::array kSasTypes{Code("B32 "), Code("B256")};

std::span<const uint32_t> TableOf(ZrtpList list) {
  switch (list) {
    case ZrtpList::kHash:
      return kHashes;
    case ZrtpList::kCipher:
      return kCiphers;
    case ZrtpList::kAuthTag:
      return kAuthTags;
    case ZrtpList::kKeyAgreement:
      return kKeyAgreements;
    case ZrtpList::kSas:
      return kSasTypes;
  }
  return {};
}

}  // namespace

uint32_t ZrtpCodeOf(ZrtpList list, int32_t index) {
  const std::span<const uint32_t> table = TableOf(list);
  const auto at = static_cast<uint32_t>(index);
  return at < table.size() ? table[at] : 0;
}

bool ZrtpAccepts(ZrtpList list, uint32_t code) {
  switch (list) {
    case ZrtpList::kHash:
      return zrtp::isValidHash(code);
    case ZrtpList::kCipher:
      return zrtp::isValidCipher(code);
    case ZrtpList::kAuthTag:
      return zrtp::isValidAuthTag(code);
    case ZrtpList::kKeyAgreement:
      return zrtp::isValidKeyAgreement(code);
    case ZrtpList::kSas:
      return zrtp::isValidSasType(code);
  }
  return false;
}

zrtp::AlgorithmList& ZrtpListOf(zrtp::Config& config, ZrtpList list) {
  switch (list) {
    case ZrtpList::kHash:
      return config.hashAlgorithms;
    case ZrtpList::kCipher:
      return config.cipherAlgorithms;
    case ZrtpList::kAuthTag:
      return config.authTags;
    case ZrtpList::kKeyAgreement:
      return config.keyAgreements;
    case ZrtpList::kSas:
      break;
  }
  return config.sasTypes;
}

}  // namespace qtx
