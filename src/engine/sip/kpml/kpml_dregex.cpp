// KPML digit map translation; see kpml_dregex.h.
#include "engine/sip/kpml/kpml_dregex.h"

#include <atomic>
#include <set>

namespace qtx::regex {
namespace {

std::atomic<int> g_maxRepetition{KpmlDigitMapLimits{}.maxRepetition};
std::atomic<int> g_maxLength{KpmlDigitMapLimits{}.maxLength};

bool IsKey(char c) {
  return (c >= '0' && c <= '9') || c == '#' || c == '*' || (c >= 'A' && c <= 'D') || c == 'R' ||
         (c >= 'a' && c <= 'd') || c == 'r';
}

char Upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsLetter(char c) { return c >= 'A' && c <= 'D'; }

void AppendKey(std::string& out, char key) {
  if (key == '*') {
    out += "\\*";
  } else {
    out += Upper(key);
  }
}

class Translator {
 public:
  Translator(std::string& out, const KpmlDigitMapLimits& limits) : out_(out), limits_(limits) {}

  int Run(const char* map) {
    out_ = "(";
    int count = 0;
    for (const char* p = map; *p != '\0'; ++p, ++count) {
      const Step step = Feed(*p);
      if (step == kFail) return -1;
      if (step == kStop) {
        out_ += ')';
        return count;
      }
    }
    if (state_ != kPlain && state_ != kAtom) return -1;
    out_ += ')';
    return count;
  }

 private:
  enum State { kPlain, kAtom, kBracket, kAfterL, kRepeat };
  enum BracketState { kOpened, kMember, kRangeStart, kDash };
  enum RepeatState { kRepeatOpened, kMin, kComma, kMax };
  enum Step { kGo, kStop, kFail };

  Step Feed(char c) {
    switch (state_) {
      case kPlain:
      case kAtom: return Atom(c);
      case kAfterL:
        if (!IsKey(c)) return kFail;
        out_ += 'L';
        AppendKey(out_, c);
        state_ = kAtom;
        return kGo;
      case kBracket: return Bracket(c);
      case kRepeat: return Repeat(c);
    }
    return kFail;
  }

  Step Atom(char c) {
    if (IsKey(c)) {
      AppendKey(out_, c);
      state_ = kAtom;
    } else if (c == 'x') {
      out_ += "[0-9]";
      state_ = kAtom;
    } else if (c == 'L') {
      state_ = kAfterL;
    } else if (c == '[') {
      state_ = kBracket;
      bracket_ = kOpened;
      members_.clear();
      negated_ = false;
    } else if (c == '.' && state_ == kAtom) {
      out_ += '*';
      state_ = kPlain;
    } else if (c == '{' && state_ == kAtom) {
      state_ = kRepeat;
      repeat_ = kRepeatOpened;
      min_ = 0;
      max_ = 0;
    } else {
      return kStop;  // the rest of the map is not ours to read
    }
    return kGo;
  }

  Step Bracket(char c) {
    if (c == '^' && bracket_ == kOpened && !negated_) {
      negated_ = true;
      return kGo;
    }
    if (bracket_ == kDash) {
      if (!IsKey(c)) return kFail;
      const char end = Upper(c);
      const bool sameKind = (IsDigit(rangeStart_) && IsDigit(end)) || (IsLetter(rangeStart_) && IsLetter(end));
      if (!sameKind || end < rangeStart_) return kFail;
      for (char k = rangeStart_; k <= end; ++k) members_.insert(k);
      bracket_ = kMember;
      return kGo;
    }
    if (IsKey(c)) {
      const char key = Upper(c);
      members_.insert(key);
      rangeStart_ = key;
      bracket_ = (IsDigit(key) || IsLetter(key)) ? kRangeStart : kMember;
      return kGo;
    }
    if (c == 'x') {
      for (char k = '0'; k <= '9'; ++k) members_.insert(k);
      bracket_ = kMember;
      return kGo;
    }
    if (c == '-' && bracket_ == kRangeStart) {
      bracket_ = kDash;
      return kGo;
    }
    if (c == ']' && (bracket_ != kOpened || negated_)) return CloseBracket();
    return kFail;
  }

  Step CloseBracket() {
    out_ += '[';
    if (negated_) {
      bool any = false;
      for (char k = '0'; k <= '9'; ++k) {
        if (members_.count(k) != 0) continue;
        out_ += k;
        any = true;
      }
      if (!any) return kFail;
    } else {
      for (char k : members_) AppendKey(out_, k);
    }
    out_ += ']';
    state_ = kAtom;
    return kGo;
  }

  Step Repeat(char c) {
    if (IsDigit(c)) {
      int& number = (repeat_ == kComma || repeat_ == kMax) ? max_ : min_;
      // Stop growing past the limit: the count is refused at "}" anyway.
      if (number <= limits_.maxRepetition) number = number * 10 + (c - '0');
      if (repeat_ == kRepeatOpened) repeat_ = kMin;
      if (repeat_ == kComma) repeat_ = kMax;
      return kGo;
    }
    if (c == ',' && (repeat_ == kRepeatOpened || repeat_ == kMin)) {
      repeat_ = kComma;
      return kGo;
    }
    if (c != '}') return kGo;  // anything else inside the braces is skipped
    state_ = kPlain;
    if (min_ > limits_.maxRepetition || max_ > limits_.maxRepetition) return kFail;
    if (repeat_ == kRepeatOpened || repeat_ == kMin) {
      if (min_ < 1) return kFail;
      if (min_ > 1) out_ += "{" + std::to_string(min_) + "}";
    } else if (repeat_ == kComma) {
      if (min_ < 1) {
        out_ += '*';
      } else {
        out_ += "{" + std::to_string(min_) + ",}";
      }
    } else {
      if (max_ < min_) return kFail;
      out_ += "{" + std::to_string(min_) + "," + std::to_string(max_) + "}";
    }
    return kGo;
  }

  std::string& out_;
  const KpmlDigitMapLimits& limits_;
  State state_ = kPlain;
  BracketState bracket_ = kOpened;
  RepeatState repeat_ = kRepeatOpened;
  std::set<char> members_;  // ascending, as written
  bool negated_ = false;
  char rangeStart_ = 0;
  int min_ = 0;
  int max_ = 0;
};

}  // namespace

void SetKpmlDigitMapLimits(const KpmlDigitMapLimits& limits) {
  g_maxRepetition.store(limits.maxRepetition);
  g_maxLength.store(limits.maxLength);
}

KpmlDigitMapLimits GetKpmlDigitMapLimits() { return {g_maxRepetition.load(), g_maxLength.load()}; }

int KpmlDregex::Translate(const char* digitMap, std::string& expression, const KpmlDigitMapLimits& limits) {
  expression.clear();
  if (digitMap == nullptr) return -1;
  const std::string_view map(digitMap);
  if (map.size() > static_cast<size_t>(limits.maxLength)) return -1;
  if (map.empty()) return 0;
  return Translator(expression, limits).Run(digitMap);
}

KpmlDregex::KpmlDregex(const char* digitMap) : digitMap_(digitMap != nullptr ? digitMap : "") {
  std::string expression;
  if (Translate(digitMap_.c_str(), expression, GetKpmlDigitMapLimits()) > 0) {
    Compile(expression.c_str(), utils::regex::kSyntaxEcmaScript);
  }
}

KpmlDregex::~KpmlDregex() = default;

}  // namespace qtx::regex
