// Body factory map; see ContentsFactory.h.
#include "sip/message/ContentsFactory.h"

#include <map>
#include <mutex>

namespace sip {

namespace {

struct MimeLess {
  bool operator()(const Mime& a, const Mime& b) const { return a < b; }
};

struct FactoryMap {
  std::mutex mutex;
  std::map<Mime, ContentsFactoryBase*, MimeLess> map;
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
}

ContentsFactoryBase::~ContentsFactoryBase() {
  if (!registered_) return;
  auto& m = factoryMap();
  std::lock_guard<std::mutex> lock(m.mutex);
  auto it = m.map.find(type_);
  if (it != m.map.end() && it->second == this) m.map.erase(it);
}

const ContentsFactoryBase* ContentsFactoryBase::find(const Mime& type) {
  if (!type.isWellFormed()) return nullptr;
  auto& m = factoryMap();
  std::lock_guard<std::mutex> lock(m.mutex);
  auto it = m.map.find(type);
  return it == m.map.end() ? nullptr : it->second;
}

}  // namespace sip
