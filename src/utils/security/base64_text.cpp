// The crypto helpers' own base64: line-wrapped encoder and the strict in-place decoder.
#include "utils/security/base64_text.h"

#include "utils/security/crypto.h"

namespace qtx::utils::crypto {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Inverse of kAlphabet. It returns -1 for '=' as well, so the decoder handles padding before
// calling it.
int AlphabetValue(unsigned char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

}  // namespace

size_t Base64LinesSize(size_t length) {
  // Both divisions round up: 50 bytes make 17 groups or 68 characters, plus 2 line feeds, 70 in
  // all. Zero bytes give 0.
  size_t chars = 4 * ((length + 2) / 3);
  return chars + (chars + 63) / 64;
}

size_t Base64EncodeLines(const unsigned char* data, size_t length, char* out) {
  size_t n = 0;
  size_t onLine = 0;
  auto put = [&](char c) {
    out[n++] = c;
    if (++onLine == 64) {
      out[n++] = '\n';
      onLine = 0;
    }
  };
  for (size_t i = 0; i < length; i += 3) {
    // Up to three bytes are packed into 24 bits and read out as four 6-bit indexes. The single
    // byte 0x4d gives "TQ==".
    unsigned v = static_cast<unsigned>(data[i]) << 16;
    size_t left = length - i;
    if (left > 1) v |= static_cast<unsigned>(data[i + 1]) << 8;
    if (left > 2) v |= data[i + 2];
    put(kAlphabet[(v >> 18) & 63]);
    put(kAlphabet[(v >> 12) & 63]);
    put(left > 1 ? kAlphabet[(v >> 6) & 63] : '=');
    put(left > 2 ? kAlphabet[v & 63] : '=');
  }
  // Ends a partly filled line only; 48 bytes fill exactly 64 characters, and put has already ended
  // that line.
  if (onLine != 0) out[n++] = '\n';
  return n;
}

// Returns the decoded byte count without adding a NUL, or -1 for malformed text, when the start of
// the buffer may already be overwritten. Line breaks are accepted between groups of four, not
// inside one.
int Base64DecodeInPlace(char* buffer, int length) {
  if (!buffer || length <= 0) return 0;
  int p = 0;
  int n = 0;
  while (p < length) {
    while (p < length && (buffer[p] == '\r' || buffer[p] == '\n')) ++p;
    if (p == length) return n;
    if (length - p < 4) return -1;
    unsigned char group[4];
    int values[4];
    for (int i = 0; i < 4; ++i) {
      group[i] = static_cast<unsigned char>(buffer[p + i]);
      values[i] = group[i] == '=' ? 0 : AlphabetValue(group[i]);
      if (values[i] < 0) return -1;
    }
    if (group[0] == '=' || group[1] == '=') return -1;
    // "x=y" would put data after padding: malformed.
    if (group[2] == '=' && group[3] != '=') return -1;
    // Each pad drops one output byte, so "TQ==" has two pads and writes only 0x4d.
    int pads = (group[2] == '=') + (group[3] == '=');
    unsigned bits = (static_cast<unsigned>(values[0]) << 18) | (values[1] << 12) |
                    (values[2] << 6) | values[3];
    // n <= p always: each group of 4 read yields at most 3 written, so nothing unread is hit.
    buffer[n++] = static_cast<char>((bits >> 16) & 0xff);
    if (pads < 2) buffer[n++] = static_cast<char>((bits >> 8) & 0xff);
    if (pads < 1) buffer[n++] = static_cast<char>(bits & 0xff);
    p += 4;
  }
  return n;
}

}  // namespace qtx::utils::crypto
