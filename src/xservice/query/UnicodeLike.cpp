// like() over ICU default case folding, registered on every connection: Debian's SQLite
// has no ICU extension and its LIKE folds ASCII only, so "öl" would not find "Ölund".
#include <sqlite3.h>
#include <unicode/uchar.h>
#include <unicode/utf16.h>

#include <memory>
#include <string>
#include <vector>

#include "xservice/query/Database.h"

namespace XQuery {

namespace {

// The code point at text[i] in its simple case-folded form, so that one pattern character
// stays one text character for "_"; i moves past it. ASCII folds to itself but for A-Z (so
// says the default folding too): no call into ICU for the characters of most names, every
// column of every row a search reads.
UChar32 NextFolded(const UChar* text, int32_t& i, int32_t length) {
  if (text[i] < 0x80) {
    const UChar a = text[i++];
    return a >= u'A' && a <= u'Z' ? a + (u'a' - u'A') : a;
  }
  UChar32 c;
  U16_NEXT(text, i, length, c);
  return u_foldCase(c, U_FOLD_CASE_DEFAULT);
}

std::vector<UChar32> Folded(const UChar* text, int32_t length) {
  std::vector<UChar32> out;
  out.reserve(static_cast<size_t>(length));
  for (int32_t i = 0; i < length;) out.push_back(NextFolded(text, i, length));
  return out;
}

struct Token {
  enum Kind { kLiteral, kOne, kAny } kind;
  UChar32 c;
};

// A pattern folded and split into tokens once: a search asks the same pattern of every
// column of every row, so it is kept with the statement's argument (SQLite's auxiliary data)
// and made again when the pattern or the escape differs (an escape from a column changes
// while the pattern's auxiliary data stays).
struct Compiled {
  std::u16string source;
  UChar32 escape;
  std::vector<Token> tokens;
};

std::unique_ptr<Compiled> Compile(const UChar* p, int32_t pLength, UChar32 escape) {
  auto compiled = std::make_unique<Compiled>();
  compiled->source.assign(reinterpret_cast<const char16_t*>(p), static_cast<size_t>(pLength));
  compiled->escape = escape;
  const std::vector<UChar32> pattern = Folded(p, pLength);
  compiled->tokens.reserve(pattern.size());
  for (size_t i = 0; i < pattern.size(); ++i) {
    UChar32 c = pattern[i];
    if (c == escape && i + 1 < pattern.size()) {
      compiled->tokens.push_back({Token::kLiteral, pattern[++i]});
    } else if (c == '%') {
      compiled->tokens.push_back({Token::kAny, 0});
    } else if (c == '_') {
      compiled->tokens.push_back({Token::kOne, 0});
    } else {
      compiled->tokens.push_back({Token::kLiteral, c});
    }
  }
  return compiled;
}

bool SamePattern(const Compiled& compiled, const UChar* p, int32_t pLength, UChar32 escape) {
  return compiled.escape == escape && compiled.source.size() == static_cast<size_t>(pLength) &&
         std::char_traits<char16_t>::compare(compiled.source.data(), reinterpret_cast<const char16_t*>(p),
                                             static_cast<size_t>(pLength)) == 0;
}

// Wildcard match with backtracking to the last "%": linear for one "%", at worst
// pattern length times text length. The text is folded as it is read rather than into a
// copy first: a search calls this for every searched column of every row, and most calls
// end at the first characters that differ.
bool Match(const std::vector<Token>& pattern, const UChar* text, int32_t length) {
  size_t p = 0, starP = SIZE_MAX;
  int32_t t = 0, starT = 0;
  while (t < length) {
    if (p < pattern.size() && pattern[p].kind == Token::kAny) {
      starP = p++;
      starT = t;
      continue;
    }
    int32_t next = t;
    const UChar32 c = NextFolded(text, next, length);
    if (p < pattern.size() &&
        (pattern[p].kind == Token::kOne || (pattern[p].kind == Token::kLiteral && pattern[p].c == c))) {
      ++p;
      t = next;
    } else if (starP != SIZE_MAX) {
      p = starP + 1;
      U16_FWD_1(text, starT, length);
      t = starT;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p].kind == Token::kAny) ++p;
  return p == pattern.size();
}

void Like(sqlite3_context* context, int argc, sqlite3_value** argv) {
  if (sqlite3_value_type(argv[0]) == SQLITE_NULL || sqlite3_value_type(argv[1]) == SQLITE_NULL) return;
  UChar32 escape = -1;
  if (argc == 3) {
    if (sqlite3_value_type(argv[2]) == SQLITE_NULL) return;
    const UChar* e = static_cast<const UChar*>(sqlite3_value_text16(argv[2]));
    int32_t eLength = sqlite3_value_bytes16(argv[2]) / 2;
    std::vector<UChar32> chars = Folded(e, eLength);
    if (chars.size() != 1) {
      sqlite3_result_error(context, "ESCAPE expression must be a single character", -1);
      return;
    }
    escape = chars[0];
  }
  const UChar* p = static_cast<const UChar*>(sqlite3_value_text16(argv[0]));
  int32_t pLength = sqlite3_value_bytes16(argv[0]) / 2;
  const UChar* t = static_cast<const UChar*>(sqlite3_value_text16(argv[1]));
  int32_t tLength = sqlite3_value_bytes16(argv[1]) / 2;
  if ((!p && pLength) || (!t && tLength)) {
    sqlite3_result_error_nomem(context);
    return;
  }
  const auto* kept = static_cast<const Compiled*>(sqlite3_get_auxdata(context, 0));
  std::unique_ptr<Compiled> fresh;
  if (!kept || !SamePattern(*kept, p, pLength, escape)) {
    fresh = Compile(p, pLength, escape);
    kept = fresh.get();
  }
  sqlite3_result_int(context, Match(kept->tokens, t, tLength) ? 1 : 0);
  // Handed over last: SQLite may free it at once.
  if (fresh) sqlite3_set_auxdata(context, 0, fresh.release(), [](void* gone) { delete static_cast<Compiled*>(gone); });
}

}  // namespace

bool RegisterUnicodeLike(sqlite3* db) {
  if (!db) return false;
  int flags = SQLITE_UTF16 | SQLITE_DETERMINISTIC;
  return sqlite3_create_function_v2(db, "like", 2, flags, nullptr, Like, nullptr, nullptr, nullptr) == SQLITE_OK &&
         sqlite3_create_function_v2(db, "like", 3, flags, nullptr, Like, nullptr, nullptr, nullptr) == SQLITE_OK;
}

}  // namespace XQuery
