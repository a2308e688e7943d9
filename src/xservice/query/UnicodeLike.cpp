// like() over ICU default case folding, registered on every connection: Debian's SQLite
// has no ICU extension and its LIKE folds ASCII only, so "öl" would not find "Ölund".
#include <sqlite3.h>
#include <unicode/uchar.h>
#include <unicode/utf16.h>

#include <vector>

#include "xservice/query/Database.h"

namespace XQuery {

namespace {

// Code points of a UTF-16 value, each folded to its simple case-folded form, so that one
// pattern character stays one text character for "_".
std::vector<UChar32> Folded(const UChar* text, int32_t length) {
  std::vector<UChar32> out;
  out.reserve(length);
  for (int32_t i = 0; i < length;) {
    UChar32 c;
    U16_NEXT(text, i, length, c);
    out.push_back(u_foldCase(c, U_FOLD_CASE_DEFAULT));
  }
  return out;
}

struct Token {
  enum Kind { kLiteral, kOne, kAny } kind;
  UChar32 c;
};

// Wildcard match with backtracking to the last "%": linear for one "%", at worst
// pattern length times text length.
bool Match(const std::vector<Token>& pattern, const std::vector<UChar32>& text) {
  size_t p = 0, t = 0, starP = SIZE_MAX, starT = 0;
  while (t < text.size()) {
    if (p < pattern.size() && pattern[p].kind == Token::kAny) {
      starP = p++;
      starT = t;
    } else if (p < pattern.size() &&
               (pattern[p].kind == Token::kOne || (pattern[p].kind == Token::kLiteral && pattern[p].c == text[t]))) {
      ++p;
      ++t;
    } else if (starP != SIZE_MAX) {
      p = starP + 1;
      t = ++starT;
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
  std::vector<UChar32> pattern = Folded(p, pLength);
  std::vector<Token> tokens;
  tokens.reserve(pattern.size());
  for (size_t i = 0; i < pattern.size(); ++i) {
    UChar32 c = pattern[i];
    if (c == escape && i + 1 < pattern.size()) {
      tokens.push_back({Token::kLiteral, pattern[++i]});
    } else if (c == '%') {
      tokens.push_back({Token::kAny, 0});
    } else if (c == '_') {
      tokens.push_back({Token::kOne, 0});
    } else {
      tokens.push_back({Token::kLiteral, c});
    }
  }
  sqlite3_result_int(context, Match(tokens, Folded(t, tLength)) ? 1 : 0);
}

}  // namespace

bool RegisterUnicodeLike(sqlite3* db) {
  if (!db) return false;
  int flags = SQLITE_UTF16 | SQLITE_DETERMINISTIC;
  return sqlite3_create_function_v2(db, "like", 2, flags, nullptr, Like, nullptr, nullptr, nullptr) == SQLITE_OK &&
         sqlite3_create_function_v2(db, "like", 3, flags, nullptr, Like, nullptr, nullptr, nullptr) == SQLITE_OK;
}

}  // namespace XQuery
