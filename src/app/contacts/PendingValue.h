// TPendingValue: an edit the user interface made and the store has not taken yet: the value
// and whether it was set since it was last written. Application thread only.
#pragma once

template <class T>
struct TPendingValue {
  bool changed = false;
  T value{};
  // Only a different value is stored and marks the item.
  void Set(const T& v) {
    if (v == value) return;
    value = v;
    changed = true;
  }
};
