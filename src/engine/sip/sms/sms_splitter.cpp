// The SMS text splitter.
#include "engine/sip/sms/sms_splitter.h"

#include <cstring>

#include "engine/codec/gsm0338.h"
#include "utils/base/unicode.h"

namespace qtx {
namespace {

constexpr int32_t kPartBits = 140 * 8;
constexpr int32_t kConcatenatedPartBits = 134 * 8;  // six octets for the concatenation header

// One UTF-8 sequence of at most four bytes within [at, end). Over-long forms are malformed:
// they would let a character pass as another. Surrogates and values above U+10FFFF decode
// here and are refused by the UCS-2 step. Returns the length, 0 when malformed.
size_t DecodeUtf8(const unsigned char* at, const unsigned char* end, uint32_t& code_point) {
  const unsigned char lead = at[0];
  size_t length = 0;
  uint32_t minimum = 0;
  if (lead < 0x80) {
    code_point = lead;
    return 1;
  } else if (lead >= 0xC0 && lead < 0xE0) {
    length = 2, code_point = lead & 0x1F, minimum = 0x80;
  } else if (lead >= 0xE0 && lead < 0xF0) {
    length = 3, code_point = lead & 0x0F, minimum = 0x800;
  } else if (lead >= 0xF0 && lead < 0xF8) {
    length = 4, code_point = lead & 0x07, minimum = 0x10000;
  } else {
    return 0;
  }
  if (static_cast<size_t>(end - at) < length) return 0;
  for (size_t i = 1; i < length; ++i) {
    if ((at[i] & 0xC0) != 0x80) return 0;
    code_point = code_point << 6 | (at[i] & 0x3F);
  }
  return code_point < minimum ? 0 : length;
}

}  // namespace

void SmsSplitter::Reset() { *this = SmsSplitter(); }

bool SmsSplitter::Decode(const char* utf8, size_t length, std::vector<Character>& out) {
  const auto* p = reinterpret_cast<const unsigned char*>(utf8);
  const auto* end = p + length;
  // First GSM: the first character without a code turns the whole text to UCS-2.
  for (const auto* at = p; at < end;) {
    Character c{};
    const size_t n = DecodeUtf8(at, end, c.codePoint);
    if (n == 0) {
      consumed_ = static_cast<int32_t>(at - p);
      return false;
    }
    int32_t room = sizeof c.units;
    if (!ucs2_ && GSM0338::UnicodeToGSM8(static_cast<int32_t>(c.codePoint), c.units, &room, 0) == 0) {
      c.unitCount = room;
    } else {
      size_t size = sizeof c.units;
      if (utils::EncodeUtf16BE(c.codePoint, c.units, &size) != 0) {
        consumed_ = static_cast<int32_t>(at + n - p);
        return false;
      }
      c.unitCount = static_cast<int32_t>(size);
      if (!ucs2_) {
        ucs2_ = true;
        out.clear();
        at = p;
        continue;
      }
    }
    out.push_back(c);
    at += n;
  }
  return true;
}

void SmsSplitter::OpenPart(int32_t limit, bool count_only) {
  if (partCount_ > 0 && !overflow_) lastPartCharacters_ = partCharacters_;
  partBits_ = 0;
  partCharacters_ = 0;
  if (partCount_ >= limit) {
    overflow_ = true;
    return;
  }
  ++partCount_;
  if (!count_only) parts_.emplace_back();
}

int32_t SmsSplitter::Split(const char* utf8, size_t length, bool multipart, bool count_only) {
  Reset();
  if (utf8 == nullptr && length > 0) return -2;
  std::vector<Character> text;
  if (!Decode(utf8, length, text)) return -2;

  bitsPerUnit_ = ucs2_ ? 8 : 7;
  int64_t total_bits = 0;
  for (const auto& c : text) total_bits += static_cast<int64_t>(c.unitCount) * bitsPerUnit_;
  if (multipart && total_bits > kPartBits) partCapacityBits_ = kConcatenatedPartBits;
  const int32_t limit = multipart ? kMaxParts : 1;

  OpenPart(limit, count_only);
  std::string part;
  for (const auto& c : text) {
    const int32_t bits = c.unitCount * bitsPerUnit_;
    if (!overflow_ && partBits_ + bits > partCapacityBits_) {
      if (!count_only) parts_.back() = sip::Data(std::move(part));
      part.clear();
      OpenPart(limit, count_only);
    }
    if (!overflow_ && !count_only) part.append(reinterpret_cast<const char*>(c.units), c.unitCount);
    ++partCharacters_;
    partBits_ += bits;
    ++characters_;
  }
  if (!overflow_) {
    lastPartCharacters_ = partCharacters_;
    if (!count_only) parts_.back() = sip::Data(std::move(part));
  }
  consumed_ = static_cast<int32_t>(length);
  return 0;
}

int32_t SmsGetInfo(const char* text, int32_t flags, int32_t* consumed, int32_t* characters,
                   int32_t* last_part_characters, int32_t* characters_per_part, int32_t* part_count,
                   int32_t* overflow_characters) {
  if (text == nullptr) return -2;
  SmsSplitter splitter;
  const int32_t result = splitter.Split(text, std::strlen(text), (flags & 2) != 0, true);
  if (consumed) *consumed = splitter.GetConsumedBytes();
  if (characters) *characters = splitter.GetCharacterCount();
  if (last_part_characters) *last_part_characters = splitter.GetLastPartCharacters();
  if (characters_per_part) *characters_per_part = splitter.GetCharactersPerPart();
  if (part_count) *part_count = splitter.GetPartCount();
  if (overflow_characters) *overflow_characters = splitter.GetOverflowCharacters();
  return result;
}

}  // namespace qtx
