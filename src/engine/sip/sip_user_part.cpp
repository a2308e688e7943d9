// The user-part escaping of dialled and transfer targets (sip_user_part.h).
#include "engine/sip/sip_user_part.h"

#include <string>

namespace qtx {

sip::Data EscapeUserPart(const sip::Data& text, bool keepEscapes) {
  // RFC 3261 §25.1 user-unreserved, kept besides the unreserved set charEncoded keeps.
  static const char* const kUserUnreserved = "&=+$,;?/";
  if (!keepEscapes) return text.charEncoded(kUserUnreserved);
  auto isHex = [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); };
  // The runs between the "%HH" escapes already in the text are encoded, the escapes kept.
  std::string out;
  const std::string& in = text.str();
  size_t run = 0;
  for (size_t i = 0; i + 2 < in.size(); ++i) {
    if (in[i] != '%' || !isHex(in[i + 1]) || !isHex(in[i + 2])) continue;
    out += sip::Data(in.substr(run, i - run)).charEncoded(kUserUnreserved).str();
    out.append(in, i, 3);
    i += 2;
    run = i + 1;
  }
  out += sip::Data(in.substr(run)).charEncoded(kUserUnreserved).str();
  return sip::Data(out);
}

}  // namespace qtx
