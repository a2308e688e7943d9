// Transaction clocks (iax2_clock.h); read by the transaction threads, reset by them too.
#include "engine/iax2/iax2_clock.h"

#include <chrono>
#include <new>

namespace qtx {

// Supplies the IAX2 library with a clock as a table of captureless callbacks, each finding its
// object again through user_data.
uint64_t Iax2Clock::SteadyMs() {
  return static_cast<uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
          .count());
}

Iax2Clock::Iax2Clock(bool heap) : m_Heap(heap) {
  // With the steady clock at 5000, m_Start is 4999 and the first reading is 1.
  m_Start = SteadyMs() - 1;
  m_Clock.user_data = this;
  m_Clock.start_offset_ms = 0;
  m_Clock.epoch_ms = m_Start.load();
  m_Clock.now = [](void* self) { return static_cast<Iax2Clock*>(self)->Now(); };
  m_Clock.reset = [](void* self) {
    auto* clock = static_cast<Iax2Clock*>(self);
    clock->m_Start = SteadyMs() - 1;
  };
  // The clone takes nothing from its source and counts from its own creation; null when memory
  // runs out.
  m_Clock.clone = [](void*) -> iax2::transaction_clock* {
    auto* copy = new (std::nothrow) Iax2Clock(true);
    return copy != nullptr ? copy->Get() : nullptr;
  };
  m_Clock.free = [](void* self) {
    auto* clock = static_cast<Iax2Clock*>(self);
    if (clock->m_Heap) delete clock;
  };
}

// Cut to 32 bits, the reading wraps after about 49.7 days.
uint32_t Iax2Clock::Now() const { return static_cast<uint32_t>(SteadyMs() - m_Start.load()); }

}  // namespace qtx
