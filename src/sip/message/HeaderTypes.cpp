// The stack's header table; see HeaderTypes.h.
#include "sip/message/HeaderTypes.h"

#include <cstdint>
#include <cstring>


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


struct LowerTable {
  unsigned char map[256];
  constexpr LowerTable() : map() {
    for (int i = 0; i < 256; ++i) map[i] = static_cast<unsigned char>(i >= 'A' && i <= 'Z' ? i + 32 : i);
  }
};
constexpr LowerTable kLower;
inline unsigned lowerAt(const char* p, size_t i) { return kLower.map[static_cast<unsigned char>(p[i])]; }

// Open-addressing table over lower-cased names (full names and compact letters), built
// once; lookups hash the length and three octets in place (every received header name is
// looked up) and allocate nothing.
struct NameTable {
  static constexpr size_t kSlots = 256;
  struct Slot {
    const char* name = nullptr;  // lower case, in pool
    const char* canonical = nullptr;  // as the table writes it
    uint32_t length = 0;
    Headers::Type type = Headers::UNKNOWN;
  };
  Slot slots[kSlots];
  char pool[4096];
  size_t used = 0;

  static size_t hash(const char* p, size_t n) {
    return (n * 0x9e3779b1u) ^ (lowerAt(p, 0) * 0x85ebca6bu) ^ (lowerAt(p, n - 1) * 0xc2b2ae35u) ^
           (lowerAt(p, n / 2) * 0x27d4eb2fu) ^ (lowerAt(p, n / 3) << 7);
  }
  void insert(const char* name, size_t n, Headers::Type t) {
    if (n == 0 || used + n > sizeof pool) return;
    char* lowered = pool + used;
    for (size_t k = 0; k < n; ++k) lowered[k] = static_cast<char>(lowerAt(name, k));
    used += n;
    for (size_t i = hash(name, n) % kSlots;; i = (i + 1) % kSlots) {
      if (slots[i].name == nullptr) {
        slots[i] = Slot{lowered, name, static_cast<uint32_t>(n), t};
        return;
      }
    }
  }
  NameTable() {
    for (int i = 0; i < Headers::MAX_HEADERS; ++i) {
      insert(kTable[i].name.data(), kTable[i].name.size(), static_cast<Headers::Type>(i));
      if (kTable[i].compact) insert(&kTable[i].compact, 1, static_cast<Headers::Type>(i));
    }
  }
  Headers::Type find(const char* p, size_t n) const {
    for (size_t i = hash(p, n) % kSlots; slots[i].name; i = (i + 1) % kSlots) {
      const Slot& s = slots[i];
      if (s.length != n) continue;
      // Senders nearly always write the usual spelling: one compare settles it.
      if (std::memcmp(s.canonical, p, n) == 0) return s.type;
      size_t k = 0;
      while (k < n && static_cast<unsigned char>(s.name[k]) == lowerAt(p, k)) ++k;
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
char Headers::getCompactForm(int type) { return isValid(type) ? kTable[type].compact : '\0'; }

}  // namespace sip
