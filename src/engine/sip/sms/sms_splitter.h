// Cuts a UTF-8 text into the user data of one or more SMS: GSM 7-bit when every character
// has a code in the default alphabet or its extension table, UCS-2 otherwise; 160 septets
// or 70 UCS-2 characters in one part, 153 or 67 per part when the concatenation header
// needs room; never a character cut in two. The SMS sending uses the parts; SmsGetInfo
// tells the application beforehand how a text will go. One thread per object.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "sip/base/Data.h"

namespace qtx {

class SmsSplitter {
 public:
  static constexpr int32_t kMaxParts = 255;

  virtual ~SmsSplitter() = default;

  // 0, or -2 for malformed UTF-8 (GetConsumedBytes: where the sequence starts) or a
  // character without a UCS-2 form (just after it); no parts are produced then. A text that
  // needs more parts than allowed (255, or 1 without multipart) is not an error: the parts
  // that fit are produced and GetOverflowCharacters counts the characters left out.
  int32_t Split(const char* utf8, size_t length, bool multipart, bool count_only);
  int32_t Split(const std::string& utf8, bool multipart, bool count_only) {
    return Split(utf8.data(), utf8.size(), multipart, count_only);
  }

  // Each part: GSM codes one per octet (0x1B before an extension code), or UTF-16BE.
  const std::vector<sip::Data>& GetParts() const { return parts_; }
  bool IsUcs2() const { return ucs2_; }
  int32_t GetPartCount() const { return partCount_; }
  int32_t GetCharacterCount() const { return characters_; }
  int32_t GetLastPartCharacters() const { return lastPartCharacters_; }
  // 160 or 153 (GSM), 70 or 67 (UCS-2).
  int32_t GetCharactersPerPart() const { return partCapacityBits_ / bitsPerUnit_ / (ucs2_ ? 2 : 1); }
  int32_t GetOverflowCharacters() const { return overflow_ ? partCharacters_ : 0; }
  int32_t GetConsumedBytes() const { return consumed_; }

 private:
  struct Character {
    uint32_t codePoint;
    uint8_t units[4];  // septet codes, or UTF-16BE octets
    int32_t unitCount;
  };

  void Reset();
  bool Decode(const char* utf8, size_t length, std::vector<Character>& out);
  void OpenPart(int32_t limit, bool count_only);

  bool ucs2_ = false;
  bool overflow_ = false;
  int32_t bitsPerUnit_ = 7;
  std::vector<sip::Data> parts_;
  int32_t consumed_ = 0;
  int32_t partCapacityBits_ = 1120;
  int32_t partCount_ = 0;
  int32_t partBits_ = 0;
  int32_t partCharacters_ = 0;  // after an overflow: the characters left out
  int32_t lastPartCharacters_ = 0;
  int32_t characters_ = 0;
};

// How `text` would be sent: runs the split in count-only mode, multipart when `flags` has
// the bit of value 2; writes each value whose pointer is not null. -2 for a null text,
// else the split's result.
int32_t SmsGetInfo(const char* text, int32_t flags, int32_t* consumed, int32_t* characters,
                   int32_t* last_part_characters, int32_t* characters_per_part, int32_t* part_count,
                   int32_t* overflow_characters);

}  // namespace qtx
