// A host's callback table for the media streams' events: a private application event queue
// behind a call's pending list, whose slots 19, 48, 87, 88, 101 and 105 write what they receive
// into a list the test reads. One recorder at a time per process (the slots are plain
// functions).
#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

#include "engine/core/appl_event_queue.h"
#include "engine/core/pending_event_list.h"

namespace rtptest {

struct Delivered {
  int slot = 0;
  qtx_id call = 0;
  std::vector<int64_t> args;   // the slot's arguments after the call id, in order
};

class EventRecorder {
 public:
  EventRecorder() {
    for (auto& s : table_) s = reinterpret_cast<qtx_slot>(&Ignore);
    table_[19] = reinterpret_cast<qtx_slot>(&Dtmf);
    table_[48] = reinterpret_cast<qtx_slot>(&VideoFormat);
    table_[87] = reinterpret_cast<qtx_slot>(&Quality);
    table_[88] = reinterpret_cast<qtx_slot>(&Statistics);
    table_[101] = reinterpret_cast<qtx_slot>(&Remote);
    table_[105] = reinterpret_cast<qtx_slot>(&Codec);
    queue_.SetCallbackTable(table_);
    Current() = this;
    gate_.Flush();   // the call is announced: its events go straight to the queue
  }
  ~EventRecorder() {
    queue_.SetCallbackTable(nullptr);
    Current() = nullptr;
  }
  EventRecorder(const EventRecorder&) = delete;
  EventRecorder& operator=(const EventRecorder&) = delete;

  qtx::PendingEventList* Events() { return &gate_; }
  qtx_slot* Table() { return table_; }

  // Delivers what was posted so far and hands it over.
  std::vector<Delivered> Take() {
    queue_.Poll();
    return std::move(got_);
  }
  // Delivers until `pred` holds for what was delivered so far, or the deadline passes.
  template <class Pred>
  std::vector<Delivered> TakeUntil(Pred pred, std::chrono::milliseconds limit = std::chrono::seconds(15)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!pred(got_) && std::chrono::steady_clock::now() < deadline) {
      queue_.Wait(20);
      queue_.Poll();
    }
    return std::move(got_);
  }

  static std::vector<Delivered> OfSlot(const std::vector<Delivered>& all, int slot) {
    std::vector<Delivered> out;
    for (const auto& d : all)
      if (d.slot == slot) out.push_back(d);
    return out;
  }

 private:
  static EventRecorder*& Current() {
    static EventRecorder* current = nullptr;
    return current;
  }
  static void Add(int slot, qtx_id call, std::vector<int64_t> args) {
    if (Current() != nullptr) Current()->got_.push_back({slot, call, std::move(args)});
  }
  static void Ignore() {}
  static void Dtmf(qtx_id c, int32_t code) { Add(19, c, {code}); }
  static void VideoFormat(qtx_id c, int32_t format, int32_t w, int32_t h, float rate) {
    Add(48, c, {w, h, format, static_cast<int64_t>(rate)});
  }
  static void Quality(qtx_id c, int32_t kind, int32_t level) { Add(87, c, {kind, level}); }
  static void Statistics(qtx_id c, int32_t kind, uint64_t a, uint64_t b, uint64_t d, uint64_t e, uint64_t f,
                         uint64_t g, uint64_t h, uint64_t i, uint64_t j, uint64_t k, int32_t loss, int32_t jitter) {
    Add(88, c,
        {kind, static_cast<int64_t>(a), static_cast<int64_t>(b), static_cast<int64_t>(d), static_cast<int64_t>(e),
         static_cast<int64_t>(f), static_cast<int64_t>(g), static_cast<int64_t>(h), static_cast<int64_t>(i),
         static_cast<int64_t>(j), static_cast<int64_t>(k), loss, jitter});
  }
  static void Remote(qtx_id c, int32_t loss, int64_t lost, int32_t jitter, int32_t rtt) {
    Add(101, c, {loss, lost, jitter, rtt});
  }
  static void Codec(qtx_id c, int32_t codec, int32_t dir, int32_t kind, int32_t flags, int32_t bitrate) {
    Add(105, c, {codec, dir, kind, flags, bitrate});
  }

  qtx_slot table_[155] = {};
  qtx::ApplEventQueue queue_;
  qtx::PendingEventList gate_{&queue_};
  std::vector<Delivered> got_;   // filled on the test's thread, inside Poll
};

}  // namespace rtptest
