// ReplacePlaceholders: fills "{name}" placeholders of a UTF-16 template from key/value pairs,
// each key matched as given and in ASCII upper case, pairs applied in order. Any thread.
#pragma once

#include <string>
#include <type_traits>

#include "app/framework/TextConvert.h"

namespace placeholders_detail {
inline std::u16string AsText(const std::u16string& s) { return s; }
inline std::u16string AsText(const char16_t* s) { return s ? std::u16string(s) : std::u16string(); }

// Only ASCII letters change: "{phone}" becomes "{PHONE}".
inline std::u16string AsciiUpper(std::u16string s) {
  for (char16_t& c : s)
    if (c >= u'a' && c <= u'z') c = static_cast<char16_t>(c - u'a' + u'A');
  return s;
}

inline void Apply(std::u16string&) {}

template <class K, class V, class... Rest>
void Apply(std::u16string& text, const K& key, const V& value, const Rest&... rest) {
  std::u16string k = AsText(key);
  std::u16string v = AsText(value);
  U16ReplaceAll(text, k, v);
  U16ReplaceAll(text, AsciiUpper(k), v);
  Apply(text, rest...);
}
}  // namespace placeholders_detail

template <class... Pairs>
void ReplacePlaceholders(std::u16string& text, const Pairs&... pairs) {
  static_assert(sizeof...(Pairs) > 0 && sizeof...(Pairs) % 2 == 0, "keys and values come in pairs");
  placeholders_detail::Apply(text, pairs...);
}
