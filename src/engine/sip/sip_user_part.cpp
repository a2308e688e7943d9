// The user-part escaping of dialled and transfer targets (sip_user_part.h).
#include "engine/sip/sip_user_part.h"

#include <string>

namespace qtx {

sip::Data EscapeUserPart(const sip::Data& text, bool keepEscapes) {
  static const char* const kHex = "0123456789ABCDEF";
  auto allowed = [](unsigned char c) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
    switch (c) {
      case '-': case '_': case '.': case '!': case '~': case '*': case '\'': case '(': case ')':  // mark
      case '&': case '=': case '+': case '$': case ',': case ';': case '?': case '/':             // user-unreserved
        return true;
      default:
        return false;
    }
  };
  auto isHex = [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); };
  std::string out;
  const std::string in = text.str();
  for (size_t i = 0; i < in.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(in[i]);
    if (allowed(c) || (keepEscapes && c == '%' && i + 2 < in.size() && isHex(in[i + 1]) && isHex(in[i + 2]))) {
      out += static_cast<char>(c);
      continue;
    }
    out += '%';
    out += kHex[c >> 4];
    out += kHex[c & 0xF];
  }
  return sip::Data(out);
}

}  // namespace qtx
