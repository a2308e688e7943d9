// Names and operators of SQL text: table, view, column, alias, index and trigger names and
// the comparison operators are program constants. A Name can only be made from a string
// literal at compile time and is checked there to hold no double quote, so no outside
// text can ever become part of a statement's structure.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace XQuery {

class Name {
 public:
  constexpr Name() = default;
  template <size_t N>
  consteval Name(const char (&text)[N]) : text_(text, N - 1) {
    for (char c : text_) {
      if (c == '"') throw "a name must not hold a double quote";
    }
  }
  constexpr std::string_view View() const { return text_; }
  constexpr bool Empty() const { return text_.empty(); }

 private:
  std::string_view text_;
};

// A comparison or combination operator with its blanks.
class Op {
 public:
  template <size_t N>
  consteval Op(const char (&text)[N]) : text_(text, N - 1) {
    constexpr std::string_view kKnown[] = {
        " == ", " != ", " < ", " > ", " <= ", " >= ", " = ", " IS ", " IS NOT ", " LIKE ", " AND ", " OR "};
    bool known = false;
    for (std::string_view k : kKnown) known = known || k == text_;
    if (!known) throw "not an operator of the SQL builder";
  }
  constexpr std::string_view View() const { return text_; }

 private:
  std::string_view text_;
};

// Double quotes around a program-constant name; the empty name stays empty.
inline std::string Quote(std::string_view name) {
  if (name.empty()) return {};
  std::string out;
  out.reserve(name.size() + 2);
  out += '"';
  out += name;
  out += '"';
  return out;
}

}  // namespace XQuery
