// The user-part escaping of dialled texts (sip_user_part.h).
#include "engine/sip/sip_user_part.h"

#include <string>

namespace qtx {

sip::Data EscapeUserPart(const sip::Data& text) {
  static const char* const kHex = "0123456789ABCDEF";
  std::string out;
  for (const char ch : text.str()) {
    const unsigned char c = static_cast<unsigned char>(ch);
    const bool alnum = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    if (alnum || (c != 0 && std::string("-_.!~*'()&=+$,;?/").find(static_cast<char>(c)) != std::string::npos)) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0xF];
    }
  }
  return sip::Data(out);
}

}  // namespace qtx
