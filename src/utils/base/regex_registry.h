// The process-wide registry of compiled regular expressions by id, behind the engine's
// add/match/remove regex entries. One mutex serialises every operation, searches included.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>

#include "utils/base/regex.h"

namespace qtx::utils::regex {

class RegexRegistry {
 public:
  // 0 with the new id in *id; -1 for a null pattern or id; -2 when the pattern does not
  // compile (nothing registered, *id untouched).
  static int Add(const char* pattern, int syntax, uint64_t* id);
  // 0 when the expression occurs in `text` (first match's offsets written); -2 for an
  // unknown id or no match; -1 for a null text, start or end.
  static int Match(uint64_t id, const char* text, int* start, int* end);
  // 0 when an expression was removed; -2 when none had that id.
  static int Remove(uint64_t id);

 private:
  static RegexRegistry& Instance();

  std::mutex mutex_;                                      // guards expressions_ and searches
  std::map<uint64_t, std::shared_ptr<Regex>> expressions_;
};

}  // namespace qtx::utils::regex
