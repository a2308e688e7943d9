// base64_encode and base64_decode: RFC 4648 base64, standard alphabet with "=" padding, as
// the WebSocket handshake's key and accept values use it. Pure functions.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

std::string base64_encode(const std::vector<uint8_t>& bytes);
// Empty when the text's length is not a multiple of 4. Characters outside the alphabet, and
// "=", count as the value 0; the result is three quarters of the text's length, less one for
// each of the last two characters that is "=".
std::vector<uint8_t> base64_decode(const std::string& text);
