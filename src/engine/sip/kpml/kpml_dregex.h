// One KPML digit map (RFC 4730 §5.1.1) translated into an ECMAScript regular expression and
// compiled. Digit maps come from the remote subscriber, so the translation refuses maps
// longer than a limit and repetition counts above a limit: no peer can make us compile or
// run an unbounded expression. Used by the digit collection of the KPML notifier; one
// thread per object; the limits are process-wide engine settings.
#pragma once

#include <string>

#include "utils/base/regex.h"

namespace qtx::regex {

struct KpmlDigitMapLimits {
  int maxRepetition = 64;   // the largest count a "{n}" or "{m,n}" may give
  int maxLength = 512;      // the longest digit map, in characters
};

// Engine start-up stores the settings; every later translation uses them.
void SetKpmlDigitMapLimits(const KpmlDigitMapLimits& limits);
KpmlDigitMapLimits GetKpmlDigitMapLimits();

class KpmlDregex : public utils::regex::Regex {
 public:
  // Translates and, when the translation consumed at least one character, compiles.
  explicit KpmlDregex(const char* digitMap);
  KpmlDregex(const KpmlDregex& other) = default;  // compiles the copied expression again
  ~KpmlDregex() override;

  // Writes the expression for digitMap into expression. Returns the number of characters
  // translated (a map ends at the first character it does not support), 0 for an empty
  // map, -1 for an invalid one or one beyond the limits.
  static int Translate(const char* digitMap, std::string& expression, const KpmlDigitMapLimits& limits);

  const std::string& GetDigitMap() const { return digitMap_; }
  bool IsCompiled() const { return IsValid(); }

 private:
  std::string digitMap_;  // as the subscriber sent it
};

}  // namespace qtx::regex
