// Which attribute of a directory entry fills which contact property: one list of (property,
// attribute name) pairs seen two ways, ordered pairs for building filters and a map from
// name to property for reading entries. Names compare byte for byte, letter case included.
// Built once when the source is made and only read afterwards, from the source's worker.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "xservice/common/XString.h"

namespace XContact {
// One entry of a caller's mapping: the attribute name, a field the caller sets to 0, and the
// property (XContact::Property) it fills.
struct MappingEntry {
  XCommon::XString name;
  int32_t reserved = 0;
  int32_t property = 0;
};
}  // namespace XContact

namespace XContactImp {

using XStringImpA = std::string;  // UTF-8 text

template <class Text>
class MappingImp {
 public:
  // Entries converted to UTF-8; a name given twice maps to the property of its later entry.
  MappingImp(const XContact::MappingEntry* entries, uint32_t count);
  // The directory defaults (19 rows), used when a caller passes no entries.
  static MappingImp Default();

  // The property an attribute fills, or 0 for an attribute the mapping does not name.
  int32_t PropertyOf(const Text& attribute) const;
  // The attributes that a word of a text search is looked for in, and those that hold phone
  // numbers; each in byte order, each name once.
  std::vector<Text> TextAttributes() const;
  std::vector<Text> PhoneAttributes() const;
  // The attributes that hold a part of a name (last, first, middle, display), each once.
  std::vector<Text> NameAttributes() const;
  // The properties searched as text, in the order a text search lists them.
  static const std::vector<int32_t>& GetFields();

  const std::set<std::pair<int32_t, Text>>& Pairs() const { return pairs_; }

 private:
  MappingImp() = default;
  void Add(int32_t property, Text name);

  std::set<std::pair<int32_t, Text>> pairs_;
  std::map<Text, int32_t> byName_;
};

extern template class MappingImp<XStringImpA>;

}  // namespace XContactImp
