// PendingEventList: the per-call gate that holds a call's events until the event that
// announces the call to the host has been posted. One per engine call object; used on
// whichever engine thread posts the call's events.
#pragma once

#include <mutex>
#include <vector>

#include "engine/core/event.h"

namespace qtx {

class ApplEventQueue;

class PendingEventList {
 public:
  // Events go to `queue` (the process-wide queue unless a test hands its own).
  explicit PendingEventList(ApplEventQueue* queue = nullptr);
  // Hands every event still held to the queue, in order (also when the announcing event
  // never came), so nothing is lost with the call.
  ~PendingEventList();
  PendingEventList(const PendingEventList&) = delete;
  PendingEventList& operator=(const PendingEventList&) = delete;

  // Takes ownership. Holds the event while the announcing event is not sent and the event
  // does not announce the call; otherwise posts it and then flushes.
  void Post(IEvent* event);
  // Posts the held events in order and marks the announcing event as sent.
  void Flush();

  bool CreateSent() const;

 private:
  void FlushLocked();

  ApplEventQueue* queue_;
  mutable std::mutex mutex_;     // keeps posting order across threads
  std::vector<IEvent*> held_;    // owned until posted
  bool createSent_ = false;
};

}  // namespace qtx
