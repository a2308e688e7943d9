// The strict UTF-8/wide converter and the single-code-point codecs.
#include "utils/base/unicode.h"

#include <cstring>
#include <cwchar>
#include <stdexcept>

namespace qtx::utils {
namespace {

static_assert(sizeof(wchar_t) == 4, "wide text holds UTF-32 code points");

constexpr char kFromBytesError[] = "wstring_convert: from_bytes error";
constexpr char kToBytesError[] = "wstring_convert: to_bytes error";

bool IsSurrogate(uint32_t cp) { return cp >= 0xD800 && cp <= 0xDFFF; }

// Decodes the UTF-8 sequence at `at`; false for anything not well-formed UTF-8.
bool StrictDecode(const unsigned char* data, size_t size, size_t& at, uint32_t& cp) {
  const unsigned char lead = data[at];
  size_t extra;
  uint32_t min;
  if (lead < 0x80) {
    cp = lead;
    ++at;
    return true;
  } else if (lead >= 0xC2 && lead <= 0xDF) {
    extra = 1;
    min = 0x80;
    cp = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    extra = 2;
    min = 0x800;
    cp = lead & 0x0F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    extra = 3;
    min = 0x10000;
    cp = lead & 0x07;
  } else {
    return false;  // continuation byte, over-long two-byte lead, or beyond U+10FFFF
  }
  if (size - at - 1 < extra) return false;  // truncated
  for (size_t i = 1; i <= extra; ++i) {
    const unsigned char c = data[at + i];
    if ((c & 0xC0) != 0x80) return false;
    cp = (cp << 6) | (c & 0x3F);
  }
  if (cp < min || cp > 0x10FFFF || IsSurrogate(cp)) return false;
  at += extra + 1;
  return true;
}

// Appends the UTF-8 form of `wc`; false for a surrogate or a value above U+10FFFF.
bool StrictEncode(wchar_t wc, std::string& out) {
  const auto cp = static_cast<uint32_t>(wc);
  if (cp > 0x10FFFF || IsSurrogate(cp)) return false;
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
  return true;
}

}  // namespace

std::wstring Utf8ToWide(const std::string& utf8) {
  std::wstring out;
  out.reserve(utf8.size());
  const auto* data = reinterpret_cast<const unsigned char*>(utf8.data());
  size_t at = 0;
  while (at < utf8.size()) {
    uint32_t cp = 0;
    if (!StrictDecode(data, utf8.size(), at, cp)) throw std::range_error(kFromBytesError);
    out.push_back(static_cast<wchar_t>(cp));
  }
  return out;
}

std::string WideToUtf8(const std::wstring& wide) {
  std::string out;
  out.reserve(wide.size());
  for (wchar_t wc : wide) {
    if (!StrictEncode(wc, out)) throw std::range_error(kToBytesError);
  }
  return out;
}

std::unique_ptr<wchar_t[]> Utf8ToWide(const char* utf8) {
  if (!utf8) return nullptr;
  const std::wstring wide = Utf8ToWide(std::string(utf8));
  auto out = std::make_unique<wchar_t[]>(wide.size() + 1);
  std::wmemcpy(out.get(), wide.c_str(), wide.size() + 1);
  return out;
}

std::unique_ptr<char[]> WideToUtf8(const wchar_t* wide) {
  if (!wide) return nullptr;
  const std::string utf8 = WideToUtf8(std::wstring(wide));
  auto out = std::make_unique<char[]>(utf8.size() + 1);
  std::memcpy(out.get(), utf8.c_str(), utf8.size() + 1);
  return out;
}

int EncodeUtf16BE(uint32_t code_point, unsigned char* buffer, size_t* length) {
  if (!length) return -1;
  if (IsSurrogate(code_point) || code_point > 0x10FFFF) {
    *length = 0;
    return -2;
  }
  const size_t room = *length;
  if (code_point < 0x10000) {
    *length = 2;
    if (!buffer || room < 2) return -2;
    buffer[0] = static_cast<unsigned char>(code_point >> 8);
    buffer[1] = static_cast<unsigned char>(code_point);
    return 0;
  }
  *length = 4;
  if (!buffer || room < 4) return -2;
  const uint32_t v = code_point - 0x10000;
  const uint32_t high = 0xD800 + (v >> 10);
  const uint32_t low = 0xDC00 + (v & 0x3FF);
  buffer[0] = static_cast<unsigned char>(high >> 8);
  buffer[1] = static_cast<unsigned char>(high);
  buffer[2] = static_cast<unsigned char>(low >> 8);
  buffer[3] = static_cast<unsigned char>(low);
  return 0;
}

int DecodeUtf16BE(const unsigned char* bytes, size_t* length, uint32_t* code_point) {
  if (!length) return -1;
  const size_t available = *length;
  if (available < 2 || !bytes) {
    *length = 0;
    return -2;
  }
  const uint32_t first = (static_cast<uint32_t>(bytes[0]) << 8) | bytes[1];
  uint32_t cp = first;
  *length = 2;
  if (available >= 4 && first >= 0xD800 && first <= 0xDBFF) {
    const uint32_t second = (static_cast<uint32_t>(bytes[2]) << 8) | bytes[3];
    if (second >= 0xDC00 && second <= 0xDFFF) {
      cp = 0x10000 + ((first - 0xD800) << 10) + (second - 0xDC00);
      *length = 4;
    }
  }
  if (code_point) *code_point = cp;
  return 0;
}

int EncodeUtf8(int32_t code_point, unsigned char* buffer, size_t* length) {
  if (!length) return -1;
  if (code_point < 0) return -2;
  const auto cp = static_cast<uint32_t>(code_point);
  size_t needed;
  unsigned char marker;
  if (cp < 0x80) {
    needed = 1;
    marker = 0x00;
  } else if (cp < 0x800) {
    needed = 2;
    marker = 0xC0;
  } else if (cp < 0x10000) {
    needed = 3;
    marker = 0xE0;
  } else if (cp <= 0x1FFFFF) {
    needed = 4;
    marker = 0xF0;
  } else if (cp <= 0x3FFFFFF) {
    needed = 5;
    marker = 0xF8;
  } else {
    needed = 6;
    marker = 0xFC;
  }
  const size_t room = *length;
  *length = needed;
  if (!buffer || room < needed) return -2;
  uint32_t v = cp;
  for (size_t i = needed - 1; i > 0; --i) {
    buffer[i] = static_cast<unsigned char>(0x80 | (v & 0x3F));
    v >>= 6;
  }
  buffer[0] = static_cast<unsigned char>(marker | v);
  return 0;
}

int DecodeUtf8(const unsigned char* bytes, size_t* length, uint32_t* code_point) {
  if (!bytes || !length) return -1;
  const unsigned char lead = bytes[0];
  size_t size;
  uint32_t cp;
  if (lead < 0x80) {
    size = 1;
    cp = lead;
  } else if (lead >= 0xC0 && lead <= 0xDF) {
    size = 2;
    cp = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    size = 3;
    cp = lead & 0x0F;
  } else if (lead >= 0xF0 && lead <= 0xF7) {
    size = 4;
    cp = lead & 0x07;
  } else if (lead >= 0xF8 && lead <= 0xFB) {
    size = 5;
    cp = lead & 0x03;
  } else if (lead == 0xFC || lead == 0xFD) {
    size = 6;
    cp = lead & 0x01;
  } else {
    *length = 0;
    return -2;
  }
  // Each byte is checked before the next is read, so a NUL stops the walk.
  for (size_t i = 1; i < size; ++i) {
    const unsigned char c = bytes[i];
    if ((c & 0xC0) != 0x80) {
      *length = 0;
      return -2;
    }
    cp = (cp << 6) | (c & 0x3F);
  }
  *length = size;
  if (code_point) *code_point = cp;
  return 0;
}

}  // namespace qtx::utils
