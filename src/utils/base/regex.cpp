// Compiling and searching one regular expression.
#include "utils/base/regex.h"

#include <exception>

// GCC 12 reports false "may be used uninitialized" warnings inside its own <regex>.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#include <regex>
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

#include "utils/base/object_id_counter.h"

namespace qtx::utils::regex {

struct Regex::Compiled {
  std::regex expression;
};

Regex::Regex() : id_(GetObjectIdCounter().NextId()) {}

Regex::Regex(const char* pattern, int syntax) : id_(GetObjectIdCounter().NextId()) { Compile(pattern, syntax); }

Regex::Regex(const Regex& other) : id_(GetObjectIdCounter().NextId()) {
  if (other.valid_) {
    // The expression is rebuilt from its text because compiled_ has a single owner and cannot be
    // shared with the source.
    Compile(other.pattern_.c_str(), other.syntax_);
  } else {
    pattern_ = other.pattern_;
    syntax_ = other.syntax_;
  }
}

// Defaulted here, where Compiled is a complete type, as unique_ptr needs that to delete it.
Regex::~Regex() = default;

bool Regex::Compile(const char* pattern, int syntax) {
  valid_ = true;
  pattern_ = pattern ? pattern : "";
  syntax_ = syntax;
  if (!pattern) {
    valid_ = false;
    compiled_.reset();
    return false;
  }
  // The grammar changes what a pattern means: "a+" finds "aa" in "xaab" with syntax 1, but in
  // POSIX basic the plus is an ordinary character and nothing matches.
  const auto grammar = syntax == kSyntaxEcmaScript ? std::regex::ECMAScript : std::regex::basic;
  try {
    // The constructor throws on a syntax error, so compiled_ is assigned only from a finished
    // expression, and the handler clears the previous one.
    auto compiled = std::make_unique<Compiled>(Compiled{std::regex(pattern_, grammar)});
    compiled_ = std::move(compiled);
  } catch (const std::exception&) {
    compiled_.reset();
    valid_ = false;
  }
  return valid_;
}

bool Regex::Search(const char* text, int* start, int* end) const {
  if (!valid_ || !compiled_ || !text) return false;
  std::cmatch match;
  bool found = false;
  try {
    found = std::regex_search(text, match, compiled_->expression);
  } catch (const std::exception&) {
    return false;  // the library gave up (complexity or stack limits): no match
  }
  // Offsets count chars and the end is exclusive: "b+" in "abbc" gives 1 and 3. If either output
  // is null, neither is written.
  if (found && start && end) {
    *start = static_cast<int>(match.position(0));
    *end = *start + static_cast<int>(match.length(0));
  }
  return found;
}

}  // namespace qtx::utils::regex
