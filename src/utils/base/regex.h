// One compiled standard-library regular expression (narrow text, default locale) with its text, grammar and id; a syntax
// error never escapes as an exception. Used by the regex registry and the KPML digit map;
// an object is used by one thread at a time.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace qtx::utils::regex {

// Grammar choice: 1 ECMAScript; any other value POSIX basic.
inline constexpr int kSyntaxEcmaScript = 1;

class Regex {
 public:
  Regex();  // a new id; nothing compiled
  Regex(const char* pattern, int syntax);
  // A new id and a compiled object of its own. A source that never compiled anything
  // gives a copy that is not valid either (an empty pattern would otherwise match all).
  Regex(const Regex& other);
  Regex& operator=(const Regex&) = delete;
  virtual ~Regex();

  // Stores the pattern and syntax; true when it compiled. A failure drops the previously
  // compiled expression too. A null pattern fails.
  bool Compile(const char* pattern, int syntax);
  // Whether the expression occurs anywhere in `text`; with both outputs given, the first
  // match's start offset and end (start + length). Outputs stay untouched without a match.
  bool Search(const char* text, int* start, int* end) const;

  uint64_t GetId() const { return id_; }
  const std::string& GetPattern() const { return pattern_; }
  int GetSyntax() const { return syntax_; }
  bool IsValid() const { return valid_; }

 private:
  uint64_t id_;                           // from the object id counter
  std::string pattern_;                   // the text last compiled
  int syntax_ = 0;
  bool valid_ = false;                    // the last Compile succeeded
  struct Compiled;                        // the standard library's expression object
  std::unique_ptr<Compiled> compiled_;    // null when nothing is compiled
};

}  // namespace qtx::utils::regex
