// Weak references; see weak_ref.h.
#include "engine/core/weak_ref.h"

#include <algorithm>

namespace qtx {

WeakPtrBase::WeakPtrBase(WeakRefBase* target) { Assign(target); }

WeakPtrBase::~WeakPtrBase() { Reset(); }

WeakPtrBase::WeakPtrBase(const WeakPtrBase& o) { Assign(o.Target()); }

WeakPtrBase& WeakPtrBase::operator=(const WeakPtrBase& o) {
  if (this != &o) Assign(o.Target());
  return *this;
}

void WeakPtrBase::Reset() {
  WeakRefBase* t = target_.exchange(nullptr, std::memory_order_seq_cst);
  if (t != nullptr) t->Unregister(this);
}

void WeakPtrBase::Assign(WeakRefBase* target) {
  Reset();
  if (target == nullptr) return;
  target->Register(this);
  target_.store(target, std::memory_order_seq_cst);
}

WeakRefBase::~WeakRefBase() {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  for (WeakPtrBase* p : pointers_) p->Clear();
  pointers_.clear();
}

void WeakRefBase::Register(WeakPtrBase* p) {
  if (p == nullptr) return;
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  pointers_.push_back(p);
}

void WeakRefBase::Unregister(WeakPtrBase* p) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  pointers_.erase(std::remove(pointers_.begin(), pointers_.end(), p), pointers_.end());
}

std::size_t WeakRefBase::WeakCount() const {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  return pointers_.size();
}

}  // namespace qtx
