// The regex registry's map and its three operations.
#include "utils/base/regex_registry.h"

namespace qtx::utils::regex {

RegexRegistry& RegexRegistry::Instance() {
  static RegexRegistry registry;
  return registry;
}

int RegexRegistry::Add(const char* pattern, int syntax, uint64_t* id) {
  if (!pattern || !id) return -1;
  // Compiled before the lock is taken, so a slow pattern does not hold up other threads' searches.
  auto expression = std::make_shared<Regex>(pattern, syntax);
  if (!expression->IsValid()) return -2;
  RegexRegistry& registry = Instance();
  std::lock_guard<std::mutex> lock(registry.mutex_);
  *id = expression->GetId();
  // std::move is only a cast here, so GetId still reads a filled pointer whichever argument is
  // evaluated first.
  registry.expressions_.emplace(expression->GetId(), std::move(expression));
  return 0;
}

int RegexRegistry::Match(uint64_t id, const char* text, int* start, int* end) {
  if (!text || !start || !end) return -1;
  RegexRegistry& registry = Instance();
  std::lock_guard<std::mutex> lock(registry.mutex_);
  const auto it = registry.expressions_.find(id);
  if (it == registry.expressions_.end()) return -2;
  // Searching under the lock keeps Remove from destroying the expression midway. A search the
  // library gave up on also returns -2.
  return it->second->Search(text, start, end) ? 0 : -2;
}

int RegexRegistry::Remove(uint64_t id) {
  RegexRegistry& registry = Instance();
  std::lock_guard<std::mutex> lock(registry.mutex_);
  return registry.expressions_.erase(id) == 1 ? 0 : -2;
}

}  // namespace qtx::utils::regex
