// UTF-8/UTF-16 conversions and the case-insensitive comparison over ICU.
#include "xservice/common/Text.h"

#include <unicode/uchar.h>
#include <unicode/ustring.h>

#include "xservice/common/XString.h"

namespace XCommonImp {

// Sized for the worst case of three bytes per code unit: "€" is one unit and three bytes, while a
// surrogate pair is two units and only four bytes. The length limit keeps the tripled size within
// the int32_t that ICU takes.
std::string ToUTF8(const char16_t* text, size_t length) {
  if (!text || length == 0 || length > INT32_MAX / 3) return {};
  std::string out(length * 3, '\0');
  int32_t written = 0;
  UErrorCode status = U_ZERO_ERROR;
  u_strToUTF8(out.data(), static_cast<int32_t>(out.size()), &written, reinterpret_cast<const UChar*>(text),
              static_cast<int32_t>(length), &status);
  if (U_FAILURE(status)) return {};
  // Cuts the worst-case buffer to the bytes written. A result that fills it exactly leaves no room
  // for a terminator, which ICU reports as a warning, not a failure.
  out.resize(written);
  return out;
}

// One unit per byte is enough: ASCII gives one unit for one byte, and a four-byte sequence gives
// two.
std::u16string FromUTF8(const char* text, size_t length) {
  if (!text || length == 0 || length > INT32_MAX) return {};
  std::u16string out(length, u'\0');
  int32_t written = 0;
  UErrorCode status = U_ZERO_ERROR;
  u_strFromUTF8(reinterpret_cast<UChar*>(out.data()), static_cast<int32_t>(out.size()), &written, text,
                static_cast<int32_t>(length), &status);
  if (U_FAILURE(status)) return {};
  out.resize(written);
  return out;
}

std::string ToStdString(const char* bytes, size_t length) {
  if (!bytes || length == 0) return {};
  return std::string(bytes, length);
}

std::string IntToString(int32_t value) { return std::to_string(value); }

std::u16string IntToU16String(int32_t value) {
  std::string digits = std::to_string(value);
  // Digits and the minus sign are ASCII, so widening each char gives its UTF-16 unit.
  return std::u16string(digits.begin(), digits.end());
}

int CompareNoCase(const char16_t* a, size_t aLength, const char16_t* b, size_t bLength) {
  UErrorCode status = U_ZERO_ERROR;
  // Stands in for a null text, such as the data of an empty XString. ICU rejects a null pointer,
  // and that failure would come back as 0, making the empty text equal to everything.
  static const UChar kEmpty[1] = {0};
  const UChar* ua = a ? reinterpret_cast<const UChar*>(a) : kEmpty;
  const UChar* ub = b ? reinterpret_cast<const UChar*>(b) : kEmpty;
  int result = u_strCaseCompare(ua, a ? static_cast<int32_t>(aLength) : 0, ub, b ? static_cast<int32_t>(bLength) : 0,
                                U_FOLD_CASE_DEFAULT, &status);
  return U_FAILURE(status) ? 0 : result;
}

void AppendFolded(const char16_t* text, size_t length, std::u16string* out) {
  if (!text || length == 0 || !out || length > INT32_MAX / 3) return;
  // A code unit folds to at most three (U+0390 to three code points of one unit each).
  const size_t at = out->size();
  // Folds straight into the tail of the output, so what the caller had there stays in front.
  out->resize(at + 3 * length);
  UErrorCode status = U_ZERO_ERROR;
  const int32_t written =
      u_strFoldCase(reinterpret_cast<UChar*>(out->data() + at), static_cast<int32_t>(3 * length),
                    reinterpret_cast<const UChar*>(text), static_cast<int32_t>(length), U_FOLD_CASE_DEFAULT, &status);
  // Drops the unused tail, or the whole tail on failure. With 4 units present, "Aß" grows the
  // string to 10; it folds to "ass", so 7 remain.
  out->resize(U_FAILURE(status) ? at : at + static_cast<size_t>(written));
}

}  // namespace XCommonImp

namespace XCommon {
int XString::CompareNoCase(const char16_t* other, uint32_t otherLength) const {
  return XCommonImp::CompareNoCase(data, length, other, otherLength);
}
}  // namespace XCommon

#include "xservice/common/ContextAccess.h"

namespace XCommonImp {
std::u16string NormalizedPhone(const std::u16string& number) {
  char16_t buffer[255];
  // Stays 0 when no context is installed, which gives the empty result.
  uint32_t written = 0;
  WithContext([&](XCommon::Context* context) {
    written = context->NormalizeNumber(number.data(), static_cast<uint32_t>(number.size()), buffer, 255);
  });
  // A count above the capacity must not reach the string constructor, which would read past the
  // buffer.
  if (written > 255) written = 0;
  return std::u16string(buffer, written);
}
}  // namespace XCommonImp
