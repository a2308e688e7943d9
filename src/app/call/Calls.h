// CCalls: the phone's list of calls in the order they were added; the list holds a
// reference to each. Declared with what the phone core uses (walk, filter, release); the
// call issue adds the API object. Application thread.
#pragma once

#include <cstddef>
#include <functional>
#include <vector>

#include "app/call/Call.h"

class CCalls {
 public:
  using Items = std::vector<TRefCountPtr<CCall>>;

  void Add(CCall* call) { items_.emplace_back(call); }
  size_t GetCount() const { return items_.size(); }
  const Items& GetItems() const { return items_; }
  // Drops every call, the last first.
  void ReleaseAll() {
    while (!items_.empty()) items_.pop_back();
  }
  // A new list of the calls of this one that pass the test, in list order.
  CCalls Create(const std::function<bool(const CCall&)>& test) const {
    CCalls out;
    for (const auto& call : items_)
      if (call && test(*call)) out.items_.push_back(call);
    return out;
  }

 private:
  Items items_;
};
