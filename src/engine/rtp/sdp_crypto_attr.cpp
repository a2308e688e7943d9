// Parsing, printing and comparison of the SDES "crypto" attribute value (RFC 4568 section 9.1).
#include "engine/rtp/sdp_crypto_attr.h"

#include <ostream>

#include "utils/base/byte_encoding.h"
#include "utils/base/logger.h"

namespace qtx {

namespace {
// Turns a crypto attribute value into tag, suite and key fields and back into text, with one suite
// table behind both directions. Parsing stores the suite as an index into that table, and the row
// then decides whether the suite is taken and how long the decoded key must be. Printing looks the
// name up again through the same index, and comparison works on the stored fields, not on text.
constexpr const char* kCategory = "WRAPPER";
// A suite is stored as its position here, so reordering rows changes the meaning of indexes
// already held. The number after the name is the decoded length of master key plus 14-byte salt:
// 16 + 14 = 30, 24 + 14 = 38, 32 + 14 = 46. The last number is the authentication tag in bytes, 4
// for the _32 names and 10 for _80. The 192 and 256 suites appear under two spellings, which count
// as different suites in operator==.
const SdpCryptoAttr::SuiteInfo kSuites[SdpCryptoAttr::kSuiteCount] = {
    {"AES_CM_128_HMAC_SHA1_32", 30, true, 4},
    {"F8_128_HMAC_SHA1_32", 30, false, 4},
    {"AES_CM_128_HMAC_SHA1_80", 30, true, 10},
    {"AES_192_CM_HMAC_SHA1_32", 38, true, 4},
    {"AES_192_CM_HMAC_SHA1_80", 38, true, 10},
    {"AES_256_CM_HMAC_SHA1_32", 46, true, 4},
    {"AES_256_CM_HMAC_SHA1_80", 46, true, 10},
    {"AES_CM_192_HMAC_SHA1_32", 38, true, 4},
    {"AES_CM_192_HMAC_SHA1_80", 38, true, 10},
    {"AES_CM_256_HMAC_SHA1_32", 46, true, 4},
    {"AES_CM_256_HMAC_SHA1_80", 46, true, 10},
};

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

bool IsBase64Char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' ||
         c == '/' || c == '=';
}
}  // namespace

// An index outside the table yields an empty row with key size 0, so callers need no range check.
const SdpCryptoAttr::SuiteInfo& SdpCryptoAttr::Suite(int index) {
  static const SuiteInfo kNone = {"", 0, false, 0};
  return index >= 0 && index < kSuiteCount ? kSuites[index] : kNone;
}

// With a null k the key stays empty while keyLength still holds len; ToString and operator==
// therefore check both.
SdpCryptoAttr::SdpCryptoAttr(int t, int s, const uint8_t* k, size_t len)
    : valid(true), tag(t), suite(s), keyLength(len) {
  if (k != nullptr && len != 0) key.assign(k, k + len);
}

SdpCryptoAttr::SdpCryptoAttr(const std::string& text) { Parse(text); }

// Walks the text once with pos. For example "1 AES_CM_128_HMAC_SHA1_80 inline:" followed by 40
// base64 characters and "|2^20" gives tag 1, suite 2 and a 30-byte key; reading stops at the '|'.
bool SdpCryptoAttr::Parse(const std::string& text) {
  using qtx::utils::logger::kError;
  const size_t n = text.size();
  size_t pos = 0;
  if (n == 0) {
    QTX_LOG(kCategory, kError, "parse failed");
    valid = false;
    return false;
  }
  if (!(text[0] >= '0' && text[0] <= '9')) {
    QTX_LOG(kCategory, kError, "no Tag");
    return false;
  }
  // Tag: decimal, bounded so that a long digit run cannot overflow.
  int64_t t = 0;
  while (pos < n && text[pos] >= '0' && text[pos] <= '9') {
    t = t * 10 + (text[pos] - '0');
    // Checked after each digit, so t stays below ten billion here, and an accepted tag fits the
    // int32_t cast.
    if (t > 999999999) {
      QTX_LOG(kCategory, kError, "parse failed");
      valid = false;
      return false;
    }
    ++pos;
  }
  tag = static_cast<int32_t>(t);
  while (pos < n && IsBlank(text[pos])) ++pos;
  const size_t suiteEnd = text.find(' ', pos);
  // A suite name that runs to the end of the text is refused too, since the key must follow it.
  if (pos >= n || suiteEnd == std::string::npos) {
    QTX_LOG(kCategory, kError, "no Suite");
    return false;
  }
  const std::string suiteName = text.substr(pos, suiteEnd - pos);
  int found = -1;
  for (int i = 0; i < kSuiteCount; ++i)
    if (suiteName == kSuites[i].name) {
      found = i;
      break;
    }
  if (found < 0) {
    QTX_LOG(kCategory, kError, "unknown suite " << suiteName);
    return false;
  }
  // Kept apart from the unknown case so that the log tells a recognised but refused suite from a
  // misspelt one.
  if (!kSuites[found].accepted) {
    QTX_LOG(kCategory, kError, "unsupported suite " << suiteName);
    return false;
  }
  suite = found;
  pos = suiteEnd;
  while (pos < n && IsBlank(text[pos])) ++pos;
  const size_t colon = text.find(':', pos);
  if (colon == std::string::npos) {
    QTX_LOG(kCategory, kError, "no key method");
    return false;
  }
  const std::string method = text.substr(pos, colon - pos);
  if (method != "inline") {
    QTX_LOG(kCategory, kError, "unknown key method " << method);
    return false;
  }
  pos = colon + 1;
  size_t end = pos;
  while (end < n && text[end] != ' ' && text[end] != '|') ++end;
  std::string keyText = text.substr(pos, end - pos);
  // The lifetime or MKI may follow after ';' in some senders' forms: the key ends there too.
  const size_t semi = keyText.find(';');
  if (semi != std::string::npos) keyText.resize(semi);
  if (keyText.empty()) {
    QTX_LOG(kCategory, kError, "no key");
    return false;
  }
  for (char c : keyText)
    if (!IsBase64Char(c)) {
      QTX_LOG(kCategory, kError, "parse failed");
      valid = false;
      return false;
    }
  while (keyText.size() % 4 != 0) keyText += '=';
  // Senders may leave out the padding: a 46-byte key then arrives as 62 characters, and two '='
  // bring it to 64.
  const std::string decoded = qtx::utils::Base64Decode(keyText);
  if (static_cast<int>(decoded.size()) != kSuites[suite].keyBytes) {
    QTX_LOG(kCategory, kError, "incorrect key size " << decoded.size() << " for suite " << suiteName);
    return false;
  }
  key.assign(decoded.begin(), decoded.end());
  keyLength = key.size();
  // Clears lifetime and MKI values the object held before, which would otherwise be printed and
  // compared with the new key.
  hasLifetime = false;
  lifetimeIsPowerOfTwo = false;
  lifetime = 0;
  hasMki = 0;
  mkiValue = mkiLength = 0;
  valid = true;
  return true;
}

// An invalid attribute prints as an empty string. A lifetime of 20 with the power flag adds
// "|2^20"; MKI value 1 of length 4 adds "|1:4".
std::string SdpCryptoAttr::ToString() const {
  if (!valid) return std::string();
  std::string s = std::to_string(tag) + " " + Suite(suite).name + " inline:";
  if (!key.empty() && keyLength != 0)
    s += qtx::utils::Base64Encode(std::string(key.begin(), key.begin() + static_cast<std::ptrdiff_t>(std::min(keyLength, key.size()))));
  if (hasLifetime) {
    s += "|";
    if (lifetimeIsPowerOfTwo) s += "2^";
    s += std::to_string(lifetime);
  }
  if (hasMki) s += "|" + std::to_string(mkiValue) + ":" + std::to_string(mkiLength);
  return s;
}

// Invalid or keyless attributes equal nothing, not even themselves. Lifetime and MKI details count
// only when present on both sides.
bool SdpCryptoAttr::operator==(const SdpCryptoAttr& o) const {
  if (!valid || !o.valid || tag != o.tag || suite != o.suite) return false;
  if (key.empty() || o.key.empty() || keyLength == 0 || keyLength != o.keyLength) return false;
  if (hasLifetime != o.hasLifetime || (hasMki != 0) != (o.hasMki != 0)) return false;
  if (key != o.key) return false;
  if (hasLifetime && (lifetimeIsPowerOfTwo != o.lifetimeIsPowerOfTwo || lifetime != o.lifetime)) return false;
  if (hasMki && (mkiValue != o.mkiValue || mkiLength != o.mkiLength)) return false;
  return true;
}

std::ostream& operator<<(std::ostream& os, const SdpCryptoAttr& a) { return os << a.ToString(); }

}  // namespace qtx
