// The account probe's host events (slots 77 to 80) as the probe tests record them: every
// event with its probe id, the probe's events in order, and the callback table filled with
// the recorders. Any thread records; the test thread reads.
#pragma once

#include <mutex>
#include <vector>

#include "engine/core/api_types.h"

namespace sipenginetest {

enum ProbeSlot { kProbeError = 77, kProbeState = 78, kProbeSuccess = 79, kProbeFailed = 80 };

struct ProbeEvent {
  int slot;
  qtx_id probe;
  int a;
  int b;
  bool operator==(const ProbeEvent& o) const { return slot == o.slot && probe == o.probe && a == o.a && b == o.b; }
};

class ProbeEvents {
 public:
  static void Clear() {
    std::lock_guard lock(Mutex());
    All().clear();
  }
  static void Install(qtx_slot* table) {
    table[kProbeError] = reinterpret_cast<qtx_slot>(&OnError);
    table[kProbeState] = reinterpret_cast<qtx_slot>(&OnState);
    table[kProbeSuccess] = reinterpret_cast<qtx_slot>(&OnSuccess);
    table[kProbeFailed] = reinterpret_cast<qtx_slot>(&OnFailed);
  }
  static std::vector<ProbeEvent> Of(qtx_id probe) {
    std::lock_guard lock(Mutex());
    std::vector<ProbeEvent> out;
    for (const auto& e : All()) {
      if (e.probe == probe) out.push_back(e);
    }
    return out;
  }
  static bool Has(qtx_id probe, int slot) {
    for (const auto& e : Of(probe)) {
      if (e.slot == slot) return true;
    }
    return false;
  }
  // The states the probe announced, in order.
  static std::vector<int> States(qtx_id probe) {
    std::vector<int> out;
    for (const auto& e : Of(probe)) {
      if (e.slot == kProbeState) out.push_back(e.a);
    }
    return out;
  }

 private:
  static std::mutex& Mutex() {
    static std::mutex m;
    return m;
  }
  static std::vector<ProbeEvent>& All() {
    static std::vector<ProbeEvent> events;
    return events;
  }
  static void Record(ProbeEvent e) {
    std::lock_guard lock(Mutex());
    All().push_back(e);
  }
  static void OnError(qtx_id probe, int32_t state, int32_t code) { Record({kProbeError, probe, state, code}); }
  static void OnState(qtx_id probe, int32_t state) { Record({kProbeState, probe, state, 0}); }
  static void OnSuccess(qtx_id probe, int32_t transport) { Record({kProbeSuccess, probe, transport, 0}); }
  static void OnFailed(qtx_id probe, int32_t code) { Record({kProbeFailed, probe, code, 0}); }
};

}  // namespace sipenginetest
