// A password left out of a written address; see address_password.h.
#include "utils/base/address_password.h"

#include <algorithm>
#include <array>

namespace qtx::utils {
namespace {

constexpr size_t npos = std::string_view::npos;

// The ASCII blanks and the two wide ones a pasted address may open with (no-break and
// ideographic space).
size_t SkipBlanks(std::string_view text, size_t at) {
  for (;;) {
    if (at < text.size() && std::string_view(" \t\r\n").find(text[at]) != npos) {
      ++at;
    } else if (text.compare(at, 2, "\xc2\xa0") == 0) {
      at += 2;
    } else if (text.compare(at, 3, "\xe3\x80\x80") == 0) {
      at += 3;
    } else {
      return at;
    }
  }
}

// Where the addr-spec of a name-addr opens (RFC 3261 §25.1: a display name, a token or a
// quoted string, then '<'); npos when the text is no name-addr.
size_t AngleOpen(std::string_view text, size_t from) {
  size_t at = from;
  if (at < text.size() && text[at] == '"') {
    for (++at; at < text.size() && text[at] != '"'; ++at)
      if (text[at] == '\\') ++at;
    if (at >= text.size()) return npos;
  }
  const size_t open = text.find('<', at);
  return open == npos ? npos : open + 1;
}

std::string Lower(std::string_view text) {
  std::string lower(text);
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c); });
  return lower;
}

// The schemes whose userinfo follows the ':' at once (RFC 3261 §19.1.1; the IAX URI writes it
// so too) and those whose "user@host" holds no password, which a contact's phone or chat
// address may be written in: read as user and password, "xmpp:room@host" lost its room.
constexpr std::array<std::string_view, 4> kUserSchemes{"sip", "sips", "iax", "iax2"};
constexpr std::array<std::string_view, 15> kPlainSchemes{"tel",    "fax",   "modem", "sms",   "mailto",
                                                         "urn",    "xmpp",  "im",    "pres",  "h323",
                                                         "callto", "skype", "msrp",  "msrps", "data"};

constexpr std::string_view kBlanks = " \t\r\n";

bool Alnum(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Where an address of a user scheme opens in a text that is more than the address ("call
// sip:zed:pw@host now"), at the start of a word; npos when none does.
size_t UserSchemeAt(std::string_view text, size_t from) {
  const std::string lower = Lower(text);
  size_t first = npos;
  for (std::string_view scheme : kUserSchemes) {
    const std::string opening = std::string(scheme) + ":";
    for (size_t at = lower.find(opening, from); at != npos; at = lower.find(opening, at + 1)) {
      if (at > from && Alnum(text[at - 1])) continue;
      first = std::min(first, at);
      break;
    }
  }
  return first;
}

}  // namespace

std::string AddressWithoutPassword(std::string_view written) {
  size_t begin = SkipBlanks(written, 0);
  size_t end = written.size();
  if (const size_t open = AngleOpen(written, begin); open != npos) {
    begin = open;
    end = std::min(written.find('>', open), end);
  } else {
    // An addr-spec is one word: in a longer text, the one with the scheme, else the one
    // with the '@'.
    if (const size_t scheme = UserSchemeAt(written, begin); scheme != npos) {
      begin = scheme;
    } else if (const size_t at = written.find('@', begin); at != npos) {
      const size_t blank = written.find_last_of(kBlanks, at);
      if (blank != npos && blank >= begin) begin = blank + 1;
    }
    end = std::min(written.find_first_of(kBlanks, begin), end);
  }
  const std::string_view address = written.substr(0, end);
  size_t user = begin;
  size_t stop = address.find('?', begin);  // the headers: an '@' there is theirs
  if (const size_t colon = address.find(':', begin); colon != npos) {
    const std::string scheme = Lower(address.substr(begin, colon - begin));
    if (std::find(kUserSchemes.begin(), kUserSchemes.end(), scheme) != kUserSchemes.end()) {
      user = colon + 1;
    } else if (address.compare(colon, 3, "://") == 0) {
      // RFC 3986 §3.2: the authority ends at the path.
      user = colon + 3;
      stop = std::min(stop, address.find('/', user));
    } else if (std::find(kPlainSchemes.begin(), kPlainSchemes.end(), scheme) != kPlainSchemes.end()) {
      return std::string(written);
    }
    // Anything else has no scheme: "zed:pw@host" is a user, a password and a host.
  }
  stop = std::min(stop, address.size());
  // The last '@': a host holds none, an unescaped one in a password is the password's.
  const size_t at = stop > user ? address.rfind('@', stop - 1) : npos;
  if (at == npos || at < user) return std::string(written);
  const size_t password = address.find(':', user);
  if (password >= at) return std::string(written);
  std::string without(written.substr(0, password));
  without.append(written.substr(at));
  return without;
}

}  // namespace qtx::utils
