// The stack's header table; see HeaderTypes.h.
#include "sip/message/HeaderTypes.h"

#include <unordered_map>

namespace sip {

namespace {

struct Entry {
  Data name;
  char compact;
  bool multi;
  bool split;
};

const Entry kTable[Headers::MAX_HEADERS] = {
#define SIP_HEADER_ENTRY(e, name, compact, multi, split, category, accessor) {name, compact, multi, split},
    SIP_HEADER_TABLE(SIP_HEADER_ENTRY)
#undef SIP_HEADER_ENTRY
};

struct NoCaseHash {
  size_t operator()(const Data& d) const noexcept { return d.caseInsensitiveHash(); }
};
struct NoCaseEq {
  bool operator()(const Data& a, const Data& b) const noexcept { return a.isEqualNoCase(b); }
};

const std::unordered_map<Data, Headers::Type, NoCaseHash, NoCaseEq>& nameMap() {
  static const auto* map = [] {
    auto* m = new std::unordered_map<Data, Headers::Type, NoCaseHash, NoCaseEq>();
    for (int i = 0; i < Headers::MAX_HEADERS; ++i) {
      (*m)[kTable[i].name] = static_cast<Headers::Type>(i);
      if (kTable[i].compact) (*m)[Data(kTable[i].compact)] = static_cast<Headers::Type>(i);
    }
    return m;
  }();
  return *map;
}

}  // namespace

Headers::Type Headers::getType(const char* name, size_t length) {
  if (name == nullptr || length == 0) return UNKNOWN;
  const auto& m = nameMap();
  const auto it = m.find(Data(name, length));
  return it == m.end() ? UNKNOWN : it->second;
}

const Data& Headers::getHeaderName(int type) { return isValid(type) ? kTable[type].name : Data::Empty; }
bool Headers::isMulti(int type) { return isValid(type) && kTable[type].multi; }
bool Headers::isCommaTokenizing(int type) { return isValid(type) && kTable[type].split; }
char Headers::getCompactForm(int type) { return isValid(type) ? kTable[type].compact : '\0'; }

}  // namespace sip
