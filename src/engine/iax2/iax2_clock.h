// The timestamp source of IAX2 transactions: milliseconds of the steady clock since the
// clock's start (or last reset), never 0 so that a first frame's timestamp is valid. A
// client embeds one; the clones the library makes for incoming calls live on the heap and
// free themselves.
#pragma once

#include <atomic>
#include <cstdint>

#include "iax2/iax2.h"

namespace qtx {

class Iax2Clock {
 public:
  // heap: made by Clone, deleted by the library's free entry.
  explicit Iax2Clock(bool heap = false);
  Iax2Clock(const Iax2Clock&) = delete;
  Iax2Clock& operator=(const Iax2Clock&) = delete;

  iax2::transaction_clock* Get() { return &m_Clock; }
  uint32_t Now() const;

  static uint64_t SteadyMs();

 private:
  iax2::transaction_clock m_Clock{};
  std::atomic<uint64_t> m_Start{0};  // steady milliseconds at start, minus one
  const bool m_Heap;
};

}  // namespace qtx
