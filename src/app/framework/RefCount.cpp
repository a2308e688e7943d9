// TRefCount's weak-observer bookkeeping; runs on whichever thread adds, removes or destroys.
#include "app/framework/RefCount.h"

#include <algorithm>

TRefCount::~TRefCount() {
  std::lock_guard<std::mutex> lock(observersMutex_);
  for (TWeakPtrBase* observer : observers_) observer->OnTargetDestroyed();
  observers_.clear();
}

bool TRefCount::AddWeakObserver(TWeakPtrBase* observer) {
  if (GetRefCount() == 0) return false;
  std::lock_guard<std::mutex> lock(observersMutex_);
  observers_.push_back(observer);
  return true;
}

bool TRefCount::RemoveWeakObserver(TWeakPtrBase* observer) {
  std::lock_guard<std::mutex> lock(observersMutex_);
  observers_.erase(std::remove(observers_.begin(), observers_.end(), observer), observers_.end());
  return true;
}
