// Character classes of the RFC 3261 grammar shared by the header parsers.
#pragma once

namespace sip {

// token = 1*(alphanum / "-" / "." / "!" / "%" / "*" / "_" / "+" / "`" / "'" / "~")
struct TokenCharTable {
  bool member[256];
  constexpr TokenCharTable() : member() {
    for (int c = 0; c < 256; ++c) {
      member[c] = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                  c == '.' || c == '!' || c == '%' || c == '*' || c == '_' || c == '+' || c == '`' || c == '\'' ||
                  c == '~';
    }
  }
};
inline constexpr TokenCharTable kTokenChars;

// A table lookup: header names, methods and parameters are checked octet by octet.
inline bool isTokenChar(char c) { return kTokenChars.member[static_cast<unsigned char>(c)]; }

}  // namespace sip
