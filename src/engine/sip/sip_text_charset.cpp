// Conversion of received text bodies to UTF-8 (sip_text_charset.h), through iconv(3).
#include "engine/sip/sip_text_charset.h"

#include <iconv.h>

#include <cctype>
#include <cerrno>
#include <string_view>

#include "sip/message/ParameterList.h"

namespace qtx {

namespace {

// The charset a text body declares, without quotes; empty when it names none.
std::string DeclaredCharset(const sip::Mime& type) {
  if (!type.type().isEqualNoCase("text") || !type.exists(sip::p_charset)) return {};
  std::string name = type.param(sip::p_charset).c_str();
  if (name.size() >= 2 && name.front() == '"' && name.back() == '"') name = name.substr(1, name.size() - 2);
  return name;
}

// Whether name is lower, a name in lower case, in any letter case.
bool NamesNoCase(std::string_view name, std::string_view lower) {
  if (name.size() != lower.size()) return false;
  for (size_t i = 0; i < name.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(name[i])) != lower[i]) return false;
  return true;
}

bool IsUtf8OrAscii(std::string_view name) {
  return NamesNoCase(name, "utf-8") || NamesNoCase(name, "utf8") || NamesNoCase(name, "us-ascii") ||
         NamesNoCase(name, "ascii");
}

// The encoding a text body that names no charset is in by the byte-order mark it opens with:
// UTF-32 or UTF-16 in the order the mark shows (iconv reads the mark and drops it); null
// without one of theirs. A UTF-8 mark needs no conversion and stays for the host to drop.
const char* EncodingOfMark(const sip::Mime& type, const sip::Data& body) {
  if (!type.type().isEqualNoCase("text")) return nullptr;
  const auto* b = reinterpret_cast<const unsigned char*>(body.data());
  const size_t n = body.size();
  if (n >= 4 && ((b[0] == 0xFF && b[1] == 0xFE && b[2] == 0 && b[3] == 0) ||
                 (b[0] == 0 && b[1] == 0 && b[2] == 0xFE && b[3] == 0xFF)))
    return "UTF-32";
  if (n >= 2 && ((b[0] == 0xFF && b[1] == 0xFE) || (b[0] == 0xFE && b[1] == 0xFF))) return "UTF-16";
  return nullptr;
}

// Whether name is family ("utf-16", "utf-32") with or without its hyphen, and suffix after it
// ("", "le", "be").
bool NamesEncoding(std::string_view name, std::string_view family, std::string_view suffix) {
  const std::string withHyphen = std::string(family) + std::string(suffix);
  const std::string without = "utf" + std::string(family.substr(4)) + std::string(suffix);
  return NamesNoCase(name, withHyphen) || NamesNoCase(name, without);
}

// The encoding iconv reads a body named a UTF-16 or UTF-32 charset in, by its byte-order mark:
// a body that opens with one is read in the order the mark shows, whatever order the name
// gives (a "UTF-16LE" body opening with a big-endian mark read as garbled characters and was
// told delivered), and iconv drops it; one named "UTF-16" or "UTF-32" without a mark is
// big-endian (RFC 2781 section 4.3, and the same rule for UTF-32), where iconv would take the
// host's order and read "\0h\0i" as two CJK characters. Null where the name is another, or
// names its order and the body has no mark.
const char* OrderOfUnicode(std::string_view name, const sip::Data& body) {
  const auto* b = reinterpret_cast<const unsigned char*>(body.data());
  const size_t n = body.size();
  for (const char* family : {"utf-16", "utf-32"}) {
    const bool wide = family[4] == '3';
    if (!NamesEncoding(name, family, "") && !NamesEncoding(name, family, "le") && !NamesEncoding(name, family, "be"))
      continue;
    const bool marked = wide ? n >= 4 && ((b[0] == 0xFF && b[1] == 0xFE && b[2] == 0 && b[3] == 0) ||
                                          (b[0] == 0 && b[1] == 0 && b[2] == 0xFE && b[3] == 0xFF))
                             : n >= 2 && ((b[0] == 0xFF && b[1] == 0xFE) || (b[0] == 0xFE && b[1] == 0xFF));
    if (marked) return wide ? "UTF-32" : "UTF-16";
    if (NamesEncoding(name, family, "")) return wide ? "UTF-32BE" : "UTF-16BE";
    return nullptr;
  }
  return nullptr;
}

}  // namespace

bool TextBodyAsUtf8(const sip::Mime& type, const sip::Data& body, std::string& out) {
  std::string charset = DeclaredCharset(type);
  if (charset.empty()) {
    const char* marked = EncodingOfMark(type, body);
    if (marked != nullptr) charset = marked;
  }
  // A name of the peer's is handed to iconv only as a charset name: one with other
  // characters names none, and "//" would ask it for transliteration.
  if (charset.empty() || charset.size() > 40 || IsUtf8OrAscii(charset)) return false;
  for (char c : charset)
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-' && c != '_' && c != '.' && c != ':') return false;
  if (const char* ordered = OrderOfUnicode(charset, body)) charset = ordered;
  iconv_t converter = ::iconv_open("UTF-8", charset.c_str());
  if (converter == reinterpret_cast<iconv_t>(-1)) return false;
  std::string converted;
  // Each byte becomes at most four of UTF-8; the buffer grows when a charset needs more.
  converted.resize(body.size() * 4 + 16);
  char* in = const_cast<char*>(body.data());
  size_t inLeft = body.size();
  char* to = converted.data();
  size_t toLeft = converted.size();
  bool ok = true;
  while (inLeft > 0) {
    if (::iconv(converter, &in, &inLeft, &to, &toLeft) != static_cast<size_t>(-1)) continue;
    if (errno != E2BIG) {
      ok = false;  // bytes that are not of the charset it names, or a sequence cut short
      break;
    }
    const size_t used = static_cast<size_t>(to - converted.data());
    converted.resize(converted.size() * 2);
    to = converted.data() + used;
    toLeft = converted.size() - used;
  }
  ::iconv_close(converter);
  if (!ok) return false;
  converted.resize(static_cast<size_t>(to - converted.data()));
  out = std::move(converted);
  return true;
}

}  // namespace qtx
