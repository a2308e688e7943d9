// Unicode conversions: whole strings between UTF-8 and wide (UTF-32) text, and single code
// points in UTF-8 and UTF-16 big-endian. Stateless; any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace qtx::utils {

// Strict conversions: a malformed or truncated sequence, an over-long form, a surrogate or a
// code point above U+10FFFF throws std::range_error "wstring_convert: from_bytes error"
// (UTF-8 to wide) or "wstring_convert: to_bytes error" (wide to UTF-8); nothing is replaced.
std::wstring Utf8ToWide(const std::string& utf8);
std::string WideToUtf8(const std::wstring& wide);
// C-string forms: a new NUL-terminated array (null for a null argument).
std::unique_ptr<wchar_t[]> Utf8ToWide(const char* utf8);
std::unique_ptr<char[]> WideToUtf8(const wchar_t* wide);

// Statuses: 0 done, -1 null length pointer, -2 refused (see each).

// `length`: room in `buffer` on entry, bytes needed on return (2 or 4; 0 for a surrogate or
// a value above U+10FFFF, which give -2). -2 also when `buffer` is null or too small.
int EncodeUtf16BE(uint32_t code_point, unsigned char* buffer, size_t* length);
// `length`: bytes available on entry, bytes used on return (2, or 4 for a surrogate pair);
// fewer than 2 available: length 0 and -2. An unpaired surrogate is returned as it is.
int DecodeUtf16BE(const unsigned char* bytes, size_t* length, uint32_t* code_point);
// One to six bytes (lead markers up to 0xFC); negative values give -2 with `length`
// untouched. `length`: room on entry, bytes needed on return; -2 when the room is short.
int EncodeUtf8(int32_t code_point, unsigned char* buffer, size_t* length);
// Reads one sequence from NUL-terminated `bytes`, never past a NUL. `length` receives the
// sequence length, 0 with -2 for a bad lead or continuation byte. Over-long forms and
// surrogates are accepted here.
int DecodeUtf8(const unsigned char* bytes, size_t* length, uint32_t* code_point);

}  // namespace qtx::utils
