// Text helpers of the OAuth tests: a value of a URL's query or a form, and the PKCE S256
// challenge of a verifier, as a provider's stand-in checks it.
#pragma once

#include <openssl/sha.h>

#include <string>

namespace vorlan_test {

inline std::string QueryValue(const std::string& text, const std::string& name) {
  for (const std::string& lead : {"?" + name + "=", "&" + name + "="}) {
    const size_t at = text.find(lead);
    if (at == std::string::npos) continue;
    const size_t start = at + lead.size();
    return text.substr(start, text.find('&', start) - start);
  }
  return std::string();
}

inline std::string S256(const std::string& verifier) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(verifier.data()), verifier.size(), digest);
  static const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  std::string out;
  uint32_t bits = 0;
  int count = 0;
  for (unsigned char c : digest) {
    bits = (bits << 8) | c;
    count += 8;
    while (count >= 6) out += kAlphabet[(bits >> (count -= 6)) & 63];
  }
  if (count) out += kAlphabet[(bits << (6 - count)) & 63];
  return out;
}

}  // namespace vorlan_test
