// The stack's header table; see HeaderTypes.h.
#include "sip/message/HeaderTypes.h"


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

inline char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }

// Open-addressing table over lower-cased names (full names and compact letters), built
// once; lookups hash the bytes in place and allocate nothing.
struct NameTable {
  static constexpr size_t kSlots = 512;
  struct Slot {
    const char* name = nullptr;
    size_t length = 0;
    Headers::Type type = Headers::UNKNOWN;
  };
  Slot slots[kSlots];
  char compact[2 * Headers::MAX_HEADERS];

  static size_t hash(const char* p, size_t n) {
    size_t h = 1469598103934665603ull;
    for (size_t i = 0; i < n; ++i) {
      h ^= static_cast<unsigned char>(lower(p[i]));
      h *= 1099511628211ull;
    }
    return h;
  }
  void insert(const char* name, size_t n, Headers::Type t) {
    for (size_t i = hash(name, n) % kSlots;; i = (i + 1) % kSlots) {
      if (slots[i].name == nullptr) {
        slots[i] = Slot{name, n, t};
        return;
      }
    }
  }
  NameTable() {
    for (int i = 0; i < Headers::MAX_HEADERS; ++i) {
      insert(kTable[i].name.data(), kTable[i].name.size(), static_cast<Headers::Type>(i));
      if (kTable[i].compact) {
        compact[2 * i] = kTable[i].compact;
        insert(&compact[2 * i], 1, static_cast<Headers::Type>(i));
      }
    }
  }
  Headers::Type find(const char* p, size_t n) const {
    for (size_t i = hash(p, n) % kSlots; slots[i].name; i = (i + 1) % kSlots) {
      const Slot& s = slots[i];
      if (s.length != n) continue;
      size_t k = 0;
      while (k < n && lower(s.name[k]) == lower(p[k])) ++k;
      if (k == n) return s.type;
    }
    return Headers::UNKNOWN;
  }
};

const NameTable& nameTable() {
  static const NameTable* table = new NameTable();
  return *table;
}

}  // namespace

Headers::Type Headers::getType(const char* name, size_t length) {
  if (name == nullptr || length == 0) return UNKNOWN;
  return nameTable().find(name, length);
}

const Data& Headers::getHeaderName(int type) { return isValid(type) ? kTable[type].name : Data::Empty; }
bool Headers::isMulti(int type) { return isValid(type) && kTable[type].multi; }
bool Headers::isCommaTokenizing(int type) { return isValid(type) && kTable[type].split; }
char Headers::getCompactForm(int type) { return isValid(type) ? kTable[type].compact : '\0'; }

}  // namespace sip
