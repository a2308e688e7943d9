// Body factory map; see ContentsFactory.h.
#include "sip/message/ContentsFactory.h"

#include <atomic>
#include <cstdint>
#include <cstring>
#include <map>
#include <mutex>

namespace sip {

namespace {

inline int lowerOctet(char c) { return (c >= 'A' && c <= 'Z') ? c + 32 : static_cast<unsigned char>(c); }

struct MimeLess {
  bool operator()(const Mime& a, const Mime& b) const { return a < b; }
};

struct FactoryMap {
  std::mutex mutex;
  std::map<Mime, ContentsFactoryBase*, MimeLess> map;
  // Bumped on every change of map, so a thread's cached answer knows when it is stale.
  std::atomic<uint64_t> generation{1};
};

// The last answer of find on this thread: bodies of one type follow each other. Plain
// octets, so nothing is destroyed at thread or process exit.
struct LastFind {
  static constexpr size_t kMax = 48;
  uint64_t generation = 0;  // 0: empty
  char text[2 * kMax];
  size_t typeLength = 0;
  size_t subTypeLength = 0;
  const ContentsFactoryBase* factory = nullptr;

  bool matches(uint64_t gen, const Data& type, const Data& subType) const {
    return generation == gen && type.size() == typeLength && subType.size() == subTypeLength &&
           equalNoCase(text, type) && equalNoCase(text + kMax, subType);
  }
  void keep(uint64_t gen, const Data& type, const Data& subType, const ContentsFactoryBase* f) {
    generation = 0;
    if (type.size() > kMax || subType.size() > kMax) return;
    std::memcpy(text, type.data(), type.size());
    std::memcpy(text + kMax, subType.data(), subType.size());
    typeLength = type.size();
    subTypeLength = subType.size();
    factory = f;
    generation = gen;
  }
  static bool equalNoCase(const char* kept, const Data& d) {
    for (size_t i = 0; i < d.size(); ++i) {
      if (lowerOctet(kept[i]) != lowerOctet(d[i])) return false;
    }
    return true;
  }
};

FactoryMap& factoryMap() {
  // Never destroyed: factories of other units may unregister during exit.
  static FactoryMap* m = new FactoryMap();
  return *m;
}

}  // namespace

ContentsFactoryBase::ContentsFactoryBase(const Mime& type) : type_(type), registered_(false) {
  auto& m = factoryMap();
  std::lock_guard<std::mutex> lock(m.mutex);
  registered_ = m.map.emplace(type_, this).second;
  if (registered_) m.generation.fetch_add(1, std::memory_order_release);
}

ContentsFactoryBase::~ContentsFactoryBase() {
  if (!registered_) return;
  auto& m = factoryMap();
  std::lock_guard<std::mutex> lock(m.mutex);
  auto it = m.map.find(type_);
  if (it != m.map.end() && it->second == this) {
    m.map.erase(it);
    m.generation.fetch_add(1, std::memory_order_release);
  }
}

const ContentsFactoryBase* ContentsFactoryBase::find(const Mime& type) {
  if (!type.isWellFormed()) return nullptr;
  auto& m = factoryMap();
  thread_local LastFind last;
  if (last.matches(m.generation.load(std::memory_order_acquire), type.type(), type.subType())) return last.factory;
  std::lock_guard<std::mutex> lock(m.mutex);
  auto it = m.map.find(type);
  const ContentsFactoryBase* found = it == m.map.end() ? nullptr : it->second;
  last.keep(m.generation.load(std::memory_order_relaxed), type.type(), type.subType(), found);
  return found;
}

}  // namespace sip
