// GSM 7-bit tables: the default alphabet, its extension table and the lenient extra
// mappings (no-break space, small c cedilla, Latin-looking Greek capitals).
#include "engine/codec/gsm0338.h"

#include <algorithm>
#include <array>

namespace qtx::GSM0338 {
namespace {

constexpr uint8_t kEscape = 0x1B;

// Septet -> code point of the default alphabet; 0x1B is the escape and never read here.
constexpr int32_t kDefault[128] = {
    0x0040, 0x00A3, 0x0024, 0x00A5, 0x00E8, 0x00E9, 0x00F9, 0x00EC,  // 00
    0x00F2, 0x00E7, 0x000A, 0x00D8, 0x00F8, 0x000D, 0x00C5, 0x00E5,  // 08
    0x0394, 0x005F, 0x03A6, 0x0393, 0x039B, 0x03A9, 0x03A0, 0x03A8,  // 10
    0x03A3, 0x0398, 0x039E, 0x00A0, 0x00C6, 0x00E6, 0x00DF, 0x00C9,  // 18
    0x0020, 0x0021, 0x0022, 0x0023, 0x00A4, 0x0025, 0x0026, 0x0027,  // 20
    0x0028, 0x0029, 0x002A, 0x002B, 0x002C, 0x002D, 0x002E, 0x002F,  // 28
    0x0030, 0x0031, 0x0032, 0x0033, 0x0034, 0x0035, 0x0036, 0x0037,  // 30
    0x0038, 0x0039, 0x003A, 0x003B, 0x003C, 0x003D, 0x003E, 0x003F,  // 38
    0x00A1, 0x0041, 0x0042, 0x0043, 0x0044, 0x0045, 0x0046, 0x0047,  // 40
    0x0048, 0x0049, 0x004A, 0x004B, 0x004C, 0x004D, 0x004E, 0x004F,  // 48
    0x0050, 0x0051, 0x0052, 0x0053, 0x0054, 0x0055, 0x0056, 0x0057,  // 50
    0x0058, 0x0059, 0x005A, 0x00C4, 0x00D6, 0x00D1, 0x00DC, 0x00A7,  // 58
    0x00BF, 0x0061, 0x0062, 0x0063, 0x0064, 0x0065, 0x0066, 0x0067,  // 60
    0x0068, 0x0069, 0x006A, 0x006B, 0x006C, 0x006D, 0x006E, 0x006F,  // 68
    0x0070, 0x0071, 0x0072, 0x0073, 0x0074, 0x0075, 0x0076, 0x0077,  // 70
    0x0078, 0x0079, 0x007A, 0x00E4, 0x00F6, 0x00F1, 0x00FC, 0x00E0,  // 78
};

struct ExtensionEntry {
  uint8_t code;
  int32_t code_point;
};
constexpr ExtensionEntry kExtension[] = {
    {0x0A, 0x000C}, {0x14, 0x005E}, {0x28, 0x007B}, {0x29, 0x007D}, {0x2F, 0x005C},
    {0x3C, 0x005B}, {0x3D, 0x007E}, {0x3E, 0x005D}, {0x40, 0x007C}, {0x65, 0x20AC},
};

struct EncodeEntry {
  int32_t code_point;
  uint8_t first;
  uint8_t second;
};

using EncodeTable = std::array<EncodeEntry, 153>;

// Built once, sorted by code point for the binary search.
const EncodeTable& Encoding() {
  static const EncodeTable table = [] {
    EncodeTable t{};
    size_t n = 0;
    for (int s = 0; s < 128; ++s) {
      if (s == kEscape) continue;
      int32_t cp = (s == 0x09) ? 0x00C7 : kDefault[s];  // the standard lists capital C cedilla
      t[n++] = {cp, static_cast<uint8_t>(s), 0};
    }
    for (const auto& e : kExtension) t[n++] = {e.code_point, kEscape, e.code};
    constexpr std::pair<int32_t, uint8_t> kExtra[] = {
        {0x00A0, 0x20}, {0x00E7, 0x09}, {0x0391, 0x41}, {0x0392, 0x42}, {0x0395, 0x45},
        {0x0396, 0x5A}, {0x0397, 0x48}, {0x0399, 0x49}, {0x039A, 0x4B}, {0x039C, 0x4D},
        {0x039D, 0x4E}, {0x039F, 0x4F}, {0x03A1, 0x50}, {0x03A4, 0x54}, {0x03A5, 0x59},
        {0x03A7, 0x58},
    };
    for (const auto& e : kExtra) t[n++] = {e.first, e.second, 0};
    std::sort(t.begin(), t.end(),
              [](const EncodeEntry& a, const EncodeEntry& b) { return a.code_point < b.code_point; });
    return t;
  }();
  return table;
}

int32_t ExtensionToUnicode(uint8_t code) {
  if (code == 0x0D) return 0x00A0;
  for (const auto& e : kExtension) {
    if (e.code == code) return e.code_point;
  }
  return 0;
}

}  // namespace

int32_t UnicodeToGSM8(int32_t code_point, uint8_t* out, int32_t* length, int32_t selector) {
  if (length == nullptr) return -2;
  if (selector != 0) {
    *length = 0;
    return -2;
  }
  const EncodeTable& table = Encoding();
  auto it = std::lower_bound(table.begin(), table.end(), code_point,
                             [](const EncodeEntry& e, int32_t cp) { return e.code_point < cp; });
  if (it == table.end() || it->code_point != code_point) {
    *length = 0;
    return -2;
  }
  int32_t needed = it->first == kEscape ? 2 : 1;
  if (out == nullptr || *length < needed) {
    *length = needed;
    return -2;
  }
  out[0] = it->first;
  if (needed == 2) out[1] = it->second;
  *length = needed;
  return 0;
}

int32_t GSM8ToUnicode(const uint8_t* in, int32_t* length, int32_t* code_point, int32_t selector) {
  if (length == nullptr) return -2;
  if (selector != 0) return -2;
  int32_t n = *length < 0 ? 0 : *length;
  if (in == nullptr) return -2;
  int32_t i = 0;
  while (i < n && in[i] == kEscape) ++i;
  if (i >= n) return -2;  // no input, or escapes only
  *length = i + 1;
  if (i >= 2) return -2;  // escape followed by escape
  uint8_t septet = in[i];
  if (septet >= 0x80) return -2;
  if (code_point == nullptr) return 0;
  *code_point = (i == 0) ? kDefault[septet] : ExtensionToUnicode(septet);
  return 0;
}

}  // namespace qtx::GSM0338
