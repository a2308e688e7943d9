// URL escaping in two character sets (form values and paths), decoding, and query building.
// Any thread; the character tables are constant.
#pragma once

#include <string>

namespace qtx::utils {

// Letters, digits and ! $ ' ( ) * , - . / : ; = ? @ _ ~ pass; a space becomes '+';
// every other byte '%' and two lower-case hex digits.
std::string UrlEncodeForm(const std::string& text);
// Letters, digits and ! $ & ' ( ) * + - . / : [ ] _ ~ pass; every other byte, the space
// included, is escaped.
std::string UrlEncode(const std::string& text);
// '+' becomes a space; '%' and two more bytes become one byte; a '%' with fewer than two
// bytes after it ends the result.
std::string UrlDecodeForm(const std::string& text);
// As UrlDecodeForm, but '+' stays.
std::string UrlDecode(const std::string& text);
// Letters, digits and - . _ ~ (RFC 3986's unreserved characters) pass; every other byte '%'
// and two upper-case hex digits: a value safe anywhere in a URL, an OAuth form or a path segment.
std::string UrlEncodeUnreserved(const std::string& text);
// The value of two hex digits; '?' when either is not one, and for "00" (so decoding never
// yields a NUL byte).
char HexPairToByte(char high, char low);
// Appends '?' or '&' as needed, then name=value with the value form-encoded.
void AppendUrlParam(std::string& url, const std::string& name, const std::string& value);

}  // namespace qtx::utils
