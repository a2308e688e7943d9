// Text helpers of the application layer: UTF-8/UTF-16/UTF-32 conversion over ICU converters
// (one set per thread), case mapping, numbers, truth values, hex and percent escapes, and
// CStringTokenizer. Every function may run on any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

std::u16string ConvertUTF8ToU16(std::string_view utf8);
std::string ConvertU16ToUTF8(const std::u16string& text);
std::u16string ConvertUTF32ToU16(const std::wstring& utf32);
std::wstring ConvertU16ToUTF32(const std::u16string& text);

std::string U16ToUTF8(const std::u16string& text);
std::u16string UTF8ToU16(const char* utf8);
std::u16string UTF8ToU16(const std::string& utf8);
std::u16string Utf32ToUtf16(const wchar_t* utf32);
std::u16string UTF32ToU16(const std::wstring& utf32);
std::wstring U16ToUTF32(const std::u16string& text);

bool U16StartsWith(const std::u16string& text, const std::u16string& prefix);
// Per code unit, so lengths never change; non-ASCII letters take their simple Unicode
// mapping (the C library's tolower is undefined for values above 255).
std::u16string U16ToLower(const std::u16string& text);
std::u16string U16ToUpper(const std::u16string& text);
// An empty search text replaces nothing.
void U16ReplaceAll(std::u16string& text, const std::u16string& search, const std::u16string& replacement);
std::u16string U16SlashToUnderscore(const std::u16string& text);

struct ParsedBool {
  bool recognised;
  bool value;
};
ParsedBool U16ParseBool(const std::u16string& text);
bool U16ToBool(const std::u16string& text, bool defaultValue);
int32_t U16ToInt(const std::u16string& text, int32_t defaultValue);
struct ParsedInt64 {
  int64_t value;
  bool ok;
};
ParsedInt64 U16ParseInt64(const std::u16string& text);
// The text as a whole number and nothing else (white space around it allowed): "7x", "1.5",
// "" and a number past 64 bits are not ok, where U16ParseInt64 reads "7x" as 7.
ParsedInt64 U16ParseWholeInt64(const std::u16string& text);
int64_t U16ToInt64(const std::u16string& text, int64_t defaultValue);
std::u16string Int64ToU16(int64_t value);

std::u16string U16ToHex(const std::u16string& text);
// Pairs that are not hexadecimal give no byte (never throws).
std::string U16HexToBytes(const std::u16string& text);
std::u16string U16FromHex(const std::u16string& text);
std::u16string U16URLEncode(const std::u16string& text);
// U16URLEncode for one component of an address (user name, password, a value put into a
// template): "/" and "," are escaped too, so that no value can end the part it stands in.
std::u16string U16URLEncodeComponent(const std::u16string& text);
// Escapes are gathered into UTF-8 bytes and decoded as UTF-8 (malformed bytes become
// U+FFFD); an escape without two hexadecimal digits is kept as written.
std::u16string U16URLDecode(const std::u16string& text);

class CStringTokenizer {
 public:
  CStringTokenizer(std::u16string text, std::u16string delimiters, int mode);
  std::u16string NextToken();
  std::u16string GetRemaining() const;
  bool HasMoreTokens() const;
  size_t CountTokens() const;
  void Skip(size_t count);

 private:
  size_t FindDelimiter(size_t from) const;
  size_t DelimiterLength() const;
  std::u16string text_;
  std::u16string delimiters_;
  int mode_;  // 0: any one character of delimiters_; 1: the whole delimiters_ string
  size_t position_ = 0;
};
