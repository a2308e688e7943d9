// Hex and base64 (RFC 4648, standard alphabet, '=' padding) of byte strings. Any thread.
#pragma once

#include <string>

namespace qtx::utils {

std::string ToHex(const std::string& bytes);       // lower case, high half first
std::string ToHexUpper(const std::string& bytes);  // upper case
std::string Base64Encode(const std::string& bytes);
// Decodes up to the first '=' or byte outside the alphabet; never fails.
std::string Base64Decode(const std::string& text);

}  // namespace qtx::utils
