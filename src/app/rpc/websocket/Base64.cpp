// RFC 4648 section 4 base64.
#include "app/rpc/websocket/Base64.h"

namespace {
constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

uint32_t ValueOf(char c) {
  if (c >= 'A' && c <= 'Z') return static_cast<uint32_t>(c - 'A');
  if (c >= 'a' && c <= 'z') return static_cast<uint32_t>(c - 'a' + 26);
  if (c >= '0' && c <= '9') return static_cast<uint32_t>(c - '0' + 52);
  if (c == '+') return 62;
  if (c == '/') return 63;
  return 0;
}
}  // namespace

std::string base64_encode(const std::vector<uint8_t>& bytes) {
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  for (size_t i = 0; i < bytes.size(); i += 3) {
    const size_t left = bytes.size() - i;
    uint32_t group = static_cast<uint32_t>(bytes[i]) << 16;
    if (left > 1) group |= static_cast<uint32_t>(bytes[i + 1]) << 8;
    if (left > 2) group |= bytes[i + 2];
    out += kAlphabet[(group >> 18) & 63];
    out += kAlphabet[(group >> 12) & 63];
    out += left > 1 ? kAlphabet[(group >> 6) & 63] : '=';
    out += left > 2 ? kAlphabet[group & 63] : '=';
  }
  return out;
}

std::vector<uint8_t> base64_decode(const std::string& text) {
  std::vector<uint8_t> out;
  if (text.size() % 4 != 0) return out;
  size_t size = text.size() / 4 * 3;
  if (!text.empty() && text[text.size() - 1] == '=') --size;
  if (text.size() > 1 && text[text.size() - 2] == '=') --size;
  out.reserve(size);
  for (size_t i = 0; i < text.size() && out.size() < size; i += 4) {
    const uint32_t group = ValueOf(text[i]) << 18 | ValueOf(text[i + 1]) << 12 | ValueOf(text[i + 2]) << 6 |
                           ValueOf(text[i + 3]);
    for (int shift = 16; shift >= 0 && out.size() < size; shift -= 8) out.push_back(static_cast<uint8_t>(group >> shift));
  }
  return out;
}
